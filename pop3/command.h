#pragma once
// POP3 commands over a connection: what frames each answer and what makes it
// a success, as one table of rules.

#include <string>
#include <string_view>

#include "base/text_lines.h"
#include "pop3/connection.h"
#include "pop3/result.h"

namespace pop3 {

// What ends an answer and the mark a successful one begins with, on the
// plain connection and over TLS (ASCII case ignored).
struct AnswerRule {
    AnswerKind kind;
    std::string_view plainMark;
    std::string_view tlsMark;
};
inline constexpr AnswerRule kSingleLineRule{AnswerKind::kSingleLine, "+", "+"};
// A multi-line answer needs "+OK" on the plain connection but only "+" over
// TLS. The difference looks like a slip; it is deliberate and kept.
inline constexpr AnswerRule kMultiLineRule{AnswerKind::kMultiLine, "+OK", "+"};

// kRefused (with the status line) when `status` lacks the rule's mark for
// the connection's transport; success otherwise.
Result CheckMark(const Connection& conn, const AnswerRule& rule, std::string_view status);

// A single-line command ("" reads the greeting). `answer` := the whole
// answer with its CR LF, only on success.
Result Command(Connection& conn, std::string_view command, std::string& answer);

// A multi-line command. `lines` := the answer split into lines (status line
// first, "." line last), only on success. Bounded by LimitsFor(command).
Result CommandLines(Connection& conn, std::string_view command, base::TextLines& lines);

// A multi-line command whose answer goes to `sink` as it arrives (the sink
// sees every byte, the status line and terminator included).
Result CommandStreamed(Connection& conn, std::string_view command, AnswerSink& sink, const AnswerLimits& limits);

} // namespace pop3
