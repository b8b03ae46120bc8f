#pragma once
// One listed message and a run's owning list of them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_lines.h"

namespace mail {

// What a row shows once its header is there, worked out once: the three
// texts in one buffer (a cell is at most a few KiB, see kMaxCellCharacters).
class RowCells {
public:
    RowCells(std::string_view subject, std::string_view from, std::string_view date);

    std::string_view Subject() const { return std::string_view(text_).substr(0, fromAt_); }
    std::string_view From() const { return std::string_view(text_).substr(fromAt_, dateAt_ - fromAt_); }
    std::string_view Date() const { return std::string_view(text_).substr(dateAt_); }
    // The heap it holds of its own.
    std::size_t HeapBytes() const;

private:
    std::string text_;
    std::uint32_t fromAt_;
    std::uint32_t dateAt_;
};

// Where the message's received copy is in the account's store (store.h):
// what MailStore::Read needs to check it.
struct StoredCopy {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    std::string uidDigest;
    std::int64_t fileTime = 0; // the file's modification time, in seconds since the epoch
};

struct ListedMessage {
    // `uidlLine` is the message's UIDL answer line as received ("3 0000a1b2").
    explicit ListedMessage(std::string_view line) : uidlLine(line) {}

    std::string uidlLine;
    // The answer to "TOP n 0": status line first, "." line last; empty until fetched.
    base::TextLines header;
    // The row's texts, set by FillRowCells() when the header is filled.
    std::optional<RowCells> cells;
    // Not in the header cache before this list update: a new message.
    bool isNew = false;

    // What the row holds in memory: itself and its allocations, the header's
    // buffer included (shared with the header cache, counted here once).
    std::uint64_t HeldBytes() const;
    // Received into the store: then `header` is the stored file's, in the
    // same TOP-answer shape.
    std::optional<StoredCopy> stored;
    // The server listed it in the last session (a stored message it no
    // longer lists is false); `uidlLine` is then the server's line.
    bool onServer = true;
};

// Ordered and owning: row i of the message list shows element i. Shared, so
// that a retrieval keeps its item while the window lists the mailbox anew,
// and so that the window shows the run's own item once its header is there:
// a run never writes an item after it has posted it with its header.
using ListedMessages = std::vector<std::shared_ptr<ListedMessage>>;

} // namespace mail
