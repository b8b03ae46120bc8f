// The store in the window, as a person uses it: "受信" receives into the
// account's store under the private XDG_DATA_HOME (a second click receives
// nothing new, Cancel during a dripping answer keeps what is stored, one
// refused message is reported and the others received), the list shows the
// store at start with no network and merges it with what Update List hears,
// and a stored message opens from the store (a damaged copy says so and is
// retrieved from the server). Scripted servers for the faults; Dovecot for
// the whole path, ending with the server stopped.

#include <QAbstractItemModel>
#include <QFileDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "form_fixture.h"
#include "mail/store.h"
#include "mail/xdg_folders.h"
#include "tests/fixtures/dovecot_fixture.h"
#include "ui/find_bar.h"
#include "ui/form_settings.h"
#include "ui/message_window.h"
#include "ui/store_settings_dlg.h"

#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QSpinBox>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using testsupport::Script;
using uitest::FormTest;

// A message as stored (CR LF line ends) and its number's Date.
std::string Message(int i, const std::string& body = "body")
{
    // The number is also the day of the month, so a higher number is a newer message: Message(2)
    // is dated 2 Feb and sorts above Message(1). It ends the body line too, so Message(1, "fresh")
    // reads "fresh 1" and can be told from the plain "body 1".
    return "Subject: msg " + std::to_string(i) + "\r\nFrom: a@example.jp\r\nDate: Mon, " + std::to_string(i)
        + " Feb 2027 09:00:00 +0900\r\n\r\n" + body + " " + std::to_string(i) + "\r\n";
}

// Works only for a message that ends in CR LF, which puts the closing dot on a line of its own,
// and that has no line starting with a dot, since none is doubled here. Message() with the bodies
// used in these tests meets both.
std::string RetrAnswer(const std::string& message) { return "+OK\r\n" + message + ".\r\n"; }

// The store's folder is named from the account, so a test and the window see the same store only
// if host, port and user agree. Tests build the account here rather than by hand for that reason.
mail::Account ScriptedAccount(std::uint16_t port) { return {"127.0.0.1", port, uitest::kUser}; }

// The folder where a delivered message ends up. Tests also reach its neighbours through
// parent_path(): "tmp" for messages still arriving and ".Trash/cur" for those moved to the trash.
fs::path NewFolder(const mail::Account& account)
{
    return mail::DefaultStoreRoot() / mail::StoreFolderName(account) / "new";
}

// A folder that doesn't exist counts as 0, the same as an empty one. A check for 0 therefore
// doesn't prove that the store was ever made; pair it with a count that isn't 0.
std::size_t FilesIn(const fs::path& folder)
{
    std::error_code ec;
    std::size_t n = 0;
    // Both the constructor and increment() take the error code, so a failure ends the loop instead
    // of throwing. That matters where a test polls this count while a receive is still adding and
    // removing files.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

// The stored bytes of `uid`, "(none)" or "(damaged)".
std::string StoredBytes(const mail::Account& account, const std::string& uid)
{
    // Opened afresh on each call, so the answer comes from the disk and not from what a form or an
    // earlier store object remembers.
    mail::MailStore store = mail::MailStore::OpenForReading(mail::DefaultStoreRoot(), account);
    const std::optional<mail::StoredMessage> found = store.Find(uid);
    // The two markers keep two failures apart: the uid isn't in the store at all, or it is listed
    // but Read gives no bytes for it.
    return found ? store.Read(*found).value_or("(damaged)") : "(none)";
}

// Puts a message in the store without a server. For the tests that start a window offline this
// must come before the form is made, as the form lists the store at its start. A failed ASSERT
// leaves this helper only; the calling test runs on.
void Preload(const mail::Account& account, const std::string& uid, const std::string& bytes)
{
    mail::MailStore store = mail::MailStore::Open(mail::DefaultStoreRoot(), account);
    ASSERT_TRUE(store.Ok()) << store.Error();
    ASSERT_TRUE(store.Deliver(uid, bytes)) << store.Error();
}

// What a receive of `messages` (uid, bytes) says and hears after the login:
// UIDL, LIST, CAPA (refused: one RETR at a time) with two or more wanted.
Script ReceiveAfterLogin(const std::vector<std::pair<std::string, std::string>>& messages,
                         const std::vector<int>& wanted)
{
    // With kTwo the UIDL answer is "1 uid-a", "2 uid-b" and the LIST answer gives the same numbers
    // with each message's size in bytes. Message numbers start at 1, hence i + 1.
    std::string uidl = "+OK\r\n";
    std::string list = "+OK\r\n";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        uidl += std::to_string(i + 1) + " " + messages[i].first + "\r\n";
        list += std::to_string(i + 1) + " " + std::to_string(messages[i].second.size()) + "\r\n";
    }
    Script s;
    // Send takes raw text with its line ends and closing dot already in it, unlike S, which is
    // given a bare line. The script stops before the first RETR; the caller adds the retrievals
    // and the QUIT.
    s.C("UIDL").Send(uidl + ".\r\n").C("LIST").Send(list + ".\r\n");
    // Of `wanted` only the size matters. With none or one message to fetch the client asks for no
    // capabilities, so a CAPA step here would leave the script waiting for a line that never
    // comes.
    if (wanted.size() >= 2)
        s.C("CAPA").S("-ERR unknown command");
    return s;
}

// The tooltip carries the row's store state. A row without one gives an empty string, which the
// tests read as "on the server only".
QString Tooltip(const QAbstractItemModel& model, int row) { return model.index(row, 0).data(Qt::ToolTipRole).toString(); }
QString Subject(const QAbstractItemModel& model, int row) { return model.index(row, 0).data().toString(); }

// Gives nullptr if no window shows up in time, so callers assert on it before use. The window is
// found among the form's children and so must not be used after the form is gone.
ui::TMessageWindow* WaitForMessageWindow(TForm1& form)
{
    ui::TMessageWindow* window = nullptr;
    // The wait's own result is dropped because `window` tells the same. Hidden message windows are
    // passed over; with several visible, the last one found wins.
    uitest::WaitUntil([&] {
        for (ui::TMessageWindow* w : form.findChildren<ui::TMessageWindow*>())
            if (w->isVisible())
                window = w;
        return window != nullptr;
    });
    return window;
}

// Every text the status bar showed, in order.
class StatusLog {
public:
    // Hears only what is shown from now on, so make it before the click whose messages are wanted.
    // A cleared status bar is logged too, as an empty text.
    explicit StatusLog(TForm1& form)
    {
        QObject::connect(form.findChild<QStatusBar*>(QStringLiteral("StatusBar1")), &QStatusBar::messageChanged,
                         [this](const QString& text) { texts.push_back(text); });
    }
    // Searches the whole history, so a progress text that was replaced at once is still found.
    // Only the start is compared, which lets a test leave out counts or endings it doesn't care
    // about.
    bool Saw(const QString& start) const
    {
        return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.startsWith(start); });
    }
    std::vector<QString> texts;
};

// Adds the store's view of things to FormTest. Account() takes its port from the scripted server,
// so the tests call Serve before they preload or look into the store.
class StoreWindowTest : public FormTest {
protected:
    QAbstractItemModel& Rows() { return *Get<QTreeView>("ListView1").model(); }
    mail::Account Account() { return ScriptedAccount(Server().Port()); }
    void ClickReceive()
    {
        // Returns once the password is given, not when the run is over, so a test can watch or
        // cancel the run. Each receive logs in anew and asks again, the second click included.
        Get<QPushButton>("Button_Receive").click();
        ASSERT_TRUE(AnswerPassword());
    }
};

// In server order: index 0 is message number 1. The list shows the newest first, so uid-b becomes
// row 0 and uid-a row 1.
const std::vector<std::pair<std::string, std::string>> kTwo = {{"uid-a", Message(1)}, {"uid-b", Message(2)}};

TEST_F(StoreWindowTest, ReceiveSitsBetweenUpdateListAndSetUpInPlaceAndTabOrder)
{
    auto& update = Get<QPushButton>("Button_Update");
    auto& receive = Get<QPushButton>("Button_Receive");
    auto& setup = Get<QPushButton>("Button_AccountSetup");
    EXPECT_EQ(receive.text(), QString::fromUtf8("受信"));
    EXPECT_EQ(receive.accessibleDescription(), QStringLiteral("Button_Receive"));
    EXPECT_EQ(update.geometry(), QRect(8, 9, 99, 25));
    EXPECT_EQ(receive.y(), update.y());
    // right() is the last pixel inside the button, 8 + 99 - 1 = 106 for Update List, so a strict
    // "greater" means the buttons don't overlap.
    EXPECT_GT(receive.x(), update.geometry().right());
    EXPECT_GT(setup.x(), receive.geometry().right());
    // nextInFocusChain() names the direct neighbour, so another widget slipped in between these
    // buttons fails the test even if the order is otherwise kept.
    EXPECT_EQ(update.nextInFocusChain(), &receive);
    EXPECT_EQ(receive.nextInFocusChain(), &setup);
}

TEST_F(StoreWindowTest, ClickStoresEveryMessageAndASecondClickReceivesNothingNew)
{
    // One server, two sessions: the second click's session follows the first's.
    Script s = uitest::LoggedIn().Append(ReceiveAfterLogin(kTwo, {1, 2}));
    // The retrievals come strictly one after the other because the script refused CAPA: RETR 2 is
    // sent after RETR 1 has been answered.
    s.C("RETR 1").Send(RetrAnswer(kTwo[0].second)).C("RETR 2").Send(RetrAnswer(kTwo[1].second));
    s.C("QUIT").S("+OK bye").Close();
    // Nothing is wanted the second time, as both uids are stored by then. The session goes from
    // LIST straight to QUIT, and a needless RETR would break the script.
    s.Append(uitest::LoggedIn()).Append(ReceiveAfterLogin(kTwo, {}));
    Serve(std::move(s.C("QUIT").S("+OK bye").Close()));
    StatusLog status(form());
    ClickReceive();
    // A run this short may be over before its dialog is ever seen, so either the dialog or the end
    // of the command lets the test go on.
    ASSERT_TRUE(uitest::WaitUntil([&] { return dlg().isVisible() || !form().CommandRunning(); }));
    ASSERT_TRUE(WaitForCommandEnd());
    EXPECT_EQ(FilesIn(NewFolder(Account())), 2u);
    EXPECT_EQ(StoredBytes(Account(), "uid-a"), kTwo[0].second);
    EXPECT_EQ(StoredBytes(Account(), "uid-b"), kTwo[1].second);
    // The space after 中 belongs to the progress text; the final text starts with "受信 " instead, so
    // the two checks can't be met by the same message.
    EXPECT_TRUE(status.Saw(QString::fromUtf8("受信中 "))) << "no progress shown";
    EXPECT_TRUE(status.Saw(QString::fromUtf8("受信 2 件")));
    // The list: the server's order (newest first), each row stored.
    ASSERT_EQ(Rows().rowCount(), 2);
    EXPECT_EQ(Subject(Rows(), 0), QStringLiteral("msg 2"));
    EXPECT_EQ(Subject(Rows(), 1), QStringLiteral("msg 1"));
    EXPECT_EQ(Tooltip(Rows(), 0), QString::fromUtf8("保存済み"));

    ClickReceive();
    ASSERT_TRUE(WaitForCommandEnd());
    Server().ExpectComplete(); // no RETR
    EXPECT_EQ(FilesIn(NewFolder(Account())), 2u);
    // The bracket is left open on purpose of the prefix match: whatever follows the stored count
    // isn't compared.
    EXPECT_TRUE(status.Saw(QString::fromUtf8("受信 0 件（保存済み 2 件")));
}

// What the progress dialog showed at each change of its bar's value.
struct BarSeen {
    // Copied at the moment of the change, because the bar is hidden and the dialog is back to its
    // small size by the time the test can look.
    int value;
    int maximum;
    bool dialogShown;
    int dialogHeight;
};

// The dialog's bar counts a 受信's messages up to all of them, the dialog
// grown to fit it; once the run is over the bar is hidden and the dialog back
// at its fixed size, and an Update List shows none.
TEST_F(StoreWindowTest, ReceiveCountsItsMessagesOnTheProgressDialogsBar)
{
    const std::vector<std::pair<std::string, std::string>> three = {
        {"uid-a", Message(1)}, {"uid-b", Message(2)}, {"uid-c", Message(3)}};
    Script s = uitest::LoggedIn().Append(ReceiveAfterLogin(three, {1, 2, 3}));
    for (std::size_t i = 0; i < three.size(); ++i)
        s.C("RETR " + std::to_string(i + 1)).Send(RetrAnswer(three[i].second));
    s.C("QUIT").S("+OK bye").Close();
    // The Update List that follows gets an empty mailbox. It is there to show that a run of the
    // other kind leaves the bar alone.
    s.Append(uitest::LoggedIn()).Append(uitest::ListingAfterLogin({}));
    Serve(std::move(s));
    auto* bar = dlg().findChild<QProgressBar*>(QStringLiteral("ProgressBar_Receive"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->accessibleDescription(), QStringLiteral("ProgressBar_Receive"));
    // isHidden() asks about the bar itself. isVisible() would be false here in any case, since the
    // dialog around it isn't shown yet.
    EXPECT_TRUE(bar->isHidden());
    std::vector<BarSeen> seen;
    // Changes made while the bar is hidden are left out, so setting it back before or after a run
    // doesn't count as progress.
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
        if (!bar->isHidden())
            seen.push_back({value, bar->maximum(), dlg().isVisible(), dlg().height()});
    });

    ClickReceive();
    ASSERT_TRUE(WaitForCommandEnd());
    ASSERT_FALSE(seen.empty()) << "the bar never showed";
    // The last change seen must be 3 of 3: stopping at 2, or counting against another maximum,
    // fails here.
    EXPECT_EQ(seen.back().value, 3);
    EXPECT_EQ(seen.back().maximum, 3);
    // Equal neighbours pass, as 1, 1, 2 is still sorted; a step back such as 2, 1 fails.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(), [](const BarSeen& a, const BarSeen& b) {
        return a.value < b.value;
    })) << "it only counts up";
    for (const BarSeen& b : seen) {
        EXPECT_TRUE(b.dialogShown) << "at " << b.value;
        // bottom() is the last pixel row of the bar, so bottom() + 1 is the least height that
        // shows it whole. A bar ending at row 99 needs a dialog at least 100 high.
        EXPECT_GE(b.dialogHeight, bar->geometry().bottom() + 1) << "the dialog fits the bar";
    }
    EXPECT_EQ(FilesIn(NewFolder(Account())), 3u);
    EXPECT_TRUE(bar->isHidden());
    // Equal minimum and maximum are what makes the size fixed, so both must be put back after the
    // bar has been hidden, or the dialog would stay resizable or too tall.
    EXPECT_EQ(dlg().minimumSize(), QSize(238, 87));
    EXPECT_EQ(dlg().maximumSize(), QSize(238, 87));

    // Without this the values from the receive would still be there and the check for an empty
    // list below would fail.
    seen.clear();
    ASSERT_TRUE(StartUpdate());
    ASSERT_TRUE(WaitForCommandEnd());
    Server().ExpectComplete();
    EXPECT_TRUE(seen.empty()) << "an Update List counts nothing on the bar";
    EXPECT_TRUE(bar->isHidden());
}

TEST_F(StoreWindowTest, CancelDuringADrippingAnswerKeepsWhatIsStoredAndEndsAtOnce)
{
    const std::vector<std::pair<std::string, std::string>> three
        = {{"uid-a", Message(1)}, {"uid-b", Message(2, std::string(4000, 'x'))}, {"uid-c", Message(3)}};
    Script s = uitest::LoggedIn().Append(ReceiveAfterLogin(three, {1, 2, 3}));
    // At 20 ms a byte the 4000 x's alone take 80 seconds, so the Cancel surely falls inside this
    // answer. The script ends here: after a Cancel no RETR 3 or QUIT is expected.
    s.C("RETR 1").Send(RetrAnswer(three[0].second)).C("RETR 2").SendBytewise(RetrAnswer(three[1].second),
                                                                              std::chrono::milliseconds(20));
    Serve(std::move(s));
    StatusLog status(form());
    ClickReceive();
    // The first is received (its batch is synced by the end of the run) and
    // the second drips.
    ASSERT_TRUE(uitest::WaitUntil([&] { return status.Saw(QString::fromUtf8("受信中 2 / 3")) && dlg().isVisible(); }));
    // The click runs the dialog's cancel handling before it returns, which is why the next line
    // can check CommandRunning() without waiting.
    dlg().findChild<QPushButton*>(QStringLiteral("CancelBtn"))->click();
    EXPECT_FALSE(form().CommandRunning()) << "Cancel ends the command at once";
    EXPECT_EQ(uitest::CloseNextBox().text, QString::fromUtf8("キャンセルされました"));
    // The broken-off message leaves nothing behind once its thread has ended.
    const fs::path tmp = NewFolder(Account()).parent_path() / "tmp";
    // The command counts as ended before its thread is, so the files are polled. The second half
    // of the condition matters: a missing tmp folder would also count as 0.
    EXPECT_TRUE(uitest::WaitUntil([&] { return FilesIn(tmp) == 0 && FilesIn(NewFolder(Account())) == 1; }));
    EXPECT_EQ(FilesIn(NewFolder(Account())), 1u);
    EXPECT_EQ(StoredBytes(Account(), "uid-a"), three[0].second);
    // The partly received message must not be found at all. "(damaged)" here would mean that a
    // torn copy had been entered in the store.
    EXPECT_EQ(StoredBytes(Account(), "uid-b"), "(none)");
    // The list shows what was stored.
    EXPECT_TRUE(uitest::WaitUntil([&] { return Rows().rowCount() == 1; }));
    EXPECT_EQ(Subject(Rows(), 0), QStringLiteral("msg 1"));
}

TEST_F(StoreWindowTest, ARefusedMessageIsReportedAndTheOthersAreStillReceived)
{
    const std::vector<std::pair<std::string, std::string>> three
        = {{"uid-a", Message(1)}, {"uid-b", Message(2)}, {"uid-c", Message(3)}};
    Script s = uitest::LoggedIn().Append(ReceiveAfterLogin(three, {1, 2, 3}));
    // An -ERR to one RETR leaves the session usable, so the client is expected to go on with RETR
    // 3 and to end with a proper QUIT.
    s.C("RETR 1").Send(RetrAnswer(three[0].second)).C("RETR 2").S("-ERR message is locked");
    s.C("RETR 3").Send(RetrAnswer(three[2].second));
    Serve(std::move(s.C("QUIT").S("+OK bye").Close()));
    ClickReceive();
    // Two boxes come one after the other: first the list of what failed, then the general abort
    // notice. Each must be closed, in this order, before the command ends.
    const uitest::BoxShown failed = uitest::CloseNextBox();
    EXPECT_TRUE(failed.text.startsWith(QString::fromUtf8("ERROR: 受信できなかったメッセージがあります（1 件）")))
        << failed.text.toStdString();
    EXPECT_TRUE(failed.text.contains(QStringLiteral("uid-b"))) << failed.text.toStdString();
    EXPECT_EQ(uitest::CloseNextBox().text, QString::fromUtf8("Abortされました"));
    ASSERT_TRUE(WaitForCommandEnd());
    Server().ExpectComplete();
    EXPECT_EQ(StoredBytes(Account(), "uid-a"), three[0].second);
    EXPECT_EQ(StoredBytes(Account(), "uid-b"), "(none)");
    EXPECT_EQ(StoredBytes(Account(), "uid-c"), three[2].second);
    // The refused one is listed as on the server only.
    ASSERT_EQ(Rows().rowCount(), 3);
    // Newest first puts uid-c in row 0, the refused uid-b in row 1 and uid-a in row 2. The empty
    // tooltip says that no copy of uid-b is stored.
    EXPECT_EQ(Tooltip(Rows(), 1), QString());
}

// Update List merges: on the server only, stored, stored but gone from it.
TEST_F(StoreWindowTest, UpdateListMergesTheStoreWithTheServersList)
{
    // Each entry is the server's UIDL line with the answer to its TOP, so for uid-b the window has
    // headers and no stored copy.
    const uitest::Listing listing = {{"1 uid-a", uitest::TopAnswer("Subject: msg 1")},
                                     {"2 uid-b", uitest::TopAnswer("Subject: msg 2")}};
    Serve(uitest::LoggedIn().Append(uitest::ListingAfterLogin(listing)));
    Preload(Account(), "uid-a", Message(1));
    // Stored but absent from the listing above, which makes it the copy that is gone from the
    // server.
    Preload(Account(), "uid-gone", Message(9));
    ASSERT_TRUE(StartUpdate());
    ASSERT_TRUE(WaitForCommandEnd());
    Server().ExpectComplete();
    ASSERT_EQ(Rows().rowCount(), 3);
    EXPECT_EQ(Subject(Rows(), 0), QStringLiteral("msg 2"));
    EXPECT_EQ(Tooltip(Rows(), 0), QString());
    EXPECT_EQ(Subject(Rows(), 1), QStringLiteral("msg 1"));
    EXPECT_EQ(Tooltip(Rows(), 1), QString::fromUtf8("保存済み"));
    // Message 9 has the newest Date of the three and still comes last: a row missing from the
    // server's list is placed after the server's rows, not sorted in by Date.
    EXPECT_EQ(Subject(Rows(), 2), QStringLiteral("msg 9"));
    EXPECT_EQ(Tooltip(Rows(), 2), QString::fromUtf8("保存済み（サーバーにはありません）"));
}

// A stored copy changed on disk (same size) says so and comes from the server.
TEST_F(StoreWindowTest, ADamagedCopySaysSoAndIsRetrievedFromTheServer)
{
    const uitest::Listing listing = {{"1 uid-a", uitest::TopAnswer("Subject: msg 1")}};
    Script s = uitest::LoggedIn().Append(uitest::ListingAfterLogin(listing));
    // The server's body is "fresh" where the stored one is "body", so the text in the window tells
    // which copy was opened.
    s.Append(uitest::LoggedIn()).Append(uitest::RetrievalAfterLogin(listing, "1 uid-a", RetrAnswer(Message(1, "fresh"))));
    Serve(std::move(s.C("QUIT").S("+OK bye").Close()));
    Preload(Account(), "uid-a", Message(1));
    ASSERT_TRUE(StartUpdate());
    ASSERT_TRUE(WaitForCommandEnd());
    ASSERT_EQ(Rows().rowCount(), 1);
    // One message was preloaded, so the first entry is that file. Its name is the store's own
    // choice and can't be written down here.
    const fs::path file = fs::directory_iterator(NewFolder(Account()))->path();
    std::string damaged = Message(1);
    // The last byte, a line feed, becomes X. The length stays the same, so a comparison of sizes
    // alone wouldn't notice the change.
    damaged.back() = 'X';
    std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;

    auto& list = Get<QTreeView>("ListView1");
    list.setCurrentIndex(Rows().index(0, 0));
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Space);
    const uitest::BoxShown notice = uitest::CloseNextBox();
    EXPECT_TRUE(notice.text.contains(QString::fromUtf8("保存されたメッセージを開けません"))) << notice.text.toStdString();
    // The password is asked for only now, after the notice: opening from the store needs no login,
    // falling back to the server does.
    ASSERT_TRUE(AnswerPassword());
    ui::TMessageWindow* window = WaitForMessageWindow(form());
    ASSERT_NE(window, nullptr);
    EXPECT_NE(window->Message().text.find("fresh 1"), std::string::npos) << window->Message().text;
    ASSERT_TRUE(WaitForCommandEnd());
    Server().ExpectComplete();
}

// A port nobody listens on (bound, then closed).
std::uint16_t ClosedPort()
{
    // With the port left 0 the system picks a free one at bind, and getsockname reads back which.
    // listen is never called, so a connection to it is refused instead of hanging until a timeout.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The address holds the port in network byte order; the settings and the account want a plain
    // number.
    return ntohs(addr.sin_port);
}

// The window's start with the server down: the stored messages newest first
// (by Date, else the file's time), and one opens with no network.
TEST(StoreWindowOffline, StartListsTheStoreNewestFirstAndOpensAStoredMessage)
{
    const std::uint16_t port = ClosedPort();
    const mail::Account account = ScriptedAccount(port);
    // Must be saved before the form is made, since the form takes its account from the settings
    // and picks the store to list by it.
    ui::SaveFormSettings({QStringLiteral("127.0.0.1"), QString::number(port), QString::fromLatin1(uitest::kUser), 0});
    // Delivered in the order 1, 3, 2, so neither the order of delivery nor its reverse gives the
    // expected 3, 2, 1.
    Preload(account, "uid-1", Message(1));
    Preload(account, "uid-3", Message(3));
    Preload(account, "uid-2", Message(2));
    auto form = std::make_unique<TForm1>();
    auto* list = form->findChild<QTreeView*>(QStringLiteral("ListView1"));
    // The rows arrive after the constructor has returned, hence the wait instead of a plain check.
    ASSERT_TRUE(uitest::WaitUntil([&] { return list->model()->rowCount() == 3; }));
    EXPECT_EQ(Subject(*list->model(), 0), QStringLiteral("msg 3"));
    EXPECT_EQ(Subject(*list->model(), 1), QStringLiteral("msg 2"));
    EXPECT_EQ(Subject(*list->model(), 2), QStringLiteral("msg 1"));
    // No server has been heard in this window, so a stored message is shown as not being on one.
    EXPECT_EQ(Tooltip(*list->model(), 0), QString::fromUtf8("保存済み（サーバーにはありません）"));

    // The middle row is opened, so a mix-up that takes the first or last message shows in the
    // subject.
    list->setCurrentIndex(list->model()->index(1, 0));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Space);
    ui::TMessageWindow* window = WaitForMessageWindow(*form);
    ASSERT_NE(window, nullptr) << "no message window";
    EXPECT_EQ(window->Message().headers.subject, "msg 2");
    EXPECT_TRUE(uitest::WaitUntil([&] { return !form->CommandRunning(); }));

    // Saved as .eml from the message window: the stored bytes, exactly.
    const fs::path home = qEnvironmentVariable("HOME").toStdString();
    window->findChild<QPushButton*>(QStringLiteral("Button_SaveEml"))->click();
    ASSERT_TRUE(uitest::OnModal<QFileDialog>([&](QFileDialog& dialog) {
        dialog.setDirectory(QString::fromStdString(home.string()));
        // This is the name field of Qt's own file dialog; a native dialog of the platform would
        // have no such child.
        dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("saved.eml"));
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        // The direct connection runs it before the call returns.
        QMetaObject::invokeMethod(&dialog, "accept", Qt::DirectConnection);
    }));
    ASSERT_TRUE(uitest::WaitUntil([&] { return fs::exists(home / "saved.eml"); }));
    std::ifstream in(home / "saved.eml", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), Message(2));
}

// Ctrl+F finds a stored message by its decoded text (here base64 UTF-8), with
// the same case and width folding as Subject and From.
TEST(StoreWindowOffline, FindSearchesTheStoredMessagesDecodedText)
{
    const std::uint16_t port = ClosedPort();
    const mail::Account account = ScriptedAccount(port);
    ui::SaveFormSettings({QStringLiteral("127.0.0.1"), QString::number(port), QString::fromLatin1(uitest::kUser), 0});
    Preload(account, "uid-1", Message(1, "nothing here"));
    // "会議はカタカナで" in base64.
    Preload(account, "uid-2",
            "Subject: msg 2\r\nFrom: a@example.jp\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            + QByteArray("会議はカタカナで").toBase64().toStdString() + "\r\n");
    // The edit's isVisible() is true only when its window is shown as well, so unlike the other
    // offline tests this one has to show the form.
    auto form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    auto* list = form->findChild<QTreeView*>(QStringLiteral("ListView1"));
    ASSERT_TRUE(uitest::WaitUntil([&] { return list->model()->rowCount() == 2; }));
    QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
    auto* edit = form->findChild<TFindBar*>()->Edit();
    ASSERT_TRUE(uitest::WaitUntil([&] { return edit->isVisible(); }));
    struct Case {
        const char* typed;
        int rows;
    };
    // Half-width ｶﾀｶﾅ must match the full-width text and NOTHING the lower-case one. "会議" is found
    // only if the base64 is decoded, "body" is in neither message, and "a@example" is in both From
    // lines.
    for (const Case& c : {Case{"ｶﾀｶﾅ", 1}, Case{"会議", 1}, Case{"NOTHING", 1}, Case{"body", 0}, Case{"a@example", 2}}) {
        edit->setText(QString::fromUtf8(c.typed));
        // No wait: the list is filtered by the time setText returns.
        EXPECT_EQ(list->model()->rowCount(), c.rows) << c.typed;
    }
    // The last case leaves both rows showing, so the text is typed again to check that the one
    // match is the base64 message.
    edit->setText(QString::fromUtf8("ｶﾀｶﾅ"));
    ASSERT_EQ(list->model()->rowCount(), 1);
    EXPECT_EQ(Subject(*list->model(), 0), QStringLiteral("msg 2"));
}

// The whole path against Dovecot: receive, receive again, then with the
// server stopped a new window lists the store and opens a message from it.
TEST(StoreWindowDovecot, ReceivesThenWorksWithTheServerStopped)
{
    // Held by pointer so that the test can stop the server halfway while it goes on itself.
    auto server = std::make_unique<fixtures::DovecotServer>();
    server->AddMessage("Subject: first\nFrom: a@example.jp\nDate: Mon, 1 Feb 2027 09:00:00 +0900\n\none\n");
    server->AddMessage("Subject: second\nFrom: b@example.jp\nDate: Tue, 2 Feb 2027 09:00:00 +0900\n\ntwo\n");
    const mail::Account account{fixtures::DovecotServer::kTlsHost, server->TlsPort(), server->User()};
    auto form = std::make_unique<TForm1>();
    form->findChild<QComboBox*>(QStringLiteral("ComboBox_Server"))->setEditText(QString::fromLatin1(account.host.c_str()));
    form->findChild<QLineEdit*>(QStringLiteral("LabeledEdit_Port"))->setText(QString::number(account.port));
    form->findChild<QLineEdit*>(QStringLiteral("LabeledEdit_UserID"))->setText(QString::fromStdString(account.user));
    // This choice of protocol goes with the TLS port typed in above; the two have to be changed
    // together.
    form->findChild<QRadioButton*>(QStringLiteral("RadioGroup_Protocol_Item1"))->setChecked(true);
    // A failed ASSERT in here leaves the lambda only, and the test goes on to its next check. The
    // 30 seconds allow for a real server.
    const auto receive = [&] {
        form->findChild<QPushButton*>(QStringLiteral("Button_Receive"))->click();
        ASSERT_TRUE(uitest::OnModal<TPasswordDlg>([&](TPasswordDlg& prompt) {
            prompt.setTextValue(QString::fromStdString(server->Password()));
            prompt.accept();
        }));
        ASSERT_TRUE(uitest::WaitUntil([&] { return !form->CommandRunning(); }, 30000));
    };
    receive();
    EXPECT_EQ(FilesIn(NewFolder(account)), 2u);
    auto* list = form->findChild<QTreeView*>(QStringLiteral("ListView1"));
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(Tooltip(*list->model(), 0), QString::fromUtf8("保存済み"));
    receive();
    EXPECT_EQ(FilesIn(NewFolder(account)), 2u) << "the second receive stores nothing new";
    EXPECT_EQ(list->model()->rowCount(), 2);

    // The form goes first, so no window is connected when the server stops.
    form.reset();
    server.reset(); // Dovecot stopped
    // Nothing is typed into this form: it has to find the account that the first one left in the
    // settings.
    form = std::make_unique<TForm1>();
    // The earlier pointer went with the first form and has to be looked up again.
    list = form->findChild<QTreeView*>(QStringLiteral("ListView1"));
    ASSERT_TRUE(uitest::WaitUntil([&] { return list->model()->rowCount() == 2; }));
    EXPECT_EQ(Subject(*list->model(), 0), QStringLiteral("second"));
    list->setCurrentIndex(list->model()->index(0, 0));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Space);
    ui::TMessageWindow* window = WaitForMessageWindow(*form);
    ASSERT_NE(window, nullptr) << "no message window";
    EXPECT_NE(window->Message().text.find("two"), std::string::npos);
    EXPECT_TRUE(uitest::WaitUntil([&] { return !form->CommandRunning(); }));
}

} // namespace

namespace {

// Triggers the popup menu's item `name` as the person would, its enabled
// state worked out by the menu's opening.
void TriggerMenuItem(TForm1& form, const char* name)
{
    // An item that acts on a message works on the list's current row, so set that row before the
    // call.
    auto* menu = form.findChild<QMenu*>(QStringLiteral("PopupMenu1"));
    auto* list = form.findChild<QTreeView*>(QStringLiteral("ListView1"));
    // popup() returns at once, where exec() would block the test. Opening the menu is what brings
    // the items' enabled states up to date, so it can't be left out.
    menu->popup(list->viewport()->mapToGlobal(QPoint(5, 5)));
    auto* item = menu->findChild<QAction*>(QString::fromLatin1(name));
    ASSERT_NE(item, nullptr) << name;
    // Triggering a disabled action does nothing and says nothing; without this check a test would
    // fail later, far from the cause.
    ASSERT_TRUE(item->isEnabled()) << name;
    // Closed before the trigger, so a dialog opened by the item doesn't come up under a menu that
    // still holds the input.
    menu->hide();
    item->trigger();
}

// The providers whose POP3 deletes or retrievals do more than the server's
// own mailbox: each is named in its words, any other server gets the general
// sentence.
TEST(ProviderDeleteNote, SaysWhatTheProviderDoes)
{
    // The second entry shows that spaces around the host and its case don't matter. The last is a
    // host with no words of its own and gets the general sentence about other devices.
    const struct {
        const char* host;
        const char* says;
    } cases[] = {
        {"pop.gmail.com", "Gmail"},
        {" POP.GMAIL.COM ", "Gmail"},
        {"outlook.office365.com", "Outlook.com"},
        {"pop.example.jp", "他の端末"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(ui::ProviderDeleteNote(QString::fromUtf8(c.host)).contains(QString::fromUtf8(c.says))) << c.host;
        // The dialog is built but never shown; its label is filled in the constructor and must
        // carry the same words as the function.
        ui::StoreSettingsDlg dlg(ui::DeletePolicy::kNever, 1, QString::fromUtf8(c.host));
        EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("Label_ProviderDeleteNote"))->text(),
                  ui::ProviderDeleteNote(QString::fromUtf8(c.host)));
    }
}

// Chooses the delete policy in 受信箱の設定.
void ChoosePolicy(TForm1& form, const char* radio, int days = 1)
{
    // Call it before the receive that should follow the policy. `days` is entered whichever radio
    // button is chosen, though it means something only for the one that deletes after days.
    TriggerMenuItem(form, "MenuItem_StoreSettings");
    ASSERT_TRUE(uitest::OnModal<ui::StoreSettingsDlg>([&](ui::StoreSettingsDlg& dlg) {
        // What the server's provider does with a deleted message is said.
        auto* note = dlg.findChild<QLabel*>(QStringLiteral("Label_ProviderDeleteNote"));
        EXPECT_TRUE(note != nullptr && !note->text().isEmpty());
        dlg.findChild<QRadioButton*>(QString::fromLatin1(radio))->setChecked(true);
        dlg.findChild<QSpinBox*>(QStringLiteral("SpinBox_DeleteAfterDays"))->setValue(days);
        dlg.accept();
    }));
}

// Makes a stored file look older, as the policy goes by the file's time. 2 * 86400 seconds sets it
// two days back, past a limit of one day.
void SetAge(const fs::path& file, std::time_t secondsAgo)
{
    // The first entry is the access time, the second the modification time; both get the same age.
    const timespec when[2] = {{std::time(nullptr) - secondsAgo, 0}, {std::time(nullptr) - secondsAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), when, 0), 0);
}

// The stored file whose bytes hold `text`.
fs::path StoredFileWith(const mail::Account& account, const std::string& text)
{
    // Gives the first file that matches, in no fixed order, so `text` must be in one message only.
    // With no match the path is empty; a missing folder throws here, unlike in FilesIn.
    for (const auto& entry : fs::directory_iterator(NewFolder(account))) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(text) != std::string::npos)
            return entry.path();
    }
    return {};
}

// The last "del=n/m" Dovecot logged at a logout.
std::string LastDeleteCount(const fixtures::DovecotServer& server)
{
    // The log is read from its start on each call and the last match kept, so the result belongs
    // to the latest session that has logged out. "del=1/3" means one of the mailbox's three
    // messages was deleted.
    std::ifstream in(server.LogFile());
    std::string line, last;
    while (std::getline(in, line))
        if (const auto at = line.find("del="); at != std::string::npos)
            last = line.substr(at, line.find(',', at) - at);
    return last;
}

// Three messages on a real server and a form set up for its account. Nothing has been received
// when a test starts, so it can choose the policy first.
class StoreDeleteDovecot : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_ = std::make_unique<fixtures::DovecotServer>();
        for (const char* subject : {"first", "second", "third"})
            server_->AddMessage(std::string("Subject: ") + subject + "\nFrom: a@example.jp\n\ntext of " + subject + "\n");
        account_ = {fixtures::DovecotServer::kTlsHost, server_->TlsPort(), server_->User()};
        form_ = std::make_unique<TForm1>();
        form_->findChild<QComboBox*>(QStringLiteral("ComboBox_Server"))->setEditText(QString::fromLatin1(account_.host.c_str()));
        form_->findChild<QLineEdit*>(QStringLiteral("LabeledEdit_Port"))->setText(QString::number(account_.port));
        form_->findChild<QLineEdit*>(QStringLiteral("LabeledEdit_UserID"))->setText(QString::fromStdString(account_.user));
        form_->findChild<QRadioButton*>(QStringLiteral("RadioGroup_Protocol_Item1"))->setChecked(true);
    }
    void Receive()
    {
        form_->findChild<QPushButton*>(QStringLiteral("Button_Receive"))->click();
        ASSERT_TRUE(uitest::OnModal<TPasswordDlg>([&](TPasswordDlg& prompt) {
            prompt.setTextValue(QString::fromStdString(server_->Password()));
            prompt.accept();
        }));
        ASSERT_TRUE(uitest::WaitUntil([&] { return !form_->CommandRunning(); }, 30000));
    }
    QAbstractItemModel& Rows() { return *form_->findChild<QTreeView*>(QStringLiteral("ListView1"))->model(); }

    // Members are destroyed in reverse order, so the form goes before the server it talks to.
    std::unique_ptr<fixtures::DovecotServer> server_;
    mail::Account account_;
    std::unique_ptr<TForm1> form_;
};

// Only a sound copy stored long enough ago is deleted: a changed one is not,
// a removed one is received again (so it is new here) and not deleted.
TEST_F(StoreDeleteDovecot, AfterDaysDeletesOnlySoundCopiesStoredLongEnoughAgo)
{
    ChoosePolicy(*form_, "RadioButton_DeleteAfterDays", 1);
    Receive();
    ASSERT_EQ(FilesIn(NewFolder(account_)), 3u);
    // Dovecot had three messages and deleted none: the copies were all stored moments ago, short
    // of the one day asked for.
    EXPECT_EQ(LastDeleteCount(*server_), "del=0/3") << "nothing stored a day ago yet";

    // Both files are looked up by their text before anything is changed.
    const fs::path first = StoredFileWith(account_, "text of first");
    const fs::path second = StoredFileWith(account_, "text of second");
    SetAge(first, 2 * 86400);
    {
        // Opened for reading and writing without truncation, so one byte is replaced in place and
        // the size stays the same.
        std::fstream change(second, std::ios::binary | std::ios::in | std::ios::out);
        change.seekp(-2, std::ios::end);
        change << "X";
    }
    // Writing to the file has renewed its time, so the age is set after the change. Now the damage
    // alone keeps this message on the server.
    SetAge(second, 2 * 86400);
    fs::remove(StoredFileWith(account_, "text of third"));
    Receive();
    // One of three: the first is sound and old enough, the second is old but changed, the third
    // has no copy from before this run.
    EXPECT_EQ(LastDeleteCount(*server_), "del=1/3");
    // Deleting on the server leaves the first one's local copy where it is, so it is still among
    // the three.
    EXPECT_EQ(FilesIn(NewFolder(account_)), 3u) << "the removed one is received again";
}

// ゴミ箱へ移動 and the policy "when deleted here": the next 受信 deletes it
// on the server; ゴミ箱を空にする asks first and the message never comes back.
TEST_F(StoreDeleteDovecot, TrashedHereIsDeletedOnTheServerAndEmptyingAsksFirst)
{
    ChoosePolicy(*form_, "RadioButton_DeleteWhenDeletedHere");
    Receive();
    ASSERT_EQ(Rows().rowCount(), 3);
    auto* list = form_->findChild<QTreeView*>(QStringLiteral("ListView1"));
    list->setCurrentIndex(Rows().index(0, 0));
    // Kept now, because the rows change once the message is moved and after the next receive.
    const QString trashed = Subject(Rows(), 0);
    TriggerMenuItem(*form_, "MenuItem_MoveToTrash");
    EXPECT_EQ(Tooltip(Rows(), 0), QString()) << "on the server only now";
    EXPECT_EQ(FilesIn(NewFolder(account_)), 2u);
    Receive();
    // The trashed message is deleted on the server and not fetched back, though its file is no
    // longer in the "new" folder.
    EXPECT_EQ(LastDeleteCount(*server_), "del=1/3");

    TriggerMenuItem(*form_, "MenuItem_EmptyTrash");
    const uitest::BoxShown asked = uitest::CloseNextBox(QMessageBox::No);
    EXPECT_EQ(asked.buttons, QMessageBox::Yes | QMessageBox::No);
    const fs::path trashCur = NewFolder(account_).parent_path() / ".Trash" / "cur";
    // The copy in the trash has also outlived the deletion on the server in the receive before.
    EXPECT_EQ(FilesIn(trashCur), 1u) << "No keeps the trash";
    TriggerMenuItem(*form_, "MenuItem_EmptyTrash");
    uitest::CloseNextBox(QMessageBox::Yes);
    EXPECT_EQ(FilesIn(trashCur), 0u);
    Receive();
    EXPECT_EQ(FilesIn(NewFolder(account_)), 2u) << "an emptied message is not received again";
    EXPECT_EQ(Rows().rowCount(), 2);
    // The count alone could be right with the wrong two messages, so each remaining subject is
    // compared with the trashed one.
    for (int r = 0; r < Rows().rowCount(); ++r)
        EXPECT_NE(Subject(Rows(), r), trashed);
}

// mboxrd に書き出す writes the stored messages, ">From " quoted.
TEST(StoreWindowOffline, ExportWritesTheStoredMessagesAsMboxrd)
{
    const std::uint16_t port = ClosedPort();
    const mail::Account account = ScriptedAccount(port);
    ui::SaveFormSettings({QStringLiteral("127.0.0.1"), QString::number(port), QString::fromLatin1(uitest::kUser), 0});
    // The body line is "From here 1", which an mbox reader would take for the start of a new
    // message if it weren't quoted.
    Preload(account, "uid-1", Message(1, "From here"));
    Preload(account, "uid-2", Message(2));
    auto form = std::make_unique<TForm1>();
    auto* list = form->findChild<QTreeView*>(QStringLiteral("ListView1"));
    ASSERT_TRUE(uitest::WaitUntil([&] { return list->model()->rowCount() == 2; }));
    const fs::path out = fs::path(qEnvironmentVariable("HOME").toStdString()) / "export.mbox";
    TriggerMenuItem(*form, "MenuItem_ExportMboxrd");
    ASSERT_TRUE(uitest::OnModal<QFileDialog>([&](QFileDialog& dialog) {
        // As the person types a name and presses Save.
        dialog.setDirectory(QString::fromStdString(out.parent_path().string()));
        dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("export.mbox"));
        QMetaObject::invokeMethod(&dialog, "accept", Qt::DirectConnection);
    }));
    // An error box ends the wait as well, so a failed export is reported with the box's own text
    // instead of a timeout.
    ASSERT_TRUE(uitest::WaitUntil([&] { return fs::exists(out) || QApplication::activeModalWidget() != nullptr; }));
    if (auto* box = uitest::ModalOf<QMessageBox>())
        FAIL() << box->text().toStdString();
    std::ifstream in(out, std::ios::binary);
    const std::string mbox((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // rfind with position 0 can match at the very start only, so this checks that the file begins
    // with a separator line.
    EXPECT_EQ(mbox.rfind("From ", 0), 0u) << mbox;
    // Both line feeds are part of the check: a CR kept from the stored message would stand before
    // the second one and break the match.
    EXPECT_NE(mbox.find("\n>From here 1\n"), std::string::npos) << mbox;
    EXPECT_NE(mbox.find("Subject: msg 2\n"), std::string::npos) << mbox;
}

// The policy's QUIT refused: the box says nothing was deleted.
TEST_F(StoreWindowTest, ARefusedQuitAfterDeletionsIsSaid)
{
    // The trashed uid-a still counts as received, so nothing is wanted and neither CAPA nor RETR
    // appears.
    Script s = uitest::LoggedIn().Append(ReceiveAfterLogin({{"uid-a", Message(1)}}, {}));
    // A POP3 server carries out deletions at QUIT. The DELE was answered with +OK, but with the
    // QUIT refused the message is still there.
    Serve(std::move(s.C("DELE 1").S("+OK").C("QUIT").S("-ERR not now").Close()));
    Preload(Account(), "uid-a", Message(1));
    {
        mail::MailStore store = mail::MailStore::Open(mail::DefaultStoreRoot(), Account());
        // Find can be dereferenced unchecked because the message was delivered just above. The
        // inner block closes this store before the form's receive opens its own.
        ASSERT_TRUE(store.MoveToTrash(*store.Find("uid-a")));
    }
    ChoosePolicy(form(), "RadioButton_DeleteWhenDeletedHere");
    ClickReceive();
    const uitest::BoxShown said = uitest::CloseNextBox();
    EXPECT_TRUE(said.text.contains(QString::fromUtf8("削除されていません"))) << said.text.toStdString();
    ASSERT_TRUE(WaitForCommandEnd());
    Server().ExpectComplete();
}

} // namespace
