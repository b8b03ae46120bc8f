#include "mail/row_texts.h"

#include "mime/header.h"

namespace mail {

namespace {

bool StartsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

RowCells CellsOf(const TViewItem& item)
{
    return {CutForDisplay(GetSubject(item)), CutForDisplay(GetFrom(item)),
            CutForDisplay(mime::GetHeaderRaw(item.Header, "Date:"))};
}

} // namespace

std::string GetSubject(const TViewItem& item) { return mime::GetHeaderDecoded(item.Header, "Subject:"); }
std::string GetFrom(const TViewItem& item) { return mime::GetHeaderDecoded(item.Header, "From:"); }

std::string CutForDisplay(std::string_view text)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (StartsCharacter(text[i]) && ++characters > kMaxCellCharacters)
            return std::string(text.substr(0, i)) + "…";
    return std::string(text);
}

void FillRowCells(TViewItem& item) { item.Cells = CellsOf(item); }

RowTexts ListView1Data(const TViewItems& items, long long index)
{
    if (index < 0 || index >= static_cast<long long>(items.size()))
        return {"(error)", {}};
    const TViewItem& v = *items[static_cast<std::size_t>(index)];
    if (v.Header.Empty())
        return {"* Message-ID:" + CutForDisplay(v.UidlLine), {}};
    const RowCells cells = v.Cells ? *v.Cells : CellsOf(v);
    return {cells.subject, {cells.from, cells.date}};
}

} // namespace mail
