#include "mail/safe_name.h"

#include <unicode/utf16.h>

#include "base/utf.h"

#include <algorithm>

namespace mail {
namespace {

bool IsForbidden(char16_t unit)
{
    static constexpr std::u16string_view kForbidden = u"\"*/:<>?\\|";
    return unit < 32 || kForbidden.find(unit) != std::u16string_view::npos;
}

} // namespace

std::string MakeSafeFileName(std::string_view text, std::size_t maxUnits)
{
    std::u16string units = base::Utf8ToUtf16(text, u'?');
    if (units.size() > maxUnits)
        units.resize(maxUnits);
    if (!units.empty() && U16_IS_LEAD(units.back()))
        units.pop_back(); // the cut split a surrogate pair
    std::replace_if(units.begin(), units.end(), IsForbidden, u'_');
    return base::Utf16ToUtf8(units);
}

} // namespace mail
