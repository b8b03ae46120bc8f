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

#include "mail/fake_ui.h"
#include "mail/cache_store.h"
#include "mail/receive.h"
#include "mail/session.h"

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
    void ShowStatus(std::string_view text) override
    {
        Mark(std::string("status ") + std::string(text));
        FakeUi::ShowStatus(text);
    }
    std::optional<std::string> AskSaveFileName(std::string_view proposed) override
    {
        Mark("fetched and split");
        return FakeUi::AskSaveFileName(proposed);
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
    ui.dialogShown = false;
    mail::TViewItems items;
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    // The program keeps its headers under $XDG_CACHE_HOME: a fresh folder
    // times a cold cache, the same one again a warm cache.
    mail::CacheStore caches(mail::DefaultCacheFolder());
    if (mode == "update") {
        ui.dialogShown = true; // a list update runs inside the progress dialog
        ui.caches = &caches;
        ok = mail::UpdateListPlain(ui, items, ui);
    } else if (mode == "retrieve" && argc == 8) {
        ui.savePath = argv[7];
        const mail::TViewItem item(argv[6]);
        mail::OwnRunControl control;
        ok = mail::RetrEmailPlain(ui, item, control) || ui.errors.empty();
    } else if (mode == "receive" && argc == 7) {
        mail::ReceiveOptions options;
        options.storeRoot = argv[6];
        options.maxMessageBytes = std::uint64_t{64} << 20; // the 10 MB messages too
        mail::ReceiveReport report;
        mail::OwnRunControl control;
        ok = mail::ReceivePlain(ui, control, options, report);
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
