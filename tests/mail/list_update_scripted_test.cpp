// The list update against a scripted server: the exact client transcript,
// the statuses, the items and the run's result, also for faults that a
// real server will not produce.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mail/fake_ui.h"
#include "mail/run.h"
#include "pop3/tls_test_hooks.h"
#include "tests/support/scripted_server.h"
#include "tests/support/tls_test_setup.h"

namespace mail {
namespace {

using testsupport::Script;
using testsupport::ScriptedServer;
using ::testing::ElementsAre;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kGreeting = "+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>";
// MD5 of the time stamp above + "tanstaaf" (the RFC 1939 example).
constexpr const char* kApop = "APOP user c4c9334bac560ecc979e58001b3e22fb";

class ListUpdateScripted : public ::testing::Test {
protected:
    void UsePlain(const ScriptedServer& server)
    {
        ui.port = std::to_string(server.Port());
        ui.password = "tanstaaf";
    }
    RunResult Update() { return UpdateList(ui.run(), items); }
    testing::FakeUi ui;
    mail::ListedMessages items;
};

Script LoggedIn()
{
    return std::move(Script().S(kGreeting).C(kApop).S("+OK maildrop has 2 messages"));
}

TEST_F(ListUpdateScripted, ListsNewestFirstAndFetchesEveryHeaderInListOrder)
{
    ScriptedServer server(std::move(LoggedIn()
                                        .C("UIDL").S("+OK").S("1 uid-one").S("2 uid-two").S(".")
                                        .C("CAPA").S("-ERR unknown command")
                                        .C("TOP 2 0").S("+OK").S("Subject: two").S("").S(".")
                                        .C("TOP 1 0").S("+OK").S("Subject: one").S("").S(".")
                                        .C("QUIT").S("+OK bye").Close()));
    UsePlain(server);
    EXPECT_EQ(Update(), RunResult::kDone);
    server.ExpectComplete();

    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->uidlLine, "2 uid-two");
    EXPECT_EQ(items[1]->uidlLine, "1 uid-one");
    EXPECT_EQ(items[0]->header.Text(), "+OK\r\nSubject: two\r\n\r\n.\r\n");
    EXPECT_EQ(items[1]->header.Text(), "+OK\r\nSubject: one\r\n\r\n.\r\n");
    EXPECT_THAT(ui.errors, IsEmpty());
    EXPECT_THAT(ui.statuses,
                ElementsAre("Password", "ソケット通信を開始", "サーバー名で接続先を探します", "サーバーに接続します",
                            "ログイン (APOP)", "メールの識別コードリストを取得 (UIDL)", "TOP 2(2)", "TOP 1(2)", "QUIT",
                            "サーバーとの接続終了", "ソケット通信を終了", ""));
    // The list learns its size once, after every item exists, before any header arrives.
    EXPECT_THAT(ui.transcript, ::testing::Contains("rows: 2"));
    EXPECT_EQ(ui.invalidations, 2);
}

TEST_F(ListUpdateScripted, GreetingWithoutTimeStampDigestsTheWholeGreetingAndRefusalAborts)
{
    // MD5("+OK hello\r\n" "pw"): the line end belongs to the time stamp.
    ScriptedServer server(std::move(Script().S("+OK hello").C("APOP user 4ee8b8faf80e70805fbe8e0168670f47")
                                        .S("-ERR authentication failed").C("QUIT").S("+OK").Close()));
    UsePlain(server);
    ui.password = "pw";
    EXPECT_EQ(Update(), RunResult::kFailed);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, ElementsAre("ERROR: APOP"));
    EXPECT_THAT(items, IsEmpty());
}

TEST_F(ListUpdateScripted, NumberWrittenWithLeadingZeroSendsNoTopAndAborts)
{
    ScriptedServer server(std::move(LoggedIn().C("UIDL").S("+OK").S("01 uid-one").S(".")
                                        .C("QUIT").S("+OK").Close()));
    UsePlain(server);
    EXPECT_EQ(Update(), RunResult::kFailed);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, ElementsAre("ERROR: extract Num from UIDL result"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0]->header.Empty());
}

TEST_F(ListUpdateScripted, FailedTopReportsItsNumberKeepsItemsAndStillQuits)
{
    ScriptedServer server(std::move(LoggedIn()
                                        .C("UIDL").S("+OK").S("1 a").S("2 b").S("3 c").S(".")
                                        .C("CAPA").S("-ERR unknown command")
                                        .C("TOP 3 0").S("+OK").S("Subject: c").S(".")
                                        .C("TOP 2 0").S("-ERR no such message")
                                        .C("QUIT").S("+OK").Close()));
    UsePlain(server);
    EXPECT_EQ(Update(), RunResult::kFailed);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, ElementsAre("ERROR: 2"));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->header.Count(), 3u);
    EXPECT_TRUE(items[1]->header.Empty());
    EXPECT_TRUE(items[2]->header.Empty());
}

TEST_F(ListUpdateScripted, FailedQuitIsReportedAndAborts)
{
    ScriptedServer server(std::move(LoggedIn().C("UIDL").S("+OK").S(".").C("QUIT").S("-ERR cannot").Close()));
    UsePlain(server);
    // The body succeeded, but an abort reported after it still decides the run's result.
    EXPECT_EQ(Update(), RunResult::kFailed);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, ElementsAre("ERROR: QUIT"));
}

TEST_F(ListUpdateScripted, EmptyMailboxSendsNoTopAndSucceeds)
{
    ScriptedServer server(std::move(LoggedIn().C("UIDL").S("+OK").S(".").C("QUIT").S("+OK").Close()));
    UsePlain(server);
    EXPECT_EQ(Update(), RunResult::kDone);
    server.ExpectComplete();
    EXPECT_THAT(items, IsEmpty());
    EXPECT_EQ(ui.rowCount, 0);
}

// A Cancel ends the run at the next wait or step: the login is not sent,
// the connection just closes.
TEST_F(ListUpdateScripted, CancelDuringLoginAbandonsTheRunAtOnce)
{
    ScriptedServer server(std::move(Script().S(kGreeting)));
    UsePlain(server);
    ui.onStatus = [](testing::FakeUi& u) {
        if (u.statuses.back() == "ログイン (APOP)")
            u.run().Cancel(); // the Cancel button, pressed as the login starts
    };
    EXPECT_EQ(Update(), RunResult::kCancelled);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, IsEmpty());
    EXPECT_THAT(ui.statuses, ::testing::Not(::testing::Contains("QUIT")));
    EXPECT_THAT(server.ClientLines(), IsEmpty());
    EXPECT_THAT(items, IsEmpty());
}

TEST_F(ListUpdateScripted, EmptyPasswordOpensNoConnection)
{
    ScriptedServer server(Script{});
    UsePlain(server);
    ui.password.clear();
    items.push_back(std::make_unique<mail::ListedMessage>("9 old"));
    EXPECT_EQ(Update(), RunResult::kCancelled);
    EXPECT_EQ(server.ConnectionCount(), 0u);
    EXPECT_THAT(ui.errors, ElementsAre("Cancel: Password"));
    EXPECT_THAT(items, IsEmpty()) << "the old list is emptied first";
    EXPECT_THAT(ui.statuses, ElementsAre("Password", ""));
}

TEST_F(ListUpdateScripted, LineBreakInPasswordOrUserIsRefusedBeforeConnecting)
{
    ScriptedServer server(Script{});
    UsePlain(server);
    for (auto [user, password] : {std::pair{"user", "pw\r\nDELE 1"}, std::pair{"user\nDELE 1", "pw"}}) {
        ui.user = user;
        ui.password = password;
        ui.NewRun();
        ui.errors.clear();
        EXPECT_EQ(Update(), RunResult::kFailed);
        EXPECT_EQ(ui.errors.size(), 1u);
    }
    EXPECT_EQ(server.ConnectionCount(), 0u);
}

TEST_F(ListUpdateScripted, MissingGreetingIsReportedAndQuitIsStillSent)
{
    ScriptedServer server(std::move(Script().S("-ERR busy").C("QUIT").S("+OK").Close()));
    UsePlain(server);
    EXPECT_EQ(Update(), RunResult::kFailed);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, ElementsAre("ERROR: ERROR: 接続メッセージの取得"));
}

TEST_F(ListUpdateScripted, UnreachableServerEndsWithoutQuit)
{
    ui.server = "127.0.0.1";
    ui.port = "1"; // nothing listens on port 1 here
    EXPECT_EQ(Update(), RunResult::kFailed);
    EXPECT_THAT(ui.errors, ElementsAre("ERROR: connect, port = 1"));
    EXPECT_THAT(ui.statuses, ::testing::Not(::testing::Contains("QUIT")));
    EXPECT_EQ(ui.statuses.back(), "");
}

// Over TLS with USER/PASS, a "+" alone marks a multi-line success.
TEST_F(ListUpdateScripted, TlsUserPassLogin)
{
    ScriptedServer server(std::move(Script().S("+OK ready").C("USER user").S("+OK").C("PASS s3cret").S("+OK")
                                        .C("UIDL").S("+").S("1 a").S(".")
                                        .C("TOP 1 0").S("+").S("Subject: a").S(".")
                                        .C("QUIT").S("+OK").Close()),
                          testsupport::TrustedLocalhostServer());
    ui.server = "localhost";
    ui.port = std::to_string(server.Port());
    ui.mode = LoginMode::kTlsUserPass;
    ui.password = "s3cret";
    EXPECT_EQ(Update(), RunResult::kDone);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, IsEmpty());
    EXPECT_EQ(ui.statuses.front(), "SSL の初期化");
    EXPECT_THAT(ui.statuses, ::testing::Contains("ログイン (Plain)"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->header.Count(), 3u);
}

TEST_F(ListUpdateScripted, TlsApopLoginWithIndex2)
{
    ScriptedServer server(std::move(Script().S(kGreeting).C(kApop).S("+OK").C("UIDL").S("+OK").S(".")
                                        .C("QUIT").S("+OK").Close()),
                          testsupport::TrustedLocalhostServer());
    ui.server = "localhost";
    ui.port = std::to_string(server.Port());
    ui.mode = LoginMode::kTlsApop;
    ui.password = "tanstaaf";
    EXPECT_EQ(Update(), RunResult::kDone);
    server.ExpectComplete();
    EXPECT_THAT(ui.statuses, ::testing::Contains("ログイン (APOP)"));
}

// Without the TLS library a TLS session asks for nothing and connects nowhere;
// once the library can be found, the next session works.
TEST_F(ListUpdateScripted, TlsWithoutTheLibraryEndsBeforeThePasswordThenRecovers)
{
    if (pop3::testing::SslLoadCount() != 0)
        GTEST_SKIP() << "the TLS library is already loaded in this process; run this test on its own";
    ScriptedServer server(std::move(Script().S("+OK ready").C("USER user").S("+OK").C("PASS pw").S("+OK")
                                        .C("UIDL").S("+OK").S(".").C("QUIT").S("+OK").Close()),
                          testsupport::TrustedLocalhostServer());
    ui.server = "localhost";
    ui.port = std::to_string(server.Port());
    ui.mode = LoginMode::kTlsUserPass;
    ui.password = "pw";
    items.push_back(std::make_unique<mail::ListedMessage>("9 old"));

    pop3::testing::SetSslLibraryNames({"libssl-missing.so.0"}, {"libcrypto-missing.so.0"});
    EXPECT_EQ(Update(), RunResult::kFailed);
    EXPECT_THAT(ui.errors, ElementsAre("ERROR: OpenSSL が利用できません"));
    EXPECT_THAT(ui.transcript, ::testing::Not(::testing::Contains(::testing::StartsWith("prompt:"))));
    EXPECT_THAT(ui.statuses, ElementsAre("SSL の初期化", ""));
    EXPECT_THAT(items, IsEmpty());
    EXPECT_EQ(server.ConnectionCount(), 0u);

    pop3::testing::SetSslLibraryNames({}, {});
    ui.NewRun();
    ui.errors.clear();
    EXPECT_EQ(Update(), RunResult::kDone);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, IsEmpty());
}

// ---- pipelining -------------------------------------------------------------

Script ListedThree()
{
    return std::move(LoggedIn().C("UIDL").S("+OK").S("1 a").S("2 b").S("3 c").S("."));
}

// The script expects all three TOPs before it answers any: a client that
// waited for each answer would hang there and fail.
TEST_F(ListUpdateScripted, AnnouncedPipeliningSendsTheTopsAheadOfTheirAnswers)
{
    ScriptedServer server(std::move(ListedThree()
                                        .C("CAPA").S("+OK").S("TOP").S("PIPELINING").S("UIDL").S(".")
                                        .C("TOP 3 0").C("TOP 2 0").C("TOP 1 0")
                                        .Send("+OK\r\nSubject: c\r\n.\r\n+OK\r\nSubject: b\r\n.\r\n")
                                        .SendBytewise("+OK\r\nSubject: a\r\n.\r\n", testsupport::Millis(1))
                                        .C("QUIT").S("+OK").Close()));
    UsePlain(server);
    EXPECT_EQ(Update(), RunResult::kDone);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, IsEmpty());
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->header.Text(), "+OK\r\nSubject: c\r\n.\r\n");
    EXPECT_EQ(items[1]->header.Text(), "+OK\r\nSubject: b\r\n.\r\n");
    EXPECT_EQ(items[2]->header.Text(), "+OK\r\nSubject: a\r\n.\r\n");
    // The user sees the same statuses as without pipelining.
    EXPECT_THAT(ui.statuses, ::testing::IsSupersetOf({"TOP 3(3)", "TOP 2(3)", "TOP 1(3)"}));
}

// Every TOP goes ahead of the first answer, however many there are (more
// than any fixed window would hold), and the rows get their headers in order.
TEST_F(ListUpdateScripted, AnnouncedPipeliningSendsEveryTopBeforeTheFirstAnswer)
{
    constexpr int kCount = 2000;
    Script script = LoggedIn();
    script.C("UIDL").S("+OK");
    for (int n = 1; n <= kCount; ++n)
        script.S(std::to_string(n) + " uid-" + std::to_string(n));
    script.S(".").C("CAPA").S("+OK").S("PIPELINING").S(".");
    std::string answers;
    for (int n = kCount; n >= 1; --n) {
        script.C("TOP " + std::to_string(n) + " 0");
        answers += "+OK\r\nSubject: " + std::to_string(n) + "\r\n.\r\n";
    }
    ScriptedServer server(std::move(script.SendInPieces(answers, {1, 7, 4096, 1}, testsupport::Millis(1))
                                        .C("QUIT").S("+OK").Close()));
    UsePlain(server);
    EXPECT_EQ(UpdateList(ui.run(), items), RunResult::kDone);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, IsEmpty());
    ASSERT_EQ(items.size(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(items[0]->header.Text(), "+OK\r\nSubject: 2000\r\n.\r\n");
    EXPECT_EQ(items[kCount - 1]->header.Text(), "+OK\r\nSubject: 1\r\n.\r\n");
    EXPECT_THAT(ui.statuses, ::testing::IsSupersetOf({"TOP 2000(2000)", "TOP 1(2000)", "QUIT"}));
}

// A server that closes in the middle of a pipelined answer: the rows before
// it keep their headers, the message is named with the reason, no QUIT.
TEST_F(ListUpdateScripted, CloseMidAnswerInAPipelineEndsWithTheReason)
{
    ScriptedServer server(std::move(ListedThree()
                                        .C("CAPA").S("+OK").S("PIPELINING").S(".")
                                        .C("TOP 3 0").C("TOP 2 0").C("TOP 1 0")
                                        .SendBytewise("+OK\r\nSubject: c\r\n.\r\n+OK\r\nSubj", testsupport::Millis(1))
                                        .Close()));
    UsePlain(server);
    EXPECT_EQ(UpdateList(ui.run(), items), RunResult::kFailed);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, ElementsAre("ERROR: 2"));
    EXPECT_FALSE(items[0]->header.Empty());
    EXPECT_TRUE(items[1]->header.Empty());
    EXPECT_THAT(ui.statuses, Not(Contains("QUIT")));
}

// Without PIPELINING in CAPA (or with CAPA refused) one command at a time:
// the script answers each TOP before it expects the next.
TEST_F(ListUpdateScripted, CapaWithoutPipeliningSendsOneCommandAtATime)
{
    ScriptedServer server(std::move(ListedThree()
                                        .C("CAPA").S("+OK").S("TOP").S("UIDL").S(".")
                                        .C("TOP 3 0").S("+OK").S("Subject: c").S(".")
                                        .C("TOP 2 0").S("+OK").S("Subject: b").S(".")
                                        .C("TOP 1 0").S("+OK").S("Subject: a").S(".")
                                        .C("QUIT").S("+OK").Close()));
    UsePlain(server);
    EXPECT_EQ(Update(), RunResult::kDone);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, IsEmpty());
    EXPECT_EQ(items[2]->header.Text(), "+OK\r\nSubject: a\r\n.\r\n");
}

// Cancel in the middle of a pipeline ends the session at once: the answers
// owed would keep a slow server's window open, so no QUIT, the socket closes.
TEST_F(ListUpdateScripted, CancelInAPipelineEndsAtOnceWithoutQuit)
{
    ScriptedServer server(std::move(ListedThree()
                                        .C("CAPA").S("+OK").S("PIPELINING").S(".")
                                        .C("TOP 3 0").C("TOP 2 0").C("TOP 1 0")
                                        .S("+OK").S("Subject: c").S(".")
                                        .Send("+").Silence())); // the rest never comes
    UsePlain(server);
    ui.onRow = [](testing::FakeUi& u) { u.run().Cancel(); }; // once the first header is in
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Update(), RunResult::kCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, IsEmpty());
    EXPECT_FALSE(items[0]->header.Empty());
    EXPECT_TRUE(items[1]->header.Empty());
    EXPECT_TRUE(items[2]->header.Empty());
    EXPECT_THAT(ui.statuses, Not(Contains("QUIT")));
}

// With nothing owed, a Cancel between two headers still says QUIT; a QUIT the
// server refuses does not turn the Cancel into an error.
TEST_F(ListUpdateScripted, CancelBetweenHeadersWithNothingOwedQuitsAndStaysCancelled)
{
    ScriptedServer server(std::move(ListedThree()
                                        .C("CAPA").S("-ERR no capabilities")
                                        .C("TOP 3 0").S("+OK").S("Subject: c").S(".")
                                        .C("QUIT").S("-ERR not now").Close()));
    UsePlain(server);
    ui.onRow = [](testing::FakeUi& u) { u.run().Cancel(); };
    EXPECT_EQ(Update(), RunResult::kCancelled);
    server.ExpectComplete();
    EXPECT_THAT(ui.statuses, Contains("QUIT"));
    EXPECT_THAT(ui.errors, IsEmpty());
    EXPECT_TRUE(items[1]->header.Empty());
}

// The headers of a run share one memory budget: once the next header would
// not fit, the list ends there with the reason, keeping what it has; an
// answer larger than what is left is cut off as it arrives, never held.
TEST_F(ListUpdateScripted, HeadersBeyondTheRunsBudgetEndTheListWithTheReason)
{
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const std::string big = "X-Filler: " + std::string(3 * kMiB, 'x');
    ScriptedServer server(std::move(LoggedIn()
                                        .C("UIDL").S("+OK").S("1 a").S("2 b").S("3 c").S("4 d").S(".")
                                        .C("CAPA").S("-ERR")
                                        .C("TOP 4 0").S("+OK").S(big).S(".")
                                        .C("TOP 3 0").S("+OK").S(big).S(".")
                                        .C("TOP 2 0").S("+OK").S(big).S(".")
                                        .C("TOP 1 0").S("+OK").Send(big.substr(0, 64 * 1024)).Silence()));
    UsePlain(server);
    // Three headers as a row holds them (the answer's bytes, four line list
    // entries), and 16 KiB more: the fourth is cut after those.
    const std::uint64_t each = ("+OK\r\n" + big + "\r\n.\r\n").size() + 4 * base::TextLines::kBytesPerLine;
    ui.headerBudget = 3 * each + 16 * 1024;
    EXPECT_EQ(Update(), RunResult::kFailed);
    server.ExpectComplete();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_FALSE(items[2]->header.Empty());
    EXPECT_TRUE(items[3]->header.Empty());
    EXPECT_THAT(ui.errors, ElementsAre("ERROR: 1"));
    EXPECT_THAT(ui.reasons, ElementsAre(::testing::HasSubstr("9 MiB を超える")));
    EXPECT_THAT(ui.statuses, Not(Contains("QUIT"))) << "the cut answer leaves the session out of step";
}

// What the rows hold, the window's and the run's alike, is what the run took
// of its budget: the window holds the run's own filled items, never copies
// with line lists of their own. Headers of many short lines make the line
// list as large as the text, so a second list would show.
TEST_F(ListUpdateScripted, TheRowsTheWindowHoldsAreCountedInTheRunsBudget)
{
    std::string many;
    for (int i = 0; i < 20000; ++i)
        many += "X: " + std::to_string(i % 10) + "\r\n";
    many += "Subject: short lines";
    Script script = LoggedIn();
    script.C("UIDL").S("+OK").S("1 a").S("2 b").S("3 c").S("4 d").S(".").C("CAPA").S("-ERR");
    for (const char* number : {"4", "3", "2"})
        script.C(std::string("TOP ") + number + " 0").S("+OK").Send(many + "\r\n").S(".");
    ScriptedServer server(std::move(script.C("QUIT").S("+OK").Close()));
    UsePlain(server);
    // Room for two such rows as the window holds them, not for a third.
    ui.headerBudget = 2 * (many.size() + 20000 * base::TextLines::kBytesPerLine) + 64 * 1024 + 20000 * 8;
    EXPECT_EQ(Update(), RunResult::kFailed);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, ElementsAre("ERROR: 2"));
    ASSERT_EQ(ui.rows.size(), items.size());
    std::uint64_t held = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i]->header.Empty())
            continue;
        EXPECT_EQ(ui.rows[i], items[i]) << "row " << i << " is a copy";
        held += items[i]->HeldBytes();
    }
    EXPECT_FALSE(items[1]->header.Empty());
    EXPECT_TRUE(items[2]->header.Empty());
    EXPECT_EQ(held, ui.run().HeaderBytesTaken());
    EXPECT_LE(ui.run().HeaderBytesTaken(), ui.headerBudget);
}

// A TOP refused in the middle of a pipeline ends the loop at that message, as
// without pipelining; the answer after it is drained before QUIT.
TEST_F(ListUpdateScripted, TopRefusedInAPipelineEndsAtThatMessage)
{
    ScriptedServer server(std::move(ListedThree()
                                        .C("CAPA").S("+OK").S("PIPELINING").S(".")
                                        .C("TOP 3 0").C("TOP 2 0").C("TOP 1 0")
                                        .S("+OK").S("Subject: c").S(".")
                                        .S("-ERR no such message")
                                        .S("+OK").S("Subject: a").S(".")
                                        .C("QUIT").S("+OK").Close()));
    UsePlain(server);
    EXPECT_EQ(Update(), RunResult::kFailed);
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, ElementsAre("ERROR: 2"));
    EXPECT_THAT(ui.reasons, ElementsAre(::testing::HasSubstr("-ERR no such message")));
    EXPECT_FALSE(items[0]->header.Empty());
    EXPECT_TRUE(items[1]->header.Empty());
    EXPECT_TRUE(items[2]->header.Empty());
}

} // namespace
} // namespace mail
