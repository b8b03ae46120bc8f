// The form's fields remembered between runs: when they are saved, what the
// next window shows, how a broken settings file falls back field by field,
// and that no password ever reaches the configuration folder.

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QButtonGroup>
#include <QRadioButton>
#include <QTreeView>
#include <functional>
#include <memory>

#include "form_fixture.h"
#include "modal_helpers.h"
#include "ui/form_settings.h"
#include "ui/password_dlg.h"

namespace {


struct Fields {
    // Text as the widget shows it, so the port stays a string: the table below includes port texts
    // that are no number a port can have.
    QString server;
    QString port;
    QString user;
    // The checked id of the protocol radio group; the fallback for a bad stored value is 0.
    int protocol;
    bool operator==(const Fields&) const = default;
};

// GoogleTest finds this through the type's namespace. Server and user are cut to 40 characters so
// that a failing row with a 255-character server stays readable.
void PrintTo(const Fields& f, std::ostream* os)
{
    *os << '{' << f.server.left(40).toStdString() << (f.server.size() > 40 ? "..." : "") << ", "
        << f.port.toStdString() << ", " << f.user.left(40).toStdString() << ", " << f.protocol << '}';
}

// What a window shows with nothing usable stored, and so also the value each broken field is
// expected to fall back to. It must stay above the case table, whose rows copy it during static
// initialization.
const Fields kInitial{"pop.gmail.com", "995", "UserID", 0};

// A window made after the test has prepared the configuration folder.
class SettingsTest : public ::testing::Test {
public:
    ~SettingsTest() override { form_.reset(); }

    // The old window is destroyed before the next one is built; assigning directly would construct
    // the new one while the old still existed. References obtained from Get() before this call
    // dangle afterwards.
    TForm1& NewForm()
    {
        form_.reset();
        form_ = std::make_unique<TForm1>();
        return *form_;
    }

    // An Update List against `script` on 127.0.0.1, its prompt answered with
    // `password`, to its end.
    static void UpdateFrom(TForm1& form, testsupport::Script script, const char* password = uitest::kPassword)
    {
        // Lives on this stack frame, which is why the function waits for the command's end before
        // it returns.
        testsupport::ScriptedServer server(std::move(script));
        form.findChild<QComboBox*>("ComboBox_Server")->setEditText(QStringLiteral("127.0.0.1"));
        form.findChild<QLineEdit*>("LabeledEdit_Port")->setText(QString::number(server.Port()));
        form.findChild<QLineEdit*>("LabeledEdit_UserID")->setText(QStringLiteral("user"));
        form.findChild<QRadioButton*>("RadioGroup_Protocol_Item0")->setChecked(true);
        form.findChild<QPushButton*>("Button_Update")->click();
        ASSERT_TRUE(uitest::OnModal<TPasswordDlg>([password](TPasswordDlg& prompt) {
            prompt.setTextValue(QString::fromUtf8(password));
            prompt.accept();
        }));
        ASSERT_TRUE(uitest::WaitUntil([&] { return !form.CommandRunning(); }, 20000));
        server.ExpectComplete();
    }

    // Starts a command with `start` and cancels its password prompt (before
    // anything connects: the typed server is not looked up), to its end.
    static void StartAndCancelThePrompt(TForm1& form, const std::function<void()>& start)
    {
        // Constructed before start(), so that it is already in place when the prompt opens, and
        // kept until the command has ended.
        uitest::ModalRecorder closesEveryBox;
        start();
        ASSERT_TRUE(uitest::WaitUntil([&] { return !form.CommandRunning(); }, 20000));
    }

    // The name must be that of an existing child of type W: the pointer is dereferenced unchecked,
    // and form_ must already hold a window.
    template <class W>
    W& Get(const char* name)
    {
        return *form_->findChild<W*>(QString::fromLatin1(name));
    }

    Fields Shown()
    {
        // Item0 is used just to reach the button group; checkedId() would be -1 if no button were
        // checked.
        return {Get<QComboBox>("ComboBox_Server").currentText(), Get<QLineEdit>("LabeledEdit_Port").text(),
                Get<QLineEdit>("LabeledEdit_UserID").text(),
                Get<QRadioButton>("RadioGroup_Protocol_Item0").group()->checkedId()};
    }

    void Type(const Fields& f)
    {
        Get<QComboBox>("ComboBox_Server").setEditText(f.server);
        Get<QLineEdit>("LabeledEdit_Port").setText(f.port);
        Get<QLineEdit>("LabeledEdit_UserID").setText(f.user);
        // Builds the button's name from the number, so 2 clicks RadioGroup_Protocol_Item2; a
        // protocol without such a button would dereference null. The temporary string lives until
        // the whole expression ends, so c_str() stays valid for the lookup.
        Get<QRadioButton>(("RadioGroup_Protocol_Item" + std::to_string(f.protocol)).c_str()).click();
    }

    // Call this before NewForm(), so the new window finds the content. The file is truncated on
    // open and closed, hence flushed, when the QFile goes out of scope.
    static void WriteSettings(const QByteArray& content)
    {
        const QString path = ui::FormSettingsPath();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content), content.size());
    }

    std::unique_ptr<TForm1> form_;
};

TEST_F(SettingsTest, FirstRunShowsTheDesignedValues)
{
    NewForm();
    EXPECT_EQ(Shown(), kInitial);
    EXPECT_EQ(Get<QComboBox>("ComboBox_Server").currentIndex(), 0);
    EXPECT_FALSE(QFileInfo::exists(ui::FormSettingsPath())) << "nothing is written before a command or close";
}

TEST_F(SettingsTest, TheFileLivesInTheConfigurationFolder)
{
    // Tied to the variable the test main redirects, so the tests write to the throw-away folder
    // and not to the user's own settings.
    EXPECT_EQ(ui::FormSettingsPath(), QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("quorvane/quorvane.conf"));
}

// ---- saved when a command starts and on close ---------------------------------

struct TriggerRow {
    const char* name;
    bool listFirst; // a row to retrieve, from a real Update List
    std::function<void(TForm1&, QTreeView&)> trigger;
};

const TriggerRow kTriggers[] = {
    {"UpdateListStart", false, [](TForm1& form, QTreeView&) {
         SettingsTest::StartAndCancelThePrompt(form, [&] { form.findChild<QPushButton*>("Button_Update")->click(); });
     }},
    {"RetrievalStart", true,
     [](TForm1& form, QTreeView& list) {
         // The Return key goes to the list itself, with its first row current, so there is a
         // message for the command to act on.
         list.setCurrentIndex(list.model()->index(0, 0));
         list.setFocus();
         SettingsTest::StartAndCancelThePrompt(form, [&] { QTest::keyClick(&list, Qt::Key_Return); });
     }},
    {"Close", false, [](TForm1& form, QTreeView&) { form.close(); }},
};

class SaveTriggerTest : public SettingsTest, public ::testing::WithParamInterface<TriggerRow> {};

TEST_P(SaveTriggerTest, NextWindowShowsTheFields)
{
    const Fields typed{QString::fromUtf8("pop.例え.jp"), "1995", QString::fromUtf8("太郎@example.jp"), 2};
    NewForm();
    // Must come before Type(): the update replaces the fields with the scripted server's address,
    // and those would be saved instead.
    if (GetParam().listFirst)
        UpdateFrom(*form_, uitest::LoggedIn().Append(uitest::ListingAfterLogin({{"1 a", uitest::TopAnswer("Subject: a")}})));
    Type(typed);
    // In the two command rows close() is not called and the prompt is cancelled, so the values
    // must be stored without a successful login. The non-ASCII server and user also check that the
    // text survives the file's encoding.
    GetParam().trigger(*form_, Get<QTreeView>("ListView1"));
    NewForm();
    EXPECT_EQ(Shown(), typed);
}

INSTANTIATE_TEST_SUITE_P(Settings, SaveTriggerTest, ::testing::ValuesIn(kTriggers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, APresetServerIsSelectedAgain)
{
    NewForm();
    // Chosen by index rather than typed; the next window must find the matching entry again, not
    // merely show its text.
    Get<QComboBox>("ComboBox_Server").setCurrentIndex(1);
    form_->close();
    NewForm();
    EXPECT_EQ(Get<QComboBox>("ComboBox_Server").currentIndex(), 1);
    EXPECT_EQ(Shown().server, "outlook.office365.com");
}

// The typed password logs in (the server checks its APOP digest) and is
// found in no file of the test's home: configuration, cache or other.
TEST_F(SettingsTest, NoPasswordReachesTheConfigurationFolder)
{
    // Must equal the literal passed to UpdateFrom below, and the digest in the script belongs to
    // it; change the three together.
    const QString password = QStringLiteral("pw-never-on-disk");
    NewForm();
    UpdateFrom(*form_,
               std::move(testsupport::Script().S(uitest::kGreeting).C("APOP user fdd0fd0dc6afbbfe03a80a81e6cd877a")
                             .S("+OK").Append(uitest::ListingAfterLogin({{"1 a", uitest::TopAnswer("Subject: a")}}))),
               "pw-never-on-disk");
    form_->close();
    // Makes sure the close did save something, so the search is not passed by a run that stored
    // nothing.
    ASSERT_TRUE(QFileInfo::exists(ui::FormSettingsPath()));
    for (QDirIterator it(qEnvironmentVariable("HOME"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QByteArray content = file.readAll();
        // The same text as raw two-byte units, 16 characters giving 32 bytes, because a UTF-8
        // search would miss a string stored in Qt's in-memory form.
        const QByteArray utf16(reinterpret_cast<const char*>(password.utf16()), password.size() * 2);
        EXPECT_FALSE(content.contains(password.toUtf8())) << file.fileName().toStdString();
        EXPECT_FALSE(content.contains(utf16)) << file.fileName().toStdString();
    }
}

// ---- broken settings files fall back field by field -----------------------------

QByteArray Group(const QByteArray& server, const QByteArray& port, const QByteArray& user, const QByteArray& protocol)
{
    // Values go in unescaped, so rows can supply raw settings syntax. A doubled backslash in a
    // row's C++ literal reaches the file as a single one, which QSettings then decodes as an
    // escape.
    return "[Form1]\nComboBox_Server=" + server + "\nLabeledEdit_Port=" + port + "\nLabeledEdit_UserID=" + user
           + "\nRadioGroup_Protocol=" + protocol + "\n";
}

QByteArray Valid() { return Group("pop.example.org", "1995", "taro", "2"); }

// The same values as Valid(), as the window should show them; change both together.
const Fields kValid{"pop.example.org", "1995", "taro", 2};

struct BrokenRow {
    const char* name;
    // A function rather than the bytes, so large contents such as the ten-megabyte row are built
    // when a test runs, not when the table is initialized.
    std::function<QByteArray()> content;
    Fields expected;
};

// Limits are tested on both sides: a port text of 16 characters is kept and 17 falls back, a
// server of 255 bytes is kept and 256 falls back. The user limit counts UTF-8 bytes, not
// characters: 342 characters of 3 bytes each make 1026, just over 1024. An oversized file is
// different: it loses its valid port, user and protocol as well.
const BrokenRow kBrokenRows[] = {
    {"AllFieldsValidAreKept", Valid, kValid},
    {"ProtocolSevenIsOutOfRange", [] { return Group("pop.example.org", "1995", "taro", "7"); },
     {"pop.example.org", "1995", "taro", 0}},
    {"ProtocolNegative", [] { return Group("pop.example.org", "1995", "taro", "-1"); },
     {"pop.example.org", "1995", "taro", 0}},
    {"ProtocolNotANumber", [] { return Group("pop.example.org", "1995", "taro", "abc"); },
     {"pop.example.org", "1995", "taro", 0}},
    {"PortTextOf17Characters", [] { return Group("pop.example.org", "12345678901234567", "taro", "2"); },
     {"pop.example.org", "995", "taro", 2}},
    {"PortTextOf16CharactersIsKept", [] { return Group("pop.example.org", "1234567890123456", "taro", "2"); },
     {"pop.example.org", "1234567890123456", "taro", 2}},
    {"ServerOf256Bytes", [] { return Group(QByteArray(256, 'a'), "1995", "taro", "2"); },
     {"pop.gmail.com", "1995", "taro", 2}},
    {"ServerOf255BytesIsKept", [] { return Group(QByteArray(255, 'a'), "1995", "taro", "2"); },
     {QString(255, 'a'), "1995", "taro", 2}},
    {"UserOver1KiBInUtf8", [] { return Group("pop.example.org", "1995", QString(342, QChar(0x592A)).toUtf8(), "2"); },
     {"pop.example.org", "1995", "UserID", 2}},
    {"NewlineInServer", [] { return Group("pop.example.org\\nrm", "1995", "taro", "2"); },
     {"pop.gmail.com", "1995", "taro", 2}},
    {"ControlCharactersInUserAndPort", [] { return Group("pop.example.org", "1995\\x7f", "ta\\tro", "2"); },
     {"pop.example.org", "995", "UserID", 2}},
    {"ListAndOtherTypes", [] { return Group("@Point(1 2)", "@ByteArray(1995)", "a, b", "@ByteArray(2)"); }, kInitial},
    {"CorruptVariant", [] { return Group("@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5\\xff\\xff\\xff)", "1995", "taro", "2"); },
     {"pop.gmail.com", "1995", "taro", 2}},
    {"KeysOutsideTheirGroup", [] { return QByteArray("ComboBox_Server=pop.example.org\nRadioGroup_Protocol=2\n"); },
     kInitial},
    {"EmptyFile", [] { return QByteArray(); }, kInitial},
    {"BinaryGarbage",
     [] {
         QByteArray garbage;
         // A fixed sequence, so a failure repeats. 7919 is odd, so each run of 256 steps yields
         // every byte value once, starting 13, 252; 4096 bytes hold each value 16 times.
         for (int i = 0; i < 4096; ++i)
             garbage.append(static_cast<char>((i * 7919 + 13) % 256));
         return garbage;
     },
     kInitial},
    {"TenMegabyteServerIgnoresTheFile",
     [] { return Group(QByteArray(10 * 1024 * 1024, 'a'), "1995", "taro", "2"); }, kInitial},
};

class BrokenSettingsTest : public SettingsTest, public ::testing::WithParamInterface<BrokenRow> {};

TEST_P(BrokenSettingsTest, EachFieldFallsBackOnItsOwn)
{
    WriteSettings(GetParam().content());
    NewForm();
    EXPECT_EQ(Shown(), GetParam().expected);
}

TEST_P(BrokenSettingsTest, TheNextSaveIsReadBack)
{
    WriteSettings(GetParam().content());
    NewForm();
    Type(kValid);
    form_->close();
    NewForm();
    EXPECT_EQ(Shown(), kValid);
    // The old content must be replaced, not carried along: the garbage row alone starts at exactly
    // 4096 bytes and the largest at over ten megabytes.
    EXPECT_LT(QFileInfo(ui::FormSettingsPath()).size(), 4096);
}

INSTANTIATE_TEST_SUITE_P(Settings, BrokenSettingsTest, ::testing::ValuesIn(kBrokenRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, AFolderInPlaceOfTheFileIsIgnored)
{
    // mkpath on the file's own path creates a folder of that name, so it can be neither read nor
    // opened for writing as a file.
    ASSERT_TRUE(QDir().mkpath(ui::FormSettingsPath()));
    NewForm();
    EXPECT_EQ(Shown(), kInitial);
    // Values unlike the designed ones, so the last check would notice if they had been stored
    // somewhere after all.
    Type(kValid);
    form_->close(); // cannot be written; nothing else happens
    NewForm();
    EXPECT_EQ(Shown(), kInitial);
}

} // namespace
