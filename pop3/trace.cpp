/*
 * Appends time-stamped lines to a private file, one write() call for each line. Trace::Open makes
 * the object, which owns the descriptor until it is destroyed. A sent line passes from Client
 * through Shown, which hides it during a SASL exchange and otherwise leaves it to Redact, then
 * through Escaped to Write. Answers and notes are escaped but not redacted. SaslStarts() must
 * follow the tracing of the AUTH line, or that line is hidden too.
 */
#include "pop3/trace.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <unistd.h>

#include "base/bytes.h"
#include "base/private_files.h"
#include "pop3/commands.h"

namespace pop3 {

namespace {

// How many leading words of a line with a secret stay readable.
int WordsKept(SecretArgument secret)
{
    // kNone and kWholeLine don't get this far: Redact returns before asking.
    switch (secret) {
    case SecretArgument::kAfterVerb:
        return 1;
    case SecretArgument::kAfterFirstWord:
        return 2; // the verb and the user id (APOP) or the mechanism (AUTH)
    default:
        return 0;
    }
}

constexpr std::size_t kMaxTracedLine = 512;

std::string Stamp()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(ms));
    return text;
}

// Control bytes as \xNN, so that a line of the trace is one line of text.
std::string Escaped(std::string_view text)
{
    std::string out;
    // The cut counts raw bytes, so a line full of control bytes can still grow to four times the
    // limit.
    for (const char c : text.substr(0, kMaxTracedLine)) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes;
        // the cast lets UTF-8 text through unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    if (text.size() > kMaxTracedLine)
        out += "...";
    return out;
}

} // namespace

std::unique_ptr<Trace> Trace::Open(const std::string& path, std::string& error)
{
    const std::filesystem::path file(path);
    const base::Folder folder = base::Folder::Open(file.has_parent_path() ? file.parent_path() : ".", true);
    if (!folder.ok()) {
        error = std::strerror(errno);
        return nullptr;
    }
    const int fd = base::OpenPrivateAppend(folder, file.filename().string());
    if (fd < 0) {
        // A negative result carries an errno value; EPERM gets its own words because the system's
        // text would not tell the user what is wrong with the path.
        error = fd == -EPERM ? "not a regular file of this user" : std::strerror(-fd);
        return nullptr;
    }
    return std::unique_ptr<Trace>(new Trace(fd));
}

Trace::~Trace() { ::close(fd_); }

std::string Trace::Redact(std::string_view command)
{
    const SecretArgument secret = SpecFor(command).secret;
    if (secret == SecretArgument::kNone)
        return std::string(command);
    if (secret == SecretArgument::kWholeLine)
        return "***";
    std::size_t cut = 0;
    // Each round moves the cut to the next space: "APOP joe abc" gives 4, then 8, and so "APOP joe
    // ***". With too few spaces the cut ends as npos, as for "AUTH PLAIN", which has no argument
    // to hide.
    for (int word = 0; word < WordsKept(secret) && cut != std::string_view::npos; ++word)
        cut = command.find(' ', cut == 0 ? 0 : cut + 1);
    if (cut == std::string_view::npos)
        return std::string(command); // nothing secret in it
    return std::string(command.substr(0, cut)) + " ***";
}

std::string Trace::Shown(std::string_view line)
{
    if (inSasl_)
        return line.empty() ? std::string() : std::string("***");
    return Redact(line);
}

void Trace::Client(std::string_view lines)
{
    while (!lines.empty()) {
        const std::size_t end = lines.find("\r\n");
        // Shown must see the raw line, since Redact looks the command up in it and Escaped may
        // shorten it.
        Write("C: ", Escaped(Shown(lines.substr(0, end))));
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 2);
    }
}

void Trace::Server(std::string_view statusLine, unsigned long long answerBytes)
{
    std::string text = Escaped(statusLine);
    // The 2 stands for the CR LF: "+OK" in an answer of 5 bytes gets no count, in one of 120 it
    // does.
    if (answerBytes > statusLine.size() + 2)
        text += " (" + std::to_string(answerBytes) + " bytes in all)";
    Write("S: ", text);
}

void Trace::Note(std::string_view text)
{
    Write("* ", Escaped(text));
}

void Trace::Write(std::string_view tag, std::string_view text)
{
    std::string line = Stamp();
    line += ' ';
    line += tag;
    line += text;
    line += '\n';
    (void)!::write(fd_, line.data(), line.size());
}

} // namespace pop3
