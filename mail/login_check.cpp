#include "mail/login_check.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/text_lines.h"
#include "mail/frame.h"
#include "mail/login.h"
#include "pop3/command.h"

namespace mail {
namespace {

// A capability name as shown: its first word, printable ASCII only, cut short.
constexpr std::size_t kMaxCapabilityBytes = 40;
std::string ShownCapability(std::string_view line)
{
    std::string name;
    for (const char c : line.substr(0, line.find(' '))) {
        if (name.size() == kMaxCapabilityBytes)
            break;
        name += c > ' ' && c < 0x7F ? c : '_';
    }
    return name;
}

// Lines 1 .. count-2 are the capabilities; the status and "." frame them.
std::vector<std::string> CapabilityNames(const base::TextLines& capa)
{
    std::vector<std::string> names;
    for (std::size_t i = 1; i + 1 < capa.Count() && names.size() < kMaxShownCapabilities; ++i)
        if (std::string name = ShownCapability(base::TrimControls(capa[i])); !name.empty())
            names.push_back(std::move(name));
    return names;
}

BodyOutcome CapaBody(Session& s, LoginTestReport& report)
{
    s.run.ShowStatus("CAPA");
    base::TextLines capa;
    const pop3::Result r = pop3::CommandLines(s.conn, "CAPA", capa);
    if (r) {
        report.capa = CheckState::kOk;
        report.capabilities = CapabilityNames(capa);
        return {true, std::nullopt};
    }
    // A plain "-ERR" only says the server lists nothing; a broken answer fails.
    if (!pop3::BreaksStep(r.failure)) {
        report.capa = CheckState::kNotOffered;
        return {true, std::nullopt};
    }
    report.capa = CheckState::kFailed;
    ReportFailure(s, "CAPA", r);
    return {false, std::nullopt};
}

CheckState LoginState(const std::optional<LoginOutcome>& outcome)
{
    if (!outcome)
        return CheckState::kNotReached;
    switch (*outcome) {
    case LoginOutcome::kAccepted:
        return CheckState::kOk;
    case LoginOutcome::kRefused:
    case LoginOutcome::kTokenRefused:
        return CheckState::kRefused;
    case LoginOutcome::kFailed:
        break;
    }
    return CheckState::kFailed;
}

// A step that did not succeed failed when it was tried, and was not reached
// otherwise.
CheckState After(bool tried, bool ok)
{
    return ok ? CheckState::kOk : tried ? CheckState::kFailed : CheckState::kNotReached;
}

// After a Cancel (or a prompt left unanswered) only what succeeded counts.
void Record(const SessionSteps& steps, bool tlsMode, bool cancelled, LoginTestReport& report)
{
    report.connect = After(!cancelled, steps.connected);
    report.tls = tlsMode ? After(steps.connected && !cancelled, steps.tls) : CheckState::kNotUsed;
    const bool secured = steps.connected && (!tlsMode || steps.tls);
    // No greeting: the login could not be sent, which the person sees as a failed login.
    report.login = steps.login ? LoginState(steps.login) : After(secured && !cancelled, false);
    report.quit = After(steps.greeted && !cancelled, steps.quit);
}

// The words of each state, by step where they differ.
struct StateWords {
    CheckState state;
    const char* words;
};
constexpr StateWords kCommonWords[] = {
    {CheckState::kNotReached, "試していません（その前の段階で止まりました）"},
    {CheckState::kOk, "OK"},
    {CheckState::kFailed, "できませんでした"},
    {CheckState::kRefused, "拒否されました（ユーザー名かパスワードが違います）"},
    {CheckState::kNotUsed, "使いません（このログイン方法は暗号化しません）"},
    {CheckState::kNotOffered, "サーバーが対応していません（ログインには影響しません）"},
};

std::string Words(CheckState state)
{
    for (const StateWords& w : kCommonWords)
        if (w.state == state)
            return w.words;
    return {};
}

std::string CapaWords(const LoginTestReport& report)
{
    std::string words = Words(report.capa);
    if (report.capa != CheckState::kOk || report.capabilities.empty())
        return words;
    words += "（";
    for (std::size_t i = 0; i < report.capabilities.size(); ++i)
        words += (i == 0 ? "" : ", ") + report.capabilities[i];
    return words + "）";
}

} // namespace

RunResult TestLogin(Run& run, LoginTestReport& report)
{
    const RunInputs& in = run.Inputs();
    const bool tlsMode = IsTls(in.mode);
    report = LoginTestReport{};
    report.account = AccountKeyText({in.server, PortFromText(in.port, tlsMode ? 995 : 110), in.user});
    SessionSteps steps;
    const RunResult result =
        RunSession(run, [&report](Session& s) { return CapaBody(s, report); }, steps);
    Record(steps, tlsMode, result == RunResult::kCancelled, report);
    return result;
}

std::string LoginTestSummary(const LoginTestReport& report)
{
    return "接続: " + Words(report.connect) + "\nTLS: " + Words(report.tls) + "\nログイン: " + Words(report.login)
           + "\nCAPA: " + CapaWords(report) + "\nQUIT: " + Words(report.quit);
}

} // namespace mail
