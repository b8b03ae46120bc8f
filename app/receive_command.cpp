#include "app/receive_command.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include <termios.h>
#include <unistd.h>

#include "app/command_line.h"
#include "mail/frame.h"
#include "mail/header_cache.h"
#include "mail/login.h"
#include "mail/spool.h"
#include "mail/receive.h"
#include "mail/session.h"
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

// The window's side of a run, on a terminal: errors on stderr, nothing asked
// but the password.
class TerminalUi final : public mail::SessionUi {
public:
    explicit TerminalUi(const ui::FormSettings& account) : account_(account) {}

    void ShowError(std::string_view text, int code, std::string_view reason) override
    {
        std::string line = "quorvane: " + std::string(code == mail::kResultCancel ? "Cancel: " : "") + std::string(text);
        if (!reason.empty())
            line += ": " + std::string(reason);
        for (char& c : line)
            c = c == '\n' ? ' ' : c;
        std::fprintf(stderr, "%s\n", Printable(line).c_str());
        ++errors;
    }
    void ShowStatus(std::string_view) override {}
    std::string ServerText() override { return account_.server.toStdString(); }
    std::string PortText() override { return account_.port.toStdString(); }
    std::string UserIdText() override { return account_.user.toStdString(); }
    int ProtocolIndex() override { return account_.protocol; }
    base::Secret PromptPassword(const mail::Account& account, std::string_view, std::string_view) override
    {
        if (!password_.empty())
            return base::Secret(password_.str()); // a second session of the same run
        ui::keyring::Stored stored = ui::keyring::Read(ui::keyring::KeyFor(account));
        if (stored.lookup == ui::keyring::Lookup::kFound)
            password_.Append(stored.password.str());
        else if (std::optional<base::Secret> typed = ReadHiddenLine("Password for " + Printable(mail::AccountKeyText(account)) + ": "))
            password_.Append(typed->str());
        else if (::isatty(STDIN_FILENO) == 0)
            std::fputs("quorvane: no password in the keyring, and stdin is no terminal to ask for one\n", stderr);
        return base::Secret(password_.str());
    }
    void SetRowCount(int) override {}
    void RepaintList() override {}
    bool IsRowOnScreen(int) override { return false; }
    void RowChanged(int) override {}
    std::optional<std::string> AskSaveFileName(std::string_view) override { return std::nullopt; }
    bool AskYesNo(std::string_view, std::string_view) override { return false; }
    bool OpenFolderAndSelect(const std::string&) override { return false; }
    void ShowApplicationError(std::string_view text) override { ShowError(text, mail::kResultAbort, {}); }

    int errors = 0;

private:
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
        && mail::PortFromText(saved.port.toStdString(), mail::IsTlsIndex(saved.protocol) ? 995 : 110) == parsed->port;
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
    TerminalUi terminal(*chosen);
    mail::OwnRunControl control;
    mail::ReceiveReport report;
    LinePrinter printer;
    const mail::ReceiveOptions options;
    const bool ok = mail::IsTlsIndex(chosen->protocol) ? mail::ReceiveSsl(terminal, control, options, report, &printer)
                                                       : mail::ReceivePlain(terminal, control, options, report, &printer);
    PrintSummary(report);
    return ok && terminal.errors == 0 ? kReceiveOk : kReceiveFailed;
}

} // namespace app
