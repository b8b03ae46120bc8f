/*
 * Builds the texts of a message list row from a message's header. FillRowCells stores the cut
 * cells in the item, and ListView1Data uses them, or works them out for that call alone when none
 * are stored.
 */
#include "mail/row_texts.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include <unicode/utf8.h>

#include "mime/header.h"

namespace mail {

namespace {

RowCells CellsOf(const ListedMessage& item)
{
    return {CutForDisplay(GetSubject(item)), CutForDisplay(GetFrom(item)),
            CutForDisplay(mime::GetHeaderRaw(item.header, "Date:"))};
}

} // namespace

std::string GetSubject(const ListedMessage& item) { return mime::GetHeaderDecoded(item.header, "Subject:"); }
std::string GetFrom(const ListedMessage& item) { return mime::GetHeaderDecoded(item.header, "From:"); }

std::string CutForDisplay(std::string_view text)
{
    // Each character, or each ill-formed sequence, counts as one: bytes that
    // are no UTF-8 must be cut as surely as text that is.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // U8_NEXT takes 32-bit offsets, hence the clamp. It costs no text: a step takes at most 4
    // bytes, so the cut comes within 4000.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    std::int32_t at = 0;
    for (std::size_t characters = 0; at < length; ++characters) {
        // Tested only while bytes remain, so a text of exactly 1000 characters comes back whole
        // and one of 1001 keeps 1000 plus the "…".
        if (characters == kMaxCellCharacters)
            return std::string(text.substr(0, static_cast<std::size_t>(at))) + "…";
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
    }
    return std::string(text);
}

void FillRowCells(ListedMessage& item) { item.cells = CellsOf(item); }

RowTexts ListView1Data(const ListedMessages& items, long long index)
{
    if (index < 0 || index >= static_cast<long long>(items.size()))
        return {"(error)", {}};
    const ListedMessage& v = *items[static_cast<std::size_t>(index)];
    if (v.header.Empty())
        return {"* Message-ID:" + CutForDisplay(v.uidlLine), {}};
    const RowCells cells = v.cells ? *v.cells : CellsOf(v);
    return {std::string(cells.Subject()), {std::string(cells.From()), std::string(cells.Date())}};
}

} // namespace mail
