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

bool AnnouncesPipelining(const base::TextLines& capa)
{
    for (std::size_t i = 1; i + 1 < capa.Count(); ++i) {
        const std::string_view line = base::TrimControls(capa[i]);
        if (base::EqualsIgnoreAsciiCase(line.substr(0, line.find(' ')), "PIPELINING"))
            return true;
    }
    return false;
}

namespace {

// Keeps the listing, refusing it once it has more lines than any mailbox
// this program lists: every line becomes a row, whatever its length.
class CappedListing final : public pop3::AnswerSink {
public:
    bool Append(std::string_view bytes) override
    {
        for (const char c : bytes)
            lineEnds_ += (c == '\n' || c == '\r') ? 1 : 0;
        text.append(bytes);
        return lineEnds_ <= 2 * (kMaxListedMessages + 2); // a CR LF counts twice
    }
    std::string text;

private:
    std::size_t lineEnds_ = 0;
};

} // namespace

bool FetchUidl(Session& s, base::TextLines& lines)
{
    s.run.ShowStatus("メールの識別コードリストを取得 (UIDL)");
    CappedListing listing;
    pop3::Result r = pop3::CommandStreamed(s.conn, "UIDL", listing,
                                           pop3::LimitsFor("UIDL", pop3::AnswerKind::kMultiLine));
    if (r)
        lines.SetText(std::move(listing.text));
    else
        ReportFailure(s, "UIDL", r);
    return r.ok();
}

} // namespace mail
