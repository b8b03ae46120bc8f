#include "app/receive_command.h"

#include <cstdio>
#include <optional>
#include <string>
#include <variant>
#include <string_view>

#include <termios.h>
#include <unistd.h>

#include "app/command_line.h"
#include "mail/header_cache.h"
#include "mail/login.h"
#include "mail/spool.h"
#include "mail/receive.h"
#include "mail/run.h"
#include "mail/xdg_folders.h"
#include "ui/form_settings.h"
#include "ui/keyring.h"

namespace app {
namespace {

// Server text shown on a terminal: printable ASCII and UTF-8 bytes only, so
// no escape sequence a server sends reaches the terminal.
std::string Printable(std::string_view text)
{
    std::string out;
    for (const char c : text)
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    return out;
}

// Reads one line from the terminal on stdin with echo off; nullopt when
// stdin is no terminal or nothing was typed.
std::optional<base::Secret> ReadHiddenLine(const std::string& prompt)
{
    if (::isatty(STDIN_FILENO) == 0)
        return std::nullopt;
    termios old {};
    if (::tcgetattr(STDIN_FILENO, &old) != 0)
        return std::nullopt;
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    std::fputs(prompt.c_str(), stderr);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    base::Secret line;
    for (char c = 0; ::read(STDIN_FILENO, &c, 1) == 1 && c != '\n';)
        line.Append(std::string_view(&c, 1));
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fputs("\n", stderr);
    if (line.empty())
        return std::nullopt;
    return line;
}

// The login mode the window saved, as its radio index.
mail::LoginMode ModeOf(const ui::FormSettings& account)
{
    return mail::LoginModeOf(account.protocol).value_or(mail::LoginMode::kApop);
}

// The window's side of a run, on a terminal: errors and the server's notices
// on stderr, one line each; nothing asked but the password.
class Terminal final : public mail::RunEvents, public mail::RunQuestions {
public:
    explicit Terminal(const ui::FormSettings& account) : account_(account) {}

    mail::RunInputs Inputs() const
    {
        mail::RunInputs in;
        in.server = account_.server.toStdString();
        in.port = account_.port.toStdString();
        in.user = account_.user.toStdString();
        in.mode = ModeOf(account_);
        return in;
    }

    // mail::RunEvents: statuses and progress are for a window; the messages
    // themselves are printed by LinePrinter.
    void Post(mail::RunEvent event) override
    {
        if (const auto* failure = std::get_if<mail::FailureEvent>(&event))
            PrintError(failure->severity, failure->text, failure->reason);
        else if (const auto* error = std::get_if<mail::ApplicationErrorEvent>(&event))
            PrintError(mail::Severity::kAbort, error->text, {});
        else if (const auto* notice = std::get_if<mail::NoticeEvent>(&event))
            PrintLine("quorvane: server: " + notice->text);
    }

    // mail::RunQuestions
    mail::Credential AskCredential(const mail::Account& account, std::string_view, std::string_view) override
    {
        if (password_.empty())
            password_.Append(FindPassword(account).str());
        return mail::Credential::Password(base::Secret(password_.str())); // the same for every session of the run
    }
    std::optional<std::string> AskSaveName(std::string_view) override { return std::nullopt; }
    bool AskYesNo(std::string_view, std::string_view) override { return false; }
    bool OpenFolder(const std::string&) override { return false; }
    mail::LoginMode CurrentLoginMode() override { return ModeOf(account_); }

private:
    static void PrintLine(std::string line)
    {
        for (char& c : line)
            c = c == '\n' ? ' ' : c;
        std::fprintf(stderr, "%s\n", Printable(line).c_str());
    }
    static void PrintError(mail::Severity severity, std::string_view text, std::string_view reason)
    {
        std::string line = "quorvane: " + std::string(severity == mail::Severity::kCancel ? "Cancel: " : "")
            + std::string(text);
        if (!reason.empty())
            line += ": " + std::string(reason);
        PrintLine(std::move(line));
    }
    // The keyring's password, else one typed on the terminal; empty (and
    // said why) when stdin is no terminal.
    static base::Secret FindPassword(const mail::Account& account)
    {
        ui::keyring::Stored stored = ui::keyring::ReadAndWait(ui::keyring::KeyFor(account));
        if (stored.lookup == ui::keyring::Lookup::kFound)
            return std::move(stored.password);
        if (std::optional<base::Secret> typed
            = ReadHiddenLine("Password for " + Printable(mail::AccountKeyText(account)) + ": "))
            return std::move(*typed);
        if (::isatty(STDIN_FILENO) == 0)
            std::fputs("quorvane: no password in the keyring, and stdin is no terminal to ask for one\n", stderr);
        return {};
    }

    ui::FormSettings account_;
    base::Secret password_;
};

// One line per message on stdout as its fate is known.
class LinePrinter final : public mail::ReceiveObserver {
public:
    void MessageDone(const mail::ReceivedMessage& m) override
    {
        static constexpr const char* kWords[] = {"stored", "already stored", "too large, left on the server", "FAILED"};
        std::string line = std::string(kWords[static_cast<int>(m.fate)]) + "\t" + Printable(m.uid) + "\t"
            + std::to_string(m.size);
        if (!m.path.empty())
            line += "\t" + m.path;
        if (!m.reason.empty())
            line += "\t" + Printable(m.reason);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
};

// The account to receive: the saved one, or --account with the saved login
// mode when it names the same mailbox, else TLS on 995 and APOP elsewhere.
std::optional<ui::FormSettings> ChooseAccount(const std::string& argument)
{
    const ui::FormSettings saved = ui::LoadFormSettings({});
    if (argument.empty())
        return saved.server.isEmpty() || saved.user.isEmpty() ? std::nullopt : std::optional(saved);
    const std::optional<AccountArgument> parsed = ParseAccountArgument(argument);
    if (!parsed)
        return std::nullopt;
    ui::FormSettings chosen;
    chosen.server = QString::fromStdString(parsed->host);
    chosen.port = QString::number(parsed->port);
    chosen.user = QString::fromStdString(parsed->user);
    const bool same = saved.server.compare(chosen.server, Qt::CaseInsensitive) == 0 && saved.user == chosen.user
        && mail::PortFromText(saved.port.toStdString(), mail::IsTls(ModeOf(saved)) ? 995 : 110) == parsed->port;
    chosen.protocol = same ? saved.protocol : parsed->port == 995 ? 1 : 0;
    return chosen;
}

void PrintSummary(const mail::ReceiveReport& r)
{
    std::printf("received %zu, already stored %zu, too large %zu, failed %zu of %zu listed (%.1f MB)%s%s\n",
                r.Count(mail::MessageFate::kStored), r.Count(mail::MessageFate::kAlreadyStored),
                r.Count(mail::MessageFate::kTooLarge), r.Count(mail::MessageFate::kFailed), r.listed,
                static_cast<double>(r.bytesStored) / 1e6, r.store.empty() ? "" : " into ", r.store.string().c_str());
}

} // namespace

int RunReceive(const std::string& account)
{
    const std::optional<ui::FormSettings> chosen = ChooseAccount(account);
    if (!chosen) {
        std::fputs("quorvane: no account to receive: save one in the window or give --account USER@HOST:PORT\n", stderr);
        return kReceiveUsage;
    }
    mail::PreparePrivateFiles(mail::DefaultCacheFolder());
    Terminal terminal(*chosen);
    mail::Run run(terminal.Inputs(), terminal, terminal);
    mail::ReceiveReport report;
    LinePrinter printer;
    const mail::ReceiveOptions options;
    const mail::RunResult result = mail::Receive(run, options, report, &printer);
    PrintSummary(report);
    return result == mail::RunResult::kDone ? kReceiveOk : kReceiveFailed;
}

} // namespace app
