#include "mime/header.h"

namespace mime {

// Placeholder until the decoder lands.
std::string GetHeaderRaw(const TViewItem&, std::string_view name) { return "?(" + std::string(name) + ")"; }
std::string GetHeaderDecoded(const TViewItem&, std::string_view) { return {}; }
std::string GetSubject(const TViewItem& item) { return GetHeaderDecoded(item, "Subject:"); }
std::string GetFrom(const TViewItem& item) { return GetHeaderDecoded(item, "From:"); }

RowTexts ListView1Data(const TViewItems& items, long long index)
{
    if (index < 0 || index >= static_cast<long long>(items.size()))
        return {"(error)", {}};
    const TViewItem& v = *items[static_cast<std::size_t>(index)];
    if (v.Header.Empty())
        return {"* Message-ID:" + v.UidlLine, {}};
    return {GetSubject(v), {GetFrom(v), GetHeaderRaw(v, "Date:")}};
}

} // namespace mime
