// The message window, headless: the decoded fields, the text shown as plain
// text only, the notes for cut messages, the buttons and their actions, and
// the attachment saved with its exact bytes through the atomic save.

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/message.h"
#include "form_fixture.h"
#include "qt_print.h"
#include "ui/message_window.h"

namespace {

using namespace std::string_literals;

// Opens the message window on a prepared or parsed message and checks what its widgets show and
// what its buttons do. The message built here feeds most of the tests, which change a field or two
// where they need a special case and hand it to the fixture's Open, which owns the window. Widgets
// are reached by object name, so those names are part of what is tested. Save and header dialogs
// open without blocking the test: the action is started first, then the dialog is answered, then
// its result is compared. The last tests call the naming and size functions directly, without a
// window.
mime::ParsedMessage SampleMessage()
{
    mime::ParsedMessage m;
    m.parsed = true;
    m.headers.subject = "会議のお知らせ";
    m.headers.from = "山田太郎 <taro@example.jp>";
    m.headers.to = "user@example.net";
    m.headers.cc = "①～ <c@example.jp>";
    m.headers.date = "Tue, 2 Jan 2024 09:30:00 +0900";
    // The same moment as the Date header: 09:30 at +0900 is 00:30 UTC on 2 January 2024.
    m.headers.dateUtc = 1704155400;
    m.headers.raw = "Subject: =?UTF-8?B?5Lya6K2w44Gu44GK55+l44KJ44Gb?=\r\nX-Raw: <b>raw</b>\r\n";
    m.text = "本文です。\n<b>not bold</b> <a href=\"http://x.example/\">link</a> <script>alert(1)</script>\n";
    // The s suffix keeps the bytes after \x00, where a plain literal would end the string. The
    // space after \xff also ends the escape, which would otherwise take in the following "e" as a
    // hex digit.
    m.attachments.push_back({"見積書.pdf", "application/pdf", "%PDF\x00\x01\xff end"s});
    // The empty name is deliberate: it makes the window fall back to a numbered one.
    m.attachments.push_back({"", "application/octet-stream", "second"});
    return m;
}

// Both the type and the object name must match. A missing widget is reported with EXPECT, since
// ASSERT cannot be used in a function that returns a value, and the caller then gets null.
template <typename W>
W* Find(QWidget& window, const char* name)
{
    W* w = window.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

class MessageWindowTest : public testing::Test {
protected:
    // Takes the message by value and moves it into the window, so a test that compares against it
    // later keeps its own copy. The window is shown because isVisible() is false for children of a
    // hidden one. The reference is valid until the next Open or the end of the test.
    ui::TMessageWindow& Open(mime::ParsedMessage message, ui::MessageWindowActions actions = {})
    {
        window_ = std::make_unique<ui::TMessageWindow>(std::move(message), std::move(actions));
        window_->show();
        return *window_;
    }

    std::unique_ptr<ui::TMessageWindow> window_;
};

TEST_F(MessageWindowTest, ShowsDecodedFieldsAndLocalDate)
{
    ui::TMessageWindow& w = Open(SampleMessage());
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("会議のお知らせ"));
    EXPECT_EQ(Find<QLineEdit>(w, "Edit_Subject")->text(), QString::fromUtf8("会議のお知らせ"));
    EXPECT_EQ(Find<QLineEdit>(w, "Edit_From")->text(), QString::fromUtf8("山田太郎 <taro@example.jp>"));
    EXPECT_EQ(Find<QLineEdit>(w, "Edit_To")->text(), QStringLiteral("user@example.net"));
    EXPECT_EQ(Find<QLineEdit>(w, "Edit_Cc")->text(), QString::fromUtf8("①～ <c@example.jp>"));
    // Computed with the machine's own time zone, so the test passes anywhere; at +0900 it gives
    // 2024/01/02 09:30:00.
    const QString local = QDateTime::fromSecsSinceEpoch(1704155400, Qt::UTC).toLocalTime().toString(
        QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    EXPECT_EQ(Find<QLineEdit>(w, "Edit_Date")->text(),
              QString::fromUtf8("Tue, 2 Jan 2024 09:30:00 +0900  (ローカル時刻: ") + local + QLatin1Char(')'));
    EXPECT_TRUE(Find<QLineEdit>(w, "Edit_Subject")->isReadOnly());
    EXPECT_FALSE(Find<QLabel>(w, "Label_Notes")->isVisible());
}

TEST_F(MessageWindowTest, TextIsPlainNeverRendered)
{
    const mime::ParsedMessage m = SampleMessage();
    ui::TMessageWindow& w = Open(m);
    auto* body = Find<QPlainTextEdit>(w, "PlainTextEdit_Body");
    // The tags must come back as characters. Had the text been read as HTML, toPlainText() would
    // return it without them.
    EXPECT_EQ(body->toPlainText(), QString::fromUtf8(m.text));
    EXPECT_TRUE(body->isReadOnly());
    EXPECT_TRUE(w.findChildren<QTextBrowser*>().isEmpty());
}

TEST_F(MessageWindowTest, HtmlMessageShowsItsTextAndSaysSo)
{
    // Three things happen to this body: the entities turn into a literal "<b>" that stays text,
    // the script's content disappears, and the link is written as its label followed by its
    // address in angle brackets.
    const std::string eml = "Subject: html\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                            "<p>&lt;b&gt;見出し&lt;/b&gt;</p><script>alert(1)</script><a href=\"http://x.example/\">here</a>";
    ui::TMessageWindow& w = Open(mime::ParseMessage(eml));
    EXPECT_EQ(Find<QPlainTextEdit>(w, "PlainTextEdit_Body")->toPlainText(),
              QString::fromUtf8("<b>見出し</b>\nhere <http://x.example/>\n"));
    auto* notes = Find<QLabel>(w, "Label_Notes");
    EXPECT_TRUE(notes->isVisible());
    EXPECT_TRUE(notes->text().contains(QStringLiteral("HTML")));
    // A QLabel left at AutoText guesses whether its text is rich text; the fixed format rules that
    // out.
    EXPECT_EQ(notes->textFormat(), Qt::PlainText);
}

TEST_F(MessageWindowTest, CutAndUnparsedMessagesSaySo)
{
    mime::ParsedMessage m = SampleMessage();
    m.parsed = false;
    // The cuts are bit flags, and each set bit brings its own note. The flag for too many parts is
    // not set, so the last check expects its note to be absent.
    m.cuts = mime::kCutText | mime::kCutDepth;
    ui::TMessageWindow& w = Open(m);
    const QString notes = Find<QLabel>(w, "Label_Notes")->text();
    EXPECT_TRUE(notes.contains(QString::fromUtf8("そのまま")));
    EXPECT_TRUE(notes.contains(QString::fromUtf8("本文が長い")));
    EXPECT_TRUE(notes.contains(QString::fromUtf8("入れ子が深すぎる")));
    EXPECT_FALSE(notes.contains(QString::fromUtf8("パートが多すぎる")));
}

// Attachments left out say so, and only they: the other cuts' notes stay away.
TEST_F(MessageWindowTest, AttachmentsLeftOutSaySo)
{
    mime::ParsedMessage m = SampleMessage();
    m.cuts = mime::kCutAttachments;
    ui::TMessageWindow& w = Open(m);
    auto* label = Find<QLabel>(w, "Label_Notes");
    EXPECT_TRUE(label->isVisible());
    // Compared as a whole, which also proves that no other note was added.
    EXPECT_EQ(label->text(), QString::fromUtf8("添付ファイルが大きすぎるため、一部の添付ファイルを表示していません。"));
}

TEST_F(MessageWindowTest, ListsAttachmentsWithSafeNamesAndSizes)
{
    ui::TMessageWindow& w = Open(SampleMessage());
    auto* list = Find<QTreeWidget>(w, "TreeWidget_Attachments");
    // topLevelItem() returns null past the end, so the count has to hold before the items are
    // read.
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QString::fromUtf8("見積書.pdf"));
    // Four bytes for "%PDF", three for the escapes and four for " end" make 11; a size cut at the
    // zero byte would read 4.
    EXPECT_EQ(list->topLevelItem(0)->text(1), QString::fromUtf8("11 バイト"));
    EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("application/pdf"));
    EXPECT_EQ(list->topLevelItem(1)->text(0), QString::fromUtf8("添付ファイル2"));
}

TEST_F(MessageWindowTest, ButtonsCallTheirActions)
{
    int eml = 0;
    int header = 0;
    std::vector<std::size_t> saved;
    // The actions are given by position: save the message, show the raw header, save the
    // attachment with this index.
    ui::TMessageWindow& w = Open(SampleMessage(), {[&] { ++eml; }, [&] { ++header; },
                                                   [&](std::size_t i) { saved.push_back(i); }});
    QTest::mouseClick(Find<QPushButton>(w, "Button_SaveEml"), Qt::LeftButton);
    QTest::mouseClick(Find<QPushButton>(w, "Button_ShowRawHeader"), Qt::LeftButton);
    auto* list = Find<QTreeWidget>(w, "TreeWidget_Attachments");
    // The button acts on the current item, so choosing the second row must pass index 1.
    list->setCurrentItem(list->topLevelItem(1));
    QTest::mouseClick(Find<QPushButton>(w, "Button_SaveAttachment"), Qt::LeftButton);
    EXPECT_EQ(eml, 1);
    EXPECT_EQ(header, 1);
    EXPECT_EQ(saved, std::vector<std::size_t>{1});
}

TEST_F(MessageWindowTest, WithoutAnEmlActionItsButtonIsDisabled)
{
    // Open without actions leaves them empty, and saving the message is then not offered.
    ui::TMessageWindow& w = Open(SampleMessage());
    EXPECT_FALSE(Find<QPushButton>(w, "Button_SaveEml")->isEnabled());
}

TEST_F(MessageWindowTest, NoAttachmentsNoList)
{
    mime::ParsedMessage m = SampleMessage();
    m.attachments.clear();
    ui::TMessageWindow& w = Open(m);
    EXPECT_FALSE(Find<QTreeWidget>(w, "TreeWidget_Attachments")->isVisible());
    EXPECT_FALSE(Find<QPushButton>(w, "Button_SaveAttachment")->isVisible());
}

TEST_F(MessageWindowTest, OwnRawHeaderBoxShowsTheHeaderAsPlainText)
{
    const mime::ParsedMessage m = SampleMessage();
    ui::TMessageWindow& w = Open(m);
    QTest::mouseClick(Find<QPushButton>(w, "Button_ShowRawHeader"), Qt::LeftButton);
    QString shown;
    // With no header action set, the button opens the window's own dialog. The second function
    // picks it by object name, because the type QDialog alone would match other dialogs as well.
    ASSERT_TRUE(uitest::OnModal<QDialog>(
        [&](QDialog& d) {
            shown = Find<QPlainTextEdit>(d, "PlainTextEdit_RawHeader")->toPlainText();
            d.reject();
        },
        [](QDialog& d) { return d.objectName() == QStringLiteral("RawHeaderDialog"); }));
    // toPlainText() separates lines with "\n", so the CRLFs of the raw header are converted before
    // comparing.
    EXPECT_EQ(shown, QString::fromUtf8(m.headers.raw).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

// Called directly, the save says where it wrote once the person has chosen.
TEST_F(MessageWindowTest, AttachmentSavesItsExactBytesUnderTheProposedName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const mime::ParsedMessage m = SampleMessage();
    ui::TMessageWindow& w = Open(m);
    std::vector<QString> written;
    // Returns before the dialog is answered; the path arrives later through the callback, which
    // writes to a local that must still be alive then.
    w.SaveAttachmentAs(0, [&](const QString& path) { written.push_back(path); });
    EXPECT_TRUE(written.empty()) << "nothing is written before the person has chosen";
    QString proposed;
    ASSERT_TRUE(uitest::OnModal<QFileDialog>([&](QFileDialog& save) {
        proposed = save.selectedFiles().value(0);
        save.selectFile(dir.filePath(QString::fromUtf8("見積書.pdf")));
        // Called through QDialog because QFileDialog makes accept() protected.
        static_cast<QDialog&>(save).accept();
    }));
    EXPECT_TRUE(proposed.endsWith(QString::fromUtf8("/見積書.pdf"))) << proposed.toStdString();
    EXPECT_EQ(written, std::vector<QString>{dir.filePath(QString::fromUtf8("見積書.pdf"))});
    QFile file(dir.filePath(QString::fromUtf8("見積書.pdf")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // toStdString() on a QByteArray keeps zero bytes, so the whole content is compared.
    EXPECT_EQ(file.readAll().toStdString(), m.attachments[0].bytes);
    // Only the file itself: the temporary beside it is gone.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(MessageWindowTest, CancelledSaveWritesNothingAndSaysEmpty)
{
    ui::TMessageWindow& w = Open(SampleMessage());
    std::vector<QString> written;
    w.SaveAttachmentAs(1, [&](const QString& path) { written.push_back(path); });
    ASSERT_TRUE(uitest::OnModal<QFileDialog>([](QFileDialog& save) { save.reject(); }));
    // A cancel is still reported, once and with an empty path, so a caller waiting for the
    // callback is not left hanging.
    EXPECT_EQ(written, std::vector<QString>{QString()});
}

// From the window's own button: the dialog, then the box that says why.
TEST_F(MessageWindowTest, AttachmentThatCannotBeSavedSaysWhyAndWritesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ui::TMessageWindow& w = Open(SampleMessage());
    const QString path = dir.filePath(QStringLiteral("missing/a.pdf"));
    QTest::mouseClick(Find<QPushButton>(w, "Button_SaveAttachment"), Qt::LeftButton);
    ASSERT_TRUE(uitest::OnModal<QFileDialog>([&](QFileDialog& save) {
        // Typed into the name field, as a person does: a folder that is not there.
        save.setDirectory(dir.path());
        auto* edit = save.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setText(QStringLiteral("missing/a.pdf"));
        static_cast<QDialog&>(save).accept();
    }));
    const uitest::BoxShown box = uitest::CloseNextBox();
    EXPECT_TRUE(box.shown);
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.labelFormat, Qt::PlainText);
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("Unable to create file"))) << box.text.toStdString();
    EXPECT_FALSE(QFile::exists(path));
    // Hidden entries and folders are counted too: neither a leftover temporary file nor a newly
    // made "missing" folder may be there.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 0);
}

TEST_F(MessageWindowTest, EveryNamedWidgetDescribesItselfByItsName)
{
    ui::TMessageWindow& w = Open(SampleMessage());
    for (const char* name : {"MessageWindow", "Label_Subject", "Edit_Subject", "Label_From", "Edit_From", "Label_To",
                             "Edit_To", "Label_Cc", "Edit_Cc", "Label_Date", "Edit_Date", "Label_Notes",
                             "PlainTextEdit_Body", "TreeWidget_Attachments", "ButtonBox", "Button_SaveAttachment",
                             "Button_ShowRawHeader", "Button_SaveEml", "Button_Close"}) {
        // findChild() searches descendants only, so the window itself has to be matched by its own
        // object name.
        QWidget* widget = QString::fromLatin1(name) == w.objectName() ? &w : Find<QWidget>(w, name);
        ASSERT_NE(widget, nullptr) << name;
        EXPECT_EQ(widget->accessibleDescription(), QString::fromLatin1(name));
    }
}

// One row of the table below; name becomes part of the test's name, so it may hold only letters
// and digits.
struct NameCase {
    const char* name;
    std::string decoded;
    QString proposed;
};

class ProposedNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(ProposedNameTest, IsSafeAndShort)
{
    const mime::MessageAttachment a{GetParam().decoded, "application/octet-stream", ""};
    // The index counts from 0 and the fallback name from 1, which is why index 2 gives a name
    // ending in 3.
    EXPECT_EQ(ui::ProposedAttachmentName(a, 2), GetParam().proposed);
}

// Only a leading dot is replaced, while each slash is: "../../etc/passwd" becomes
// "_._.._etc_passwd". U+202E would make the text after it display backwards, so that "gpj.exe"
// reads as "exe.jpg". The long name is cut in its stem: five units go to ".xlsx" and the rest of
// the limit to the letters.
const NameCase kNameCases[] = {
    {"KeptAsItIs", "見積書.pdf", QString::fromUtf8("見積書.pdf")},
    {"NoNameGivesNumber", "", QString::fromUtf8("添付ファイル3")},
    {"PathPartsBecomeUnderscores", "../../etc/passwd", QStringLiteral("_._.._etc_passwd")},
    {"BidiOverrideBecomesUnderscore", "photo\u202Egpj.exe", QString::fromUtf8("photo_gpj.exe")},
    {"HiddenNameIsNotHidden", ".bashrc", QStringLiteral("_bashrc")},
    {"LongNameKeepsExtension", std::string(200, 'a') + ".xlsx",
     QString(static_cast<qsizetype>(ui::kAttachmentNameUnits) - 5, QLatin1Char('a')) + QStringLiteral(".xlsx")},
};

INSTANTIATE_TEST_SUITE_P(Names, ProposedNameTest, testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Units step by 1024: 1023 is the last size given in bytes, 1536 / 1024 is 1.5, and 5 << 20 is
// exactly five megabytes.
TEST(SizeTextTest, BytesKilobytesMegabytes)
{
    EXPECT_EQ(ui::SizeText(0), QString::fromUtf8("0 バイト"));
    EXPECT_EQ(ui::SizeText(1023), QString::fromUtf8("1023 バイト"));
    EXPECT_EQ(ui::SizeText(1536), QStringLiteral("1.5 KB"));
    EXPECT_EQ(ui::SizeText(5u << 20), QStringLiteral("5.0 MB"));
}

} // namespace
