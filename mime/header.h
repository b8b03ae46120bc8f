#pragma once
// Header field lookup, encoded-word decoding and the texts of one list row.
// Everything works on byte strings holding UTF-8 and keeps no state between calls.

#include <string>
#include <string_view>
#include <vector>

#include "mime/view_item.h"

namespace mime {

// The first field `name` (with its colon, e.g. "Date:") of item.Header, matched
// at the start of a line ignoring ASCII case, undecoded; folded lines are
// trimmed and joined by one space. "?(" + name + ")" when the field is absent.
std::string GetHeaderRaw(const TViewItem& item, std::string_view name);

// The same field with its encoded words decoded to UTF-8 (DecodeHeaderPieces);
// empty when absent.
std::string GetHeaderDecoded(const TViewItem& item, std::string_view name);

std::string GetSubject(const TViewItem& item); // GetHeaderDecoded(item, "Subject:")
std::string GetFrom(const TViewItem& item);    // GetHeaderDecoded(item, "From:")

// The texts of row `index` of the message list: the caption (column "Subject")
// and the sub-items that follow it ("From", "Date"): "(error)" for an index
// outside `items`, "* Message-ID:" + UidlLine while the header is not fetched,
// else the decoded Subject, the decoded From and the raw Date.
struct RowTexts {
    std::string caption;
    std::vector<std::string> subItems;
};
RowTexts ListView1Data(const TViewItems& items, long long index);

} // namespace mime
