// "アカウントの設定" at the program's first start, through the function the
// program's start runs (ui::ShowMainWindow): it opens over the shown window
// when no server is stored yet, never when one is, and never for a window
// built without the program's start. Closing it unused, the next start is the
// program as it always was.

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>

#include "form_fixture.h"
#include "ui/account_setup_dlg.h"
#include "ui/application.h"
#include "ui/form_settings.h"

namespace {

// The set-up dialog open over `form`, or null.
TAccountSetupDlg* SetupOver(TForm1& form)
{
    auto* dlg = uitest::ModalOf<TAccountSetupDlg>();
    return dlg != nullptr && dlg->parentWidget() == &form ? dlg : nullptr;
}

// Everything the start posted has run: the offer, when there is one, has
// opened. A zero timer started now runs after the ones started before it.
void HandlePostedEvents()
{
    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    ASSERT_TRUE(uitest::WaitUntil([&ran] { return ran; }));
}

void WriteSettings(const char* text)
{
    const QString path = ui::FormSettingsPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

struct StartCase {
    const char* name;
    const char* settings; // the file before the start; null for none
    bool opens;
};

const StartCase kStarts[] = {
    {"NoSettingsFileOpensIt", nullptr, true},
    {"FileWithoutAServerOpensIt", "[Notices]\nGmailRetrieval-x=dismissed\n", true},
    {"EmptyServerOpensIt", "[Form1]\nComboBox_Server=\nLabeledEdit_Port=995\n", true},
    {"StoredServerLeavesTheWindowAsItIs", "[Form1]\nComboBox_Server=pop.example.jp\nLabeledEdit_Port=995\n", false},
};

class FirstStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(FirstStart, ProgramStartOpensTheSetUpOnlyWithoutAServer)
{
    if (GetParam().settings != nullptr)
        WriteSettings(GetParam().settings);
    TForm1 form;
    ui::ShowMainWindow(form);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    if (GetParam().opens) {
        ASSERT_TRUE(uitest::WaitUntil([&] { return SetupOver(form) != nullptr; }));
        EXPECT_TRUE(form.isVisible()); // over the window, not instead of it
        SetupOver(form)->reject();
    } else {
        HandlePostedEvents();
        EXPECT_EQ(form.findChild<TAccountSetupDlg*>(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, FirstStart, ::testing::ValuesIn(kStarts),
                         [](const auto& info) { return std::string(info.param.name); });

// Window tests build the window without the program's start: nothing opens.
TEST(FirstStartWindow, WindowBuiltDirectlyNeverOpensIt)
{
    ASSERT_FALSE(QFileInfo::exists(ui::FormSettingsPath()));
    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    HandlePostedEvents();
    EXPECT_EQ(form.findChild<TAccountSetupDlg*>(), nullptr);
}

// The person closes the set-up unused and then the window: the next start
// shows the window alone, with the fields as they were.
TEST(FirstStartWindow, ClosedUnusedTheNextStartIsTheWindowAlone)
{
    auto first = std::make_unique<TForm1>();
    ui::ShowMainWindow(*first);
    ASSERT_TRUE(uitest::WaitUntil([&] { return SetupOver(*first) != nullptr; }));
    SetupOver(*first)->findChild<QDialogButtonBox*>(QStringLiteral("AccountSetupButtons"))
        ->button(QDialogButtonBox::Cancel)
        ->click();
    ASSERT_TRUE(uitest::WaitUntil([&] { return QApplication::activeModalWidget() == nullptr; }));
    first->close();
    first.reset();

    TForm1 second;
    ui::ShowMainWindow(second);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    HandlePostedEvents();
    EXPECT_EQ(second.findChild<TAccountSetupDlg*>(), nullptr);
    EXPECT_FALSE(second.OfferAccountSetupAtFirstStart());
}

} // namespace
