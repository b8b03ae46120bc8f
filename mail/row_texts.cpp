#include "mail/row_texts.h"

#include "mime/header.h"

namespace mail {

std::string GetSubject(const TViewItem& item) { return mime::GetHeaderDecoded(item.Header, "Subject:"); }
std::string GetFrom(const TViewItem& item) { return mime::GetHeaderDecoded(item.Header, "From:"); }

RowTexts ListView1Data(const TViewItems& items, long long index)
{
    if (index < 0 || index >= static_cast<long long>(items.size()))
        return {"(error)", {}};
    const TViewItem& v = *items[static_cast<std::size_t>(index)];
    if (v.Header.Empty())
        return {"* Message-ID:" + v.UidlLine, {}};
    return {GetSubject(v), {GetFrom(v), mime::GetHeaderRaw(v.Header, "Date:")}};
}

} // namespace mail
