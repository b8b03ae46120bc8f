#include "mail/frame.h"

#include <algorithm>
#include <chrono>

#include "base/bytes.h"
#include "base/secret.h"
#include "mail/login.h"
#include "mail/messages.h"
#include "pop3/command.h"
#include "pop3/plain.h"
#include "pop3/tls.h"

namespace mail {

using base::Secret;

namespace {

// A login answer may be held back on purpose; see the connection's limits.
constexpr int kLoginIdleMs = 30'000;

std::string LoginReason(const pop3::Result& r, const Account& account, bool apop, std::string_view greeting)
{
    std::string reason = Reason(r, kLoginIdleMs);
    if (r.failure == pop3::Failure::kRefused)
        reason += LoginRefusalHints(account.host, apop, greeting);
    return reason;
}

// Sends "<verb> <argument>" with the argument (a password or a digest
// derived from one) kept in wiped memory.
pop3::Result SendSecretCommand(pop3::Connection& conn, std::string_view verb, std::string_view argument)
{
    Secret line;
    line.Reserve(verb.size() + 1 + argument.size());
    line.Append(verb);
    line.Append(" ");
    line.Append(argument);
    std::string answer;
    return pop3::Command(conn, line.str(), answer);
}

pop3::Result LoginApop(Session& s, const std::string& greeting, const Secret& password)
{
    // Over TLS the status comes before the time stamp is cut, on the plain
    // connection after it. The order differs on purpose and is kept.
    if (s.conn.Tls())
        s.ui.ShowStatus("ログイン (APOP)");
    const std::string timeStamp = ApopTimeStamp(greeting);
    if (!s.conn.Tls())
        s.ui.ShowStatus("ログイン (APOP)");
    const Secret digest(ApopDigest(timeStamp, password.str()));
    pop3::Result r = SendSecretCommand(s.conn, "APOP " + s.account.user, digest.str());
    if (!r && r.failure != pop3::Failure::kCancelled)
        s.ui.ShowError("APOP", kResultAbort, LoginReason(r, s.account, true, greeting));
    return r;
}

pop3::Result LoginUserPass(Session& s, const std::string& greeting, const Secret& password)
{
    s.ui.ShowStatus("ログイン (Plain)");
    std::string answer;
    pop3::Result r = pop3::Command(s.conn, "USER " + s.account.user, answer);
    if (!r) {
        if (r.failure != pop3::Failure::kCancelled)
            s.ui.ShowError("USER", kResultAbort, LoginReason(r, s.account, false, greeting));
        return r;
    }
    r = SendSecretCommand(s.conn, "PASS", password.str());
    if (!r && r.failure != pop3::Failure::kCancelled)
        s.ui.ShowError("PASS", kResultAbort, LoginReason(r, s.account, false, greeting));
    return r;
}

LoginOutcome OutcomeOf(const pop3::Result& r)
{
    if (r)
        return LoginOutcome::kAccepted;
    return r.failure == pop3::Failure::kRefused ? LoginOutcome::kRefused : LoginOutcome::kFailed;
}

bool Login(Session& s, const std::string& greeting, const Secret& password)
{
    // The login mode is read at this moment, not when the run starts: kept so.
    const pop3::Result r = s.conn.Tls() && s.ui.ProtocolIndex() == 1 ? LoginUserPass(s, greeting, password)
                                                                      : LoginApop(s, greeting, password);
    s.ui.LoginFinished(s.account, OutcomeOf(r));
    return r.ok();
}

void ReportNoGreeting(Session& s, const pop3::Result& r)
{
    if (r.failure == pop3::Failure::kCancelled)
        return;
    std::string reason = Reason(r);
    // A TLS server waits for the client to speak first: silence on the plain
    // connection often means the port expects TLS.
    if (!s.conn.Tls() && r.failure == pop3::Failure::kTimedOut && s.conn.LastAnswerEmpty())
        reason += "\nこのポートは TLS を使うのかもしれません。「POP3（SSL）」のログイン方法とポート 995 を試してください。";
    s.ui.ShowError("ERROR: 接続メッセージの取得", kResultAbort, reason);
}

// The stop and deadline of the goodbye after a Cancel: the person has gone,
// so the run's own stop no longer ends it, but it is over within kGoodbyeMs.
class GoodbyeInterrupt final : public pop3::Interrupt {
public:
    bool StopRequested() override { return false; }
    long long DeadlineMsLeft() override { return token_.MsLeft(); }

private:
    base::RunToken token_{std::chrono::milliseconds(kGoodbyeMs)};
};

void SayQuit(Session& s)
{
    s.ui.ShowStatus("QUIT");
    std::string answer;
    if (const pop3::Result r = pop3::Command(s.conn, "QUIT", answer); !r)
        ReportFailure(s, "QUIT", r);
}

// "QUIT" at the end of a session. After a time-out, a cancelled wait or a
// broken answer the conversation is out of step: nothing more is sent, the
// connection just closes. So it does after a Cancel while answers are owed.
void Goodbye(Session& s)
{
    if (!s.conn.InStep())
        return;
    if (!s.control.Cancelled())
        return SayQuit(s);
    if (s.conn.OwedAnswers() != 0)
        return;
    GoodbyeInterrupt goodbye;
    s.conn.SetInterrupt(&goodbye);
    SayQuit(s);
    s.conn.SetInterrupt(&s.control.Waits());
}

// Greeting, login, body and "QUIT" on an established connection.
BodyOutcome Converse(Session& s, Secret& password, const Body& body)
{
    BodyOutcome outcome;
    std::string greeting;
    if (const pop3::Result r = pop3::Command(s.conn, "", greeting); !r) {
        ReportNoGreeting(s, r);
    } else {
        const bool loggedIn = Login(s, greeting, password);
        password.Wipe();
        if (loggedIn)
            outcome = body(s);
        if (outcome.abandon)
            return outcome;
    }
    Goodbye(s);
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

bool Finish(SessionUi& ui, RunControl& control, bool sessionResult)
{
    ui.ShowStatus("");
    if (control.Result() == kResultNone)
        control.SetResult(sessionResult ? kResultOk : kResultAbort);
    return sessionResult;
}

} // namespace

void ReportFailure(Session& s, std::string_view label, const pop3::Result& r)
{
    // After a Cancel the person has gone: what fails then is not shown.
    if (r.failure != pop3::Failure::kCancelled && !s.control.Cancelled())
        s.ui.ShowError(label, kResultAbort, Reason(r));
}

bool RunSession(SessionUi& ui, RunControl& control, const Variant& variant, const Body& body)
{
    if (variant.tls && !pop3::SslInit(ui))
        return Finish(ui, control, false);
    // The form is read once: edits made while the run goes on do not reach it.
    const Account account{ui.ServerText(), PortFromText(ui.PortText(), variant.defaultPort), ui.UserIdText()};
    Secret password = AskPassword(ui, variant, account);
    if (password.empty())
        return Finish(ui, control, false);
    pop3::Connection conn(&control.Waits(), ui.TraceFile());
    if (!pop3::SockOpen(ui, conn, account.host, account.port))
        return Finish(ui, control, false);
    if (variant.tls && !pop3::SslOpen(ui, conn, account.host)) {
        pop3::SockClose(ui, conn);
        return Finish(ui, control, false);
    }
    Session session{ui, control, account, conn};
    const BodyOutcome outcome = Converse(session, password, body);
    if (variant.tls)
        pop3::SslClose(conn);
    pop3::SockClose(ui, conn);
    if (outcome.abandon) {
        ui.ShowApplicationError(*outcome.abandon);
        return false;
    }
    return Finish(ui, control, outcome.sessionResult);
}

} // namespace mail
