#pragma once
// POP3 commands over a connection, framed, bounded and judged by their row
// in the command table (commands.h).

#include <string>
#include <string_view>

#include "base/text_lines.h"
#include "pop3/commands.h"
#include "pop3/connection.h"
#include "pop3/result.h"

namespace pop3 {

// kRefused (with the status line) when `status` lacks `rule`'s success mark
// for the connection's transport; success otherwise.
Result CheckMark(const Connection& conn, const CommandSpec& rule, std::string_view status);

// A single-line command ("" reads the greeting). `answer` := the whole
// answer with its CR LF, only on success.
Result Command(Connection& conn, std::string_view command, std::string& answer);

// A multi-line command. `lines` := the answer split into lines (status line
// first, "." line last), only on success. Bounded by its row in the table.
Result CommandLines(Connection& conn, std::string_view command, base::TextLines& lines);

// A multi-line command whose answer goes to `sink` as it arrives (the sink
// sees every byte, the status line and terminator included).
Result CommandStreamed(Connection& conn, std::string_view command, AnswerSink& sink, const AnswerLimits& limits);

} // namespace pop3
