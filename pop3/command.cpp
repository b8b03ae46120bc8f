/*
 * Sends one command, reads its answer and judges the status line by the command's table row. A
 * transport failure from Exchange is returned as it is, and the mark is checked only on a complete
 * answer.
 */
#include "pop3/command.h"

#include "base/bytes.h"

namespace pop3 {

Result CheckMark(const Connection& conn, const CommandSpec& rule, std::string_view status)
{
    const std::string_view mark = conn.Tls() ? rule.tlsMark : rule.plainMark;
    // A CAPA status of "+ ready" is refused on a plain connection, which wants "+OK", and accepted
    // over TLS, where "+" is enough.
    if (base::StartsWithIgnoreAsciiCase(status, mark))
        return {};
    Result r = Result::Fail(Failure::kRefused);
    r.serverText = status;
    return r;
}

Result Command(Connection& conn, std::string_view command, std::string& answer)
{
    const CommandSpec& rule = SpecFor(command, AnswerKind::kSingleLine);
    StringSink sink;
    Result r = conn.Exchange(command, AnswerKind::kSingleLine, sink, rule.Limits());
    if (r)
        r = CheckMark(conn, rule, conn.LastStatusLine());
    if (r)
        answer = std::move(sink.text);
    return r;
}

Result CommandStreamed(Connection& conn, std::string_view command, AnswerSink& sink, const AnswerLimits& limits)
{
    // The mark is checked after the sink has been fed, so on kRefused the sink may already hold
    // the refusal's text.
    Result r = conn.Exchange(command, AnswerKind::kMultiLine, sink, limits);
    return r ? CheckMark(conn, SpecFor(command, AnswerKind::kMultiLine), conn.LastStatusLine()) : r;
}

Result CommandLines(Connection& conn, std::string_view command, base::TextLines& lines)
{
    StringSink sink;
    Result r = CommandStreamed(conn, command, sink, LimitsFor(command, AnswerKind::kMultiLine));
    if (r)
        lines.SetText(std::move(sink.text));
    return r;
}

} // namespace pop3
