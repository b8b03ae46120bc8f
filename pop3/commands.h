#pragma once
// The one table of the commands this program sends: for each verb, how its
// answer is framed, the mark a successful answer begins with, how long the
// answer may be and how long it may keep the line silent, which part of the
// line is a secret, and whether it may go in a pipelined batch. Connection,
// the command helpers and the trace all read it (as curl keeps pop3cmds[]).

#include <cstdint>
#include <string_view>

namespace pop3 {

// A login answer may come late on purpose: servers slow down guessing. The
// login commands' idle time, and every step of the AUTH exchange's.
inline constexpr int kLoginIdleMs = 30'000;

// How an answer is framed, how long it may be and how long its data may keep
// the line silent.
enum class AnswerKind { kSingleLine, kMultiLine };
struct AnswerLimits {
    std::uint64_t maxBytes;
    int idleMs;
};

// Which part of a command line the trace must not show.
enum class SecretArgument {
    kNone,
    kAfterVerb,      // PASS: everything after the verb
    kAfterFirstWord, // APOP user digest, AUTH mechanism response: after the second word
    kWholeLine,      // an AUTH continuation line: all of it
};

struct CommandSpec {
    std::string_view verb; // "" is the greeting
    AnswerKind kind;
    std::string_view plainMark; // a success begins with this (ASCII case ignored)
    std::string_view tlsMark;   // the same over TLS
    std::uint64_t maxBytes;
    int idleMs;
    SecretArgument secret;
    bool pipelinable; // may be sent in a batch before earlier answers are read (RFC 2449)
    bool sasl;        // opens a SASL exchange: a "+ " answer asks for a response line (RFC 5034)

    AnswerLimits Limits() const { return {maxBytes, idleMs}; }
};

// The row of `commandLine`'s verb ("TOP 3 0" -> TOP, ASCII case ignored)
// when that verb's answer is framed as `kind`; otherwise (an unknown verb, or
// a verb whose answer takes the other shape with an argument, as "LIST 1")
// the default row for `kind`. The result lives as long as the program.
const CommandSpec& SpecFor(std::string_view commandLine, AnswerKind kind = AnswerKind::kSingleLine);

// The row of a line sent inside a SASL exchange (the client's response to a
// "+ " challenge): no verb, all of it a secret, the login's idle time.
const CommandSpec& SaslResponseSpec();

// True for a SASL continuation ("+" alone or "+ " and a challenge): the
// exchange goes on, the client answers with a response line.
bool IsContinuation(std::string_view statusLine);

// SpecFor(command, kind).Limits(): the bounds of that command's answer.
AnswerLimits LimitsFor(std::string_view command, AnswerKind kind);

} // namespace pop3
