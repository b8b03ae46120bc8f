// The window's paths as a person walks them, through the real window and the
// real runs against Dovecot: Update List, then "メッセージを表示" from the
// popup menu and from Space opens the message window with the message's
// text, decoded names and attachments; a retrieval's password prompt left
// open is never covered by the progress dialog, and answering it saves the
// message; the header box shows the stored header.

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "form_fixture.h"
#include "tests/fixtures/dovecot_fixture.h"
#include "ui/message_window.h"
#include "ui/password_dlg.h"

namespace {

using fixtures::DovecotServer;

// A message as the mailbox holds it, and what the message window must show.
struct ShownCase {
    const char* name;
    const char* raw;
    const char* subject;
    const char* from;
    const char* textPart; // a piece of the shown text
    const char* attachment; // the decoded name of its one attachment, or ""
    const char* attachmentBytes;
};

const ShownCase kCases[] = {
    {"Iso2022JpSubjectAndQuotedPrintableText",
     "From: =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <yamada@example.jp>\n"
     "To: testuser@example.jp\n"
     "Subject: =?ISO-2022-JP?B?GyRCMnE1RBsoQg==?=\n"
     "Date: Mon, 4 Jan 2027 09:00:00 +0900\n"
     "MIME-Version: 1.0\n"
     "Content-Type: text/plain; charset=UTF-8\n"
     "Content-Transfer-Encoding: quoted-printable\n"
     "\n"
     "=E4=BC=9A=E8=AD=B0=E3=81=AF 10 =E6=99=82=E3=81=8B=E3=82=89=E3=81=A7=E3=81=99=E3=80=82\n",
     "会議", "山田 <yamada@example.jp>", "会議は 10 時からです。", "", ""},
    {"Base64AttachmentWithRfc2231Name",
     "From: sato@example.jp\n"
     "To: testuser@example.jp\n"
     "Subject: =?UTF-8?B?6KaL56mN5pu4?=\n"
     "Date: Tue, 5 Jan 2027 10:00:00 +0900\n"
     "MIME-Version: 1.0\n"
     "Content-Type: multipart/mixed; boundary=\"b1\"\n"
     "\n"
     "--b1\n"
     "Content-Type: text/plain; charset=UTF-8\n"
     "\n"
     "Please see the attachment.\n"
     "--b1\n"
     "Content-Type: application/octet-stream\n"
     "Content-Disposition: attachment; filename*=UTF-8''%E8%A6%8B%E7%A9%8D.txt\n"
     "Content-Transfer-Encoding: base64\n"
     "\n"
     "cXVvdGUgMTIzNDU=\n"
     "--b1--\n",
     "見積書", "sato@example.jp", "Please see the attachment.", "見積.txt", "quote 12345"},
};

class WindowPathsTest : public uitest::FormTest {
protected:
    static void SetUpTestSuite()
    {
        server_ = std::make_unique<DovecotServer>();
        for (const ShownCase& c : kCases)
            server_->AddMessage(c.raw);
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override
    {
        ShowForm();
        Get<QComboBox>("ComboBox_Server").setEditText(QString::fromLatin1(DovecotServer::kTlsHost));
        Get<QLineEdit>("LabeledEdit_Port").setText(QString::number(server_->TlsPort()));
        Get<QLineEdit>("LabeledEdit_UserID").setText(QString::fromStdString(server_->User()));
        Get<QRadioButton>("RadioGroup_Protocol_Item1").setChecked(true); // TLS USER/PASS
    }

    QTreeView& List() { return Get<QTreeView>("ListView1"); }

    // Waits for the password prompt and answers it with the right password.
    void AnswerPasswordPrompt()
    {
        ASSERT_TRUE(uitest::OnModal<TPasswordDlg>([](TPasswordDlg& prompt) {
            prompt.setTextValue(QString::fromStdString(server_->Password()));
            prompt.accept();
        })) << "no password prompt";
    }

    void UpdateList()
    {
        Get<QPushButton>("Button_Update").click();
        AnswerPasswordPrompt();
        ASSERT_TRUE(WaitForCommandEnd());
        // The final count, not a box: a good update ends quietly.
        ASSERT_EQ(List().model()->rowCount(), static_cast<int>(std::size(kCases)));
    }

    // Selects the row whose Subject column reads `subject`.
    void SelectRow(const QString& subject)
    {
        QAbstractItemModel* model = List().model();
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, 0).data().toString() == subject) {
                List().setCurrentIndex(model->index(r, 0));
                return;
            }
        FAIL() << "no row " << subject.toStdString();
    }

    ui::TMessageWindow* WaitForMessageWindow()
    {
        ui::TMessageWindow* window = nullptr;
        uitest::WaitUntil([&] {
            for (ui::TMessageWindow* w : form().findChildren<ui::TMessageWindow*>())
                if (w->isVisible())
                    window = w;
            return window != nullptr;
        }, 20000);
        return window;
    }

    static std::unique_ptr<DovecotServer> server_;
};

std::unique_ptr<DovecotServer> WindowPathsTest::server_;

// How the person asks for the message window: the popup menu's third item,
// or Space on the list.
enum class Asked { kPopupItem, kSpaceKey };

class MessageWindowPaths : public WindowPathsTest,
                           public ::testing::WithParamInterface<std::tuple<ShownCase, Asked>> {};

TEST_P(MessageWindowPaths, OpensWithTheMessagesTextNamesAndAttachments)
{
    const auto& [shown, asked] = GetParam();
    UpdateList();
    SelectRow(QString::fromUtf8(shown.subject));
    if (asked == Asked::kPopupItem) {
        auto* item = Get<QMenu>("PopupMenu1").findChild<QAction*>(QStringLiteral("MenuItem_ViewEmail"));
        ASSERT_NE(item, nullptr);
        Get<QMenu>("PopupMenu1").popup(List().viewport()->mapToGlobal(QPoint(5, 5)));
        ASSERT_TRUE(item->isEnabled());
        item->trigger();
        Get<QMenu>("PopupMenu1").hide();
    } else {
        List().setFocus();
        QTest::keyClick(&List(), Qt::Key_Space);
    }
    AnswerPasswordPrompt();
    ui::TMessageWindow* window = WaitForMessageWindow();
    ASSERT_NE(window, nullptr) << "no message window";
    const mime::ParsedMessage& message = window->Message();
    EXPECT_EQ(message.headers.subject, shown.subject);
    EXPECT_EQ(message.headers.from, shown.from);
    EXPECT_NE(message.text.find(shown.textPart), std::string::npos) << message.text;
    if (*shown.attachment == '\0') {
        EXPECT_TRUE(message.attachments.empty());
    } else {
        ASSERT_EQ(message.attachments.size(), 1U);
        EXPECT_EQ(message.attachments[0].name, shown.attachment);
        EXPECT_EQ(message.attachments[0].bytes, shown.attachmentBytes);
    }
    ASSERT_TRUE(WaitForCommandEnd());
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageWindowPaths,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Asked::kPopupItem, Asked::kSpaceKey)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name)
                                 + (std::get<1>(info.param) == Asked::kPopupItem ? "FromPopupItem" : "FromSpace");
                         });

// The prompt of a retrieval stays open 5 s: the progress dialog, whose delay
// is a second, never shows over it; answered, the message is saved as the
// server sent it.
TEST_F(WindowPathsTest, RetrievalPromptLeftOpenIsNeverCoveredAndAnsweringItSaves)
{
    UpdateList();
    SelectRow(QString::fromUtf8(kCases[1].subject));
    List().setFocus();
    QTest::keyClick(&List(), Qt::Key_Return);

    TPasswordDlg* prompt = nullptr;
    ASSERT_TRUE(uitest::WaitUntil([&] {
        prompt = qobject_cast<TPasswordDlg*>(QApplication::activeModalWidget());
        return prompt != nullptr;
    }));
    bool covered = false;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        covered = covered || dlg().isVisible() || QApplication::activeModalWidget() != prompt;
    });
    sampler.start(20);
    QElapsedTimer open;
    open.start();
    // Not a delay to get past: the prompt is left open this long on purpose,
    // and the sampler looks at the dialog all the while.
    uitest::WaitUntil([&] { return covered || open.elapsed() >= 5000; }, 6000);
    sampler.stop();
    EXPECT_FALSE(covered) << "the progress dialog showed over the password prompt";

    prompt->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"))->setText(QString::fromStdString(server_->Password()));
    prompt->accept();

    QFileDialog* save = nullptr;
    ASSERT_TRUE(uitest::WaitUntil([&] {
        save = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        return save != nullptr;
    }, 20000)) << "no save dialog";
    // The name the window proposes, in the test's private home.
    const QString path = save->selectedFiles().value(0);
    ASSERT_TRUE(path.startsWith(qEnvironmentVariable("HOME") + QLatin1Char('/'))) << path.toStdString();
    static_cast<QDialog*>(save)->accept(); // QFileDialog makes accept() protected
    QMessageBox* question = nullptr;
    ASSERT_TRUE(uitest::WaitUntil([&] {
        question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return question != nullptr;
    }));
    question->button(QMessageBox::No)->click();
    ASSERT_TRUE(WaitForCommandEnd());

    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string expected;
    for (const char* p = kCases[1].raw; *p != '\0'; ++p)
        expected += *p == '\n' ? std::string("\r\n") : std::string(1, *p);
    EXPECT_EQ(bytes.str(), expected);
}

// Shift+Enter shows the header the list update fetched, as plain text.
TEST_F(WindowPathsTest, HeaderBoxShowsTheStoredHeader)
{
    UpdateList();
    SelectRow(QString::fromUtf8(kCases[0].subject));
    List().setFocus();
    QTest::keyClick(&List(), Qt::Key_Return, Qt::ShiftModifier);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(uitest::WaitUntil([&] {
        box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return box != nullptr;
    }));
    EXPECT_TRUE(box->text().contains(QStringLiteral("Subject: =?ISO-2022-JP?B?GyRCMnE1RBsoQg==?=")))
        << box->text().toStdString();
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    box->button(QMessageBox::Ok)->click();
}

} // namespace
