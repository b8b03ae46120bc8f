#include "mime/codepage.h"

#include <array>
#include <climits>
#include <cstddef>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include "base/utf.h"

namespace mime {

namespace {

constexpr unsigned kUtf8CodePage = 65001;

struct CodePageConverter {
    unsigned codePage;
    const char* icuName;
};

// The ICU converters closest to the Windows code pages. ICU's ISO-2022-JP
// reads JIS X 0208 through its Windows-932 table, so like 50220 it has NEC
// row 13 (ESC $ B 2D21 is ①) and maps 2141 to U+FF5E. "windows-932" is
// ibm-943_P15A-2003, the Windows Shift_JIS table (8740 ①, 8160 U+FF5E).
// "EUC-JP" (euc-jp-2007) has NEC row 13 (ADA1 ①) and the same Windows
// mappings of the JIS symbols (A1C1 U+FF5E, A1DD U+FF0D).
constexpr std::array<CodePageConverter, 3> kConverters{{
    {50220, "ISO-2022-JP"},
    {932, "windows-932"},
    {20932, "EUC-JP"},
}};

// ICU writes U+001A for some single invalid bytes; the list shows U+FFFD for
// every invalid or unmapped sequence instead.
void WriteReplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                      UConverterCallbackReason reason, UErrorCode* err)
{
    if (reason > UCNV_IRREGULAR)
        return;
    static constexpr UChar kReplacement = 0xFFFD;
    *err = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

UConverter* OpenConverter(const char* icuName)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(icuName, &err);
    if (U_FAILURE(err))
        return nullptr;
    ucnv_setToUCallBack(cnv, WriteReplacement, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) {
        ucnv_close(cnv);
        return nullptr;
    }
    return cnv;
}

// Opens each converter on first use and keeps it for the life of the thread
// (in practice the GUI thread), so a list redraw does not reload tables.
class ConverterSet {
public:
    ConverterSet() = default;
    ConverterSet(const ConverterSet&) = delete;
    ConverterSet& operator=(const ConverterSet&) = delete;
    ~ConverterSet()
    {
        for (UConverter* cnv : converters_)
            if (cnv != nullptr)
                ucnv_close(cnv);
    }

    // The converter of `codePage`, or null when there is none.
    UConverter* Get(unsigned codePage)
    {
        for (std::size_t i = 0; i < kConverters.size(); ++i) {
            if (kConverters[i].codePage != codePage)
                continue;
            if (!tried_[i]) {
                tried_[i] = true;
                converters_[i] = OpenConverter(kConverters[i].icuName);
            }
            return converters_[i];
        }
        return nullptr;
    }

private:
    std::array<UConverter*, kConverters.size()> converters_{};
    std::array<bool, kConverters.size()> tried_{};
};

thread_local ConverterSet tConverters;

// ucnv_toUChars resets the converter first, so no shift state of an earlier
// text (ISO-2022-JP left in kanji mode) carries over.
std::u16string ToUChars(UConverter* cnv, std::string_view bytes)
{
    const auto length = static_cast<int32_t>(bytes.size());
    // One unit per byte is enough for these code pages; grow once if not.
    std::u16string out(bytes.size() + 1, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(cnv, out.data(), static_cast<int32_t>(out.size()), bytes.data(), length, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(n) + 1, u'\0');
        err = U_ZERO_ERROR;
        n = ucnv_toUChars(cnv, out.data(), static_cast<int32_t>(out.size()), bytes.data(), length, &err);
    }
    if (U_FAILURE(err))
        return {};
    out.resize(static_cast<std::size_t>(n));
    return out;
}

constexpr unsigned kIso2022JpCodePage = 50220;

// Length of the ISO-2022-JP escape sequence at bytes[i]: ESC ( F, ESC $ F or
// ESC $ ( F; 0 when none starts there.
std::size_t EscapeLength(std::string_view bytes, std::size_t i)
{
    if (bytes[i] != '\x1b' || i + 2 >= bytes.size())
        return 0;
    if (bytes[i + 1] == '(')
        return 3;
    if (bytes[i + 1] != '$')
        return 0;
    return bytes[i + 2] == '(' ? (i + 3 < bytes.size() ? 4 : 0) : 3;
}

// ICU refuses an escape sequence that directly follows another one, yet the
// bytes of two neighbouring ISO-2022-JP words, decoded together, meet as
// "ESC ( B" + "ESC $ B". The first of such a pair selects a set that no byte
// uses, so dropping it leaves the text as the sender meant it.
std::string DropUnusedEscapes(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = EscapeLength(bytes, i);
        if (length == 0) {
            out.push_back(bytes[i++]);
            continue;
        }
        if (i + length >= bytes.size() || bytes[i + length] != '\x1b')
            out.append(bytes.substr(i, length));
        i += length;
    }
    return out;
}

} // namespace

std::u16string CodePageToUnicode(unsigned codePage, std::string_view bytes)
{
    bytes = bytes.substr(0, bytes.find('\0'));
    if (bytes.empty() || bytes.size() >= INT32_MAX / 2)
        return {};
    UConverter* cnv = tConverters.Get(codePage);
    if (cnv == nullptr)
        return {};
    if (codePage == kIso2022JpCodePage)
        return ToUChars(cnv, DropUnusedEscapes(bytes));
    return ToUChars(cnv, bytes);
}

std::string ConvertFromCodePage(unsigned codePage, std::string_view bytes)
{
    if (codePage == kUtf8CodePage)
        return std::string(bytes);
    return base::Utf16ToUtf8(CodePageToUnicode(codePage, bytes));
}

} // namespace mime
