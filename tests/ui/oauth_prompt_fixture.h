#pragma once
// The window's sign-in against the local authorization server: a profile
// "OAuth2-Test" for pop.test in the (throw-away) settings file, and the
// desktop browser replaced, at QDesktopServices, by the tests' stand-in.

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

#include "oauth/auth_server.h"
#include "oauth/browser_stand_in.h"
#include "oauth/event_loop.h"
#include "ui/form_settings.h"
#include "ui/keyring_logins.h"
#include "ui/oauth_prompt.h"
#include "ui/password_dlg.h"

namespace uitest {

// Takes the place of xdg-open for http and https addresses.
class UrlHandler : public QObject {
    Q_OBJECT
public:
    explicit UrlHandler(oauthtest::BrowserStandIn& browser) : browser_(browser)
    {
        for (const char* scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    ~UrlHandler() override
    {
        for (const char* scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    int opened = 0;
    bool follow = true; // false: a browser that never comes back

public slots:
    void open(const QUrl& url)
    {
        ++opened;
        // Only the authorization page is followed; another address, such as the one shown with a
        // device code, is counted and goes no further.
        if (follow && url.path() == QLatin1String("/authorize"))
            browser_.Open(url);
    }

private:
    oauthtest::BrowserStandIn& browser_;
};

class OAuthPromptTest : public ::testing::Test {
protected:
    OAuthPromptTest() { WriteProfile("browser", "test-client"); }
    ~OAuthPromptTest() override { QFile::remove(ui::FormSettingsPath()); }

    void WriteProfile(const char* flow, const char* clientId)
    {
        // The values reach the file at the latest when this object is destroyed, so a test may
        // call this again before Ask to change the flow or the client ID.
        QSettings settings(ui::FormSettingsPath(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("OAuth2-Test"));
        settings.setValue("Hosts", "pop.test");
        settings.setValue("Flow", flow);
        settings.setValue("AuthorizeUrl", server_.Url("authorize"));
        settings.setValue("TokenUrl", server_.Url("token"));
        settings.setValue("DeviceUrl", server_.Url("devicecode"));
        settings.setValue("Scope", "mail");
        settings.setValue("ClientId", clientId);
        settings.endGroup();
    }

    std::optional<mail::Credential> Ask(const mail::Account& account, int protocol = ui::kOAuthProtocolIndex)
    {
        return AskWith(logins_, account, protocol);
    }

    // What `logins` answers for `account`, waited for (bounded) as the
    // window's event loop runs; none, and a test failure, without an answer.
    std::optional<mail::Credential> AskWith(ui::OAuthLogins& logins, const mail::Account& account,
                                            int protocol = ui::kOAuthProtocolIndex)
    {
        bool answered = false;
        std::optional<mail::Credential> got;
        logins.SignInOrAsk(nullptr, passwords_, account, protocol, QStringLiteral("パスワード"),
                           QStringLiteral("パスワードを入力してください"),
                           [&](std::optional<mail::Credential> credential) {
                               EXPECT_FALSE(answered) << "answered twice";
                               answered = true;
                               if (credential)
                                   got.emplace(std::move(*credential));
                           });
        if (!oauthtest::RunUntil([&] { return answered; }, 30000))
            ADD_FAILURE() << "no credential within 30 s";
        return got;
    }

    // Runs `act` on the prompt once it is shown (and `act` need not close it).
    static void OnPrompt(std::function<void(TPasswordDlg&)> act)
    {
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
            auto* dialog = qobject_cast<TPasswordDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible())
                return;
            // Stopped before acting: `act` may run an event loop of its own, in which a running
            // timer would call it a second time.
            timer->stop();
            timer->deleteLater();
            act(*dialog);
        });
        timer->start(10);
    }

    template <class W>
    static W* Child(QWidget& dialog, const char* name)
    {
        return dialog.findChild<W*>(QLatin1String(name));
    }

    static void Press(QWidget& dialog, const char* name) { Child<QPushButton>(dialog, name)->click(); }

    static std::string Text(const mail::Credential& c) { return c.secret.str(); }

    // Declared first so that the constructor's profile can ask it for addresses; browser_ likewise
    // comes before handler_, which keeps a reference to it and unregisters itself before browser_
    // goes.
    oauthtest::AuthServer server_;
    oauthtest::BrowserStandIn browser_;
    UrlHandler handler_{browser_};
    ui::OAuthLogins logins_;
    ui::KeyringLogins passwords_;
    const mail::Account account_{"pop.test", 995, "taro"};
};

} // namespace uitest
