#pragma once
// A retrieved message on its way to disk: the answer to RETR goes to a
// private spool file as it arrives, dot-unstuffed and with every line ended by
// CR LF, so that no message is ever held whole in memory.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/private_files.h"
#include "pop3/connection.h"

namespace mail {

// Bytes a RETR answer may have: twice the size the server announced plus
// 1 MiB (line ends and dot-stuffing add a little), and never more than 4 GiB
// (also the bound when it announced none).
std::uint64_t RetrLimit(std::optional<std::uint64_t> announced);

// The size in "+OK 1234 octets", if the status line gives one.
std::optional<std::uint64_t> AnnouncedSize(std::string_view statusLine);

// Spool files are named so; the start-up sweep knows them by it.
inline constexpr std::string_view kSpoolPrefix = ".retr-spool-";

// The folder a spool goes to when `wanted` cannot be made private: $TMPDIR
// when it is an absolute path, else /tmp.
std::filesystem::path SpoolFallbackFolder();

// Removes from `folder` the spool files and cache rebuild temporaries that
// no running copy of the program holds: what a killed or crashed run left.
// Gives how many went.
std::size_t SweepStaleFiles(const std::filesystem::path& folder);

// Once at program start, before the first file is made: reads the file
// creation mask that new saved files follow (base::ReadCreationMask), then
// sweeps `cacheFolder` (DefaultCacheFolder()) and the spool's fallback folder.
void PreparePrivateFiles(const std::filesystem::path& cacheFolder);

class MessageSpool final : public pop3::AnswerSink {
public:
    // Makes a private (0600) spool file in `folder` (made 0700 if missing),
    // or in SpoolFallbackFolder() when `folder` is no private folder. The
    // file is held under an flock while this object lives. Check Ok() before use.
    explicit MessageSpool(const std::filesystem::path& folder);
    // In a folder already open (e.g. a store's tmp/): no look-up per message.
    explicit MessageSpool(const base::Folder& folder);
    ~MessageSpool() override; // removes the spool file unless it was moved into place
    MessageSpool(const MessageSpool&) = delete;
    MessageSpool& operator=(const MessageSpool&) = delete;

    bool Ok() const { return file_.ok(); }
    // When !Ok(): the error to show, naming the folder that refused the file.
    std::string CreateError() const;
    // True once a write to the spool file failed (a full disk): the answer
    // was refused for that, not for its length.
    bool WriteFailed() const { return failed_; }
    // Called at most ten times a second with the bytes received so far and
    // the announced size (0 when unknown).
    void OnProgress(std::function<void(std::uint64_t, std::uint64_t)> progress) { progress_ = std::move(progress); }

    // The answer's bytes as they arrive, status line and terminator included.
    bool Append(std::string_view bytes) override;
    // After the whole answer: writes what is buffered, flushes the file to
    // disk (`sync` false: only starts writing it back, for a caller that
    // fsyncs it later). False when the disk refused.
    bool Finish(bool sync = true);

    // The lines of the answer as a line list would count them: the status
    // line and the final "." line included.
    std::uint64_t LineCount() const { return lines_; }
    std::filesystem::path Path() const { return file_.path(); }
    int Fd() const { return file_.fd(); }
    // The spool file itself, for moving it into place (save.h).
    base::PrivateFile& File() { return file_; }

private:
    void TakeStatus(std::string_view& bytes);
    void TakeBody(std::string_view bytes);
    void EndLine();
    bool Flush();
    void Report();

    std::filesystem::path folder_; // where the file is, or the last folder that refused it
    base::PrivateFile file_;
    std::string out_;
    std::string status_;
    bool inStatus_ = true;
    bool lineStart_ = true;
    bool crPending_ = false;  // a CR ended the last line; an LF right after belongs to it
    bool dotLine_ = false;    // the line so far is one stuffed "." (possibly the terminator)
    bool heldLineEnd_ = false;// the line end of such a line, written only if more follows
    std::uint64_t lines_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t limit_ = 0;
    std::uint64_t announced_ = 0;
    bool failed_ = false;
    std::function<void(std::uint64_t, std::uint64_t)> progress_;
    std::chrono::steady_clock::time_point lastReport_{};
};

} // namespace mail
