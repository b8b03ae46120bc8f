// The mail commands driven through the real window against a scripted POP3
// server: the password prompt, the progress dialog's statuses, the rows, the
// final result, and Cancel pressed in the dialog.

#include <algorithm>

#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFile>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>
#include <gmock/gmock.h>

#include "form_fixture.h"
#include "modal_helpers.h"
#include "ui/password_dlg.h"
#include "tests/support/scripted_server.h"

namespace {

using testsupport::Script;
using testsupport::ScriptedServer;
using uitest::BoxSeen;
using uitest::FormTest;

// Drives the window's mail commands end to end over a real socket. Each test describes one POP3
// session as a Script, S for a line the server sends and C for a line it expects, then points the
// form at that server, starts a command and answers the modal windows in the order they appear.
// Control comes back to the test while the command is still running, so results are read after the
// run has ended. The server must exist before PointAt, which reads its port, and the form must be
// shown before its widgets are used.
constexpr const char* kGreeting = "+OK ready <1896.697170952@dbc.mtview.ca.us>";
// The digest is the MD5 of the greeting's timestamp, angle brackets included, followed by the
// password. The greeting, this line and the password typed in the tests must therefore change
// together, and the name must match the one PointAt enters.
constexpr const char* kApop = "APOP user c4c9334bac560ecc979e58001b3e22fb"; // password "tanstaaf"

class MailCommandsGui : public FormTest {
protected:
    // Call it once per test: each call adds another connection, and a second one would record each
    // status twice.
    void PointAt(const ScriptedServer& server)
    {
        Get<QComboBox>("ComboBox_Server").setEditText("127.0.0.1");
        Get<QLineEdit>("LabeledEdit_Port").setText(QString::number(server.Port()));
        Get<QLineEdit>("LabeledEdit_UserID").setText("user");
        // Every status the dialog shows, in order.
        QObject::connect(&Get<QStatusBar>("StatusBar1"), &QStatusBar::messageChanged,
                         [this](const QString& text) { statuses.push_back(text.toStdString()); });
    }
    // Waits for the plain login's masked prompt and answers it.
    static bool AnswerPassword(const QString& password)
    {
        return uitest::OnModal<TPasswordDlg>([password](TPasswordDlg& prompt) {
            // EXPECT rather than ASSERT, because an early return from the lambda would skip
            // accept() and leave the prompt open.
            EXPECT_EQ(prompt.windowTitle(), "パスワード");
            EXPECT_EQ(prompt.labelText(), "通信にSSLは用いません");
            EXPECT_EQ(prompt.textEchoMode(), QLineEdit::Password);
            prompt.setTextValue(password);
            prompt.accept();
        });
    }
    // Reads the display text. An invalid index gives an empty string, so the tests assert the row
    // count before they compare cells.
    QString Cell(int row, int column)
    {
        auto& list = Get<QTreeView>("ListView1");
        return list.model()->index(row, column).data().toString();
    }

    std::vector<std::string> statuses;
};

TEST_F(MailCommandsGui, FillsTheRowsAndEndsWithResultOk)
{
    // Message 2 is asked for before message 1, so the highest number ends up in row 0. CAPA is
    // refused on purpose: the run has to go on to the headers all the same.
    ScriptedServer server(std::move(Script().S(kGreeting).C(kApop).S("+OK")
                                        .C("UIDL").S("+OK").S("1 a").S("2 b").S(".")
                                        .C("LIST").S("+OK").S("1 100").S("2 200").S(".")
                                        .C("CAPA").S("-ERR")
                                        .C("TOP 2 0").S("+OK").S("Subject: =?UTF-8?B?44GC44GE44GG?=")
                                        .S("From: taro@example.jp").S("Date: Mon, 14 Dec 2026").S("").S(".")
                                        .C("TOP 1 0").S("+OK").S("Subject: one").S("").S(".")
                                        .C("QUIT").S("+OK").Close()));
    ShowForm();
    PointAt(server);
    // click() returns with the password prompt still unanswered, which lets the next two checks
    // see the state at the start of the run.
    Get<QPushButton>("Button_Update").click();
    EXPECT_EQ(dlg().ModalResult(), 0) << "reset when the run starts";
    EXPECT_TRUE(dlg().isVisible()) << "a list update shows the dialog at once";
    ASSERT_TRUE(AnswerPassword("tanstaaf"));
    ASSERT_TRUE(WaitForCommandEnd());
    server.ExpectComplete();

    // The tests here expect 0 during a run, 1 after success, 2 after Cancel and 3 after an abort.
    EXPECT_EQ(dlg().ModalResult(), 1);
    EXPECT_FALSE(dlg().isVisible());
    // Statuses that come faster than a screen refresh are drawn as the latest
    // of them; the one before the prompt is always drawn.
    EXPECT_THAT(statuses, ::testing::Contains("Password"));
    // IsSubsetOf lets statuses be missing but fails on an unlisted one. Each entry matches at most
    // one status, so a text shown twice fails too.
    EXPECT_THAT(statuses, ::testing::IsSubsetOf({"Password", "ソケット通信を開始", "サーバー名で接続先を探します",
                                                 "サーバーに接続します", "ログイン (APOP)",
                                                 "メールの識別コードリストを取得 (UIDL)", "TOP 2(2)", "TOP 1(2)",
                                                 "QUIT", "サーバーとの接続終了", "ソケット通信を終了", "",
                                                 "新着 2 件"}));
    EXPECT_EQ(dlg().CommentLabel()->text(), "");
    ASSERT_EQ(Get<QTreeView>("ListView1").model()->rowCount(), 2);
    EXPECT_EQ(Cell(0, 0), "あいう");
    EXPECT_EQ(Cell(0, 1), "taro@example.jp");
    EXPECT_EQ(Cell(0, 2), "Mon, 14 Dec 2026");
    EXPECT_EQ(Cell(1, 0), "one");
    // Message 1 was sent without a Date header, and the cell says so instead of staying empty.
    EXPECT_EQ(Cell(1, 2), "?(Date:)");
}

// Cancel while the server keeps the first header back: the wait ends at
// once, the connection closes without QUIT, and the rows stay as they were.
TEST_F(MailCommandsGui, CancelInTheDialogEndsTheWaitAtOnce)
{
    ScriptedServer server(std::move(Script().S(kGreeting).C(kApop).S("+OK")
                                        .C("UIDL").S("+OK").S("1 a").S("2 b").S(".")
                                        .C("LIST").S("+OK").S("1 100").S("2 200").S(".")
                                        .C("CAPA").S("-ERR")
                                        .C("TOP 2 0").Silence()));
    ShowForm();
    PointAt(server);
    Get<QPushButton>("Button_Update").click();
    ASSERT_TRUE(AnswerPassword("tanstaaf"));
    // Cancel once the server has been asked for the first header.
    ASSERT_TRUE(uitest::WaitUntil([&] {
        // Kept in one local so that begin() and end() belong to the same list.
        const std::vector<std::string> sent = server.ClientLines();
        return dlg().isVisible() && std::find(sent.begin(), sent.end(), "TOP 2 0") != sent.end();
    }));
    dlg().findChild<QPushButton*>("CancelBtn")->click();
    EXPECT_FALSE(form().CommandRunning()) << "ended by the Cancel itself, not by the server's silence";
    const uitest::BoxShown box = uitest::CloseNextBox();
    server.ExpectComplete();

    EXPECT_FALSE(dlg().isVisible());
    EXPECT_EQ(dlg().ModalResult(), 2);
    EXPECT_EQ(box.text, "キャンセルされました");
    EXPECT_THAT(server.ClientLines(), ::testing::Not(::testing::Contains("QUIT")));
    auto& list = Get<QTreeView>("ListView1");
    ASSERT_EQ(list.model()->rowCount(), 2);
    // The rows already exist from the UIDL answer, before any header arrives: each shows its UIDL
    // line, number and id, behind a fixed prefix.
    EXPECT_EQ(Cell(0, 0), "* Message-ID:2 b");
    EXPECT_EQ(Cell(1, 0), "* Message-ID:1 a");
}

TEST_F(MailCommandsGui, RefusedLoginShowsTheErrorThenAborted)
{
    // Unlike Cancel, a refused login still ends the session with QUIT.
    ScriptedServer server(std::move(Script().S(kGreeting).C(kApop).S("-ERR no").C("QUIT").S("+OK").Close()));
    ShowForm();
    PointAt(server);
    Get<QPushButton>("Button_Update").click();
    ASSERT_TRUE(AnswerPassword("tanstaaf"));
    // The label stays the first line; the server's words follow below it.
    EXPECT_EQ(uitest::CloseNextBox().text, QString::fromUtf8("ERROR: APOP\n\nサーバーの応答: -ERR no"));
    EXPECT_EQ(uitest::CloseNextBox().text, QString::fromUtf8("Abortされました"));
    ASSERT_TRUE(WaitForCommandEnd());
    server.ExpectComplete();
    EXPECT_EQ(dlg().ModalResult(), 3);
}

// Retrieval through the popup menu's command: status bar, save dialog, the
// folder question and the file manager call, with a real session.
TEST_F(MailCommandsGui, RetrieveSavesTheMessageAndOffersItsFolder)
{
    ShowForm();
    // The row is listed as message 4, but the session below gives uid-x the number 1 and expects
    // "Retr 1". The message must be found by its id, not by its old number.
    ListMessages({{"4 uid-x", uitest::TopAnswer("Subject: Hello")}});
    ScriptedServer server(std::move(Script().S(kGreeting).C(kApop).S("+OK")
                                        .C("UIDL").S("+OK").S("1 uid-x").S(".")
                                        .C("Retr 1").S("+OK").S("Subject: Hello").S("").S("..dot").S(".")
                                        .C("QUIT").S("+OK").Close()));
    PointAt(server);
    auto& list = Get<QTreeView>("ListView1");
    list.setCurrentIndex(list.model()->index(0, 0));
    QTemporaryDir dir;
    const QString path = dir.filePath("saved.eml");
    std::vector<std::string> opened;
    form().SetFolderOpenerForTest([&opened](const std::string& p) {
        opened.push_back(p);
        return true;
    });
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Return);
    // Qualified because the fixture's own AnswerPassword, which takes the password, hides the base
    // class's version without arguments.
    ASSERT_TRUE(uitest::FormTest::AnswerPassword());
    auto* save = uitest::WaitForModal<QFileDialog>();
    ASSERT_NE(save, nullptr);
    // Read before the directory and name are changed below, while the dialog still holds its own
    // proposal.
    const QString proposed = save->selectedFiles().value(0);
    // Typed into the name field, as a person does.
    save->setDirectory(dir.path());
    if (auto* edit = save->findChild<QLineEdit*>("fileNameEdit"))
        edit->setText("saved.eml");
    // accept() is protected in QFileDialog but public in QDialog; being virtual, the call still
    // runs the file dialog's version.
    static_cast<QDialog*>(save)->accept();
    auto* asked = uitest::WaitForModal<QMessageBox>();
    ASSERT_NE(asked, nullptr);
    // Copied before Yes is pressed, since the box may not outlive its answer.
    BoxSeen question{true, asked->windowTitle(), asked->text(), asked->icon()};
    asked->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(WaitForCommandEnd());
    server.ExpectComplete();

    EXPECT_TRUE(proposed.endsWith("/Hello.eml")) << proposed.toStdString();
    EXPECT_THAT(statuses, ::testing::Contains("RETR 1"));
    EXPECT_EQ(question.title, "電子メールファイル(*.eml)の保存");
    EXPECT_EQ(question.text, "保存したフォルダを開きますか？");
    EXPECT_EQ(question.icon, QMessageBox::Question);
    // The opener is handed the saved file's full path, not the folder's.
    EXPECT_THAT(opened, ::testing::ElementsAre(path.toStdString()));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The "..dot" on the wire loses its stuffed dot, the final "." is not saved, and lines end in
    // CRLF.
    EXPECT_EQ(saved.readAll(), QByteArray("Subject: Hello\r\n\r\n.dot\r\n"));
    EXPECT_EQ(Get<QStatusBar>("StatusBar1").currentMessage(), "");
}

} // namespace
