#pragma once
// The mailbox listing that both runs start with, and the parts of its lines.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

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

// A listing with more entries than this is refused as too long.
inline constexpr std::size_t kMaxListedMessages = 500'000;

// Status "メールの識別コードリストを取得 (UIDL)", then "UIDL" into `lines`
// (at most kMaxListedMessages entries). False after reporting "UIDL" with
// the reason.
bool FetchUidl(Session& s, base::TextLines& lines);

// Each message's size from a LIST answer, by its message number (plain
// numbers only); empty for a refused LIST.
using SizesByNumber = std::unordered_map<std::string, std::uint64_t>;

// FetchUidl, then, when `wantSizes` and the listing has entries, "LIST" into
// `sizes`. When KnownCapabilities(s) says the server pipelines, LIST goes out
// with UIDL, before UIDL's answer (so also for an empty mailbox). A refused
// LIST leaves `sizes` empty. False after reporting what broke the session or
// the UIDL failure (LIST's answer, if owed, is read first).
bool FetchListing(Session& s, bool wantSizes, base::TextLines& uidl, SizesByNumber& sizes);

} // namespace mail
