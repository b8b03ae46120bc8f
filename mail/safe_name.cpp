#include "mail/safe_name.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <string_view>

#include "base/utf.h"

namespace mail {
namespace {

// Controls, format characters (a bidi override can make "exe.txt" read as
// "txt.exe") and what file systems or shells treat specially.
bool IsUnsafe(UChar32 c)
{
    static constexpr std::u16string_view kForbidden = u"\"*/:<>?\\|";
    if (c < 0x80 && kForbidden.find(static_cast<char16_t>(c)) != std::u16string_view::npos)
        return true;
    const auto type = static_cast<UCharCategory>(u_charType(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_SURROGATE;
}

// One "_" for each unsafe character, whether it took one unit or two.
std::u16string ReplaceUnsafe(std::u16string_view units)
{
    std::u16string out;
    out.reserve(units.size());
    const auto length = static_cast<std::int32_t>(units.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U16_NEXT(units.data(), i, length, c);
        if (IsUnsafe(c))
            out.push_back(u'_');
        else
            out.append(units.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

} // namespace

std::string MakeSafeFileName(std::string_view text, std::size_t maxUnits)
{
    std::u16string units = base::Utf8ToUtf16(text, u'?');
    if (units.size() > maxUnits)
        units.resize(maxUnits);
    if (!units.empty() && U16_IS_LEAD(units.back()))
        units.pop_back(); // the cut split a surrogate pair
    units = ReplaceUnsafe(units);
    if (units.empty())
        units = u"_";
    else if (units.front() == u'.')
        units.front() = u'_'; // neither hidden nor "." or ".."
    return base::Utf16ToUtf8(units);
}

} // namespace mail
