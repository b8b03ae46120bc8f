#pragma once
// The texts that the message list shows for one listed message, and the
// decoded Subject that names a saved file.

#include <string>
#include <vector>

#include "mail/view_item.h"

namespace mail {

std::string GetSubject(const TViewItem& item); // the decoded "Subject:" field, empty when absent
std::string GetFrom(const TViewItem& item);    // the decoded "From:" field, empty when absent

// The texts of row `index` of the message list: the caption (column "Subject")
// and the sub-items that follow it ("From", "Date"): "(error)" for an index
// outside `items`, "* Message-ID:" + UidlLine while the header is not fetched,
// else the decoded Subject, the decoded From and the raw Date.
struct RowTexts {
    std::string caption;
    std::vector<std::string> subItems;
};
RowTexts ListView1Data(const TViewItems& items, long long index);

} // namespace mail
