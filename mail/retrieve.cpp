// Retrieval: find the listed message on the server by its unique id, fetch it
// whole into a spool file and save it where the user chooses.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "base/bytes.h"
#include "mail/frame.h"
#include "mail/header_cache.h"
#include "mail/listing.h"
#include "mail/row_texts.h"
#include "mail/safe_name.h"
#include "mail/save.h"
#include "mail/run.h"
#include "mail/spool.h"
#include "mail/xdg_folders.h"
#include "mime/message.h"
#include "pop3/command.h"
#include "pop3/exchange.h"

namespace mail {
namespace {

constexpr std::size_t kProposedNameUnits = 16;
// A whole message may take this much more of the run's deadline.
constexpr std::chrono::minutes kRetrDeadline{30};

// The message number of a UIDL line: what precedes its first blank, trimmed.
std::string_view MessageNumber(std::string_view uidlLine) { return base::TrimControls(NumberText(uidlLine)); }

std::string Megabytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// "RETR 3: 12.5 MB / 50.0 MB" in the status bar while a long transfer runs.
void ShowTransferProgress(Run& run, const std::string& status, std::uint64_t received, std::uint64_t expected)
{
    std::string text = status + ": " + Megabytes(received);
    if (expected != 0)
        text += " / " + Megabytes(expected);
    run.ShowProgress(text);
}

// What a retrieval does with the message once it is in the spool.
using AfterFetch = BodyOutcome (*)(Session&, const ListedMessage&, MessageSpool&);

// The name the save dialog proposes: the listed Subject, made safe.
std::string ProposedName(const ListedMessage& item)
{
    return MakeSafeFileName(GetSubject(item), kProposedNameUnits) + ".eml";
}

// Save dialog, file, and the offer to show it in its folder.
BodyOutcome SaveMessage(Session& s, const ListedMessage& item, MessageSpool& spool)
{
    const std::string proposed = ProposedName(item);
    if (const std::optional<std::string> path = s.run.Ask().AskSaveName(proposed)) {
        if (std::optional<std::string> error = SaveSpoolToFile(spool, *path))
            return {false, std::move(error)};
        if (s.run.Ask().AskYesNo("保存したフォルダを開きますか？", "電子メールファイル(*.eml)の保存"))
            s.run.Ask().OpenFolder(*path);
    }
    return {!s.run.StopRequested(), std::nullopt};
}

// The spool's first `max` bytes; `cut` tells whether there were more.
bool ReadSpool(const MessageSpool& spool, std::size_t max, std::string& out, bool& cut)
{
    struct stat st {};
    if (::fstat(spool.Fd(), &st) != 0)
        return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    cut = size > max;
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, max)));
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(spool.Fd(), out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads the message for the message window, off the window's thread, and
// hands it over: what it shows, and the bytes its save button writes.
BodyOutcome ShowFetched(Session& s, const ListedMessage& item, MessageSpool& spool)
{
    auto shown = std::make_shared<ShownMessage>();
    if (!ReadSpool(spool, kMaxShownMessageBytes, shown->bytes, shown->cut))
        return {false, std::string("Stream read error")};
    shown->parsed = mime::ParseMessage(shown->bytes);
    shown->proposedName = ProposedName(item);
    s.run.ShowMessage(std::move(shown));
    return {!s.run.StopRequested(), std::nullopt};
}

BodyOutcome Fetch(Session& s, const ListedMessage& item, const std::string& number, AfterFetch after)
{
    // The plain variant says "RETR", the TLS one "Retr", and both send "Retr":
    // an old inconsistency, kept as it is.
    const std::string status = (s.conn.Tls() ? "Retr " : "RETR ") + number;
    s.run.ShowStatus(status);
    MessageSpool spool(DefaultCacheFolder());
    if (!spool.Ok())
        return {false, spool.CreateError()};
    spool.OnProgress([&](std::uint64_t received, std::uint64_t expected) {
        ShowTransferProgress(s.run, status, received, expected);
    });
    const std::string command = "Retr " + number;
    s.run.Token().Allow(kRetrDeadline);
    pop3::Result r = pop3::CommandStreamed(s.conn, command, spool, {RetrLimit(std::nullopt), pop3::kIdleTimeoutMs});
    if ((r && !spool.Finish()) || spool.WriteFailed())
        return {false, std::string("Stream write error")};
    if (!r) {
        ReportFailure(s, "Retr", r);
        return {};
    }
    if (spool.LineCount() < 3) {
        s.run.ShowError("Retr.Count = " + std::to_string(spool.LineCount()), Severity::kAbort);
        return {};
    }
    return after(s, item, spool);
}

BodyOutcome RetrievalBody(Session& s, const ListedMessage& item, AfterFetch after)
{
    base::TextLines uidl;
    if (!FetchUidl(s, uidl))
        return {};
    const std::string_view wanted = UniqueId(item.uidlLine);
    std::size_t found = 0;
    std::size_t matches = 0;
    for (std::size_t i = 1; i + 1 < uidl.Count(); ++i)
        if (UniqueId(uidl[i]) == wanted && ++matches == 1)
            found = i;
    if (matches > 1) {
        // Fetching either could save one message under the other's name.
        s.run.ShowError("UIDL", Severity::kAbort, "サーバーはこのメッセージの識別コードを 2 回以上挙げています。"
                                             "別のメッセージを保存しないよう、取得をやめました。");
        return {};
    }
    if (matches == 0)
        return {}; // gone since the list was made: deliberately silent, as it always was
    return Fetch(s, item, std::string(MessageNumber(uidl[found])), after);
}

} // namespace

RunResult RetrieveMessage(Run& run, const ListedMessage& item)
{
    return RunSession(run, [&item](Session& s) { return RetrievalBody(s, item, SaveMessage); });
}

RunResult ViewMessage(Run& run, const ListedMessage& item)
{
    return RunSession(run, [&item](Session& s) { return RetrievalBody(s, item, ShowFetched); });
}

} // namespace mail
