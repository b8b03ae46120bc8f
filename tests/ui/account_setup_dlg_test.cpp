// "アカウントの設定" from the person's keys to the accepted proposal: typing
// an address, 検索, reading the fields, OK; and a server outside the domain
// that OK takes only once the question's box is ticked.

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/setup/stand_ins.h"
#include "ui/account_setup_dlg.h"

namespace {

// ASSERT_ cannot be used in a function that returns a value, so a missing child is recorded by
// name and null is returned. Callers use the pointer straight away, so the names must match the
// dialog's object names.
template <class W>
W* Find(QWidget& dlg, const char* name)
{
    W* w = dlg.findChild<W*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Goes through the button box, which knows its OK button by role, so no separate object name is
// needed.
QPushButton* OkButton(QWidget& dlg)
{
    return Find<QDialogButtonBox>(dlg, "AccountSetupButtons")->button(QDialogButtonBox::Ok);
}

// A look-up that reaches nothing but the given stand-ins.
setup::LookupOptions Offline(const QHostAddress& nameserver)
{
    setup::LookupOptions options;
    // .invalid is a reserved top-level domain, so this entry matches no address used in the tests.
    options.hosts.insert(QStringLiteral("nowhere.invalid:1"), {QHostAddress::LocalHost, 1});
    options.nameserver = nameserver;
    // Shorter than the 5000 ms the tests wait, so one unanswered query can time out and still
    // leave room for the result.
    options.dnsTimeoutMs = 2000;
    return options;
}

TEST(AccountSetupDlg, TypedAddressToAcceptedProposal)
{
    // A loopback address, so queries stay on this machine. No DnsStandIn is started in this test:
    // the proposal for yahoo.co.jp has to be found without an answer from DNS.
    TAccountSetupDlg dlg(nullptr, {}, Offline(QHostAddress(QStringLiteral("127.255.255.254"))));
    dlg.show();
    EXPECT_FALSE(OkButton(dlg)->isEnabled());
    auto* address = Find<QLineEdit>(dlg, "AccountSetupAddress");
    address->setFocus();
    QTest::keyClicks(address, QStringLiteral("hanako@yahoo.co.jp"));
    // Return in the address field has to start the look-up; OK is still disabled at this point.
    QTest::keyClick(address, Qt::Key_Return);
    ASSERT_TRUE(setuptest::RunUntil([&] { return OkButton(dlg)->isEnabled(); }, 5000));
    EXPECT_EQ(Find<QLineEdit>(dlg, "AccountSetupServer")->text(), QStringLiteral("pop.mail.yahoo.co.jp"));
    EXPECT_EQ(Find<QLineEdit>(dlg, "AccountSetupPort")->text(), QStringLiteral("995"));
    EXPECT_EQ(Find<QLineEdit>(dlg, "AccountSetupUserId")->text(), QStringLiteral("hanako"));
    EXPECT_EQ(Find<QComboBox>(dlg, "AccountSetupProtocol")->currentIndex(), 1);
    EXPECT_TRUE(Find<QLabel>(dlg, "AccountSetupSource")->text().contains(QStringLiteral("yahoo.co.jp")));
    // isVisible() is false for any child of a hidden dialog, so these two checks depend on the
    // show() above.
    EXPECT_TRUE(Find<QLabel>(dlg, "AccountSetupNote")->isVisible());
    EXPECT_FALSE(Find<QCheckBox>(dlg, "AccountSetupConfirm")->isVisible());

    // The person corrects the user name before accepting.
    auto* user = Find<QLineEdit>(dlg, "AccountSetupUserId");
    // Selecting first makes the typed text replace "hanako" instead of being added to it.
    user->selectAll();
    QTest::keyClicks(user, QStringLiteral("hanako_jp"));
    // Has to exist before the click, because a spy records only what is emitted after it is made.
    QSignalSpy accepted(&dlg, &TAccountSetupDlg::ProposalAccepted);
    QTest::mouseClick(OkButton(dlg), Qt::LeftButton);
    ASSERT_EQ(accepted.count(), 1);
    const auto p = accepted.at(0).at(0).value<setup::Proposal>();
    EXPECT_EQ(p.host, QStringLiteral("pop.mail.yahoo.co.jp"));
    EXPECT_EQ(p.port, 995);
    EXPECT_EQ(p.security, setup::Security::kImplicitTls);
    EXPECT_EQ(p.loginMode, 1);
    // The proposal must carry the edited field, not the "hanako" that was found, and the signal
    // and Accepted() must agree.
    EXPECT_EQ(p.user, QStringLiteral("hanako_jp"));
    EXPECT_EQ(dlg.Accepted().user, QStringLiteral("hanako_jp"));
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

// The found notes wrap to several lines: the dialog grows with them, and the
// fields keep the height they need instead of being squeezed.
TEST(AccountSetupDlg, FoundNotesGrowTheDialogNotSqueezeTheFields)
{
    TAccountSetupDlg dlg(nullptr, {}, Offline(QHostAddress(QStringLiteral("127.255.255.254"))));
    dlg.show();
    auto* address = Find<QLineEdit>(dlg, "AccountSetupAddress");
    // Keys are sent directly to the widget, so it needs no focus here.
    QTest::keyClicks(address, QStringLiteral("taro@gmail.com"));
    QTest::keyClick(address, Qt::Key_Return);
    ASSERT_TRUE(setuptest::RunUntil([&] { return OkButton(dlg)->isEnabled(); }, 5000));
    auto* server = Find<QLineEdit>(dlg, "AccountSetupServer");
    // The layout settles in the event loop after OK is enabled, so the height is waited for, not
    // read once.
    EXPECT_TRUE(setuptest::RunUntil([&] { return server->height() >= server->minimumSizeHint().height(); }, 5000))
        << server->height() << " < " << server->minimumSizeHint().height();
}

TEST(AccountSetupDlg, ServerOutsideTheDomainWaitsForTheTick)
{
    // Declared before the dialog so that it outlives it: a query still under way never meets a
    // destroyed server.
    setuptest::DnsStandIn dns;
    ASSERT_TRUE(dns.Listening());
    // Priority 0, weight 0, port 995, then the target. The target lies outside corp.test, which is
    // what brings up the question.
    dns.AddSrv(QStringLiteral("_pop3s._tcp.corp.test"), 0, 0, 995, QStringLiteral("pop.hoster.test"));
    TAccountSetupDlg dlg(nullptr, QStringLiteral("ichiro@corp.test"), Offline(dns.Address()));
    dlg.show();
    auto* confirm = Find<QCheckBox>(dlg, "AccountSetupConfirm");
    // The address was passed to the constructor, so the look-up starts without a key press. The
    // bound has room for ten queries of 2000 ms timing out in a row.
    ASSERT_TRUE(setuptest::RunUntil([&] { return confirm->isVisible(); }, 20000));
    EXPECT_TRUE(confirm->text().contains(QStringLiteral("pop.hoster.test")));
    EXPECT_FALSE(OkButton(dlg)->isEnabled());
    // A click on a disabled button must do nothing, so the dialog stays unaccepted.
    QTest::mouseClick(OkButton(dlg), Qt::LeftButton);
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    confirm->click();
    ASSERT_TRUE(OkButton(dlg)->isEnabled());
    QTest::mouseClick(OkButton(dlg), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Accepted().host, QStringLiteral("pop.hoster.test"));
    EXPECT_EQ(dlg.Accepted().origin, setup::Origin::kSrv);
}

TEST(AccountSetupDlg, EveryWidgetIsNamed)
{
    TAccountSetupDlg dlg(nullptr, {}, Offline(QHostAddress(QStringLiteral("127.255.255.254"))));
    for (QWidget* w : dlg.findChildren<QWidget*>()) {
        // findChildren() also returns grandchildren and Qt's own helper widgets; only direct
        // children of the dialog are held to the rule.
        if (w->objectName().startsWith(QLatin1String("qt_")) || w->parent() != &dlg)
            continue;
        EXPECT_FALSE(w->objectName().isEmpty()) << w->metaObject()->className();
        EXPECT_EQ(w->accessibleDescription(), w->objectName());
    }
}

} // namespace
