#pragma once
// The mailbox listing that both runs start with, and the parts of its lines.

#include <cstddef>
#include <string_view>

#include "base/text_lines.h"
#include "mail/frame.h"

namespace mail {

// The unique id of a UIDL line: what follows its first blank, trimmed.
std::string_view UniqueId(std::string_view uidlLine);

// The message number of a UIDL line: what precedes its first blank (empty
// when there is none), not trimmed.
std::string_view NumberText(std::string_view uidlLine);

// True when `text` reads back unchanged as a decimal integer, so that nothing
// but a plain number ever goes into a command.
bool IsPlainNumber(std::string_view text);

// True when a CAPA answer (status line first, "." last) names PIPELINING
// (RFC 2449): the server takes commands ahead of their answers.
bool AnnouncesPipelining(const base::TextLines& capa);

// A listing with more entries than this is refused as too long.
inline constexpr std::size_t kMaxListedMessages = 500'000;

// Status "メールの識別コードリストを取得 (UIDL)", then "UIDL" into `lines`
// (at most kMaxListedMessages entries). False after reporting "UIDL" with
// the reason.
bool FetchUidl(Session& s, base::TextLines& lines);

} // namespace mail
