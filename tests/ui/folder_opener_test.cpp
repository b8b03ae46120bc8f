// Showing a saved file in the file manager: org.freedesktop.FileManager1 on a
// private session bus (our own dbus-daemon, no service activation), a fake
// file manager on it, and the folder fallback when nothing answers.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>

#include "qt_print.h"
#include "ui/folder_opener.h"

namespace {

// A bus of our own; no .service files, so nothing real can be activated.
class PrivateBus {
public:
    // Any failure on the way (the file cannot be opened, the daemon does not start or prints
    // nothing within 5 seconds) leaves address_ empty instead of throwing; SetUp turns that into a
    // test failure.
    PrivateBus()
    {
        const QString config = QDir(dir_.path()).filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // With unix:dir= the daemon picks its own socket name inside the temporary folder, so the
        // address to connect to is known only once it has been printed. The policy lets any
        // connection own a name, which StartFake needs for registerService.
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=" + dir_.path().toUtf8() + "</listen>"
                   "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                   "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        // --nofork keeps the daemon as the direct child of this QProcess, so that state(),
        // terminate() and kill() act on the real bus. --print-address writes the address to
        // standard output, where the next step reads it.
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                       QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
        if (daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(5000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // Qt keeps connections in a process-wide table by name. The tests reuse "client" and
        // "fake-file-manager", so a name left behind would make the next connectToBus return the
        // old connection, whose bus is gone.
        for (const QString& name : connections_)
            QDBusConnection::disconnectFromBus(name);
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.terminate();
            if (!daemon_.waitForFinished(5000))
                daemon_.kill();
            // Collects the process after kill(); when terminate() was enough, the daemon is no
            // longer running and this returns at once.
            daemon_.waitForFinished(5000);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const QString& address() const { return address_; }

    QDBusConnection Connect(const QString& name)
    {
        connections_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    QStringList connections_;
};

enum class FakeMode { Answer, Error, Silent };

// The file manager's side. It lives in a thread of its own because the caller
// blocks the main thread while it waits for the answer.
class FakeFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    explicit FakeFileManager(FakeMode mode) : mode_(mode) {}

    // nullopt means that ShowItems was never called, as distinct from a call with an empty list.
    // The lock is needed because the slot runs in the fake's thread while the test reads from the
    // main one.
    std::optional<QStringList> Received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

public slots:
    // Qt derives the D-Bus signature from the parameter types and takes the interface name from
    // the class info, so changing either stops the call from reaching this slot. The URIs are
    // stored before any reply goes out, so they are there when the blocked caller resumes.
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        {
            std::lock_guard lock(mutex_);
            received_ = uris;
            startupId_ = startupId;
        }
        // Answer needs no branch: when a void slot returns, Qt sends an empty reply by itself. The
        // delayed flag suppresses that reply, so the caller waits until its timeout.
        if (mode_ == FakeMode::Error)
            sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show"));
        else if (mode_ == FakeMode::Silent)
            setDelayedReply(true); // and never answer
    }

private:
    const FakeMode mode_;
    mutable std::mutex mutex_;
    std::optional<QStringList> received_;
    QString startupId_;
};

class FolderOpenerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(bus_.address().isEmpty()) << "dbus-daemon did not start"; }
    void TearDown() override
    {
        // The thread has to end before the object living in it is deleted from here. In tests that
        // never called StartFake the thread is not running and fake_ is null, so all three steps
        // do nothing.
        thread_.quit();
        thread_.wait();
        delete fake_;
    }

    // Starts a fake FileManager1 on the private bus.
    void StartFake(FakeMode mode)
    {
        fake_ = new FakeFileManager(mode);
        fake_->moveToThread(&thread_);
        thread_.start();
        QDBusConnection service = bus_.Connect(QStringLiteral("fake-file-manager"));
        // The object is registered before the service name, so whoever sees the name on the bus
        // also finds the object behind it.
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), fake_,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    }

    // ShowFileInFolder from a client connection, recording the fallback.
    bool Show(const QString& path, bool fallbackResult = true, int timeoutMs = ui::kFileManagerTimeoutMs)
    {
        QDBusConnection client = bus_.Connect(QStringLiteral("client"));
        // The fallback both records the folder and returns a chosen result, so a test can check
        // that it ran and that its result is passed on.
        return ui::ShowFileInFolder(client, path, [&](const QUrl& folder) {
            fallbackUrls << folder.toString();
            return fallbackResult;
        }, timeoutMs);
    }

    PrivateBus bus_;
    QThread thread_;
    FakeFileManager* fake_ = nullptr;
    QStringList fallbackUrls;
};

TEST_F(FolderOpenerTest, FileManagerGetsTheFileUriAndNothingElseRuns)
{
    StartFake(FakeMode::Answer);
    EXPECT_TRUE(Show(QString::fromUtf8("/tmp/受信 箱/会議.eml")));
    const auto received = fake_->Received();
    ASSERT_TRUE(received.has_value());
    // The path is encoded as UTF-8 and then percent-escaped: 受 becomes %E5%8F%97 and the space
    // %20, while the slashes stay.
    EXPECT_EQ(*received, QStringList{"file:///tmp/%E5%8F%97%E4%BF%A1%20%E7%AE%B1/%E4%BC%9A%E8%AD%B0.eml"});
    EXPECT_EQ(fallbackUrls, QStringList{});
}

TEST_F(FolderOpenerTest, RelativePathIsMadeAbsolute)
{
    StartFake(FakeMode::Answer);
    EXPECT_TRUE(Show(QStringLiteral("a.eml")));
    const auto received = fake_->Received();
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, QStringList{QUrl::fromLocalFile(QDir::current().filePath("a.eml")).toString()});
}

struct FallbackRow {
    const char* name;
    std::optional<FakeMode> fake; // nullopt: no file manager on the bus
    // Serves twice: the fallback returns it, and ShowFileInFolder is expected to return the same
    // value.
    bool fallbackResult;
};

const FallbackRow kFallbackRows[] = {
    {"NoFileManagerOnTheBus", std::nullopt, true},
    {"FileManagerAnswersWithAnError", FakeMode::Error, true},
    {"FileManagerNeverAnswers", FakeMode::Silent, true},
    {"FolderCannotBeOpenedEither", std::nullopt, false},
};

class FolderFallbackTest : public FolderOpenerTest, public ::testing::WithParamInterface<FallbackRow> {};

TEST_P(FolderFallbackTest, OpensTheFolderInstead)
{
    if (GetParam().fake)
        StartFake(*GetParam().fake);
    // 300 ms replaces the default timeout to keep the Silent row short, as that row has to wait it
    // out before the fallback runs.
    EXPECT_EQ(Show(QStringLiteral("/tmp/box/a.eml"), GetParam().fallbackResult, 300), GetParam().fallbackResult);
    // Comparing the whole list also proves that the fallback ran exactly once.
    EXPECT_EQ(fallbackUrls, QStringList{"file:///tmp/box"});
}

INSTANTIATE_TEST_SUITE_P(FolderOpener, FolderFallbackTest, ::testing::ValuesIn(kFallbackRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A QDBusConnection made from a name that was never connected is a disconnected one, so this test
// needs neither the daemon nor the fixture.
TEST(FolderOpenerNoBus, DisconnectedBusOpensTheFolder)
{
    QStringList opened;
    const bool started = ui::ShowFileInFolder(QDBusConnection(QStringLiteral("never-connected")),
                                              QStringLiteral("/srv/mail/x.eml"), [&](const QUrl& folder) {
                                                  opened << folder.toString();
                                                  return true;
                                              });
    EXPECT_TRUE(started);
    EXPECT_EQ(opened, QStringList{"file:///srv/mail"});
}

} // namespace

#include "folder_opener_test.moc"
