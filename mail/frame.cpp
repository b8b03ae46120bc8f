#include "mail/frame.h"

#include "mail/login.h"
#include "base/secret.h"
#include "pop3/plain.h"

namespace mail {

using base::Secret;

bool Wire::Command(const std::string& command, std::string& answer)
{
    return tls_ ? pop3::SslCommand(tls_->ssl, command, answer) : pop3::SockCommand(sock_, command, answer);
}

bool Wire::CommandLines(const std::string& command, base::TextLines& lines)
{
    return tls_ ? pop3::SslCommandLines(tls_->ssl, command, lines)
                : pop3::SockCommandLines(sock_, command, lines);
}

namespace {

// Sends "<verb> <argument>" with the argument (a password or a digest
// derived from one) kept in wiped memory.
bool SendSecretCommand(Wire& wire, std::string_view verb, std::string_view argument)
{
    Secret line;
    line.Reserve(verb.size() + 1 + argument.size() + 2);
    line.Append(verb);
    line.Append(" ");
    line.Append(argument);
    std::string answer;
    return wire.Command(line.str(), answer);
}

bool LoginApop(SessionUi& ui, Wire& wire, const Account& account, const std::string& greeting,
               const Secret& password)
{
    if (wire.Tls())
        ui.ShowStatus("ログイン (APOP)");
    const std::string timeStamp = ApopTimeStamp(greeting);
    if (!wire.Tls())
        ui.ShowStatus("ログイン (APOP)");
    Secret digest(ApopDigest(timeStamp, password.str()));
    if (SendSecretCommand(wire, "APOP " + account.user, digest.str()))
        return true;
    ui.ShowError("APOP", kResultAbort);
    return false;
}

bool LoginUserPass(SessionUi& ui, Wire& wire, const Account& account, const Secret& password)
{
    ui.ShowStatus("ログイン (Plain)");
    std::string answer;
    if (!wire.Command("USER " + account.user, answer)) {
        ui.ShowError("USER", kResultAbort);
        return false;
    }
    if (SendSecretCommand(wire, "PASS", password.str()))
        return true;
    ui.ShowError("PASS", kResultAbort);
    return false;
}

bool Login(SessionUi& ui, Wire& wire, const Account& account, const std::string& greeting, const Secret& password)
{
    // The login mode is read at this moment, not when the run starts: kept so.
    const bool loggedIn = wire.Tls() && ui.ProtocolIndex() == 1 ? LoginUserPass(ui, wire, account, password)
                                                                 : LoginApop(ui, wire, account, greeting, password);
    ui.LoginFinished(account, loggedIn ? LoginOutcome::kAccepted : LoginOutcome::kRefused);
    return loggedIn;
}

// Greeting, login, body and "QUIT" on an established connection.
BodyOutcome Converse(SessionUi& ui, Wire& wire, const Account& account, Secret& password, const Body& body)
{
    BodyOutcome outcome;
    std::string greeting;
    if (!wire.Command("", greeting)) {
        ui.ShowError("ERROR: 接続メッセージの取得", kResultAbort);
    } else {
        const bool loggedIn = Login(ui, wire, account, greeting, password);
        password.Wipe();
        if (loggedIn)
            outcome = body(ui, wire);
        if (outcome.abandon)
            return outcome;
    }
    ui.ShowStatus("QUIT");
    std::string answer;
    if (!wire.Command("QUIT", answer))
        ui.ShowError("QUIT", kResultAbort);
    return outcome;
}

// Asks for the password; empty when the user gave none or it cannot be sent.
Secret AskPassword(SessionUi& ui, const Variant& variant, const Account& account)
{
    ui.ShowStatus("Password");
    Secret password = ui.PromptPassword(account, "パスワード", variant.passwordPrompt);
    if (password.empty()) {
        ui.ShowError("Password", kResultCancel);
    } else if (BreaksCommandLine(password.str()) || BreaksCommandLine(account.user)) {
        ui.ShowError("Password / User ID: CR, LF and NUL are not allowed", kResultAbort);
        password.Wipe();
    }
    return password;
}

bool Finish(SessionUi& ui, bool sessionResult)
{
    ui.ShowStatus("");
    if (ui.ModalResult() == kResultNone)
        ui.SetModalResult(sessionResult ? kResultOk : kResultAbort);
    return sessionResult;
}

} // namespace

bool RunSession(SessionUi& ui, const Variant& variant, const Body& body)
{
    if (variant.tls && !pop3::SslInit(ui))
        return Finish(ui, false);
    // The form is read once: edits made while the run goes on do not reach it.
    const Account account{ui.ServerText(), PortFromText(ui.PortText(), variant.defaultPort), ui.UserIdText()};
    Secret password = AskPassword(ui, variant, account);
    if (password.empty())
        return Finish(ui, false);
    const std::string& host = account.host;
    const int sock = pop3::SockOpen(ui, host, account.port);
    if (sock < 0)
        return Finish(ui, false);
    pop3::SslSession tls;
    if (variant.tls && !pop3::SslOpen(ui, sock, host, tls)) {
        pop3::SockClose(ui, sock);
        return Finish(ui, false);
    }
    Wire wire(sock, variant.tls ? &tls : nullptr);
    const BodyOutcome outcome = Converse(ui, wire, account, password, body);
    if (variant.tls)
        pop3::SslClose(tls);
    pop3::SockClose(ui, sock);
    if (outcome.abandon) {
        ui.ShowApplicationError(*outcome.abandon);
        return false;
    }
    return Finish(ui, outcome.sessionResult);
}

} // namespace mail
