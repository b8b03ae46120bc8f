#pragma once
// Header field lookup, encoded-word decoding and the texts of one list row.
// Everything works on byte strings holding UTF-8 and keeps no state between calls.

#include <string>
#include <string_view>
#include <vector>

#include "mime/view_item.h"

namespace mime {

// The field `name` (with its colon, e.g. "Date:") of item.Header, undecoded and
// unfolded; "?(" + name + ")" when the field is absent.
std::string GetHeaderRaw(const TViewItem& item, std::string_view name);

// The field `name` with its encoded words decoded to UTF-8; empty when absent.
std::string GetHeaderDecoded(const TViewItem& item, std::string_view name);

std::string GetSubject(const TViewItem& item); // GetHeaderDecoded(item, "Subject:")
std::string GetFrom(const TViewItem& item);    // GetHeaderDecoded(item, "From:")

// The texts of row `index` of the message list: the caption (column "Subject")
// and the sub-items that follow it ("From", "Date"); see ListView1Data.
struct RowTexts {
    std::string caption;
    std::vector<std::string> subItems;
};
RowTexts ListView1Data(const TViewItems& items, long long index);

} // namespace mime
