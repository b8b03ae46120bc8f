// Retrieval against a scripted server: finding the message by its unique id,
// the saved bytes, and every way the run can end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "mail/fake_ui.h"
#include "mail/scratch_dir.h"
#include "mail/run.h"
#include "tests/support/scripted_server.h"
#include "tests/support/tls_test_setup.h"

namespace mail {
namespace {

namespace fs = std::filesystem;
using testsupport::Script;
using testsupport::ScriptedServer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

using testing::ReadFile;

// Runs RetrieveMessage against a server that plays a fixed conversation and checks the saved file,
// the dialogs, the status texts and the result. The fixture holds a message listed earlier as
// number 3 with the id uid-c; the run asks UIDL again and fetches by the number found there. A
// test starts its server, calls Use to pass on the port, sets the fake user's answers and then
// calls Retrieve. The save dialog, the file and the question about opening the folder come only
// after a complete answer.
class RetrieveScripted : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui.password = "pw";
        ui.savePath = (dir / "saved.eml").string();
        // The name proposed in the save dialog is made from this Subject, not from the message
        // that is fetched.
        item.header.SetText("+OK\r\nSubject: =?UTF-8?B?5LyaOuitsA==?= notes\r\n\r\n.\r\n");
    }
    void Use(const ScriptedServer& server) { ui.port = std::to_string(server.Port()); }
    RunResult Retrieve() { return RetrieveMessage(ui.run(), item); }

    // Takes the whole UIDL answer, so each test decides whether uid-c is there and under which
    // number. No LIST follows, since the id alone finds the message.
    static Script LoggedIn(std::string uidl)
    {
        Script s;
        s.S("+OK <1.2@h>").C("APOP user 5e9b13653423c4d0523f1bd951085ec9").S("+OK");
        return std::move(s.C("UIDL").Send(std::move(uidl)));
    }

    testing::ScratchDir dir;
    testing::FakeUi ui;
    // The number dates from the earlier listing and may have changed since; only the id is relied
    // on.
    mail::ListedMessage item{"3 uid-c"};
};

TEST_F(RetrieveScripted, FetchesByCurrentNumberAndSavesTheStoredBytes)
{
    // uid-c is now number 2, not the listed 3, so fetching by the old number would ask for the
    // wrong message.
    ScriptedServer server(std::move(LoggedIn("+OK\r\n1 uid-b\r\n2 uid-c\r\n.\r\n")
                                        .C("Retr 2")
                                        .Send("+OK 60 octets\r\nSubject: x\r\n\r\n..dot line\r\n\xE3\x81\x82\r\n"
                                              "...\r\nlast\r\n.\r\n")
                                        .C("QUIT").S("+OK").Close()));
    Use(server);
    ui.answerYes = true;
    EXPECT_EQ(Retrieve(), RunResult::kDone);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, IsEmpty());
    // A stuffed line loses one dot: "..dot line" becomes ".dot line" and "..." becomes "..". Bytes
    // that are not ASCII pass unchanged.
    EXPECT_EQ(ReadFile(*ui.savePath), "Subject: x\r\n\r\n.dot line\r\n\xE3\x81\x82\r\n..\r\nlast\r\n");
    EXPECT_EQ(ui.proposedName, "会_議 notes.eml");
    // With the APOP login the status says RETR, although the command sent is spelled Retr.
    EXPECT_THAT(ui.statuses, Contains("RETR 2"));
    EXPECT_THAT(ui.transcript, Contains("question: 電子メールファイル(*.eml)の保存 / 保存したフォルダを開きますか？"));
    EXPECT_THAT(ui.opened, ElementsAre(*ui.savePath));
    // A run that reaches its QUIT ends with an empty status, which clears the bar.
    EXPECT_EQ(ui.statuses.back(), "");
}

TEST_F(RetrieveScripted, NoOpensNothing)
{
    ScriptedServer server(std::move(LoggedIn("+OK\r\n3 uid-c\r\n.\r\n").C("Retr 3")
                                        .Send("+OK\r\nbody\r\n.\r\n").C("QUIT").S("+OK").Close()));
    Use(server);
    // Declining stops only the opening of the folder; the file is saved by then and the result
    // stays kDone.
    ui.answerYes = false;
    EXPECT_EQ(Retrieve(), RunResult::kDone);
    server.ExpectComplete();
    EXPECT_THAT(ui.opened, IsEmpty());
    EXPECT_EQ(ReadFile(*ui.savePath), "body\r\n");
}

TEST_F(RetrieveScripted, MessageGoneFromServerIsNotFetchedAndNothingReported)
{
    // Ids are compared with their case, so UID-C is a different message from uid-c. Without a
    // match no Retr goes out, only QUIT.
    ScriptedServer server(std::move(LoggedIn("+OK\r\n1 uid-a\r\n2 UID-C\r\n.\r\n").C("QUIT").S("+OK").Close()));
    Use(server);
    // The result is kFailed although no error is shown, so an empty error list does not mean
    // success.
    EXPECT_EQ(Retrieve(), RunResult::kFailed);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, IsEmpty());
    EXPECT_EQ(ui.statuses.back(), "");
    EXPECT_FALSE(fs::exists(*ui.savePath));
}

// The refusal decides the retrieval's own result, and the QUIT after it
// still goes out.
TEST_F(RetrieveScripted, RefusedRetrIsReported)
{
    ScriptedServer server(std::move(LoggedIn("+OK\r\n3 uid-c\r\n.\r\n").C("Retr 3").S("-ERR no such message")
                                        .C("QUIT").S("+OK").Close()));
    Use(server);
    EXPECT_EQ(Retrieve(), RunResult::kFailed);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, ElementsAre("ERROR: Retr"));
}

TEST_F(RetrieveScripted, AnswerOfTwoLinesIsReportedWithItsCount)
{
    // The two lines are the status and the closing dot, so there is no text to save. One line of
    // body makes three, which the next test shows being accepted.
    ScriptedServer server(std::move(LoggedIn("+OK\r\n3 uid-c\r\n.\r\n").C("Retr 3").Send("+OK\r\n.\r\n")
                                        .C("QUIT").S("+OK").Close()));
    Use(server);
    EXPECT_EQ(Retrieve(), RunResult::kFailed);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, ElementsAre("ERROR: Retr.Count = 2"));
    EXPECT_FALSE(fs::exists(*ui.savePath));
}

TEST_F(RetrieveScripted, CancelledSaveDialogSavesAndAsksNothing)
{
    ScriptedServer server(std::move(LoggedIn("+OK\r\n3 uid-c\r\n.\r\n").C("Retr 3").Send("+OK\r\nx\r\n.\r\n")
                                        .C("QUIT").S("+OK").Close()));
    Use(server);
    // No path stands for a cancelled dialog. That is the user's choice and not a failure: the
    // result is kDone and QUIT still goes out.
    ui.savePath.reset();
    EXPECT_EQ(Retrieve(), RunResult::kDone);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, IsEmpty());
    EXPECT_THAT(ui.transcript, Not(Contains(::testing::StartsWith("question:"))));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(RetrieveScripted, UncreatableFileAbandonsTheSessionWithoutQuit)
{
    // The script ends with the message, since no QUIT is expected after it.
    ScriptedServer server(std::move(LoggedIn("+OK\r\n3 uid-c\r\n.\r\n").C("Retr 3").Send("+OK\r\nx\r\n.\r\n")));
    Use(server);
    // The parent folder does not exist and is not created, so the failure comes only after the
    // whole message has arrived.
    ui.savePath = (dir / "missing-folder" / "m.eml").string();
    EXPECT_EQ(Retrieve(), RunResult::kFailed);
    server.ExpectComplete();
    EXPECT_THAT(ui.statuses, Not(Contains("QUIT")));
    EXPECT_EQ(ui.statuses.back(), "ソケット通信を終了") << "the status bar is not cleared";
    EXPECT_EQ(ui.transcript.back(), "application error: Unable to create file \"" + *ui.savePath + "\"");
    EXPECT_THAT(ui.transcript, Not(Contains(::testing::StartsWith("question:"))));
}

// The spool lives in the cache folder: pointed at a scratch folder here so
// that what is left behind can be seen.
class CacheHome {
public:
    explicit CacheHome(const fs::path& folder)
    {
        // The value is copied before setenv runs, because the pointer from getenv may not stay
        // valid after the environment changes.
        if (const char* old = std::getenv("XDG_CACHE_HOME"))
            old_ = old;
        ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    }
    ~CacheHome()
    {
        // A variable that was not set differs from one set to an empty text, so the first is
        // removed again rather than set.
        if (old_)
            ::setenv("XDG_CACHE_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
    }

private:
    std::optional<std::string> old_;
};

// A server gone in the middle of the transfer: "Retr" with the reason, the
// file the user had is untouched, and no spool file is left anywhere.
TEST_F(RetrieveScripted, CloseInTheMiddleOfTheTransferLeavesNothingBehind)
{
    // Declared before home and so destroyed after it: the variable is restored while the folder
    // still exists.
    testing::ScratchDir cache;
    const CacheHome home(cache.path());
    {
        // The inner block closes the stream, so the old text is in the file before Retrieve runs.
        std::ofstream old(*ui.savePath, std::ios::binary);
        old << "the old file";
    }
    // The status line announces 100000 octets, but the data stops after a line of 40000 characters
    // and "more", with no closing dot.
    ScriptedServer server(std::move(LoggedIn("+OK\r\n3 uid-c\r\n.\r\n").C("Retr 3")
                                        .Send("+OK 100000 octets\r\n" + std::string(40000, 'x') + "\r\nmore")
                                        .Close()));
    Use(server);
    EXPECT_EQ(Retrieve(), RunResult::kFailed);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, ElementsAre("ERROR: Retr"));
    EXPECT_THAT(ui.reasons, ElementsAre(::testing::HasSubstr("閉じました")));
    // The transfer broke off before a path was asked for, which is why the old file stays as it
    // was.
    EXPECT_THAT(ui.transcript, Not(Contains(::testing::StartsWith("save dialog:"))));
    EXPECT_EQ(ReadFile(*ui.savePath), "the old file");
    std::size_t left = 0;
    // Counts regular files at any depth; empty folders made for the spool may remain.
    for (const auto& e : fs::recursive_directory_iterator(cache.path()))
        left += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(left, 0u) << "a spool file outlived its transfer";
    EXPECT_THAT(ui.statuses, Not(Contains("QUIT"))) << "the conversation broke off";
}

TEST_F(RetrieveScripted, TlsShowsRetrInItsOwnSpelling)
{
    // The greeting carries no timestamp and the login is USER and PASS: in this mode the password
    // itself is sent, inside the TLS connection, instead of an APOP digest.
    ScriptedServer server(std::move(Script().S("+OK ready").C("USER user").S("+OK").C("PASS pw").S("+OK")
                                        .C("UIDL").Send("+OK\r\n1 uid-c\r\n.\r\n").C("Retr 1")
                                        .Send("+OK\r\nhello\r\n.\r\n").C("QUIT").S("+OK").Close()),
                          testsupport::TrustedLocalhostServer());
    ui.server = "localhost";
    Use(server);
    ui.mode = LoginMode::kTlsUserPass;
    EXPECT_EQ(Retrieve(), RunResult::kDone);
    server.ExpectComplete();
    EXPECT_THAT(ui.statuses, Contains("Retr 1"));
    EXPECT_EQ(ReadFile(*ui.savePath), "hello\r\n");
}

} // namespace
} // namespace mail
