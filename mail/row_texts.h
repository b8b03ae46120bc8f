#pragma once
// The texts that the message list shows for one listed message, and the
// decoded Subject that names a saved file.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mail/listed_message.h"

namespace mail {

std::string GetSubject(const ListedMessage& item); // the decoded "Subject:" field, empty when absent
std::string GetFrom(const ListedMessage& item);    // the decoded "From:" field, empty when absent

// A cell shows at most this many characters: a hostile header must not reach
// the text layout whole. Saved files and file names are not affected.
inline constexpr std::size_t kMaxCellCharacters = 1000;
// `text` (UTF-8) cut after kMaxCellCharacters characters, with "…" added.
std::string CutForDisplay(std::string_view text);

// Works out the row's texts from its Header, once, when the header arrives.
void FillRowCells(ListedMessage& item);

// The texts of row `index` of the message list: the caption (column "Subject")
// and the sub-items that follow it ("From", "Date"): "(error)" for an index
// outside `items`, "* Message-ID:" + UidlLine while the header is not fetched,
// else the decoded Subject, the decoded From and the raw Date. Every text is
// cut for display.
struct RowTexts {
    std::string caption;
    std::vector<std::string> subItems;
};
RowTexts ListView1Data(const ListedMessages& items, long long index);

} // namespace mail
