#include "ui/oauth_prompt.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QFileInfo>
#include <QProgressDialog>
#include <QSettings>
#include <QTimer>
#include <memory>

#include "ui/form_settings.h"
#include "ui/keyring.h"
#include "ui/password_dlg.h"
#include "ui/signin_settings_dlg.h"
#include "ui/utf8.h"

namespace ui {

namespace {

// The settings file is read only when it has a size we write (see
// form_settings.cpp): QSettings would load all of a huge one.
constexpr qint64 kMaxSettingsBytes = 64 * 1024;
// A renewal that takes longer than this shows a dialog that can cancel it.
constexpr int kQuietRenewalMs = 1500;

// What the prompt says for a profile, and whether a typed password may do.
struct Note {
    const char* profile;
    const char* text;
    bool passwordAllowed;
    const char* keyringBox; // the keyring check box's text
};
const Note kNotes[] = {
    {"Microsoft", "Microsoft のアカウントはブラウザでサインインします。パスワードではログインできません。", false,
     "サインインをキーリングに保存"},
    {"Google", "Gmail のパスワードは 16 文字のアプリ パスワードです。またはブラウザでサインインしてください。", true,
     "パスワードまたはサインインをキーリングに保存"},
};
const Note kOtherNote = {"", "このサーバーにはブラウザでサインインすることもできます。", true,
                         "パスワードまたはサインインをキーリングに保存"};

const Note& NoteFor(const oauth::Profile& profile)
{
    for (const Note& note : kNotes)
        if (profile.name == QLatin1String(note.profile))
            return note;
    return kOtherNote;
}

using oauth::Failure;
struct FailureText {
    Failure failure;
    const char* text;
};
const FailureText kFailureTexts[] = {
    {Failure::kCancelled, "サインインを取り消しました。"},
    {Failure::kNoClientId, "クライアント ID がありません。「サインインの設定」で入力してください。"},
    {Failure::kNoFlow, "このサーバーの設定では、この方法でサインインできません。"},
    {Failure::kNoListener, "ブラウザからの応答を受けるポートを開けませんでした。"},
    {Failure::kDenied, "サインインが拒否されました。"},
    {Failure::kExpired, "コードの有効期限が切れました。もう一度サインインしてください。"},
    {Failure::kInvalidGrant, "サインインの有効期限が切れたか、取り消されました。もう一度サインインしてください。"},
    {Failure::kServerError, "サインインのサーバーがエラーを返しました。"},
    {Failure::kBadAnswer, "サインインのサーバーの応答を読めませんでした。"},
    {Failure::kRefusedUrl, "サインインのアドレスが https ではないため、接続しませんでした。"},
    {Failure::kTimedOut, "サインインのサーバーが時間内に応答しませんでした。"},
    {Failure::kTooLarge, "サインインのサーバーの応答が大きすぎます。"},
    {Failure::kNetwork, "サインインのサーバーに接続できませんでした。"},
};

std::vector<oauth::Profile> CurrentProfiles(std::vector<oauth::SkippedProfile>* skipped = nullptr)
{
    const QString path = FormSettingsPath();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || info.size() > kMaxSettingsBytes)
        return oauth::BuiltInProfiles();
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return oauth::BuiltInProfiles();
    return oauth::LoadProfiles(settings, skipped);
}

// What the prompt says of the settings file's own profiles left out for
// `account`'s host because a built-in profile serves it; empty when none was.
QString SkippedNote(const mail::Account& account)
{
    std::vector<oauth::SkippedProfile> skipped;
    CurrentProfiles(&skipped);
    const QString host = FromUtf8(account.host).trimmed().toLower();
    for (const oauth::SkippedProfile& s : skipped)
        if (s.host.section(QLatin1Char(':'), 0, 0) == host)
            return QStringLiteral("設定ファイルのサインインの設定「OAuth2-%1」は、%2 が組み込みの設定で"
                                  "サインインするホストのため使いません。")
                .arg(s.name, host);
    return {};
}

// The key of `account`'s refresh token from `profile`'s token endpoint.
QString TokenKey(const mail::Account& account, const oauth::Profile& profile)
{
    return keyring::TokenKeyFor(account, profile.TokenOrigin());
}

base::Secret Copy(const base::Secret& secret)
{
    base::Secret copy;
    copy.Append(secret.str());
    return copy;
}

// The SASL mechanism a profile names; XOAUTH2 unless it says OAUTHBEARER.
mail::TokenMechanism MechanismOf(const QString& name)
{
    return name.compare(QStringLiteral("OAUTHBEARER"), Qt::CaseInsensitive) == 0 ? mail::TokenMechanism::kOauthBearer
                                                                                  : mail::TokenMechanism::kXoauth2;
}

mail::Credential PasswordCredential(base::Secret password)
{
    mail::Credential credential;
    credential.kind = mail::Credential::Kind::kPassword;
    credential.secret.Append(password.str());
    return credential;
}

template <class W>
W& Named(W& widget, const char* name)
{
    widget.setObjectName(QLatin1String(name));
    widget.setAccessibleDescription(QLatin1String(name));
    return widget;
}

bool OpenInDesktopBrowser(const QUrl& url) { return QDesktopServices::openUrl(url); }

} // namespace

QString SignInFailureText(const oauth::Outcome& outcome)
{
    QString text = QStringLiteral("サインインできませんでした。");
    for (const FailureText& entry : kFailureTexts)
        if (entry.failure == outcome.failure)
            text = QString::fromUtf8(entry.text);
    if (!outcome.detail.isEmpty())
        text += QLatin1Char('\n') + outcome.detail;
    return text;
}

// One prompt with its sign-in: what the button started and what it gave.
struct OAuthLogins::Prompted {
    TPasswordDlg& dialog;
    const mail::Account& account;
    QString key; // follows the profile: a changed token URL is another key
    oauth::Profile profile;
    std::unique_ptr<oauth::SignIn> signIn;
    std::optional<mail::Credential> token;
};

OAuthLogins::OAuthLogins(Opener opener) : opener_(opener ? std::move(opener) : Opener(OpenInDesktopBrowser)) {}

OAuthLogins::~OAuthLogins() = default;

std::optional<oauth::Profile> OAuthLogins::ProfileFor(const mail::Account& account, int protocolIndex) const
{
    if (protocolIndex != kOAuthProtocolIndex)
        return std::nullopt;
    return oauth::ProfileForHost(CurrentProfiles(), FromUtf8(account.host), account.port);
}

std::optional<mail::Credential> OAuthLogins::SignInOrAsk(QWidget* owner, KeyringLogins& passwords,
                                                         const mail::Account& account, int protocolIndex,
                                                         const QString& caption, const QString& prompt)
{
    lastTokenKey_.clear();
    lastTokenAccount_ = keyring::KeyFor(account);
    const std::optional<oauth::Profile> profile = ProfileFor(account, protocolIndex);
    if (!profile)
        return AskPassword(owner, passwords, account, caption, prompt);
    QString why;
    const QString key = TokenKey(account, *profile);
    const keyring::Lookup tokenLookup = RecallRefresh(key);
    if (std::optional<mail::Credential> token = TokenAtHand(key, *profile, why))
        return token;
    // Gmail still takes an app password the keyring holds.
    if (NoteFor(*profile).passwordAllowed) {
        keyring::Stored stored = passwords.Recall(account);
        if (stored.lookup == keyring::Lookup::kFound)
            return PasswordCredential(std::move(stored.password));
    }
    const QString skipped = SkippedNote(account);
    if (!skipped.isEmpty())
        why = why.isEmpty() ? skipped : why + QLatin1Char('\n') + skipped;
    return Ask(owner, passwords, account, *profile, caption, prompt, why, tokenLookup);
}

std::optional<mail::Credential> OAuthLogins::AskPassword(QWidget* owner, KeyringLogins& passwords,
                                                         const mail::Account& account, const QString& caption,
                                                         const QString& prompt)
{
    // No sign-in here: the keyring's password, or the prompt as it always was.
    keyring::Stored stored = passwords.Recall(account);
    if (stored.lookup == keyring::Lookup::kFound)
        return PasswordCredential(std::move(stored.password));
    TPasswordDlg dialog(owner, caption, prompt, stored.lookup == keyring::Lookup::kMissing);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    base::Secret password = dialog.TakePassword();
    if (dialog.SaveToKeyring())
        passwords.SaveIfAccepted(account, password);
    return PasswordCredential(std::move(password));
}

keyring::Lookup OAuthLogins::RecallRefresh(const QString& key)
{
    if (tokens_.Refresh(key) != nullptr)
        return keyring::Lookup::kFound;
    keyring::Stored stored = keyring::Read(key);
    if (stored.lookup == keyring::Lookup::kFound) {
        tokens_.KeepRefresh(key, std::move(stored.password));
        inKeyring_.insert(key);
    }
    return stored.lookup;
}

std::optional<mail::Credential> OAuthLogins::TokenAtHand(const QString& key, const oauth::Profile& profile,
                                                         QString& why)
{
    if (const base::Secret* access = tokens_.Access(key)) {
        lastTokenKey_ = key;
        return mail::Credential::Token(Copy(*access), MechanismOf(profile.mechanism));
    }
    std::optional<oauth::Outcome> outcome = Renew(key, profile);
    if (!outcome)
        return std::nullopt;
    if (outcome->failure == Failure::kNone) {
        const bool rotated = !outcome->tokens.refreshToken.empty();
        mail::Credential token = Signed(key, profile, outcome->tokens);
        if (rotated && inKeyring_.count(key) != 0)
            keyring::Store(key, *tokens_.Refresh(key));
        return token;
    }
    if (outcome->failure == Failure::kInvalidGrant) {
        // Revoked or expired (a Google project in "testing" lets them last 7
        // days): it is of no more use, here or in the keyring.
        tokens_.Forget(key);
        if (inKeyring_.erase(key) != 0)
            keyring::Remove(key);
    }
    if (outcome->failure != Failure::kCancelled)
        why = SignInFailureText(*outcome);
    return std::nullopt;
}

std::optional<oauth::Outcome> OAuthLogins::Renew(const QString& key, const oauth::Profile& profile)
{
    const base::Secret* refresh = tokens_.Refresh(key);
    if (refresh == nullptr)
        return std::nullopt;
    std::optional<oauth::Outcome> outcome;
    QProgressDialog progress(QStringLiteral("サインインを更新しています…"), QStringLiteral("キャンセル"), 0, 0);
    Named(progress, "RenewProgressDlg");
    progress.setWindowTitle(QStringLiteral("サインイン"));
    progress.setMinimumDuration(0);
    oauth::SignIn::Hooks hooks;
    QEventLoop quiet;
    hooks.finished = [&](oauth::Outcome o) {
        outcome.emplace(std::move(o));
        quiet.quit();
        progress.accept();
    };
    oauth::SignIn signIn(network_, profile, hooks, limits_);
    signIn.Refresh(*refresh);
    // Mostly done within a second: no window for it then, and no input to
    // the window meanwhile. Longer, and the person can cancel it.
    QTimer::singleShot(kQuietRenewalMs, &quiet, &QEventLoop::quit);
    if (!outcome)
        quiet.exec(QEventLoop::ExcludeUserInputEvents);
    if (!outcome && progress.exec() != QDialog::Accepted && !outcome)
        outcome.emplace(oauth::Outcome{Failure::kCancelled, {}, {}});
    return outcome;
}

mail::Credential OAuthLogins::Signed(const QString& key, const oauth::Profile& profile, oauth::TokenAnswer& tokens)
{
    tokens_.Keep(key, tokens);
    lastTokenKey_ = key;
    mail::Credential token = mail::Credential::Token(Copy(tokens.accessToken), MechanismOf(profile.mechanism));
    tokens.accessToken.Wipe();
    return token;
}

std::optional<mail::Credential> OAuthLogins::Ask(QWidget* owner, KeyringLogins& passwords,
                                                 const mail::Account& account, oauth::Profile profile,
                                                 const QString& caption, const QString& prompt, const QString& why,
                                                 keyring::Lookup tokenLookup)
{
    const Note& note = NoteFor(profile);
    const QString key = TokenKey(account, profile);
    // Asked once already for this prompt: the password when allowed, the
    // token in any case.
    const bool keyringUsable = tokenLookup != keyring::Lookup::kUnavailable;
    TPasswordDlg dialog(owner, caption, prompt, keyringUsable);
    dialog.SetKeyringText(QString::fromUtf8(note.keyringBox));
    Prompted prompted{dialog, account, key, std::move(profile), nullptr, std::nullopt};
    dialog.OfferSignIn(QString::fromUtf8(note.text), note.passwordAllowed, [this, &prompted] { StartSignIn(prompted); });
    dialog.ShowSignInStatus(why);
    const int result = dialog.exec();
    prompted.signIn.reset(); // a Cancel ends a running sign-in
    if (dialog.SignedIn() && prompted.token) {
        const base::Secret* refresh = tokens_.Refresh(prompted.key);
        if (dialog.SaveToKeyring() && refresh != nullptr && keyring::Store(prompted.key, *refresh))
            inKeyring_.insert(prompted.key);
        return std::move(prompted.token);
    }
    if (result != QDialog::Accepted || !note.passwordAllowed)
        return std::nullopt;
    base::Secret password = dialog.TakePassword();
    if (dialog.SaveToKeyring())
        passwords.SaveIfAccepted(account, password);
    return PasswordCredential(std::move(password));
}

void OAuthLogins::StartSignIn(Prompted& prompted)
{
    TPasswordDlg& dialog = prompted.dialog;
    if (prompted.profile.clientId.isEmpty()) {
        TSignInSettingsDlg settings(&dialog, prompted.profile,
                                    QStringLiteral("このプログラムには %1 のクライアント ID がありません。"
                                                   "%1 に登録したアプリのクライアント ID を入力してください。")
                                        .arg(prompted.profile.name));
        if (settings.exec() != QDialog::Accepted)
            return;
        // It may hold a client secret: the file is this user's alone.
        KeepSettingsPrivate();
        settings.Save();
        KeepSettingsPrivate();
        const auto again = oauth::ProfileForHost(CurrentProfiles(), prompted.profile.hosts.value(0), 0);
        if (again && again->name == prompted.profile.name) {
            prompted.profile = *again;
            prompted.key = TokenKey(prompted.account, prompted.profile);
        }
        if (prompted.profile.clientId.isEmpty())
            return dialog.ShowSignInStatus(SignInFailureText({Failure::kNoClientId, {}, {}}));
    }
    oauth::SignIn::Hooks hooks;
    hooks.openBrowser = opener_;
    hooks.showAddress = [&dialog](const QUrl& url) { dialog.ShowSignInAddress(url); };
    hooks.showCode = [&dialog, this](const QString& code, const QUrl& url) {
        dialog.ShowDeviceCode(code, url, opener_);
        dialog.ShowSignInStatus(QStringLiteral("次のアドレスを開き、このコードを入力してください。"));
    };
    hooks.finished = [this, &prompted](oauth::Outcome outcome) {
        if (outcome.failure != Failure::kNone) {
            prompted.dialog.SetSignInRunning(false);
            return prompted.dialog.ShowSignInStatus(SignInFailureText(outcome));
        }
        prompted.token.emplace(Signed(prompted.key, prompted.profile, outcome.tokens));
        prompted.dialog.FinishSignIn();
    };
    dialog.SetSignInRunning(true);
    dialog.ShowSignInStatus(QStringLiteral("ブラウザでサインインしてください。"));
    prompted.signIn = std::make_unique<oauth::SignIn>(network_, prompted.profile, hooks, limits_);
    prompted.signIn->Start(prompted.profile.flow);
}

void OAuthLogins::LoginFinished(const mail::Account& account, mail::LoginOutcome outcome)
{
    if (!lastTokenKey_.isEmpty() && lastTokenAccount_ == keyring::KeyFor(account)
        && outcome == mail::LoginOutcome::kRefused)
        tokens_.ForgetAccess(lastTokenKey_);
    lastTokenKey_.clear();
    lastTokenAccount_.clear();
}

} // namespace ui
