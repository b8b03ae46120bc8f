/*
 * Both converters size the output for the worst case, let ICU fill it in one pass, then shrink it
 * to the length ICU reports; a failed conversion gives an empty string.
 */
#include "base/utf.h"

#include <unicode/ustring.h>

namespace base {

std::string Utf16ToUtf8(std::u16string_view text)
{
    // A UTF-16 unit never needs more than three UTF-8 bytes.
    std::string out(text.size() * 3, '\0');
    int32_t n = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
    out.resize(U_SUCCESS(err) ? static_cast<std::size_t>(n) : 0);
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text, char16_t substitute)
{
    std::u16string units(text.size(), u'\0'); // never more units than bytes
    int32_t n = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &n, text.data(),
                         static_cast<int32_t>(text.size()), substitute, nullptr, &err);
    // Pure ASCII fills the buffer exactly, leaving no room for a terminator; ICU reports that as a
    // warning, which U_SUCCESS accepts.
    units.resize(U_SUCCESS(err) ? static_cast<std::size_t>(n) : 0);
    return units;
}

std::string_view CutAtCharacter(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t cut = maxBytes;
    // text[cut] is the first byte dropped, in range thanks to the size check above. For bytes 61
    // C3 A9 and maxBytes 2, A9 is a continuation byte, so cut falls to 1 and only 61 stays.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

} // namespace base
