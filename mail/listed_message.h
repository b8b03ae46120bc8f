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

// What a row shows once its header is there, worked out once.
struct RowCells {
    std::string subject;
    std::string from;
    std::string date;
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
    // Received into the store: then `header` is the stored file's, in the
    // same TOP-answer shape.
    std::optional<StoredCopy> stored;
    // The server listed it in the last session (a stored message it no
    // longer lists is false); `uidlLine` is then the server's line.
    bool onServer = true;
};

// Ordered and owning: row i of the message list shows element i. Shared, so
// that a retrieval keeps its item while the window lists the mailbox anew.
using ListedMessages = std::vector<std::shared_ptr<ListedMessage>>;

} // namespace mail
