#pragma once
// One listed message and the window's owning list of them.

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

struct TViewItem {
    // `uidlLine` is the message's UIDL answer line as received ("3 0000a1b2").
    explicit TViewItem(std::string_view uidlLine) : UidlLine(uidlLine) {}

    std::string UidlLine;
    // The answer to "TOP n 0": status line first, "." line last; empty until fetched.
    base::TextLines Header;
    // The row's texts, set by FillRowCells() when Header is filled.
    std::optional<RowCells> Cells;
    // True when this update fetched the header from the server (it was not in the cache): the row is new.
    bool New = false;
};

// Ordered and owning: row i of the message list shows element i.
using TViewItems = std::vector<std::unique_ptr<TViewItem>>;

} // namespace mail
