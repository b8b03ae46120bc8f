#include "mail/safe_name.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <vector>

namespace mail {
namespace {

bool IsForbidden(char16_t unit)
{
    static constexpr std::u16string_view kForbidden = u"\"*/:<>?\\|";
    return unit < 32 || kForbidden.find(unit) != std::u16string_view::npos;
}

// UTF-8 to UTF-16, each invalid sequence becoming "?".
std::u16string ToUtf16(std::string_view text)
{
    std::u16string units(text.size(), u'\0'); // never more units than bytes
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), u'?', nullptr, &status);
    units.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return units;
}

std::string ToUtf8(std::u16string_view units)
{
    std::string out(units.size() * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, units.data(),
                static_cast<int32_t>(units.size()), &status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return out;
}

} // namespace

std::string MakeSafeFileName(std::string_view text, std::size_t maxUnits)
{
    std::u16string units = ToUtf16(text);
    if (units.size() > maxUnits)
        units.resize(maxUnits);
    if (!units.empty() && U16_IS_LEAD(units.back()))
        units.pop_back(); // the cut split a surrogate pair
    std::replace_if(units.begin(), units.end(), IsForbidden, u'_');
    return ToUtf8(units);
}

} // namespace mail
