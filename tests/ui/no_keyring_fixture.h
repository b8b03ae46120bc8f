#pragma once
// The window's password prompt when the keyring cannot be used: what the
// prompt showed when answered, for the tests without a working keyring.

#include <QCheckBox>
#include <QTest>

#include "form_fixture.h"
#include "modal_helpers.h"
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
    // Answers the next prompt with `typed` after trying to tick the box.
    static void AnswerPrompt(PromptSeen& seen, const QString& typed)
    {
        uitest::AnswerNextModal<TPasswordDlg>([&seen, typed](TPasswordDlg& prompt) {
            auto* box = prompt.findChild<QCheckBox*>("CheckBox_SaveToKeyring");
            seen.shown = true;
            seen.boxEnabled = box->isEnabled();
            seen.toolTip = box->toolTip();
            QTest::mouseClick(box, Qt::LeftButton);
            seen.boxCheckedAfterClick = box->isChecked();
            seen.saveAsked = prompt.SaveToKeyring();
            prompt.setTextValue(typed);
            prompt.accept();
        });
    }

    // The prompt's answer for a fixed account, then an accepted login.
    std::string PromptAndAccept(PromptSeen& seen)
    {
        const mail::Account account{"pop.example.org", 995, "taro"};
        AnswerPrompt(seen, QStringLiteral("typed-pass"));
        std::string got = form().PromptPassword(account, "パスワード", "通信にSSLは用いません").str();
        form().LoginFinished(account, mail::LoginOutcome::kAccepted);
        return got;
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
