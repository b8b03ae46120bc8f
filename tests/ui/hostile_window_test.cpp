// A server that drips its answers, through the real window and real runs: the
// window keeps answering while the run waits, and Cancel in the progress
// dialog ends the run at once, for a list update and for a retrieval.

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <gmock/gmock.h>

#include <algorithm>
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
#include "ui/password_dlg.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
using uitest::BoxSeen;

constexpr const char* kGreeting = "+OK ready <1896.697170952@dbc.mtview.ca.us>";
constexpr const char* kApop = "APOP user c4c9334bac560ecc979e58001b3e22fb"; // password "tanstaaf"

using testsupport::EndlessServer;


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
    uitest::AnswerNextModal<TPasswordDlg>([](TPasswordDlg& prompt) {
        prompt.setTextValue("tanstaaf");
        prompt.accept();
    });
    BoxSeen box;
    uitest::AnswerNextBox(box);
    DialogWatch watch(dlg(), 1500);
    Get<QPushButton>("Button_Update").click();
    const qint64 endedAt = watch.Now();

    ASSERT_GE(watch.clickedAt, 0) << "the progress dialog never showed";
    EXPECT_LT(watch.widestGap, 300) << "the window went unanswered this long (ms)";
    EXPECT_LT(endedAt - watch.clickedAt, 1000) << "Cancel took this long (ms), the final box included";
    EXPECT_EQ(dlg().ModalResult(), 2);
    EXPECT_TRUE(box.shown);
    EXPECT_EQ(box.text, "キャンセルされました");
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
    PointAt(server.Port());
    AddItem("4 uid-x", uitest::TopAnswer("Subject: Hello"));
    PublishItems();
    auto& list = Get<QTreeView>("ListView1");
    list.setCurrentIndex(list.model()->index(0, 0));
    DialogWatch watch(dlg(), 500);
    qint64 answeredAt = -1;
    std::unique_ptr<uitest::ModalRecorder> boxes;
    uitest::AnswerNextModal<TPasswordDlg>([&](TPasswordDlg& prompt) {
        prompt.setTextValue("tanstaaf");
        prompt.accept();
        answeredAt = watch.Now();
        boxes = std::make_unique<uitest::ModalRecorder>(&dlg()); // every other dialog: recorded and closed
    });
    form().MenuItem_RetrEmailClick();
    const qint64 endedAt = watch.Now();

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

} // namespace
