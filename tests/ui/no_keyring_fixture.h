#pragma once
// The window's password prompt when the keyring cannot be used: what the
// prompt showed when answered, for the tests without a working keyring.

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include "form_fixture.h"
#include "ui/password_dlg.h"

namespace uitest {

struct PromptSeen {
    bool shown = false;
    bool boxEnabled = true;
    bool boxCheckedAfterClick = true;
    QString toolTip;
    bool saveAsked = true;
};

class NoKeyringTest : public uitest::FormTest {
protected:
    // Clicks Update List against a scripted server, answers the prompt with
    // the right password after trying to tick the box, and waits for the
    // run's end: true when the typed password reached the server (the APOP
    // line matched) and the run ended quietly.
    bool PromptAndAccept(PromptSeen& seen)
    {
        Serve(LoggedIn().Append(ListingAfterLogin({})));
        Get<QPushButton>("Button_Update").click();
        // The keyring's bounded wait may come first.
        const bool answered = OnModal<TPasswordDlg>([&](TPasswordDlg& prompt) {
            auto* box = prompt.findChild<QCheckBox*>("CheckBox_SaveToKeyring");
            seen.shown = true;
            seen.boxEnabled = box->isEnabled();
            seen.toolTip = box->toolTip();
            QTest::mouseClick(box, Qt::LeftButton);
            seen.boxCheckedAfterClick = box->isChecked();
            seen.saveAsked = prompt.SaveToKeyring();
            prompt.setTextValue(QString::fromLatin1(kPassword));
            prompt.accept();
        }, {}, 30000);
        if (!answered)
            return false;
        if (!WaitForCommandEnd())
            return false;
        Server().ExpectComplete();
        return !::testing::Test::HasFailure();
    }

    static void ExpectDisabledPrompt(const PromptSeen& seen)
    {
        EXPECT_TRUE(seen.shown);
        EXPECT_FALSE(seen.boxEnabled);
        EXPECT_FALSE(seen.toolTip.isEmpty()) << "the disabled box says why";
        EXPECT_FALSE(seen.boxCheckedAfterClick);
        EXPECT_FALSE(seen.saveAsked);
    }
};

} // namespace uitest
