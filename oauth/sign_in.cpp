#include "oauth/sign_in.h"

#include <QUrlQuery>
#include <initializer_list>
#include <utility>

#include "oauth/no_dump.h"
#include "oauth/pkce.h"

namespace oauth {

namespace {

using Pair = std::pair<const char*, QByteArrayView>;

// The page the browser shows once the redirect came back.
const char kPageDone[] = "サインインしました。このページを閉じて、プログラムに戻ってください。";
const char kPageRefused[] = "このサインインは受け付けられませんでした（state が一致しません）。";
const char kPageError[] = "サインインできませんでした。プログラムの表示を確かめてください。";

constexpr char kDeviceGrant[] = "urn:ietf:params:oauth:grant-type:device_code";
// RFC 8628 section 3.5: slow_down adds 5 seconds to the interval.
constexpr int kSlowDownSeconds = 5;

QByteArrayView View(const base::Secret& s) { return {s.str().data(), static_cast<qsizetype>(s.str().size())}; }

// A Pair only views its value. The temporary returned here lasts until the end of the full
// expression, which covers the Form call that copies it; a list of pairs kept in a variable would
// dangle.
QByteArray Utf8(const QString& s) { return s.toUtf8(); }

// An application/x-www-form-urlencoded body; empty values are left out. The
// encoder's copies of the values are wiped.
QByteArray Form(std::initializer_list<Pair> pairs)
{
    QByteArray form;
    for (const auto& [key, value] : pairs) {
        // A client without a secret so sends no client_secret at all: grant_type "refresh_token",
        // client_id "a b" and an empty secret give "grant_type=refresh_token&client_id=a%20b".
        if (value.isEmpty())
            continue;
        // Everything but letters, digits and "-._~" is encoded, so an & or = inside a value cannot
        // split the form. Keys are added as they are and must need no encoding.
        QByteArray encoded = value.toByteArray().toPercentEncoding();
        if (!form.isEmpty())
            form += '&';
        form += key;
        form += '=';
        form += encoded;
        base::WipeBytes(encoded.data(), encoded.size());
    }
    return form;
}

// Failure for a token endpoint's error code.
Failure FailureOfError(const QString& error)
{
    // "invalid_response" is set by ReadTokenAnswer itself when an answer has neither token nor
    // error. A code without a row falls through to kServerError.
    static const std::pair<const char*, Failure> kTable[] = {
        {"access_denied", Failure::kDenied},        {"authorization_declined", Failure::kDenied},
        {"expired_token", Failure::kExpired},       {"invalid_grant", Failure::kInvalidGrant},
        {"invalid_response", Failure::kBadAnswer},
    };
    for (const auto& [code, failure] : kTable)
        if (error == QLatin1String(code))
            return failure;
    return Failure::kServerError;
}

} // namespace

// Callers check for kAnswered first. That kind has no row, so it would come out as kBadAnswer, as
// would a new kind added without a row.
Outcome FailureOf(const HttpResult& result)
{
    using K = HttpResult::Kind;
    static const std::pair<K, Failure> kTable[] = {
        {K::kRefusedUrl, Failure::kRefusedUrl}, {K::kTimedOut, Failure::kTimedOut},
        {K::kTooLarge, Failure::kTooLarge},     {K::kFailed, Failure::kNetwork},
        {K::kCancelled, Failure::kCancelled},
    };
    for (const auto& [kind, failure] : kTable)
        if (result.kind == kind)
            return {failure, {}, result.detail};
    return {Failure::kBadAnswer, {}, {}};
}

SignIn::SignIn(QNetworkAccessManager& network, Profile profile, Hooks hooks, Limits limits)
    : network_(network), profile_(std::move(profile)), hooks_(std::move(hooks)), post_(network, limits)
{
    KeepOutOfCoreDumps(); // it will hold a code, a verifier or a token
    pollTimer_.setSingleShot(true);
    // A coarse timer may fire 5 % early, and a server counts an early poll
    // as too fast (slow_down): the interval is a minimum.
    pollTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pollTimer_, &QTimer::timeout, [this] { Poll(); });
}

SignIn::~SignIn() { Cancel(); }

void SignIn::Start(Flow flow)
{
    // Ends an earlier run without calling `finished`. running_ must be set before the checks
    // below, because Finish ignores an outcome while it is false. A failed check reports at once,
    // so `finished` may be called before Start returns.
    Cancel();
    running_ = true;
    if (profile_.clientId.isEmpty())
        return Fail(Failure::kNoClientId);
    if (!profile_.Supports(flow))
        return Fail(Failure::kNoFlow);
    if (flow == Flow::kDevice)
        StartDevice();
    else
        StartBrowser();
}

void SignIn::Refresh(const base::Secret& refreshToken)
{
    Cancel();
    running_ = true;
    if (profile_.clientId.isEmpty())
        return Fail(Failure::kNoClientId);
    // The form holds an encoded copy of the token, so `refreshToken` need only live for this call.
    PostToken(Form({{"grant_type", "refresh_token"},
                    {"refresh_token", View(refreshToken)},
                    {"client_id", Utf8(profile_.clientId)},
                    {"client_secret", Utf8(profile_.clientSecret)}}),
              [this](HttpResult r) { OnTokenAnswer(std::move(r)); });
}

void SignIn::Cancel()
{
    // Cleared first, so that an outcome reported while the rest is being stopped is dropped by
    // Finish.
    running_ = false;
    post_.Cancel();
    listener_.Close();
    pollTimer_.stop();
    verifier_.Wipe();
    // Overwritten before it is released; clear() alone would leave the characters in memory.
    deviceCode_.fill(QLatin1Char('\0'));
    deviceCode_.clear();
}

// ---- the browser sign-in --------------------------------------------------

void SignIn::StartBrowser()
{
    // Listening comes first because the redirect address contains the listener's port.
    if (!listener_.Listen([this](const Redirect& r) { return OnRedirect(r); }))
        return Fail(Failure::kNoListener);
    verifier_.Wipe();
    verifier_.Append(NewVerifier().str());
    state_ = NewState();
    // Kept in a member because the token request must repeat exactly the address sent in the
    // authorization request.
    redirectUri_ = QStringLiteral("http://%1:%2").arg(profile_.redirectHost).arg(listener_.Port());
    QUrl url(profile_.Expand(profile_.authorizeUrl));
    // Starts from the query the profile's URL already has; setQuery below replaces the whole
    // query, so those items would be lost otherwise.
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("client_id"), profile_.clientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri_);
    query.addQueryItem(QStringLiteral("scope"), profile_.scope);
    query.addQueryItem(QStringLiteral("state"), state_);
    // Just the hash passes through the browser. The verifier follows in the token request, which
    // shows the server that both requests come from the same client.
    query.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(ChallengeOf(verifier_)));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    // Google gives a refresh token only when asked for offline access.
    query.addQueryItem(QStringLiteral("access_type"), QStringLiteral("offline"));
    url.setQuery(query);
    // The address goes out before the browser is tried. If the browser does not open, the listener
    // still waits, and an address copied by hand can complete the sign-in.
    if (hooks_.showAddress)
        hooks_.showAddress(url);
    if (hooks_.openBrowser)
        hooks_.openBrowser(url);
}

RedirectListener::Verdict SignIn::OnRedirect(const Redirect& redirect)
{
    // Another sign-in's redirect, or a forged one from anything on this
    // machine: refused, and the genuine one is still awaited.
    if (redirect.state != state_)
        return {false, QString::fromUtf8(kPageRefused)};
    listener_.Close();
    if (!redirect.error.isEmpty()) {
        Fail(FailureOfError(redirect.error), redirect.errorDescription);
        return {true, QString::fromUtf8(kPageError)};
    }
    QByteArray code = redirect.code.toUtf8();
    PostToken(Form({{"grant_type", "authorization_code"},
                    {"code", code},
                    {"redirect_uri", Utf8(redirectUri_)},
                    {"client_id", Utf8(profile_.clientId)},
                    {"client_secret", Utf8(profile_.clientSecret)},
                    {"code_verifier", View(verifier_)}}),
              [this](HttpResult r) { OnTokenAnswer(std::move(r)); });
    base::WipeBytes(code.data(), code.size());
    return {true, QString::fromUtf8(kPageDone)};
}

// ---- the sign-in with a code ------------------------------------------------

void SignIn::StartDevice()
{
    post_.Start(QUrl(profile_.Expand(profile_.deviceUrl)),
                Form({{"client_id", Utf8(profile_.clientId)}, {"scope", Utf8(profile_.scope)}}),
                [this](HttpResult r) { OnDeviceAnswer(std::move(r)); });
}

void SignIn::OnDeviceAnswer(HttpResult result)
{
    if (result.kind != HttpResult::Kind::kAnswered)
        return Finish(FailureOf(result));
    if (result.status != 200) {
        // An error answer has the same JSON shape here as at the token endpoint. A body without an
        // error code becomes "invalid_response" and so kBadAnswer.
        TokenAnswer error = ReadTokenAnswer(result.body);
        return Fail(FailureOfError(error.error), error.errorDescription);
    }
    std::optional<DeviceAnswer> answer = ReadDeviceAnswer(result.body);
    base::WipeBytes(result.body.data(), result.body.size());
    if (!answer)
        return Fail(Failure::kBadAnswer);
    deviceCode_ = answer->deviceCode;
    interval_ = answer->interval;
    deviceDeadline_ = QDeadlineTimer(std::chrono::seconds(answer->expiresIn));
    if (hooks_.showCode)
        hooks_.showCode(answer->userCode, answer->verificationUri);
    // The first poll waits a full interval too: with an interval of 5 it goes out 5 seconds after
    // the code is shown.
    pollTimer_.start(std::chrono::seconds(interval_));
}

void SignIn::Poll()
{
    // Checked only when the timer fires, so expiry is reported up to one interval late. The
    // server's own "expired_token" leads to the same failure.
    if (deviceDeadline_.hasExpired())
        return Fail(Failure::kExpired);
    PostToken(Form({{"grant_type", kDeviceGrant},
                    {"device_code", Utf8(deviceCode_)},
                    {"client_id", Utf8(profile_.clientId)},
                    {"client_secret", Utf8(profile_.clientSecret)}}),
              [this](HttpResult r) { OnPollAnswer(std::move(r)); });
}

void SignIn::OnPollAnswer(HttpResult result)
{
    if (result.kind != HttpResult::Kind::kAnswered)
        return Finish(FailureOf(result));
    TokenAnswer answer = ReadTokenAnswer(result.body);
    if (answer.error == QLatin1String("authorization_pending") || answer.error == QLatin1String("slow_down")) {
        // The longer interval stays for the rest of the run: from 5, one slow_down gives 10, a
        // following authorization_pending keeps 10, and a second slow_down gives 15.
        if (answer.error == QLatin1String("slow_down"))
            interval_ += kSlowDownSeconds;
        pollTimer_.start(std::chrono::seconds(interval_));
        return;
    }
    if (!answer.error.isEmpty())
        return Fail(FailureOfError(answer.error), answer.errorDescription);
    Finish({Failure::kNone, std::move(answer), {}});
}

// ---- the token endpoint -------------------------------------------------------

void SignIn::PostToken(QByteArray form, std::function<void(HttpResult)> then)
{
    post_.Start(QUrl(profile_.Expand(profile_.tokenUrl)), std::move(form), std::move(then));
}

void SignIn::OnTokenAnswer(HttpResult result)
{
    // The verifier belongs to one exchange and is wiped whether that worked or not. After a
    // Refresh it is already empty.
    verifier_.Wipe();
    if (result.kind != HttpResult::Kind::kAnswered)
        return Finish(FailureOf(result));
    TokenAnswer answer = ReadTokenAnswer(result.body);
    if (!answer.error.isEmpty())
        return Fail(FailureOfError(answer.error), answer.errorDescription);
    Finish({Failure::kNone, std::move(answer), {}});
}

void SignIn::Fail(Failure failure, QString detail) { Finish({failure, {}, std::move(detail)}); }

void SignIn::Finish(Outcome outcome)
{
    if (!running_)
        return;
    // The hook is copied and Cancel runs before the call, so that `finished` may start a new run,
    // which a later Cancel would stop, or destroy this object: no member is touched after it.
    auto finished = hooks_.finished;
    Cancel();
    if (finished)
        finished(std::move(outcome));
}

} // namespace oauth
