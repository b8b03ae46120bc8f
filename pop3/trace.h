#pragma once
// An opt-in transcript of the conversation with the server, for telling what
// went wrong: each line stamped with the time, "C:" for what the program
// sent and "S:" for what the server answered, plus notes on the connection
// and its TLS parameters. Secrets never reach it: what the command table's
// secret column marks (PASS's argument, the APOP digest, AUTH's response) is
// written as "***", and so is every line sent while the connection says a
// SASL exchange goes on.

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
    // The connection says a SASL exchange starts (after its AUTH line) and
    // ends: meanwhile each non-empty line sent is written as "***".
    void SaslStarts() { inSasl_ = true; }
    void SaslEnds() { inSasl_ = false; }

    // `command` as the trace shows it: the part its row in the command table
    // (commands.h) marks secret becomes "***".
    static std::string Redact(std::string_view command);

private:
    explicit Trace(int fd) : fd_(fd) {}
    void Write(std::string_view tag, std::string_view text);
    std::string Shown(std::string_view line);

    int fd_;
    bool inSasl_ = false; // as the connection last said
};

} // namespace pop3
