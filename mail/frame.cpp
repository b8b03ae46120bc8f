#include "mail/frame.h"

#include <algorithm>
#include <chrono>

#include "base/bytes.h"
#include "base/secret.h"
#include "mail/auth.h"
#include "mail/login.h"
#include "mail/stls.h"
#include "mail/messages.h"
#include "pop3/command.h"
#include "pop3/plain.h"
#include "pop3/tls.h"
#include "pop3/trace.h"

namespace mail {

using base::Secret;

namespace {


// The reason below a failed login's label: what a known response code means,
// the server's words, then what a refusal may mean for this host.
std::string LoginReason(const pop3::Result& r, const Account& account, bool apop, std::string_view greeting)
{
    std::string reason = Reason(r, pop3::kLoginIdleMs);
    if (r.failure != pop3::Failure::kRefused)
        return reason;
    if (const std::string words = ResponseCodeWords(r.serverText); !words.empty())
        reason = words + "\n" + reason;
    return reason + LoginRefusalHints(account.host, apop, greeting);
}

// A login step's result and what it means for the stored secret.
struct LoginAttempt {
    pop3::Result result;
    LoginOutcome outcome;
};

LoginAttempt Attempted(pop3::Result r, LoginStep step)
{
    const LoginOutcome outcome = LoginOutcomeOf(r, step);
    return {std::move(r), outcome};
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

LoginAttempt LoginApop(Session& s, const std::string& greeting, const Secret& password)
{
    // Over TLS the status comes before the time stamp is cut, on the plain
    // connection after it. The order differs on purpose and is kept.
    if (s.conn.Tls())
        s.run.ShowStatus("ログイン (APOP)");
    const std::string timeStamp = ApopTimeStamp(greeting);
    if (!s.conn.Tls())
        s.run.ShowStatus("ログイン (APOP)");
    // A greeting without a time stamp still gets its APOP, as it always did;
    // a refusal then says nothing about the password.
    const LoginStep step = greeting.find('<') == std::string::npos ? LoginStep::kApopWithoutTimeStamp
                                                                   : LoginStep::kPassword;
    const Secret digest(ApopDigest(timeStamp, password.str()));
    pop3::Result r = SendSecretCommand(s.conn, "APOP " + s.account.user, digest.str());
    if (!r && r.failure != pop3::Failure::kCancelled)
        s.run.ShowError("APOP", Severity::kAbort, LoginReason(r, s.account, true, greeting));
    return Attempted(std::move(r), step);
}

LoginAttempt LoginUserPass(Session& s, const std::string& greeting, const Secret& password)
{
    s.run.ShowStatus("ログイン (Plain)");
    std::string answer;
    pop3::Result r = pop3::Command(s.conn, "USER " + s.account.user, answer);
    if (!r) {
        if (r.failure != pop3::Failure::kCancelled)
            s.run.ShowError("USER", Severity::kAbort, LoginReason(r, s.account, false, greeting));
        return Attempted(std::move(r), LoginStep::kUser);
    }
    r = SendSecretCommand(s.conn, "PASS", password.str());
    if (!r && r.failure != pop3::Failure::kCancelled)
        s.run.ShowError("PASS", Severity::kAbort, LoginReason(r, s.account, false, greeting));
    return Attempted(std::move(r), LoginStep::kPassword);
}

LoginAttempt LoginToken(Session& s, const Credential& token)
{
    const std::string label = "AUTH " + std::string(MechanismName(token.mechanism));
    s.run.ShowStatus("ログイン (" + label + ")");
    TokenLogin login = AuthenticateWithToken(s.conn, s.account.user, token);
    if (!login.result && login.result.failure != pop3::Failure::kCancelled)
        s.run.ShowError(label, Severity::kAbort, TokenRefusalReason(login.result, login.status, pop3::kLoginIdleMs));
    return Attempted(std::move(login.result), LoginStep::kToken);
}

LoginAttempt Attempt(Session& s, const std::string& greeting, const Credential& credential)
{
    // The login mode is read at this moment, not when the run starts: kept so.
    const bool userPass = s.conn.Tls() && s.run.Ask().CurrentLoginMode() == LoginMode::kTlsUserPass;
    if (credential.IsToken() && userPass)
        return LoginToken(s, credential);
    if (credential.IsToken()) {
        s.run.ShowError("AUTH", Severity::kAbort, TokenModeReason());
        return {pop3::Result::Fail(pop3::Failure::kOutOfStep), LoginOutcome::kFailed};
    }
    return userPass ? LoginUserPass(s, greeting, credential.secret) : LoginApop(s, greeting, credential.secret);
}

bool Login(Session& s, const std::string& greeting, const Credential& credential, SessionSteps& steps)
{
    if (pop3::Trace* trace = s.conn.TraceFile())
        trace->Note("login " + AccountKeyText(s.account));
    const LoginAttempt a = Attempt(s, greeting, credential);
    // A cancelled login says nothing of the password.
    if (a.result.failure != pop3::Failure::kCancelled)
        steps.login = a.outcome;
    s.run.LoginFinished(s.account, a.outcome);
    return a.result.ok();
}

void ReportNoGreeting(Session& s, const pop3::Result& r)
{
    if (r.failure == pop3::Failure::kCancelled)
        return;
    std::string reason = Reason(r);
    // A TLS server waits for the client to speak first: silence on the plain
    // connection often means the port expects TLS.
    if (!s.conn.Tls() && r.failure == pop3::Failure::kTimedOut && s.conn.LastAnswerEmpty())
        reason += "\n" + std::string(Words(RunText::kMaybeTlsPort));
    s.run.ShowError("ERROR: 接続メッセージの取得", Severity::kAbort, reason);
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

bool SayQuit(Session& s)
{
    s.run.ShowStatus("QUIT");
    std::string answer;
    const pop3::Result r = pop3::Command(s.conn, "QUIT", answer);
    if (!r)
        ReportFailure(s, "QUIT", r);
    return r.ok();
}

// "QUIT" at the end of a session. After a time-out, a cancelled wait or a
// broken answer the conversation is out of step: nothing more is sent, the
// connection just closes. So it does after a Cancel while answers are owed.
// True when "QUIT" was answered.
bool Goodbye(Session& s)
{
    if (!s.conn.InStep())
        return false;
    if (!s.run.Cancelled())
        return SayQuit(s);
    if (s.conn.OwedAnswers() != 0)
        return false;
    GoodbyeInterrupt goodbye;
    s.conn.SetInterrupt(&goodbye);
    const bool said = SayQuit(s);
    s.conn.SetInterrupt(&s.run.Waits());
    return said;
}

// Greeting (unless STLS has read it), login, body and "QUIT" on an
// established connection.
BodyOutcome Converse(Session& s, Credential& credential, const Body& body, std::string greeting,
                     SessionSteps& steps)
{
    BodyOutcome outcome;
    const pop3::Result r = greeting.empty() ? pop3::Command(s.conn, "", greeting) : pop3::Result{};
    if (!r) {
        ReportNoGreeting(s, r);
    } else {
        steps.greeted = true;
        const bool loggedIn = Login(s, greeting, credential, steps);
        credential.secret.Wipe();
        if (loggedIn)
            outcome = body(s);
        if (outcome.abandon)
            return outcome;
    }
    steps.quit = Goodbye(s);
    return outcome;
}

// Asks for the password (or the window's token); empty when the user gave
// none or it cannot be sent.
Credential AskPassword(Run& run, const Variant& variant, const Account& account)
{
    run.ShowStatus("Password");
    Credential credential = run.Ask().AskCredential(account, "パスワード", variant.passwordPrompt);
    if (credential.empty()) {
        run.ShowError("Password", Severity::kCancel);
    } else if (BreaksCommandLine(credential.secret.str()) || BreaksCommandLine(account.user)) {
        run.ShowError("Password / User ID: CR, LF and NUL are not allowed", Severity::kAbort);
        credential.secret.Wipe();
    }
    return credential;
}

RunResult Finish(Run& run, bool sessionResult)
{
    run.ShowStatus("");
    run.Decide(sessionResult ? RunResult::kDone : RunResult::kFailed);
    return run.Result();
}

const Variant& VariantFor(LoginMode mode) { return IsTls(mode) ? kTlsVariant : kPlainVariant; }

} // namespace

void ReportFailure(Session& s, std::string_view label, const pop3::Result& r)
{
    // After a Cancel the person has gone: what fails then is not shown.
    if (r.failure != pop3::Failure::kCancelled && !s.run.Cancelled())
        s.run.ShowError(label, Severity::kAbort, Reason(r));
}

const pop3::Capabilities* KnownCapabilities(const Session& s)
{
    return s.capabilities ? &*s.capabilities : nullptr;
}

const pop3::Capabilities& ServerCapabilities(Session& s)
{
    if (!s.capabilities || s.capabilities->limitsPerUser) {
        pop3::Capabilities asked;
        const pop3::Result r = pop3::AskCapabilities(s.conn, asked);
        if (!r && pop3::BreaksStep(r.failure))
            ReportFailure(s, "CAPA", r);
        s.capabilities = r ? asked : pop3::Capabilities{};
        s.capabilities->limitsPerUser = false; // asked after the login: the user's own
    }
    if (!s.capabilitiesNoticed)
        NoticeCapabilities(s.run, *s.capabilities);
    s.capabilitiesNoticed = true;
    return *s.capabilities;
}

RunResult RunSession(Run& run, const Body& body)
{
    SessionSteps unused;
    return RunSession(run, body, unused);
}

RunResult RunSession(Run& run, const Body& body, SessionSteps& steps)
{
    const RunInputs& in = run.Inputs();
    const Variant& variant = VariantFor(in.mode);
    if (variant.tls && !pop3::SslInit(run))
        return Finish(run, false);
    const Account account{in.server, PortFromText(in.port, variant.defaultPort), in.user};
    Credential credential = AskPassword(run, variant, account);
    if (credential.empty())
        return Finish(run, false);
    pop3::Connection conn(&run.Waits(), in.trace);
    if (!pop3::SockOpen(run, conn, account.host, account.port))
        return Finish(run, false);
    steps.connected = true;
    std::string greeting; // read before TLS when STLS starts it
    std::optional<pop3::Capabilities> capabilities; // read over TLS after STLS
    if (variant.tls && !OpenTls(run, conn, account, greeting, capabilities)) {
        pop3::SockClose(run, conn);
        return Finish(run, false);
    }
    steps.tls = variant.tls;
    if (!greeting.empty())
        steps.greeted = true; // STLS read it before the handshake
    Session session{run, account, conn, std::move(capabilities)};
    const BodyOutcome outcome = Converse(session, credential, body, std::move(greeting), steps);
    if (variant.tls)
        pop3::SslClose(conn);
    pop3::SockClose(run, conn);
    if (outcome.abandon) {
        run.ShowApplicationError(*outcome.abandon);
        return run.Result();
    }
    return Finish(run, outcome.sessionResult);
}

} // namespace mail
