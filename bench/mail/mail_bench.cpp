// End-to-end timing of the mail runs against a real server, headless:
//   mail_bench update   HOST PORT USER PASSWORD
//   mail_bench retrieve HOST PORT USER PASSWORD UIDL_LINE OUT_FILE
//   mail_bench receive  HOST PORT USER PASSWORD STORE_ROOT
// Prints the wall time in seconds and the peak resident memory in MiB.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>

#include "mail/fake_ui.h"
#include "mail/cache_store.h"
#include "mail/receive.h"
#include "mail/run.h"
#include "mail/xdg_folders.h"

namespace {

double PeakMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // Linux reports KiB
}

// Stamps the moments the retrieval passes through, to show where its time goes.
class PhaseUi : public mail::testing::FakeUi {
public:
    void Post(mail::RunEvent event) override
    {
        if (const auto* status = std::get_if<mail::StatusEvent>(&event))
            Mark("status " + status->text);
        FakeUi::Post(std::move(event));
    }
    std::optional<std::string> AskSaveName(std::string_view proposed) override
    {
        Mark("fetched and split");
        return FakeUi::AskSaveName(proposed);
    }
    bool AskYesNo(std::string_view text, std::string_view caption) override
    {
        Mark("saved");
        return FakeUi::AskYesNo(text, caption);
    }
    void Mark(const std::string& what)
    {
        const std::chrono::duration<double> t = std::chrono::steady_clock::now() - start_;
        phases += "  " + std::to_string(t.count()).substr(0, 5) + " s " + what + "\n";
    }
    std::string phases;

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

int Usage()
{
    std::fprintf(stderr, "usage: mail_bench update HOST PORT USER PASSWORD\n"
                         "       mail_bench retrieve HOST PORT USER PASSWORD UIDL_LINE OUT_FILE\n"
                         "       mail_bench receive HOST PORT USER PASSWORD STORE_ROOT\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6)
        return Usage();
    const std::string mode = argv[1];
    PhaseUi ui;
    ui.server = argv[2];
    ui.port = argv[3];
    ui.user = argv[4];
    ui.password = argv[5];
    mail::ListedMessages items;
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    // The program keeps its headers under $XDG_CACHE_HOME: a fresh folder
    // times a cold cache, the same one again a warm cache.
    mail::CacheStore caches(mail::DefaultCacheFolder());
    if (mode == "update") {
        ui.caches = &caches;
        ok = mail::UpdateList(ui.run(), items) == mail::RunResult::kDone;
    } else if (mode == "retrieve" && argc == 8) {
        ui.savePath = argv[7];
        const mail::ListedMessage item(argv[6]);
        ok = mail::RetrieveMessage(ui.run(), item) == mail::RunResult::kDone || ui.errors.empty();
    } else if (mode == "receive" && argc == 7) {
        mail::ReceiveOptions options;
        options.storeRoot = argv[6];
        options.maxMessageBytes = std::uint64_t{64} << 20; // the 10 MB messages too
        mail::ReceiveReport report;
        ok = mail::Receive(ui.run(), options, report) == mail::RunResult::kDone;
        std::printf("stored=%zu bytes=%llu ", report.Count(mail::MessageFate::kStored),
                    static_cast<unsigned long long>(report.bytesStored));
    } else {
        return Usage();
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    std::printf("ok=%d rows=%zu wall_s=%.3f peak_mib=%.1f\n", ok ? 1 : 0, items.size(), wall.count(), PeakMiB());
    if (mode == "retrieve")
        std::printf("%s", ui.phases.c_str());
    for (const std::string& e : ui.errors)
        std::fprintf(stderr, "%s\n", e.c_str());
    return ok ? 0 : 1;
}
