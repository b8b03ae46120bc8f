// Receive against a scripted server: what is fetched and how (pipelined or
// one by one), what is stored byte for byte, each message's fate, a session
// that breaks and is opened again, Cancel, and the delete policy.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "mail/fake_ui.h"
#include "mail/receive.h"
#include "mail/scratch_dir.h"
#include "mail/store.h"
#include "tests/support/scripted_server.h"

namespace mail {
namespace {

using testsupport::Script;
using testsupport::ScriptedServer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs Receive against a server that plays a fixed conversation, then compares the report, the
// observer's record, the texts shown to the user and the store on disk with what that conversation
// should give. A test builds a Script, starts a ScriptedServer with it, calls Run and then
// ExpectComplete, and only then looks at the results. The store is opened by host, port and user,
// so tests that fill it beforehand must first copy the server's port into ui.port. In the fate
// strings 0 is newly stored, 1 already stored, 2 too large and 3 failed.
const std::string kApop = "APOP user 5e9b13653423c4d0523f1bd951085ec9"; // "pw" for <1.2@h>

// Three messages as the server sends them (dot-stuffed) and as stored.
const std::string kWire[] = {"+OK\r\nSubject: a\r\n\r\n..dot\r\n.\r\n", "+OK\r\nSubject: b\r\n\r\nb\r\n.\r\n",
                             "+OK\r\nSubject: c\r\n\r\nc\nd\r\n.\r\n"};
// Storing drops the status line and the final dot, takes one leading dot from a stuffed line and
// turns a bare LF into CRLF: "..dot" becomes ".dot", and "c\nd" becomes "c\r\nd".
const std::string kStored[] = {"Subject: a\r\n\r\n.dot\r\n", "Subject: b\r\n\r\nb\r\n", "Subject: c\r\n\r\nc\r\nd\r\n"};

// Covers the session up to LIST, with three messages of 20, 19 and 18 octets. Send is given its
// line ends in the text, while S and C are given bare lines.
Script LoggedIn(Script s = {})
{
    s.S("+OK <1.2@h>").C(kApop).S("+OK");
    s.C("UIDL").Send("+OK\r\n1 uid-a\r\n2 uid-b\r\n3 uid-c\r\n.\r\n");
    // The chain ends in a reference, which return would copy; std::move allows the script to be
    // moved out instead.
    return std::move(s.C("LIST").Send("+OK\r\n1 20\r\n2 19\r\n3 18\r\n.\r\n"));
}

// The scripts here have CAPA where two or more messages must be fetched. With one or none to
// fetch, the session goes on without it.
Script& Capa(Script& s, bool pipelining)
{
    return s.C("CAPA").Send(pipelining ? "+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n" : "+OK\r\nUIDL\r\n.\r\n");
}

// Writes the same "uid fate" text as Fates(), so the notifications and the final report can be
// compared directly, order included.
class Observer final : public ReceiveObserver {
public:
    void MessageDone(const ReceivedMessage& m) override { seen.push_back(m.uid + " " + std::to_string(int(m.fate))); }
    std::vector<std::string> seen;
};

class ReceiveScripted : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui.password = "pw";
        options.storeRoot = dir.path();
    }
    // True only for kDone: a run that received the rest but failed on one message gives false, and
    // so does a cancelled one.
    bool Run(const ScriptedServer& server)
    {
        ui.port = std::to_string(server.Port());
        return Receive(ui.run(), options, report, &observer) == RunResult::kDone;
    }
    std::vector<std::string> Fates() const
    {
        std::vector<std::string> out;
        for (const ReceivedMessage& m : report.messages)
            out.push_back(m.uid + " " + std::to_string(int(m.fate)));
        return out;
    }
    // The stored bytes of `uid`, or "(none)".
    std::string StoredBytes(const std::string& uid)
    {
        MailStore store = MailStore::Open(dir.path(), {"127.0.0.1", static_cast<std::uint16_t>(std::stoi(ui.port)), "user"});
        const std::optional<StoredMessage> found = store.Find(uid);
        // An unknown id gives "(none)" and a copy that Read does not return gives "(damaged)", so
        // a check for absence cannot pass on a spoiled file.
        return found ? store.Read(*found).value_or("(damaged)") : "(none)";
    }
    // Stores a message as an earlier run would have. ui.port must be set before this call, since
    // Run sets it too late. A failed ASSERT_TRUE leaves only this helper, not the calling test.
    void Preload(const std::string& uid, const std::string& bytes)
    {
        MailStore store = MailStore::Open(dir.path(), {"127.0.0.1", static_cast<std::uint16_t>(std::stoi(ui.port)), "user"});
        ASSERT_TRUE(store.Deliver(uid, bytes));
    }

    testing::ScratchDir dir;
    testing::FakeUi ui;
    ReceiveOptions options;
    ReceiveReport report;
    Observer observer;
};

constexpr int kStoredFate = int(MessageFate::kStored);

TEST_F(ReceiveScripted, PipelinesEveryMissingMessageAndStoresItAsSaved)
{
    Script s = LoggedIn();
    // Both RETR lines are expected before any answer, and the two answers go out in one Send, so
    // the reader must find the end of the first message inside the data.
    Capa(s, true).C("RETR 2").C("RETR 3").Send(kWire[1] + kWire[2]).C("QUIT").S("+OK").Close();
    ScriptedServer server(std::move(s));
    ui.port = std::to_string(server.Port());
    Preload("uid-a", kStored[0]);
    EXPECT_TRUE(Run(server));
    server.ExpectComplete();
    EXPECT_THAT(Fates(), ElementsAre("uid-a 1", "uid-b 0", "uid-c 0"));
    EXPECT_EQ(observer.seen, Fates());
    EXPECT_EQ(StoredBytes("uid-b"), kStored[1]);
    EXPECT_EQ(StoredBytes("uid-c"), kStored[2]);
    // All three messages on the server are listed, while the progress total is 2, the number still
    // to fetch.
    EXPECT_EQ(report.listed, 3u);
    EXPECT_EQ(report.deleted, 0u);
    EXPECT_THAT(ui.statuses, Contains("受信中 1 / 2"));
    EXPECT_THAT(ui.statuses, Contains("受信中 2 / 2"));
    EXPECT_THAT(ui.errors, IsEmpty());
    using Count = std::pair<std::size_t, std::size_t>;
    EXPECT_THAT(ui.counts, ElementsAre(Count{0, 2}, Count{1, 2}, Count{2, 2})) << "the stored one is not counted";
}

TEST_F(ReceiveScripted, WithoutPipeliningOneCommandAtATime)
{
    Script s = LoggedIn();
    Capa(s, false);
    // CAPA did not name PIPELINING, so each answer follows its own RETR. The stored bytes must be
    // the same on both paths.
    for (int i = 0; i < 3; ++i)
        s.C("RETR " + std::to_string(i + 1)).Send(kWire[i]);
    s.C("QUIT").S("+OK").Close();
    ScriptedServer server(std::move(s));
    EXPECT_TRUE(Run(server));
    server.ExpectComplete();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(StoredBytes(std::string("uid-") + char('a' + i)), kStored[i]);
}

TEST_F(ReceiveScripted, NothingMissingSendsNoRetr)
{
    // With every id in the store, the session goes from LIST straight to QUIT. The chain refers to
    // a temporary, which lives until the end of this declaration.
    ScriptedServer server(std::move(LoggedIn().C("QUIT").S("+OK").Close()));
    ui.port = std::to_string(server.Port());
    for (int i = 0; i < 3; ++i)
        Preload(std::string("uid-") + char('a' + i), kStored[i]);
    EXPECT_TRUE(Run(server));
    server.ExpectComplete();
    EXPECT_EQ(report.Count(MessageFate::kAlreadyStored), 3u);
}

TEST_F(ReceiveScripted, LargerThanTheRuleIsListedNotReceived)
{
    // The limit itself is still allowed: uid-a, listed with 20 octets, is skipped, and uid-b with
    // exactly 19 is fetched. The size comes from LIST, so no RETR 1 is needed to decide.
    options.maxMessageBytes = 19;
    Script s = LoggedIn();
    Capa(s, true).C("RETR 2").C("RETR 3").Send(kWire[1] + kWire[2]).C("QUIT").S("+OK").Close();
    ScriptedServer server(std::move(s));
    EXPECT_TRUE(Run(server)) << "too large is no failure";
    server.ExpectComplete();
    EXPECT_THAT(Fates(), ElementsAre("uid-a 2", "uid-b 0", "uid-c 0"));
    EXPECT_EQ(StoredBytes("uid-a"), "(none)");
}

TEST_F(ReceiveScripted, RefusedMessageIsReportedAndTheOthersReceived)
{
    Script s = LoggedIn();
    // A refusal is one line without a closing dot, so the answer to RETR 2 begins right after
    // "-ERR gone". Reading on to a dot would swallow uid-b and shift the answers that follow.
    Capa(s, true).C("RETR 1").C("RETR 2").C("RETR 3").S("-ERR gone").Send(kWire[1] + kWire[2]);
    s.C("QUIT").S("+OK").Close();
    ScriptedServer server(std::move(s));
    // One refused message is enough to keep the result from being kDone, unlike a message over the
    // size limit.
    EXPECT_FALSE(Run(server));
    server.ExpectComplete();
    EXPECT_THAT(Fates(), ElementsAre("uid-a 3", "uid-b 0", "uid-c 0"));
    EXPECT_THAT(report.messages[0].reason, ::testing::HasSubstr("gone"));
    EXPECT_EQ(StoredBytes("uid-c"), kStored[2]);
    using Count = std::pair<std::size_t, std::size_t>;
    EXPECT_EQ(ui.counts.back(), (Count{3, 3})) << "a refused message is done too";
}

TEST_F(ReceiveScripted, IdListedTwiceIsLeftOnTheServer)
{
    Script s;
    // Messages 1 and 2 share uid-a, so the id cannot tell them apart. Neither is fetched, and the
    // pair gives a single entry with fate 3.
    s.S("+OK <1.2@h>").C(kApop).S("+OK").C("UIDL").Send("+OK\r\n1 uid-a\r\n2 uid-a\r\n3 uid-c\r\n.\r\n");
    s.C("LIST").Send("+OK\r\n1 20\r\n2 19\r\n3 18\r\n.\r\n").C("RETR 3").Send(kWire[2]).C("QUIT").S("+OK").Close();
    ScriptedServer server(std::move(s));
    EXPECT_FALSE(Run(server));
    server.ExpectComplete();
    EXPECT_THAT(Fates(), ElementsAre("uid-a 3", "uid-c 0"));
}

// A server that closes in the middle of an answer: the message is reported,
// a new session receives the rest, and nothing half-written is left.
TEST_F(ReceiveScripted, BrokenAnswerEndsTheSessionAndTheNextOneReceivesTheRest)
{
    Script s = LoggedIn();
    // The connection closes before the final dot, so the text that did arrive must not pass for a
    // whole message.
    Capa(s, false).C("RETR 1").Send("+OK\r\nSubject: a\r\n\r\nhalf of it").Close();
    // The second session logs in and lists again, then asks for 2 and 3 only: uid-a has already
    // failed in this run and is not tried twice.
    Script second = LoggedIn();
    Capa(second, false).C("RETR 2").Send(kWire[1]).C("RETR 3").Send(kWire[2]).C("QUIT").S("+OK").Close();
    s.Append(second);
    ScriptedServer server(std::move(s));
    EXPECT_FALSE(Run(server)) << "one message failed";
    server.ExpectComplete();
    EXPECT_THAT(Fates(), ElementsAre("uid-a 3", "uid-b 0", "uid-c 0"));
    EXPECT_EQ(server.ConnectionCount(), 2u);
    EXPECT_EQ(StoredBytes("uid-a"), "(none)");
    MailStore store = MailStore::Open(dir.path(), {"127.0.0.1", static_cast<std::uint16_t>(std::stoi(ui.port)), "user"});
    EXPECT_TRUE(std::filesystem::is_empty(store.Path() / "tmp"));
    // The two are uid-b and uid-c; the half of uid-a must not appear as a message either.
    EXPECT_EQ(store.List().size(), 2u);
}

TEST_F(ReceiveScripted, CancelKeepsWhatIsStoredAndEndsAtOnce)
{
    Script s = LoggedIn();
    Capa(s, false).C("RETR 1").Send(kWire[0]).AwaitClose(); // RETR 2 may or may not go out
    ScriptedServer server(std::move(s));
    // The status for message 2 comes once message 1 is stored, which gives the cancel a fixed
    // point: the first message is kept and the others are not received.
    ui.onStatus = [](testing::FakeUi& fake) {
        if (fake.statuses.back() == "受信中 2 / 3")
            fake.run().Cancel();
    };
    EXPECT_FALSE(Run(server));
    server.ExpectComplete();
    EXPECT_EQ(ui.run().Result(), RunResult::kCancelled);
    // Messages not finished before the cancel get no entry at all, rather than a failed one.
    EXPECT_THAT(Fates(), ElementsAre("uid-a 0"));
    EXPECT_EQ(StoredBytes("uid-a"), kStored[0]);
}

// The delete policy: DELE only for verified copies, counted only once QUIT
// is answered +OK.
struct QuitCase {
    const char* label;
    std::string quitAnswer;
    std::size_t deleted;
};

class ReceiveDelete : public ReceiveScripted, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(ReceiveDelete, CountsDeletionsOnlyWhenQuitIsAnswered)
{
    options.deletePolicy = DeletePolicy::kAfterReceiving;
    Script s = LoggedIn();
    // RETR 1 and DELE 1 are both absent: the damaged uid-a still counts as present when choosing
    // what to fetch, but not as a copy good enough for deleting the original.
    Capa(s, true).C("RETR 2").C("RETR 3").Send(kWire[1] + kWire[2]);
    s.C("DELE 2").S("+OK").C("DELE 3").S("+OK").C("QUIT");
    if (!GetParam().quitAnswer.empty())
        s.S(GetParam().quitAnswer);
    s.Close();
    ScriptedServer server(std::move(s));
    ui.port = std::to_string(server.Port());
    {
        // uid-a is stored but damaged: never deleted on the server.
        MailStore store = MailStore::Open(dir.path(), {"127.0.0.1", static_cast<std::uint16_t>(server.Port()), "user"});
        const auto path = store.Deliver("uid-a", kStored[0]);
        // Adding in to the implied out opens the file without emptying it, so one byte is
        // overwritten: "Subject" becomes "Xubject" and the length stays the same. Only a check of
        // the contents can notice that.
        std::ofstream(*path, std::ios::binary | std::ios::in) << "X";
    }
    Run(server);
    server.ExpectComplete();
    // The DELE commands are counted whatever QUIT brings. In POP3 they only mark messages, and the
    // server removes them after QUIT, hence the separate count below.
    EXPECT_EQ(report.deleteSent, 2u);
    EXPECT_EQ(report.deleted, GetParam().deleted);
    EXPECT_EQ(std::count(ui.statuses.begin(), ui.statuses.end(), "QUIT"), 1) << "QUIT is said once";
}

// GoogleTest accepts only letters, digits and underscores in these names, so the labels must keep
// to them.
INSTANTIATE_TEST_SUITE_P(Quit, ReceiveDelete,
                         ::testing::Values(QuitCase{"answered", "+OK bye", 2}, QuitCase{"refused", "-ERR not now", 0},
                                           QuitCase{"never_answered", "", 0}),
                         [](const auto& info) { return std::string(info.param.label); });

// Which stored messages each policy deletes: uid-a stored two days ago, uid-b
// just now, uid-c moved to the trash. All three are stored, so none is fetched.
struct PolicyCase {
    const char* label;
    DeletePolicy policy;
    // Used twice: as the DELE lines expected, in this order, and through its size as the expected
    // count.
    std::vector<std::string> deleted; // message numbers
};

class ReceivePolicy : public ReceiveScripted, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(ReceivePolicy, DeletesWhatThePolicySaysAndNothingElse)
{
    options.deletePolicy = GetParam().policy;
    // Puts the limit between uid-a at two days and uid-b at a few moments, so kAfterDays must take
    // the first and leave the second.
    options.deleteAfterDays = 1;
    Script s = LoggedIn();
    for (const std::string& number : GetParam().deleted)
        s.C("DELE " + number).S("+OK");
    s.C("QUIT").S("+OK bye").Close();
    ScriptedServer server(std::move(s));
    ui.port = std::to_string(server.Port());
    {
        MailStore store = MailStore::Open(dir.path(), {"127.0.0.1", static_cast<std::uint16_t>(server.Port()), "user"});
        const auto old = store.Deliver("uid-a", kStored[0]);
        ASSERT_TRUE(old);
        // The pair is access and modification time, both 2 * 86400 = 172800 seconds back. The age
        // of a stored message is thus taken from its file.
        const timespec twoDaysAgo[2] = {{time(nullptr) - 2 * 86400, 0}, {time(nullptr) - 2 * 86400, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, old->c_str(), twoDaysAgo, 0), 0);
        ASSERT_TRUE(store.Deliver("uid-b", kStored[1]));
        ASSERT_TRUE(store.Deliver("uid-c", kStored[2]));
        // A message in the trash still counts as stored, so uid-c is not fetched again.
        ASSERT_TRUE(store.MoveToTrash(*store.Find("uid-c")));
    }
    Run(server);
    server.ExpectComplete();
    EXPECT_EQ(report.deleted, GetParam().deleted.size());
}

// kAfterReceiving takes 1 and 2 but leaves the trashed 3, while kWhenDeletedHere takes 3 alone.
INSTANTIATE_TEST_SUITE_P(
    Policies, ReceivePolicy,
    ::testing::Values(PolicyCase{"never", DeletePolicy::kNever, {}},
                      PolicyCase{"after_receiving", DeletePolicy::kAfterReceiving, {"1", "2"}},
                      PolicyCase{"after_one_day", DeletePolicy::kAfterDays, {"1"}},
                      PolicyCase{"when_deleted_here", DeletePolicy::kWhenDeletedHere, {"3"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ReceiveScripted, ARefusedQuitIsSaidAndCountsNoDeletion)
{
    options.deletePolicy = DeletePolicy::kAfterReceiving;
    Script s = LoggedIn();
    // Three DELEs without a RETR: kAfterReceiving also covers messages that an earlier run stored.
    s.C("DELE 1").S("+OK").C("DELE 2").S("+OK").C("DELE 3").S("+OK").C("QUIT").S("-ERR not now").Close();
    ScriptedServer server(std::move(s));
    ui.port = std::to_string(server.Port());
    for (int i = 0; i < 3; ++i)
        Preload(std::string("uid-") + char('a' + i), kStored[i]);
    Run(server);
    server.ExpectComplete();
    EXPECT_EQ(report.deleted, 0u);
    // Each DELE was accepted, so without this message the user would take the mail as deleted.
    EXPECT_THAT(ui.errors, Contains("ERROR: QUIT"));
    EXPECT_THAT(ui.reasons, Contains(::testing::HasSubstr("削除されていません")));
}

} // namespace
} // namespace mail
