#include "mail/listing.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "pop3/command.h"

namespace mail {

std::string_view UniqueId(std::string_view uidlLine)
{
    return base::TrimControls(base::TextAfterFirstBlank(uidlLine));
}

std::string_view NumberText(std::string_view uidlLine) { return base::TextBeforeFirstBlank(uidlLine); }

bool IsPlainNumber(std::string_view text)
{
    std::int32_t value = -1;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
        value = -1;
    return std::to_string(value) == text;
}

bool FetchUidl(Session& s, base::TextLines& lines)
{
    s.ui.ShowStatus("メールの識別コードリストを取得 (UIDL)");
    const pop3::Result r = pop3::CommandLines(s.conn, "UIDL", lines);
    if (!r)
        ReportFailure(s, "UIDL", r);
    return r.ok();
}

} // namespace mail
