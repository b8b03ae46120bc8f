#pragma once
// How long the window's thread takes to handle an event posted to it,
// measured from a thread of its own.

#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace uitest {

// Measures, from a thread of its own, how long the window's thread takes to
// handle an event posted to it: one every 20 ms while alive.
class ResponsivenessProbe {
public:
    explicit ResponsivenessProbe(QObject* target) : shared_(std::make_shared<Shared>())
    {
        thread_ = std::thread([this, target, shared = shared_] {
            while (!shared->stop.load()) {
                const auto posted = std::chrono::steady_clock::now();
                QMetaObject::invokeMethod(
                    target,
                    [shared, posted] {
                        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - posted).count();
                        long long worst = shared->worst.load();
                        while (waited > worst && !shared->worst.compare_exchange_weak(worst, waited)) {
                        }
                        ++shared->handled;
                    },
                    Qt::QueuedConnection);
                std::unique_lock lock(shared->mutex);
                shared->wake.wait_for(lock, std::chrono::milliseconds(20), [&] { return shared->stop.load(); });
            }
        });
    }
    ~ResponsivenessProbe() { Stop(); }
    void Stop()
    {
        shared_->stop = true;
        shared_->wake.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    long long WorstMs() const { return shared_->worst.load(); }
    int Handled() const { return shared_->handled.load(); }

private:
    struct Shared {
        std::atomic<bool> stop{false};
        std::atomic<long long> worst{0};
        std::atomic<int> handled{0};
        std::mutex mutex;
        std::condition_variable wake;
    };
    std::shared_ptr<Shared> shared_; // the posted events may outlive the probe
    std::thread thread_;
};


} // namespace uitest
