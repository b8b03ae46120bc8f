// A server that drips its answers, through the real window and real runs: the
// window keeps answering while the run waits, and Cancel in the progress
// dialog ends the run at once, for a list update and for a retrieval.

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "form_fixture.h"
#include "mail/header_cache.h"
#include "modal_helpers.h"
#include "ui/password_dlg.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
using uitest::BoxSeen;

constexpr const char* kGreeting = "+OK ready <1896.697170952@dbc.mtview.ca.us>";
constexpr const char* kApop = "APOP user c4c9334bac560ecc979e58001b3e22fb"; // password "tanstaaf"

// Plays a short conversation on one plain connection (each turn waits for the
// client's line, unless it expects none, then replies) and then drips `block`
// over and over, one `piece` every `gap`, until the client goes away or 30 s
// have passed. Records every line the client sent.
class DripServer {
public:
    struct Turn {
        std::string expect; // "" for none (the greeting)
        std::string reply;
    };

    DripServer(std::vector<Turn> turns, std::string block, std::size_t piece, Millis gap)
        : turns_(std::move(turns)), block_(std::move(block)), piece_(piece), gap_(gap)
    {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(listenFd_, 1) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0
            || ::pipe2(stop_, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "cannot set the drip server up";
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~DripServer()
    {
        if (stop_[1] >= 0) {
            const char stop = 1;
            [[maybe_unused]] const ssize_t n = ::write(stop_[1], &stop, 1);
        }
        Join();
        for (const int fd : {listenFd_, stop_[0], stop_[1]})
            if (fd >= 0)
                ::close(fd);
    }
    DripServer(const DripServer&) = delete;
    DripServer& operator=(const DripServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // Waits until the connection has ended (within the server's own bound).
    const std::vector<std::string>& ClientLines()
    {
        Join();
        return lines_;
    }

private:
    void Join()
    {
        if (thread_.joinable())
            thread_.join();
    }

    // The events seen on `fd`, or 0 after `until` or a stop.
    short WaitFor(int fd, short events, Clock::time_point until)
    {
        const auto left = std::chrono::duration_cast<Millis>(until - Clock::now()).count();
        pollfd p[2] = {{stop_[0], POLLIN, 0}, {fd, events, 0}};
        if (::poll(p, 2, static_cast<int>(std::max<long long>(0, left))) <= 0)
            return 0;
        if (p[0].revents != 0) {
            stopped_ = true;
            return 0;
        }
        return p[1].revents;
    }

    // Reads what has arrived; false once the client has closed.
    bool Receive(int fd)
    {
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        if (n <= 0)
            return false;
        inbox_.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = inbox_.find("\r\n")) != std::string::npos; inbox_.erase(0, end + 2))
            lines_.push_back(inbox_.substr(0, end));
        return true;
    }

    // Sends all of `bytes` (a small reply); false when the client has gone.
    bool SendAll(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                bytes.remove_prefix(static_cast<std::size_t>(n));
            else if (!(n < 0 && errno == EAGAIN) || WaitFor(fd, POLLOUT, deadline_) == 0)
                return false;
        }
        return true;
    }

    bool Converse(int fd)
    {
        std::size_t read = 0;
        for (const Turn& turn : turns_) {
            if (!turn.expect.empty()) {
                while (read >= lines_.size())
                    if (WaitFor(fd, POLLIN, deadline_) == 0 || !Receive(fd))
                        return false;
                EXPECT_EQ(lines_[read], turn.expect);
                ++read;
            }
            if (!SendAll(fd, turn.reply))
                return false;
        }
        return true;
    }

    // One piece every gap; between pieces it only listens for the close.
    void Drip(int fd)
    {
        std::size_t offset = 0;
        for (Clock::time_point due = Clock::now(); !stopped_ && Clock::now() < deadline_;) {
            if (Clock::now() >= due) {
                const std::size_t size = std::min(piece_, block_.size() - offset);
                if (!SendAll(fd, std::string_view(block_).substr(offset, size)))
                    return;
                offset = (offset + size) % block_.size();
                due = Clock::now() + gap_;
            }
            if (WaitFor(fd, POLLIN, std::min(due, deadline_)) != 0 && !Receive(fd))
                return;
        }
    }

    void Serve()
    {
        deadline_ = Clock::now() + std::chrono::seconds(30);
        if (WaitFor(listenFd_, POLLIN, deadline_) == 0)
            return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (Converse(fd))
            Drip(fd);
        ::close(fd);
    }

    std::vector<Turn> turns_;
    std::string block_;
    std::size_t piece_;
    Millis gap_;
    int listenFd_ = -1;
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
    // The server thread's own; read by the test only after the join.
    Clock::time_point deadline_;
    bool stopped_ = false;
    std::string inbox_;
    std::vector<std::string> lines_;
};

// Points XDG_CACHE_HOME, where a retrieval spools, at a fresh folder; a base
// of the fixture so that it is set before the window reads it.
class ScratchCacheHome {
protected:
    ScratchCacheHome() : old_(qgetenv("XDG_CACHE_HOME")) { qputenv("XDG_CACHE_HOME", dir_.path().toLocal8Bit()); }
    ~ScratchCacheHome() { qputenv("XDG_CACHE_HOME", old_); }
    ScratchCacheHome(const ScratchCacheHome&) = delete;
    ScratchCacheHome& operator=(const ScratchCacheHome&) = delete;

private:
    QByteArray old_;
    QTemporaryDir dir_;
};

// Watches the progress dialog from a 20 ms timer: when it shows, the widest
// gap between two ticks while it is up, and a click on its Cancel button
// `cancelAfterMs` after it showed. (With one event pump every 100 ms, Qt's
// GLib dispatcher fires timers at every other pump: gaps of about 200 ms.)
class DialogWatch {
public:
    DialogWatch(TCancelDlg& dialog, qint64 cancelAfterMs) : dialog_(dialog), cancelAfterMs_(cancelAfterMs)
    {
        clock_.start();
        QObject::connect(&ticker_, &QTimer::timeout, [this] { Tick(); });
        ticker_.start(20);
    }
    qint64 Now() const { return clock_.elapsed(); }
    qint64 shownAt = -1;
    qint64 clickedAt = -1;
    qint64 widestGap = 0;

private:
    void Tick()
    {
        const qint64 now = clock_.elapsed();
        if (!dialog_.isVisible())
            return;
        if (shownAt < 0)
            shownAt = now;
        else
            widestGap = std::max(widestGap, now - lastTick_);
        lastTick_ = now;
        if (clickedAt < 0 && now - shownAt >= cancelAfterMs_) {
            clickedAt = now;
            dialog_.findChild<QPushButton*>("CancelBtn")->click();
        }
    }

    TCancelDlg& dialog_;
    qint64 cancelAfterMs_;
    QElapsedTimer clock_;
    QTimer ticker_;
    qint64 lastTick_ = 0;
};

class HostileWindow : private ScratchCacheHome, public uitest::FormTest {
protected:
    void PointAt(std::uint16_t port)
    {
        Get<QComboBox>("ComboBox_Server").setEditText("127.0.0.1");
        Get<QLineEdit>("LabeledEdit_Port").setText(QString::number(port));
        Get<QLineEdit>("LabeledEdit_UserID").setText("user");
    }
    static std::vector<std::filesystem::path> SpoolFiles()
    {
        std::vector<std::filesystem::path> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(mail::DefaultCacheFolder(), ec))
            if (entry.path().filename().string().starts_with(".retr-spool"))
                found.push_back(entry.path());
        return found;
    }
};

// The greeting comes a byte a second: the window still handles its events
// every few ticks, and Cancel ends the run at once, long before any bound.
TEST_F(HostileWindow, UpdateAnswersWhileTheGreetingDripsAndCancelEndsIt)
{
    DripServer server({}, "+OK this greeting never ends ", 1, Millis(1000));
    ShowForm();
    PointAt(server.Port());
    uitest::AnswerNextModal<TPasswordDlg>([](TPasswordDlg& prompt) {
        prompt.setTextValue("tanstaaf");
        prompt.accept();
    });
    BoxSeen box;
    uitest::AnswerNextBox(box);
    DialogWatch watch(dlg(), 1500);
    Get<QPushButton>("Button_Update").click();
    const qint64 endedAt = watch.Now();

    ASSERT_GE(watch.clickedAt, 0) << "the progress dialog never showed";
    EXPECT_LT(watch.widestGap, 300) << "the window went unanswered this long (ms)";
    EXPECT_LT(endedAt - watch.clickedAt, 1000) << "Cancel took this long (ms), the final box included";
    EXPECT_EQ(dlg().ModalResult(), 2);
    EXPECT_TRUE(box.shown);
    EXPECT_EQ(box.text, "キャンセルされました");
    EXPECT_THAT(server.ClientLines(), ::testing::IsEmpty()) << "no QUIT after a cancelled wait";
}

// RETR drips a line every 200 ms: the progress dialog shows after about a
// second, its Cancel ends the retrieval, and no file is written.
TEST_F(HostileWindow, DrippingRetrievalShowsTheDialogAndCancelWritesNothing)
{
    DripServer server({{"", std::string(kGreeting) + "\r\n"},
                       {kApop, "+OK\r\n"},
                       {"UIDL", "+OK\r\n1 uid-x\r\n.\r\n"},
                       {"Retr 1", "+OK 100000 octets\r\nSubject: Hello\r\n\r\n"}},
                      "a line that drips slowly\r\n", 64 * 1024, Millis(200));
    ShowForm();
    PointAt(server.Port());
    AddItem("4 uid-x", uitest::TopAnswer("Subject: Hello"));
    PublishItems();
    auto& list = Get<QTreeView>("ListView1");
    list.setCurrentIndex(list.model()->index(0, 0));
    DialogWatch watch(dlg(), 500);
    qint64 answeredAt = -1;
    std::unique_ptr<uitest::ModalRecorder> boxes;
    uitest::AnswerNextModal<TPasswordDlg>([&](TPasswordDlg& prompt) {
        prompt.setTextValue("tanstaaf");
        prompt.accept();
        answeredAt = watch.Now();
        boxes = std::make_unique<uitest::ModalRecorder>(&dlg()); // every other dialog: recorded and closed
    });
    form().MenuItem_RetrEmailClick();
    const qint64 endedAt = watch.Now();

    ASSERT_GE(answeredAt, 0);
    ASSERT_GE(watch.shownAt, 0) << "the progress dialog never showed";
    EXPECT_GE(watch.shownAt - answeredAt, 700) << "shown before the transfer took a second";
    EXPECT_LT(watch.shownAt - answeredAt, 2500);
    EXPECT_LT(watch.widestGap, 300) << "the window went unanswered this long (ms)";
    ASSERT_GE(watch.clickedAt, 0);
    EXPECT_LT(endedAt - watch.clickedAt, 2000) << "Cancel took this long (ms), the final box included";
    EXPECT_FALSE(dlg().isVisible());
    ASSERT_TRUE(boxes);
    EXPECT_THAT(boxes->seen(), ::testing::ElementsAre("QMessageBox: キャンセルされました")) << "no save dialog";
    EXPECT_THAT(SpoolFiles(), ::testing::IsEmpty());
    EXPECT_THAT(server.ClientLines(), ::testing::ElementsAre(kApop, "UIDL", "Retr 1")) << "no QUIT after the stop";
}

} // namespace
