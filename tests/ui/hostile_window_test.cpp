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

#include <functional>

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
#include "mail/xdg_folders.h"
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

// Watches the progress dialog from a 20 ms timer: every tick's time, when
// the dialog showed, and a click on its Cancel button `cancelAfterMs` after
// that; `clicked` runs right after the click. The bounds drawn from it
// compare the window with the product's own pace (the dialog's delay, the
// server's drip), never with the machine's speed: a loaded machine stalls
// the ticks now and then, a window that waited on the server would be paced
// by it at every tick.
class DialogWatch {
public:
    DialogWatch(TCancelDlg& dialog, qint64 cancelAfterMs, std::function<void()> clicked = {})
        : dialog_(dialog), cancelAfterMs_(cancelAfterMs), clicked_(std::move(clicked))
    {
        clock_.start();
        QObject::connect(&ticker_, &QTimer::timeout, [this] { Tick(); });
        ticker_.start(kTickMs);
    }
    static constexpr qint64 kTickMs = 20;
    qint64 Now() const { return clock_.elapsed(); }
    qint64 shownAt = -1;
    qint64 clickedAt = -1;

    // The widest gap between two ticks that ends in [from, to].
    qint64 WidestGap(qint64 from, qint64 to) const
    {
        qint64 widest = 0;
        for (std::size_t i = 1; i < ticks_.size(); ++i)
            if (ticks_[i] >= from && ticks_[i] <= to)
                widest = std::max(widest, ticks_[i] - ticks_[i - 1]);
        return widest;
    }
    // The middle gap between two ticks that end in [from, to]; -1 for none.
    qint64 MedianGap(qint64 from, qint64 to) const
    {
        std::vector<qint64> gaps;
        for (std::size_t i = 1; i < ticks_.size(); ++i)
            if (ticks_[i] >= from && ticks_[i] <= to)
                gaps.push_back(ticks_[i] - ticks_[i - 1]);
        if (gaps.empty())
            return -1;
        std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
        return gaps[gaps.size() / 2];
    }

private:
    void Tick()
    {
        const qint64 now = clock_.elapsed();
        ticks_.push_back(now);
        if (!dialog_.isVisible())
            return;
        if (shownAt < 0)
            shownAt = now;
        if (clickedAt < 0 && now - shownAt >= cancelAfterMs_) {
            clickedAt = now;
            dialog_.findChild<QPushButton*>("CancelBtn")->click();
            if (clicked_)
                clicked_();
        }
    }

    TCancelDlg& dialog_;
    qint64 cancelAfterMs_;
    std::function<void()> clicked_;
    QElapsedTimer clock_;
    QTimer ticker_;
    std::vector<qint64> ticks_;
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
    bool endedAtTheClick = false;
    DialogWatch watch(dlg(), 1500, [&] { endedAtTheClick = !form().CommandRunning(); });
    Get<QPushButton>("Button_Update").click();
    ASSERT_TRUE(AnswerPassword());
    const QString text = uitest::CloseNextBox(QMessageBox::Ok, 15000).text;

    ASSERT_GE(watch.clickedAt, 0) << "the progress dialog never showed";
    // A byte comes every second: a window that waited for it would tick at that pace.
    EXPECT_LT(watch.MedianGap(watch.shownAt, watch.clickedAt), 500) << "the window kept the server's pace (ms)";
    EXPECT_TRUE(endedAtTheClick) << "Cancel ends the command at once, not after the wait";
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
    bool endedAtTheClick = false;
    DialogWatch watch(dlg(), 500, [&] { endedAtTheClick = !form().CommandRunning(); });
    form().MenuItem_RetrEmailClick();
    qint64 answeredAt = -1; // taken at the answer itself, not when the wait for it returns
    ASSERT_TRUE(uitest::OnModal<TPasswordDlg>([&](TPasswordDlg& prompt) {
        prompt.setTextValue(QString::fromLatin1(uitest::kPassword));
        answeredAt = watch.Now();
        prompt.accept();
    }));
    auto boxes = std::make_unique<uitest::ModalRecorder>(&dlg()); // every other dialog: recorded and closed
    ASSERT_TRUE(WaitForCommandEnd());
    ASSERT_TRUE(uitest::WaitUntil([&] { return !boxes->seen().isEmpty(); }));

    ASSERT_GE(answeredAt, 0);
    ASSERT_GE(watch.shownAt, 0) << "the progress dialog never showed";
    // The dialog's delay starts again once the answer is taken and lasts a
    // second (a coarse timer may fire 5 % early); it shows at the first tick
    // after it, however late the loaded machine lets each of these come.
    EXPECT_GE(watch.shownAt - answeredAt, 950) << "shown before the transfer took a second";
    EXPECT_LE(watch.shownAt - answeredAt,
              1050 + 3 * watch.WidestGap(answeredAt, watch.shownAt) + DialogWatch::kTickMs)
        << "shown later than the first tick after its delay";
    // A line comes every 200 ms: a window that waited for it would tick at that pace.
    EXPECT_LT(watch.MedianGap(watch.shownAt, watch.clickedAt), 100) << "the window kept the server's pace (ms)";
    ASSERT_GE(watch.clickedAt, 0);
    EXPECT_TRUE(endedAtTheClick) << "Cancel ends the command at once, not after the transfer";
    EXPECT_FALSE(dlg().isVisible());
    ASSERT_TRUE(boxes);
    EXPECT_THAT(boxes->seen(), ::testing::ElementsAre("QMessageBox: キャンセルされました")) << "no save dialog";
    // The Cancel lets go of the run at once; its thread, ending unseen,
    // removes the spool: waited for, not assumed to be done already.
    EXPECT_TRUE(uitest::WaitUntil([] { return SpoolFiles().empty(); })) << "the spool stayed";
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
// silence, and the save dialog comes once the box is closed, never over it.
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
    form().MenuItem_RetrEmailClick();
    ASSERT_TRUE(AnswerPassword());
    // The header box, opened as soon as the run has its password.
    form().MenuItem_ShowEmailHeaderClick();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(uitest::WaitUntil([&] { return (box = uitest::ModalOf<QMessageBox>()) != nullptr; }));
    bool covered = false;
    QElapsedTimer open;
    open.start();
    // Not a delay to get past: the box is left open this long on purpose,
    // and nothing may come over it meanwhile.
    uitest::WaitUntil([&] {
        covered = covered || QApplication::activeModalWidget() != box;
        return covered || open.elapsed() >= 10000;
    }, 11000);
    EXPECT_FALSE(covered) << "something opened over the header box";
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("+OK"))) << box->text().toStdString();
    box->button(QMessageBox::Ok)->click();

    bool saveAsked = uitest::OnModal<QFileDialog>([](QFileDialog& d) { d.reject(); }, {}, 20000);
    ASSERT_TRUE(WaitForCommandEnd());
    EXPECT_TRUE(saveAsked) << "the retrieval failed while the box was open";
    const QMessageBox* error = uitest::ModalOf<QMessageBox>();
    EXPECT_EQ(error, nullptr) << "no error: " << (error ? error->text().toStdString() : std::string());
}

} // namespace
