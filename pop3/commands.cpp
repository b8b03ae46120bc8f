#include "pop3/commands.h"

#include "base/bytes.h"
#include "pop3/exchange.h"
#include "pop3/framer.h"

namespace pop3 {

namespace {

using enum AnswerKind;
using enum SecretArgument;

constexpr int kIdle = kIdleTimeoutMs;
// Status lines are bounded by the framer; listings and headers in proportion
// to what real servers send. RETR is bounded by the caller from the
// announced size.
constexpr std::uint64_t kStatus = detail::kMaxStatusLine + 2;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A multi-line answer needs "+OK" on the plain connection but only "+" over
// TLS. The difference looks like a slip; it is deliberate and kept.
constexpr CommandSpec kCommands[] = {
    // verb    kind         plain   TLS  bytes                     idle          secret           pipelined sasl
    {"",     kSingleLine, "+",   "+", kStatus,                  kIdle,        kNone,           false, false},
    {"USER", kSingleLine, "+",   "+", kStatus,                  kLoginIdleMs, kNone,           true,  false},
    {"PASS", kSingleLine, "+",   "+", kStatus,                  kLoginIdleMs, kAfterVerb,      true,  false},
    {"APOP", kSingleLine, "+",   "+", kStatus,                  kLoginIdleMs, kAfterFirstWord, true,  false},
    {"AUTH", kSingleLine, "+",   "+", kStatus,                  kLoginIdleMs, kAfterFirstWord, false, true},
    {"CAPA", kMultiLine,  "+OK", "+", kMiB,                     kIdle,        kNone,           true,  false},
    {"STLS", kSingleLine, "+",   "+", kStatus,                  kIdle,        kNone,           false, false},
    // 500,000 entries with 70-octet ids (the most RFC 1939 allows) fit in 64 MiB.
    {"UIDL", kMultiLine,  "+OK", "+", 64 * kMiB,                kIdle,        kNone,           true,  false},
    {"LIST", kMultiLine,  "+OK", "+", 16 * kMiB,                kIdle,        kNone,           true,  false},
    {"TOP",  kMultiLine,  "+OK", "+", 16 * kMiB,                kIdle,        kNone,           true,  false},
    {"RETR", kMultiLine,  "+OK", "+", std::uint64_t{4} << 30,   kIdle,        kNone,           true,  false},
    {"QUIT", kSingleLine, "+",   "+", kStatus,                  kIdle,        kNone,           false, false},
};

// Unknown verbs, by the shape the caller expects of their answer. Only the
// greeting, AUTH (a dialogue of challenges), STLS (the bytes after it are
// TLS) and QUIT are kept out of a batch; RFC 2449 pipelines USER and PASS.
constexpr CommandSpec kDefaultSingle{"?", kSingleLine, "+", "+", kStatus, kIdle, kNone, true, false};
constexpr CommandSpec kDefaultMulti{"?", kMultiLine, "+OK", "+", 16 * kMiB, kIdle, kNone, true, false};

// A response line inside the AUTH exchange: it goes on as AUTH did.
constexpr CommandSpec kSaslResponse{"", kSingleLine, "+", "+", kStatus, kLoginIdleMs, kWholeLine, false, true};

} // namespace

const CommandSpec& SpecFor(std::string_view commandLine, AnswerKind kind)
{
    const std::string_view verb = commandLine.substr(0, commandLine.find(' '));
    for (const CommandSpec& c : kCommands)
        if (c.kind == kind && base::EqualsIgnoreAsciiCase(c.verb, verb))
            return c;
    return kind == kSingleLine ? kDefaultSingle : kDefaultMulti;
}

const CommandSpec& SaslResponseSpec() { return kSaslResponse; }

bool IsContinuation(std::string_view statusLine) { return statusLine == "+" || statusLine.starts_with("+ "); }

AnswerLimits LimitsFor(std::string_view command, AnswerKind kind) { return SpecFor(command, kind).Limits(); }

} // namespace pop3
