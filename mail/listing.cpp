#include "mail/listing.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "mail/messages.h"
#include "pop3/command.h"
#include "pop3/pipeline.h"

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

// An answer read only to stay in step with the server.
class DiscardSink final : public pop3::AnswerSink {
public:
    bool Append(std::string_view) override { return true; }
};

SizesByNumber ParseSizes(const base::TextLines& list)
{
    SizesByNumber sizes;
    for (std::size_t i = 1; i + 1 < list.Count(); ++i) {
        const std::string_view line = base::TrimControls(list[i]);
        const std::string_view number = line.substr(0, line.find(' '));
        const std::optional<std::uint64_t> size = base::ParseDecimal(base::TextAfterFirstBlank(line));
        if (size && IsPlainNumber(number))
            sizes.emplace(number, *size);
    }
    return sizes;
}

// LIST's answer read (sent already, or now): a refusal leaves `sizes` empty;
// false when the session broke.
bool ReadSizes(Session& s, pop3::Result r, base::TextLines& list, SizesByNumber& sizes)
{
    if (!r) {
        if (pop3::BreaksStep(r.failure))
            ReportFailure(s, "LIST", r);
        return s.conn.InStep();
    }
    sizes = ParseSizes(list);
    return true;
}

bool FetchSizes(Session& s, SizesByNumber& sizes)
{
    base::TextLines list;
    return ReadSizes(s, pop3::CommandLines(s.conn, "LIST", list), list, sizes);
}

// One answer of a pipeline, framed and judged by its row in the table.
pop3::Result ReceiveLines(Session& s, pop3::Pipeline& pipe, std::string_view command, pop3::AnswerSink& sink)
{
    const pop3::Result r = pipe.Receive(pop3::AnswerKind::kMultiLine, sink,
                                        pop3::LimitsFor(command, pop3::AnswerKind::kMultiLine));
    return r ? pop3::CheckMark(s.conn, pop3::SpecFor(command, pop3::AnswerKind::kMultiLine), s.conn.LastStatusLine()) : r;
}

// UIDL and LIST sent together: both answers read in order.
bool FetchPipelined(Session& s, base::TextLines& uidl, SizesByNumber& sizes)
{
    pop3::Pipeline pipe(s.conn);
    pop3::Result r = pipe.Queue("UIDL");
    if (r)
        r = pipe.Queue("LIST");
    CappedListing listing;
    if (r)
        r = ReceiveLines(s, pipe, "UIDL", listing);
    if (!r) {
        ReportFailure(s, "UIDL", r);
        DiscardSink rest;
        if (s.conn.InStep() && pipe.Owed() != 0 && !s.run.Cancelled())
            (void)pipe.Receive(pop3::AnswerKind::kMultiLine, rest, pop3::LimitsFor("LIST", pop3::AnswerKind::kMultiLine));
        return false;
    }
    uidl.SetText(std::move(listing.text));
    pop3::StringSink list;
    r = ReceiveLines(s, pipe, "LIST", list);
    base::TextLines lines;
    if (r)
        lines.SetText(std::move(list.text));
    return ReadSizes(s, r, lines, sizes);
}

} // namespace

bool FetchUidl(Session& s, base::TextLines& lines)
{
    s.run.ShowStatus(Words(RunText::kUidlStatus));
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

namespace mail {

bool FetchListing(Session& s, bool wantSizes, base::TextLines& uidl, SizesByNumber& sizes)
{
    sizes.clear();
    const pop3::Capabilities* known = KnownCapabilities(s);
    if (wantSizes && known != nullptr && known->pipelining) {
        s.run.ShowStatus(Words(RunText::kUidlStatus));
        return FetchPipelined(s, uidl, sizes);
    }
    if (!FetchUidl(s, uidl))
        return false;
    return !wantSizes || uidl.Count() <= 2 || FetchSizes(s, sizes);
}

} // namespace mail
