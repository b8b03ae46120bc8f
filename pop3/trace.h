#pragma once
// An opt-in transcript of the conversation with the server, for telling what
// went wrong: each line stamped with the time, "C:" for what the program
// sent and "S:" for what the server answered, plus notes on the connection
// and its TLS parameters. Secrets never reach it: the argument of PASS, the
// APOP digest and every client line of a SASL exchange after "AUTH <mechanism>"
// (until the server ends it with a line that is not "+ ...") are written as "***".

#include <memory>
#include <string>
#include <string_view>

namespace pop3 {

class Trace {
public:
    // Opens `path` for appending, creating it with mode 0600; a path that is a
    // symbolic link, not a regular file or not the user's own is refused.
    // nullptr with `error` set when it cannot be opened.
    static std::unique_ptr<Trace> Open(const std::string& path, std::string& error);
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Command lines the program sent (one or several, CR LF ended or not).
    void Client(std::string_view lines);
    // An answer: its status line, and how many bytes it had in all.
    void Server(std::string_view statusLine, unsigned long long answerBytes);
    void Note(std::string_view text);

    // `command` as the trace shows it: a secret argument becomes "***".
    static std::string Redact(std::string_view command);

private:
    explicit Trace(int fd) : fd_(fd) {}
    void Write(std::string_view tag, std::string_view text);
    std::string Shown(std::string_view line);

    int fd_;
    bool inSasl_ = false; // an AUTH exchange is going on: its client lines are secrets
};

} // namespace pop3
