/*
 * Turns one account's local Maildir into rows for the message list, joins them with the server's
 * rows, and opens, searches, trashes or exports the stored copies. ReadStoredRows builds rows that
 * carry a StoredCopy, and MergeStoredRows attaches that copy to the server row with the same uid
 * digest; the later calls find the file through it. Listing and showing open the store without its
 * lock, so they work during a receive, while trash and export take the lock and fail if it is
 * held. An empty root means DefaultStoreRoot() wherever a store is opened.
 */
#include "mail/stored_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <unordered_map>

#include "base/private_files.h"
#include "base/utf.h"
#include "mail/listing.h"
#include "mail/login.h"
#include "mail/row_texts.h"
#include "mail/safe_name.h"
#include "mail/save.h"
#include "mail/store.h"
#include "mail/xdg_folders.h"

namespace mail {
namespace {

// As a retrieval proposes a saved file's name.
constexpr std::size_t kProposedNameUnits = 16;
constexpr std::size_t kHeaderReadStep = 4096;

// The header's end in `bytes` (just past the line end before the blank
// line), or npos when no blank line is there yet.
std::size_t HeaderEnd(std::string_view bytes)
{
    // npos is the largest size_t, so the min below takes whichever blank line comes first. "A:
    // b\r\n\r\nx" gives 4 + 2 = 6 and "A: b\n\nx" gives 4 + 1 = 5: the header keeps its last line
    // end but not the blank line.
    std::size_t end = std::string_view::npos;
    if (const std::size_t crlf = bytes.find("\r\n\r\n"); crlf != std::string_view::npos)
        end = crlf + 2;
    if (const std::size_t lf = bytes.find("\n\n"); lf != std::string_view::npos)
        end = std::min(end, lf + 1);
    return end;
}

// At most `max` bytes from the start of the file, read `step` bytes at a
// time until `enough` holds for what was read; nullopt when unreadable.
std::optional<std::string> ReadAtMost(const std::filesystem::path& path, std::size_t max, std::size_t step = 0,
                                      bool (*enough)(std::string_view) = nullptr)
{
    // O_NOFOLLOW refuses a symbolic link in the file's place, and O_NONBLOCK keeps the open from
    // hanging on a FIFO.
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.ok())
        return std::nullopt;
    std::string bytes;
    for (std::size_t got = 0; got < max;) {
        // A step of 0 asks for everything at once. With max 10000 and step 4096, full reads end at
        // 4096, 8192 and 10000.
        bytes.resize(std::min(max, got + (step == 0 ? max : step)));
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        got += static_cast<std::size_t>(n);
        bytes.resize(got);
        // A read of 0 is the end of the file. The test sees all bytes so far, not just the last
        // piece, so a blank line split between two reads is still found.
        if (n == 0 || (enough != nullptr && enough(bytes)))
            break;
    }
    return bytes;
}

// The start of the file up to its first blank line (at most `max` bytes,
// cut at the last line end), read 4 KiB at a time so that a long body is
// not read; nullopt when unreadable.
std::optional<std::string> ReadHeaderPart(const std::filesystem::path& path, std::size_t max)
{
    std::optional<std::string> read = ReadAtMost(path, max, kHeaderReadStep, [](std::string_view bytes) {
        return HeaderEnd(bytes) != std::string_view::npos;
    });
    if (!read)
        return std::nullopt;
    std::string& bytes = *read;
    std::size_t end = HeaderEnd(bytes);
    // No blank line was found. Fewer than `max` bytes means the file ended, so all of it is
    // header; otherwise the cut goes after the last line end, so no half header line is kept, and
    // nothing is left when there is no line end at all.
    if (end == std::string::npos)
        end = bytes.size() < max ? bytes.size()
            : bytes.rfind('\n') == std::string::npos ? 0 : bytes.rfind('\n') + 1;
    bytes.resize(end);
    return std::move(bytes);
}

// Modification time in whole seconds, or 0 when the file can't be examined; a link is not
// followed.
std::int64_t FileTime(const std::filesystem::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : 0;
}

// Flags stay empty and inTrash false: ReadStoredRows makes copies from inbox messages only.
StoredMessage ToStoredMessage(const StoredCopy& copy)
{
    StoredMessage m;
    m.uidDigest = copy.uidDigest;
    m.path = copy.path;
    m.size = copy.size;
    m.sha256 = copy.sha256;
    return m;
}

} // namespace

// The port is part of the key that names the account's folder, so the 995 (TLS) or 110 passed here
// also bears on which store is opened.
Account AccountOfInputs(const RunInputs& in)
{
    return Account{in.server, PortFromText(in.port, IsTls(in.mode) ? 995 : 110), in.user};
}

StoredRows ReadStoredRows(const std::filesystem::path& root, const Account& account)
{
    StoredRows out;
    const MailStore store = MailStore::OpenForReading(root.empty() ? DefaultStoreRoot() : root, account);
    if (!store.Ok()) {
        out.error = store.Error();
        return out;
    }
    std::uint64_t left = kStoredHeadersBudget;
    for (const StoredMessage& m : store.List()) {
        if (m.inTrash)
            continue;
        // Past the budget each header is cut short: the rows stay, bounded.
        const std::size_t max = left >= kMaxStoredHeaderBytes ? kMaxStoredHeaderBytes : kHeaderReadStep;
        // An unreadable file costs only its own row; the others are still listed.
        const std::optional<std::string> header = ReadHeaderPart(m.path, max);
        if (!header)
            continue;
        // Stops at 0 instead of wrapping: with 3000 left, a 4096-byte header leaves 0, and later
        // rows keep to the short limit.
        left -= std::min<std::uint64_t>(left, header->size());
        auto item = std::make_shared<ListedMessage>("");
        // Gives the header the shape of a POP3 multi-line reply: status line, header, blank line,
        // closing dot.
        item->header.SetText("+OK\r\n" + *header + "\r\n.\r\n");
        item->stored = StoredCopy{m.path.string(), m.size, m.sha256, m.uidDigest, FileTime(m.path)};
        item->onServer = false;
        FillRowCells(*item);
        out.rows.push_back(std::move(item));
    }
    return out;
}

// Tries at least once, even with a bound of 0. With 50 ms the tries fall at about 0, 20, 40 and 60
// ms, so the wait can pass the bound by one pause. The store opened by a successful try is closed
// again at once, so the caller holds no lock on return and its own open can still fail.
bool WaitForStoreFree(const std::filesystem::path& root, const Account& account, std::chrono::milliseconds bound)
{
    constexpr auto kRetry = std::chrono::milliseconds(20);
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!MailStore::Open(root.empty() ? DefaultStoreRoot() : root, account).Ok()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(kRetry);
    }
    return true;
}

// Server rows come first in their order, then the stored rows that matched none. Rows are copied,
// so neither input list changes; the map's bare pointers hold because `stored` outlives it.
ListedMessages MergeStoredRows(const ListedMessages& server, const ListedMessages& stored)
{
    std::unordered_map<std::string, const ListedMessage*> byDigest;
    for (const auto& row : stored)
        if (row->stored)
            byDigest.emplace(row->stored->uidDigest, row.get());
    ListedMessages merged;
    merged.reserve(server.size() + stored.size());
    for (const auto& row : server) {
        auto copy = std::make_shared<ListedMessage>(*row);
        copy->onServer = true;
        const std::string_view uid = UniqueId(row->uidlLine);
        // A row without a unique id must not match, or it could take a copy filed under the digest
        // of empty text.
        if (const auto found = byDigest.find(UidDigest(uid)); !uid.empty() && found != byDigest.end()) {
            copy->stored = found->second->stored;
            if (copy->header.Empty()) { // the server's header not fetched: the stored one
                copy->header = found->second->header;
                copy->cells = found->second->cells;
            }
            // A matched digest is erased so that the last loop doesn't list the message again; a
            // second server row with the same id then gets no copy.
            byDigest.erase(found);
        }
        merged.push_back(std::move(copy));
    }
    for (const auto& row : stored)
        if (row->stored && byDigest.contains(row->stored->uidDigest))
            merged.push_back(std::make_shared<ListedMessage>(*row));
    return merged;
}

// Empty when the file can't be read. The text is cut at a character boundary, so a multi-byte
// character is not split.
std::string StoredFindText(const StoredCopy& copy)
{
    const std::optional<std::string> bytes = ReadAtMost(copy.path, kMaxFindReadBytes);
    if (!bytes)
        return {};
    std::string text = mime::ParseMessage(*bytes).text;
    text.resize(base::CutAtCharacter(text, kMaxFindTextBytes).size());
    return text;
}

// Returns null with `error` set when there is no copy, the store doesn't open, or the bytes no
// longer match their recorded size and SHA-256.
std::shared_ptr<ShownMessage> ShowStored(const std::filesystem::path& root, const Account& account,
                                         const ListedMessage& item, std::string& error)
{
    if (!item.stored) {
        error = "保存されていません";
        return nullptr;
    }
    MailStore store = MailStore::OpenForReading(root.empty() ? DefaultStoreRoot() : root, account);
    if (!store.Ok()) {
        error = store.Error();
        return nullptr;
    }
    std::optional<std::string> bytes = store.Read(ToStoredMessage(*item.stored));
    if (!bytes) {
        error = store.Error();
        return nullptr;
    }
    auto shown = std::make_shared<ShownMessage>();
    // Noted before the resize, which would hide that anything was dropped. The check in Read
    // covers the whole file; parsing sees only the part kept.
    shown->cut = bytes->size() > kMaxShownMessageBytes;
    if (shown->cut)
        bytes->resize(kMaxShownMessageBytes);
    shown->bytes = std::move(*bytes);
    shown->parsed = mime::ParseMessage(shown->bytes);
    shown->proposedName = MakeSafeFileName(GetSubject(item), kProposedNameUnits) + ".eml";
    return shown;
}

namespace {

// The lock lasts as long as the returned store, so callers keep it in a local until their work is
// done.
MailStore OpenStore(const std::filesystem::path& root, const Account& account)
{
    return MailStore::Open(root.empty() ? DefaultStoreRoot() : root, account);
}

} // namespace

// Returns nullopt on success, else the error text, as the next two functions do.
std::optional<std::string> MoveStoredToTrash(const std::filesystem::path& root, const Account& account,
                                             const StoredCopy& copy)
{
    MailStore store = OpenStore(root, account);
    if (!store.Ok())
        return store.Error();
    if (!store.MoveToTrash(ToStoredMessage(copy)))
        return store.Error();
    return std::nullopt;
}

// A store that did not open is never asked to empty its trash; either failure leaves its text in
// Error().
std::optional<std::string> EmptyStoredTrash(const std::filesystem::path& root, const Account& account)
{
    MailStore store = OpenStore(root, account);
    if (!store.Ok() || !store.EmptyTrash())
        return store.Error();
    return std::nullopt;
}

// Listing and writing happen under one lock, so no receive can run between them. `count` is set
// only on success.
std::optional<std::string> ExportStoredMboxrd(const std::filesystem::path& root, const Account& account,
                                              const std::filesystem::path& path, std::size_t& count)
{
    MailStore store = OpenStore(root, account);
    if (!store.Ok())
        return store.Error();
    std::vector<StoredMessage> inbox;
    for (StoredMessage& m : store.List())
        if (!m.inTrash)
            inbox.push_back(std::move(m));
    if (!store.ExportMboxrd(inbox, path))
        return store.Error();
    count = inbox.size();
    return std::nullopt;
}

namespace {

// A damaged copy is said; the server is asked when it lists the message.
RunResult FallBack(Run& run, const ListedMessage& item, const std::string& error,
                   RunResult (*fromServer)(Run&, const ListedMessage&))
{
    if (!item.onServer) {
        run.ShowError("保存されたメッセージを開けません", Severity::kAbort, error);
        run.Decide(RunResult::kFailed);
        return run.Result();
    }
    run.ShowError("保存されたメッセージを開けません。サーバーから受信します", Severity::kNotice, error);
    return fromServer(run, item);
}

} // namespace

// Without a stored copy the server is asked directly; with one, the server is used only if the
// copy can't be opened and the row is still listed there.
RunResult ViewStoredOrServer(Run& run, const ListedMessage& item, const std::filesystem::path& root)
{
    if (!item.stored)
        return ViewMessage(run, item);
    std::string error;
    std::shared_ptr<ShownMessage> shown = ShowStored(root, AccountOfInputs(run.Inputs()), item, error);
    if (shown == nullptr)
        return FallBack(run, item, error, ViewMessage);
    run.ShowMessage(std::move(shown));
    run.Decide(RunResult::kDone);
    return run.Result();
}

RunResult RetrieveStoredOrServer(Run& run, const ListedMessage& item, const std::filesystem::path& root)
{
    if (!item.stored)
        return RetrieveMessage(run, item);
    std::string error;
    const std::shared_ptr<ShownMessage> shown = ShowStored(root, AccountOfInputs(run.Inputs()), item, error);
    if (shown == nullptr)
        return FallBack(run, item, error, RetrieveMessage);
    // The copy is read and checked before the name is asked, so a damaged one goes to FallBack
    // without a save dialog first. No name means the user cancelled, which is not shown as an
    // error.
    const std::optional<std::string> path = run.Ask().AskSaveName(shown->proposedName);
    if (!path) {
        run.Decide(RunResult::kCancelled);
        return run.Result();
    }
    if (const std::optional<std::string> failed = SaveBytesToFile(shown->bytes, *path)) {
        run.ShowError(*failed, Severity::kAbort);
        run.Decide(RunResult::kFailed);
        return run.Result();
    }
    run.Decide(RunResult::kDone);
    return run.Result();
}

} // namespace mail
