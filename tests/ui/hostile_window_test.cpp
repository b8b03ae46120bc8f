// Hostile servers through the real window and real runs: the window keeps
// answering input while a run waits on one (measured from another thread),
// Cancel in the progress dialog ends the run at once, for a list update and
// for a retrieval, and a box the person leaves open costs the run nothing.

#include <QComboBox>
#include <QRadioButton>
#include <QThread>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>


#include "form_fixture.h"
#include "mail/header_cache.h"
#include "modal_helpers.h"
#include "tests/support/endless_server.h"
#include "tests/ui/responsiveness_probe.h"
#include "ui/password_dlg.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
using uitest::BoxSeen;

constexpr const char* kGreeting = "+OK ready <1896.697170952@dbc.mtview.ca.us>";
constexpr const char* kApop = "APOP user c4c9334bac560ecc979e58001b3e22fb"; // password "tanstaaf"

using testsupport::EndlessServer;
using uitest::ResponsivenessProbe;


// Points XDG_CACHE_HOME, where a retrieval spools, at a fresh folder; a base
// of the fixture so that it is set before the window reads it.
class ScratchCacheHome {
protected:
    ScratchCacheHome() : old_(qgetenv("XDG_CACHE_HOME")) { qputenv("XDG_CACHE_HOME", dir_.path().toLocal8Bit()); }
    ~ScratchCacheHome() { qputenv("XDG_CACHE_HOME", old_); }
    ScratchCacheHome(const ScratchCacheHome&) = delete;
    ScratchCacheHome& operator=(const ScratchCacheHome&) = delete;

private:
    QByteArray old_;
    QTemporaryDir dir_;
};

// Watches the progress dialog from a 20 ms timer: when it shows, the widest
// gap between two ticks while it is up, and a click on its Cancel button
// `cancelAfterMs` after it showed. (With one event pump every 100 ms, Qt's
// GLib dispatcher fires timers at every other pump: gaps of about 200 ms.)
class DialogWatch {
public:
    DialogWatch(TCancelDlg& dialog, qint64 cancelAfterMs) : dialog_(dialog), cancelAfterMs_(cancelAfterMs)
    {
        clock_.start();
        QObject::connect(&ticker_, &QTimer::timeout, [this] { Tick(); });
        ticker_.start(20);
    }
    qint64 Now() const { return clock_.elapsed(); }
    qint64 shownAt = -1;
    qint64 clickedAt = -1;
    qint64 widestGap = 0;

private:
    void Tick()
    {
        const qint64 now = clock_.elapsed();
        if (!dialog_.isVisible())
            return;
        if (shownAt < 0)
            shownAt = now;
        else
            widestGap = std::max(widestGap, now - lastTick_);
        lastTick_ = now;
        if (clickedAt < 0 && now - shownAt >= cancelAfterMs_) {
            clickedAt = now;
            dialog_.findChild<QPushButton*>("CancelBtn")->click();
        }
    }

    TCancelDlg& dialog_;
    qint64 cancelAfterMs_;
    QElapsedTimer clock_;
    QTimer ticker_;
    qint64 lastTick_ = 0;
};

class HostileWindow : private ScratchCacheHome, public uitest::FormTest {
protected:
    void PointAt(std::uint16_t port)
    {
        Get<QComboBox>("ComboBox_Server").setEditText("127.0.0.1");
        Get<QLineEdit>("LabeledEdit_Port").setText(QString::number(port));
        Get<QLineEdit>("LabeledEdit_UserID").setText("user");
    }
    static std::vector<std::filesystem::path> SpoolFiles()
    {
        std::vector<std::filesystem::path> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(mail::DefaultCacheFolder(), ec))
            if (entry.path().filename().string().starts_with(".retr-spool"))
                found.push_back(entry.path());
        return found;
    }
};

// The greeting comes a byte a second: the window still handles its events
// every few ticks, and Cancel ends the run at once, long before any bound.
TEST_F(HostileWindow, UpdateAnswersWhileTheGreetingDripsAndCancelEndsIt)
{
    EndlessServer server({{}, "+OK this greeting never ends ", 1, Millis(1000)});
    ShowForm();
    PointAt(server.Port());
    DialogWatch watch(dlg(), 1500);
    Get<QPushButton>("Button_Update").click();
    ASSERT_TRUE(AnswerPassword());
    const QString text = uitest::CloseNextBox(QMessageBox::Ok, 15000).text;
    const qint64 endedAt = watch.Now();

    ASSERT_GE(watch.clickedAt, 0) << "the progress dialog never showed";
    EXPECT_LT(watch.widestGap, 300) << "the window went unanswered this long (ms)";
    EXPECT_LT(endedAt - watch.clickedAt, 1000) << "Cancel took this long (ms), the final box included";
    EXPECT_EQ(dlg().ModalResult(), 2);
    EXPECT_EQ(text, "キャンセルされました");
    EXPECT_THAT(server.ClientLines(), ::testing::IsEmpty()) << "no QUIT after a cancelled wait";
}

// RETR drips a line every 200 ms: the progress dialog shows after about a
// second, its Cancel ends the retrieval, and no file is written.
TEST_F(HostileWindow, DrippingRetrievalShowsTheDialogAndCancelWritesNothing)
{
    EndlessServer server({{{"", std::string(kGreeting) + "\r\n"},
                           {kApop, "+OK\r\n"},
                           {"UIDL", "+OK\r\n1 uid-x\r\n.\r\n"},
                           {"Retr 1", "+OK 100000 octets\r\nSubject: Hello\r\n\r\n"}},
                          "a line that drips slowly\r\n",
                          64 * 1024,
                          Millis(200)});
    ShowForm();
    ListMessages({{"4 uid-x", uitest::TopAnswer("Subject: Hello")}});
    PointAt(server.Port());
    auto& list = Get<QTreeView>("ListView1");
    list.setCurrentIndex(list.model()->index(0, 0));
    DialogWatch watch(dlg(), 500);
    form().MenuItem_RetrEmailClick();
    ASSERT_TRUE(AnswerPassword());
    const qint64 answeredAt = watch.Now();
    auto boxes = std::make_unique<uitest::ModalRecorder>(&dlg()); // every other dialog: recorded and closed
    ASSERT_TRUE(WaitForCommandEnd());
    const qint64 endedAt = watch.Now();
    ASSERT_TRUE(uitest::WaitUntil([&] { return !boxes->seen().isEmpty(); }));

    ASSERT_GE(answeredAt, 0);
    ASSERT_GE(watch.shownAt, 0) << "the progress dialog never showed";
    EXPECT_GE(watch.shownAt - answeredAt, 700) << "shown before the transfer took a second";
    EXPECT_LT(watch.shownAt - answeredAt, 2500);
    EXPECT_LT(watch.widestGap, 300) << "the window went unanswered this long (ms)";
    ASSERT_GE(watch.clickedAt, 0);
    EXPECT_LT(endedAt - watch.clickedAt, 2000) << "Cancel took this long (ms), the final box included";
    EXPECT_FALSE(dlg().isVisible());
    ASSERT_TRUE(boxes);
    EXPECT_THAT(boxes->seen(), ::testing::ElementsAre("QMessageBox: キャンセルされました")) << "no save dialog";
    EXPECT_THAT(SpoolFiles(), ::testing::IsEmpty());
    EXPECT_THAT(server.ClientLines(), ::testing::ElementsAre(kApop, "UIDL", "Retr 1")) << "no QUIT after the stop";
}

// ---- the window answers whatever the server does ------------------------------------

struct HostileRow {
    const char* name;
    int protocol;      // the login mode
    bool retrieval;    // a retrieval (else a list update)
    EndlessServer::Plan plan;
};
void PrintTo(const HostileRow& row, std::ostream* os) { *os << row.name; }

const std::vector<EndlessServer::Turn> kLoggedIn{{"", std::string(kGreeting) + "\r\n"}, {kApop, "+OK\r\n"}};
std::vector<EndlessServer::Turn> With(std::vector<EndlessServer::Turn> turns, EndlessServer::Turn more)
{
    turns.push_back(std::move(more));
    return turns;
}

const HostileRow kHostileRows[] = {
    {"DrippedGreeting", 0, false, {{}, "+OK this greeting never ends ", 1, Millis(300)}},
    {"SilentGreeting", 0, false, {{}, "", 1, Millis(0)}},
    // Fast enough to keep the run busy, slow enough to stay under the answers' bounds.
    {"EndlessListing", 0, false, {With(kLoggedIn, {"UIDL", "+OK\r\n"}), "1 uid-1\r\n", 64 * 1024, Millis(5)}},
    {"HugeLine", 0, false, {With(kLoggedIn, {"UIDL", "+OK\r\n"}), std::string(64 * 1024, 'x'), 64 * 1024, Millis(10)}},
    {"EndlessRetr", 0, true,
     {With(With(kLoggedIn, {"UIDL", "+OK\r\n1 uid-x\r\n.\r\n"}), {"Retr 1", "+OK\r\n"}), "a line\r\n", 64 * 1024,
      Millis(5)}},
    // A TLS record header announcing a long handshake record, then a byte now and then.
    {"DrippedHandshake", 1, false, {{{"", std::string("\x16\x03\x03\x40\x00", 5)}}, "\x02", 1, Millis(300)}},
};

class WindowAgainstHostileServer : public HostileWindow, public ::testing::WithParamInterface<HostileRow> {};

// Whatever the server does, the window handles an event posted to it within
// 100 ms (measured from another thread), and Cancel, a second and a half in,
// closes the dialog and ends the run within 200 ms.
TEST_P(WindowAgainstHostileServer, AnswersInputAndCancelEndsTheRunAtOnce)
{
    const HostileRow& row = GetParam();
    EndlessServer server(row.plan);
    ShowForm();
    PointAt(server.Port());
    Get<QRadioButton>(("RadioGroup_Protocol_Item" + std::to_string(row.protocol)).c_str()).click();
    if (row.retrieval) {
        ListMessages({{"1 uid-x", uitest::TopAnswer("Subject: Hello")}});
        PointAt(server.Port());
        Get<QRadioButton>(("RadioGroup_Protocol_Item" + std::to_string(row.protocol)).c_str()).click();
        auto& list = Get<QTreeView>("ListView1");
        list.setCurrentIndex(list.model()->index(0, 0));
    }
    DialogWatch watch(dlg(), 1500);
    ResponsivenessProbe probe(&form());
    if (row.retrieval)
        form().MenuItem_RetrEmailClick();
    else
        Get<QPushButton>("Button_Update").click();
    ASSERT_TRUE(AnswerPassword());
    qint64 closedAt = -1;
    ASSERT_TRUE(uitest::WaitUntil([&] {
        if (watch.clickedAt >= 0 && !dlg().isVisible() && closedAt < 0)
            closedAt = watch.Now();
        return closedAt >= 0;
    }, 15000)) << "the progress dialog never showed or never closed";
    EXPECT_LT(closedAt - watch.clickedAt, 200) << "Cancel took this long (ms)";
    EXPECT_TRUE(WaitForCommandEnd(200)) << "the command went on after its Cancel";
    const QString text = uitest::CloseNextBox().text;
    probe.Stop();
    EXPECT_GT(probe.Handled(), 50);
    EXPECT_LT(probe.WorstMs(), 100) << "the window left an event waiting this long (ms)";
    EXPECT_EQ(text, "キャンセルされました");
}

INSTANTIATE_TEST_SUITE_P(Hostile, WindowAgainstHostileServer, ::testing::ValuesIn(kHostileRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The header box, opened while a retrieval runs and left open for ten
// seconds, costs the retrieval nothing: the server's answer is not taken for
// silence, and the retrieval goes on to the save dialog meanwhile.
TEST_F(HostileWindow, HeaderBoxLeftOpenDuringARetrievalDoesNotFailIt)
{
    EndlessServer server({With(With(With(kLoggedIn, {"UIDL", "+OK\r\n1 uid-x\r\n.\r\n"}),
                                    {"Retr 1", "+OK\r\nSubject: Hello\r\n\r\nbody\r\n.\r\n"}),
                               {"QUIT", "+OK\r\n"}),
                          "", 1, Millis(0)});
    ShowForm();
    ListMessages({{"1 uid-x", uitest::TopAnswer("Subject: Hello")}});
    PointAt(server.Port());
    auto& list = Get<QTreeView>("ListView1");
    list.setCurrentIndex(list.model()->index(0, 0));
    bool saveAsked = false;
    QStringList closedAfterTenSeconds;
    form().MenuItem_RetrEmailClick();
    ASSERT_TRUE(AnswerPassword());
    // The header box, opened as soon as the run has its password. It still
    // waits in a loop of its own (ShowPlainMessage), so what answers the
    // save dialog meanwhile and closes the box is armed before it opens.
    uitest::AnswerNextModal<QFileDialog>(
        [&](QFileDialog& d) {
            saveAsked = true;
            d.reject();
        },
        20000);
    QTimer::singleShot(10000, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
                closedAfterTenSeconds << box->text().left(3);
                box->accept();
            }
    });
    form().MenuItem_ShowEmailHeaderClick();
    ASSERT_TRUE(WaitForCommandEnd());
    EXPECT_TRUE(saveAsked) << "the retrieval failed while the box was open";
    EXPECT_EQ(closedAfterTenSeconds, QStringList{"+OK"}) << "only the header box, no error";
}

} // namespace
