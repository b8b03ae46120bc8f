#include "mime/codepage.h"

#include <array>

namespace mime {

namespace {

constexpr unsigned kUtf8CodePage = 65001;

struct CodePageLabel {
    unsigned codePage;
    std::string_view label;
};

// The ICU converters closest to the Windows code pages. ICU's ISO-2022-JP
// reads JIS X 0208 through its Windows-932 table, so like 50220 it has NEC
// row 13 (ESC $ B 2D21 is ①) and maps 2141 to U+FF5E. "windows-932" is
// ibm-943_P15A-2003, the Windows Shift_JIS table (8740 ①, 8160 U+FF5E).
// "EUC-JP" (euc-jp-2007) has NEC row 13 (ADA1 ①) and the same Windows
// mappings of the JIS symbols (A1C1 U+FF5E, A1DD U+FF0D).
constexpr std::array<CodePageLabel, 4> kCodePages{{
    {kUtf8CodePage, "UTF-8"},
    {50220, "ISO-2022-JP"},
    {932, "windows-932"},
    {20932, "EUC-JP"},
}};

} // namespace

std::optional<Charset> CodePageCharset(unsigned codePage)
{
    for (const CodePageLabel& entry : kCodePages)
        if (entry.codePage == codePage)
            return FindCharset(entry.label);
    return std::nullopt;
}

std::u16string CodePageToUnicode(unsigned codePage, std::string_view bytes)
{
    const std::optional<Charset> charset = CodePageCharset(codePage);
    if (codePage == kUtf8CodePage || !charset)
        return {};
    return CharsetToUtf16(*charset, bytes, ZeroByte::EndsText);
}

} // namespace mime
