/*
 * Gets the credential for a mail login, by browser sign-in where the account's host has a profile
 * and by password otherwise. SignInOrAsk tries the cheapest source first: an access token in
 * memory, then a renewal with the refresh token from memory or the keyring, then a stored password
 * if the profile allows one, and last the prompt. Each step hands its result on through a
 * callback, and the caller's done gets a credential or nullopt. tokens_ holds the tokens by key,
 * and inKeyring_ notes which keys also have a keyring entry to keep in step. The caller reports
 * the login's result to LoginFinished, which drops a refused access token.
 */
#include "ui/oauth_prompt.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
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
    // When false, a keyring password is not looked up for the profile and a typed one is not
    // accepted by Answered.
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

// Returns a reference into the constant tables, so it stays valid when the profile it was found
// for is moved away. The name must match exactly; a profile under another name gets kOtherNote.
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
// A failure without an entry here gets the general sentence in SignInFailureText.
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

// Reads the file afresh on each call, so settings just saved count at the next look-up. A missing,
// oversized or unreadable file gives the built-in profiles, and skipped then stays as it was. A
// file of exactly 65536 bytes is still read.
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
    // The entry's host may carry a port, which is cut off before comparing: "mail.example.org:993"
    // matches the account host "mail.example.org" whatever the account's port. The first match is
    // the one named.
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

// tokens_ hands out pointers to secrets it goes on holding, so a credential needs a secret of its
// own.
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

// The text is appended to the credential's own secret; the one passed in ends with this call.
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
    // The detail goes on a line of its own below the sentence, which is there even when the detail
    // is empty.
    if (!outcome.detail.isEmpty())
        text += QLatin1Char('\n') + outcome.detail;
    return text;
}

// One prompt with its sign-in: what the button started and what it gave.
// Owned by the prompt's answer (and so ends with the prompt or with these
// logins): its sign-in never outlives the network it uses.
struct OAuthLogins::Prompted {
    TPasswordDlg* dialog; // deleted once answered
    mail::Account account;
    QString key; // follows the profile: a changed token URL is another key
    oauth::Profile profile;
    // Empty until BeginSignIn. Its hooks refer to this object by reference, so it must not be
    // handed to an owner that lives longer.
    std::unique_ptr<oauth::SignIn> signIn;
    // Set when a sign-in succeeds, before the dialog is told to finish; Answered moves it out.
    std::optional<mail::Credential> token;
};

// One renewal of a token: quiet at first, then a dialog that can cancel it.
struct OAuthLogins::Renewal {
    std::unique_ptr<oauth::SignIn> signIn;
    // A member, so ending the renewal also stops the timer and ShowRenewal cannot run for a
    // renewal that is over.
    QTimer quiet;
    // Empty as long as the renewal is quiet.
    std::unique_ptr<QProgressDialog> progress;
    std::function<void(std::optional<oauth::Outcome>)> done;
};

// An empty opener means the desktop's browser.
OAuthLogins::OAuthLogins(Opener opener) : opener_(opener ? std::move(opener) : Opener(OpenInDesktopBrowser)) {}

// Defined here because Renewal is complete only in this file, and the unique_ptr that holds one
// needs the whole type to delete it.
OAuthLogins::~OAuthLogins() = default;

std::optional<oauth::Profile> OAuthLogins::ProfileFor(const mail::Account& account, int protocolIndex) const
{
    if (protocolIndex != kOAuthProtocolIndex)
        return std::nullopt;
    return oauth::ProfileForHost(CurrentProfiles(), FromUtf8(account.host), account.port);
}

// done may run before this returns, for example when an access token is in memory, or much later
// from the event loop. passwords is captured by reference throughout, so it must outlive the whole
// exchange. nullopt means that the person gave no credential.
void OAuthLogins::SignInOrAsk(QWidget* owner, KeyringLogins& passwords, const mail::Account& account,
                              int protocolIndex, const QString& caption, const QString& prompt, Done done)
{
    // Cleared at the start, so that a refused password is not blamed on a token from an earlier
    // login.
    lastTokenKey_.clear();
    lastTokenAccount_ = keyring::KeyFor(account);
    // The owner may be gone by the time a keyring or network answer comes; the dialog then opens
    // without a parent.
    const QPointer<QWidget> box(owner);
    const std::optional<oauth::Profile> profile = ProfileFor(account, protocolIndex);
    if (!profile)
        return AskPassword(box, passwords, account, caption, prompt, std::move(done));
    const QString key = TokenKey(account, *profile);
    // The lookup result travels on to Ask, which needs it to know whether the keyring can be used
    // at all.
    RecallRefresh(key, [=, this, &passwords](keyring::Lookup tokenLookup) {
        TokenAtHand(key, *profile, [=, this, &passwords](std::optional<mail::Credential> token, QString why) {
            if (token)
                return done(std::move(token));
            // Run at once or after the password look-up, so it holds copies of what it needs. why
            // is the reason the renewal failed, empty if there was none to tell.
            auto ask = [=, this, &passwords] {
                const QString skipped = SkippedNote(account);
                // Either message alone is shown as it is; with both, the failure comes first and
                // the note on the next line.
                const QString said = skipped.isEmpty() ? why
                    : why.isEmpty()                    ? skipped
                                                       : why + QLatin1Char('\n') + skipped;
                Ask(box, passwords, account, *profile, caption, prompt, said, tokenLookup, done);
            };
            // Gmail still takes an app password the keyring holds.
            if (!NoteFor(*profile).passwordAllowed)
                return ask();
            passwords.Recall(account, [ask, done](keyring::Stored stored) {
                if (stored.lookup == keyring::Lookup::kFound)
                    return done(PasswordCredential(std::move(stored.password)));
                ask();
            });
        });
    });
}

void OAuthLogins::AskPassword(QPointer<QWidget> owner, KeyringLogins& passwords, const mail::Account& account,
                              const QString& caption, const QString& prompt, Done done)
{
    // No sign-in here: the keyring's password, or the prompt as it always was.
    passwords.Recall(account, [=, this, &passwords](keyring::Stored stored) {
        if (stored.lookup == keyring::Lookup::kFound)
            return done(PasswordCredential(std::move(stored.password)));
        // The last argument is true only when the keyring answered that it has no entry. A look-up
        // that failed in another way passes false.
        auto* dialog = new TPasswordDlg(owner.data(), caption, prompt, stored.lookup == keyring::Lookup::kMissing);
        QObject::connect(
            dialog, &QDialog::finished, &context_,
            [dialog, &passwords, account, done](int result) {
                // Deletion waits for the event loop, so the dialog can still be read below, inside
                // its own signal.
                dialog->deleteLater();
                if (result != QDialog::Accepted)
                    return done(std::nullopt);
                base::Secret password = dialog->TakePassword();
                // Before the password is moved into the credential on the way to done.
                if (dialog->SaveToKeyring())
                    passwords.SaveIfAccepted(account, password);
                done(PasswordCredential(std::move(password)));
            },
            Qt::SingleShotConnection);
        dialog->open();
    });
}

void OAuthLogins::RecallRefresh(const QString& key, std::function<void(keyring::Lookup)> done)
{
    // A refresh token in memory counts as found without asking the keyring, and done then runs at
    // once.
    if (tokens_.Refresh(key) != nullptr)
        return done(keyring::Lookup::kFound);
    keyring::Read(key, &context_, [this, key, done = std::move(done)](keyring::Stored stored) {
        // The mark in inKeyring_ matters later: TokenAtHand rewrites or removes the keyring entry
        // only for marked keys.
        if (stored.lookup == keyring::Lookup::kFound) {
            tokens_.KeepRefresh(key, std::move(stored.password));
            inKeyring_.insert(key);
        }
        done(stored.lookup);
    });
}

void OAuthLogins::TokenAtHand(const QString& key, const oauth::Profile& profile, TokenDone done)
{
    // Still good, so no network is needed. The key is noted for LoginFinished, in case the server
    // refuses the token after all.
    if (const base::Secret* access = tokens_.Access(key)) {
        lastTokenKey_ = key;
        return done(mail::Credential::Token(Copy(*access), MechanismOf(profile.mechanism)), {});
    }
    Renew(key, profile, [this, key, profile, done = std::move(done)](std::optional<oauth::Outcome> outcome) {
        // No refresh token to renew with, which is no failure: the prompt opens without a reason.
        if (!outcome)
            return done(std::nullopt, {});
        if (outcome->failure == Failure::kNone) {
            // Asked before Signed, which passes the answer to the store and wipes part of it.
            const bool rotated = !outcome->tokens.refreshToken.empty();
            // A std::function must be copyable, so the callback below shares one credential and
            // moves it out when it runs.
            auto token = std::make_shared<mail::Credential>(Signed(key, profile, outcome->tokens));
            // The keyring is written only when the server sent a new refresh token and the old one
            // is stored there. Skipping that would leave the replaced token to be read at the next
            // start. A failed write does not hold back the login.
            if (!rotated || inKeyring_.count(key) == 0)
                return done(std::move(*token), {});
            return keyring::Store(key, *tokens_.Refresh(key), &context_,
                                  [token, done](bool) { done(std::move(*token), {}); });
        }
        // A person who cancelled knows why, so the prompt then opens without an error.
        const QString why = outcome->failure == Failure::kCancelled ? QString() : SignInFailureText(*outcome);
        if (outcome->failure == Failure::kInvalidGrant) {
            // Revoked or expired (a Google project in "testing" lets them last 7
            // days): it is of no more use, here or in the keyring.
            tokens_.Forget(key);
            // Other failures, such as a time-out, leave the refresh token in place for the next
            // try. erase() returns 0 for a token held in memory alone, and then the keyring is not
            // touched.
            if (inKeyring_.erase(key) != 0)
                return keyring::Remove(key, &context_, [why, done](bool) { done(std::nullopt, why); });
        }
        done(std::nullopt, why);
    });
}

void OAuthLogins::Renew(const QString& key, const oauth::Profile& profile,
                        std::function<void(std::optional<oauth::Outcome>)> done)
{
    // Belongs to tokens_ and is read by Refresh below; nothing in between may change the entry.
    const base::Secret* refresh = tokens_.Refresh(key);
    if (refresh == nullptr)
        return done(std::nullopt);
    // One at a time: a run waits for its credential, so one still renewing
    // belongs to a run that has ended.
    renewal_ = std::make_unique<Renewal>();
    renewal_->done = std::move(done);
    oauth::SignIn::Hooks hooks;
    // EndRenewal destroys the sign-in, which must not happen inside its own hook. Queuing also
    // means that a Refresh that fails at once leaves renewal_ in place for the lines after it.
    hooks.finished = [this](oauth::Outcome o) {
        // Settled from the event loop, where the sign-in may end.
        auto outcome = std::make_shared<oauth::Outcome>(std::move(o));
        QMetaObject::invokeMethod(&context_, [this, outcome] { EndRenewal(std::move(*outcome)); },
                                  Qt::QueuedConnection);
    };
    renewal_->signIn = std::make_unique<oauth::SignIn>(network_, profile, hooks, limits_);
    renewal_->signIn->Refresh(*refresh);
    // Mostly done within a second: no window for it then. Longer, and the
    // person can cancel it.
    renewal_->quiet.setSingleShot(true);
    QObject::connect(&renewal_->quiet, &QTimer::timeout, &context_, [this] { ShowRenewal(); });
    renewal_->quiet.start(kQuietRenewalMs);
}

void OAuthLogins::ShowRenewal()
{
    // With 0 as both ends of the range the bar shows only that something is going on, as the time
    // left is not known.
    auto progress = std::make_unique<QProgressDialog>(QStringLiteral("サインインを更新しています…"),
                                                      QStringLiteral("キャンセル"), 0, 0);
    Named(*progress, "RenewProgressDlg");
    progress->setWindowTitle(QStringLiteral("サインイン"));
    progress->setMinimumDuration(0);
    // Its Cancel button hides it; Escape or closing it finishes it.
    const auto cancel = [this] { EndRenewal(oauth::Outcome{Failure::kCancelled, {}, {}}); };
    // One closing can raise both signals. The second does no harm: EndRenewal disconnects the
    // dialog and returns early when no renewal is left.
    QObject::connect(progress.get(), &QProgressDialog::canceled, &context_, cancel);
    QObject::connect(progress.get(), &QDialog::finished, &context_, cancel);
    // Handed over before open(), so that EndRenewal finds the dialog to take down.
    renewal_->progress = std::move(progress);
    renewal_->progress->open();
}

void OAuthLogins::EndRenewal(oauth::Outcome outcome)
{
    // A cancel and the queued end of the sign-in can both arrive; the first one settles the
    // renewal.
    if (!renewal_)
        return;
    // Moved out before done is called, so that done may start another renewal. The sign-in and the
    // timer go when this returns.
    const std::unique_ptr<Renewal> ended = std::move(renewal_);
    if (ended->progress) {
        // Maybe inside one of its own signals: it goes once that has returned.
        QProgressDialog* progress = ended->progress.release();
        // Disconnected before it is hidden, so that nothing it emits from here on counts as a
        // cancel.
        progress->disconnect(&context_);
        progress->hide();
        progress->deleteLater();
    }
    ended->done(std::move(outcome));
}

// Common end of a renewal and a browser sign-in: stores the tokens, notes the key for
// LoginFinished and makes the credential. The copy must come before the wipe, and the caller must
// not use the answer's access token afterwards.
mail::Credential OAuthLogins::Signed(const QString& key, const oauth::Profile& profile, oauth::TokenAnswer& tokens)
{
    tokens_.Keep(key, tokens);
    lastTokenKey_ = key;
    mail::Credential token = mail::Credential::Token(Copy(tokens.accessToken), MechanismOf(profile.mechanism));
    tokens.accessToken.Wipe();
    return token;
}

void OAuthLogins::Ask(QPointer<QWidget> owner, KeyringLogins& passwords, const mail::Account& account,
                      oauth::Profile profile, const QString& caption, const QString& prompt, const QString& why,
                      keyring::Lookup tokenLookup, Done done)
{
    const Note& note = NoteFor(profile);
    // Computed before profile is moved into Prompted below.
    const QString key = TokenKey(account, profile);
    // Asked once already for this prompt: the password when allowed, the
    // token in any case.
    const bool keyringUsable = tokenLookup != keyring::Lookup::kUnavailable;
    auto* dialog = new TPasswordDlg(owner.data(), caption, prompt, keyringUsable);
    dialog->SetKeyringText(QString::fromUtf8(note.keyringBox));
    auto prompted = std::make_shared<Prompted>(Prompted{dialog, account, key, std::move(profile), nullptr, std::nullopt});
    // The dialog's callback holds the state weakly, as the answer is what owns it; a button press
    // after the answer starts nothing.
    const std::weak_ptr<Prompted> weak = prompted;
    dialog->OfferSignIn(QString::fromUtf8(note.text), note.passwordAllowed, [this, weak] {
        if (const auto p = weak.lock())
            StartSignIn(p);
    });
    dialog->ShowSignInStatus(why);
    // Fires once, so done is called for one answer only, and the connection's copy of prompted
    // keeps the state alive until then.
    QObject::connect(
        dialog, &QDialog::finished, &context_,
        [this, prompted, &passwords, passwordAllowed = note.passwordAllowed, done](int result) {
            Answered(*prompted, result, passwords, passwordAllowed, done);
        },
        Qt::SingleShotConnection);
    dialog->open();
}

void OAuthLogins::Answered(Prompted& prompted, int result, KeyringLogins& passwords, bool passwordAllowed,
                           const Done& done)
{
    TPasswordDlg& dialog = *prompted.dialog;
    dialog.deleteLater(); // and with it the sign-in, from the event loop
    if (prompted.signIn)
        prompted.signIn->Cancel(); // a Cancel ends a running sign-in
    // Both are needed: the dialog says it closed through a sign-in, and the token is what that
    // sign-in gave.
    if (dialog.SignedIn() && prompted.token) {
        auto token = std::make_shared<mail::Credential>(std::move(*prompted.token));
        prompted.token.reset();
        // Null when the sign-in brought no refresh token; there is nothing to store then, and the
        // credential goes straight on.
        const base::Secret* refresh = tokens_.Refresh(prompted.key);
        if (!dialog.SaveToKeyring() || refresh == nullptr)
            return done(std::move(*token));
        // The key and the token are held by the callback itself, since prompted may be gone when
        // the keyring answers. The key is marked only if the write succeeded, while the login goes
        // on either way.
        return keyring::Store(prompted.key, *refresh, &context_, [this, key = prompted.key, token, done](bool stored) {
            if (stored)
                inKeyring_.insert(key);
            done(std::move(*token));
        });
    }
    // Where the profile allows no password, accepting the dialog without a sign-in counts as
    // giving up.
    if (result != QDialog::Accepted || !passwordAllowed)
        return done(std::nullopt);
    base::Secret password = dialog.TakePassword();
    if (dialog.SaveToKeyring())
        passwords.SaveIfAccepted(prompted.account, password);
    done(PasswordCredential(std::move(password)));
}

// Without a client ID no sign-in can start, so the settings dialog asks for one first and
// UseSettings goes on from there.
void OAuthLogins::StartSignIn(const std::shared_ptr<Prompted>& prompted)
{
    if (!prompted->profile.clientId.isEmpty())
        return BeginSignIn(*prompted);
    auto* settings = new TSignInSettingsDlg(prompted->dialog, prompted->profile,
                                            QStringLiteral("このプログラムには %1 のクライアント ID がありません。"
                                                           "%1 に登録したアプリのクライアント ID を入力してください。")
                                                .arg(prompted->profile.name));
    // The prompt may be answered while the settings are open; lock() then gives null and the
    // settings are not used.
    const std::weak_ptr<Prompted> weak = prompted;
    QObject::connect(
        settings, &QDialog::finished, &context_,
        [this, weak, settings](int result) {
            settings->deleteLater();
            const auto p = weak.lock();
            if (p && result == QDialog::Accepted)
                UseSettings(*p, *settings);
        },
        Qt::SingleShotConnection);
    settings->open();
}

void OAuthLogins::UseSettings(Prompted& prompted, TSignInSettingsDlg& settings)
{
    // It may hold a client secret: the file is this user's alone.
    KeepSettingsPrivate();
    settings.Save();
    // Again after saving, for a file that did not exist before it.
    KeepSettingsPrivate();
    // Reads the profile back from the saved settings by its first host. It is taken over only
    // under the same name, so another profile for that host does not slip in; otherwise the old
    // one stays, with its client ID still empty.
    const auto again = oauth::ProfileForHost(CurrentProfiles(), prompted.profile.hosts.value(0), 0);
    if (again && again->name == prompted.profile.name) {
        prompted.profile = *again;
        // After the profile, because the key contains the origin of its token endpoint, which the
        // settings may have changed.
        prompted.key = TokenKey(prompted.account, prompted.profile);
    }
    if (prompted.profile.clientId.isEmpty())
        return prompted.dialog->ShowSignInStatus(SignInFailureText({Failure::kNoClientId, {}, {}}));
    BeginSignIn(prompted);
}

void OAuthLogins::BeginSignIn(Prompted& prompted)
{
    TPasswordDlg& dialog = *prompted.dialog;
    oauth::SignIn::Hooks hooks;
    hooks.openBrowser = opener_;
    hooks.showAddress = [&dialog](const QUrl& url) { dialog.ShowSignInAddress(url); };
    hooks.showCode = [&dialog, this](const QString& code, const QUrl& url) {
        dialog.ShowDeviceCode(code, url, opener_);
        dialog.ShowSignInStatus(QStringLiteral("次のアドレスを開き、このコードを入力してください。"));
    };
    // A failure leaves the prompt open with the reason, for another try or a password. On success
    // the token is set before FinishSignIn, because closing the dialog leads to Answered, which
    // reads it.
    hooks.finished = [this, &prompted](oauth::Outcome outcome) {
        if (outcome.failure != Failure::kNone) {
            prompted.dialog->SetSignInRunning(false);
            return prompted.dialog->ShowSignInStatus(SignInFailureText(outcome));
        }
        prompted.token.emplace(Signed(prompted.key, prompted.profile, outcome.tokens));
        prompted.dialog->FinishSignIn();
    };
    // State and text are set before Start: a sign-in that fails at once reports through finished,
    // and setting them afterwards would cover its message.
    dialog.SetSignInRunning(true);
    dialog.ShowSignInStatus(QStringLiteral("ブラウザでサインインしてください。"));
    // Replaces, and so ends, the sign-in of an earlier try in the same prompt.
    prompted.signIn = std::make_unique<oauth::SignIn>(network_, prompted.profile, hooks, limits_);
    prompted.signIn->Start(prompted.profile.flow);
}

// To be called after each login attempt. A refusal counts against the token only if a token was
// used and for this very account. The refresh token stays, so the next attempt renews the access
// token instead of asking the person.
void OAuthLogins::LoginFinished(const mail::Account& account, mail::LoginOutcome outcome)
{
    if (!lastTokenKey_.isEmpty() && lastTokenAccount_ == keyring::KeyFor(account)
        && outcome == mail::LoginOutcome::kRefused)
        tokens_.ForgetAccess(lastTokenKey_);
    // Cleared whatever the outcome, so that one login is judged once.
    lastTokenKey_.clear();
    lastTokenAccount_.clear();
}

} // namespace ui
