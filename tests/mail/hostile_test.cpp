// Hostile servers against the real list update and retrieval: huge fields,
// answers that never end or never come, drips, late and early refusals, a
// close in the middle, a duplicate id, dangerous subjects and stops. Each row
// checks what the user sees and that the run ends within its bound; in the
// sanitizer build the same rows show that nothing reads or writes out of bounds.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mail/fake_ui.h"
#include "mail/header_cache.h"
#include "mail/row_texts.h"
#include "mail/scratch_dir.h"
#include "mail/listing.h"
#include "mail/run.h"
#include "mail/xdg_folders.h"
#include "tests/support/endless_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/tls_test_setup.h"

namespace mail {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
using testsupport::Script;
using testsupport::ScriptedServer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;

// The plain login every row uses: this greeting, password "pw".
constexpr const char* kGreeting = "+OK <1.2@h>";
constexpr const char* kApop = "APOP user 5e9b13653423c4d0523f1bd951085ec9";
constexpr const char* kGreetingLabel = "ERROR: ERROR: 接続メッセージの取得";

long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<Millis>(Clock::now() - t).count();
}

using testsupport::EndlessServer;


// One 64 KiB line with no end in it: only the byte bound can stop it.
std::string LongLineBlock() { return std::string(64 * kKiB, 'a'); }

// 64 KiB of 62-letter lines: a body, a header or a listing that goes on.
std::string LinesBlock()
{
    std::string block;
    for (std::uint64_t i = 0; i < 64 * kKiB / 64; ++i)
        block.append(62, 'a').append("\r\n");
    return block;
}

// The conversation up to a listing of one message, "1 uid-c".
std::vector<EndlessServer::Turn> LoggedInTurns()
{
    return {{"", std::string(kGreeting) + "\r\n"}, {kApop, "+OK\r\n"}};
}
std::vector<EndlessServer::Turn> ListedTurns()
{
    auto turns = LoggedInTurns();
    turns.push_back({"UIDL", "+OK\r\n1 uid-c\r\n.\r\n"});
    return turns;
}
std::vector<EndlessServer::Turn> With(std::vector<EndlessServer::Turn> turns, EndlessServer::Turn last)
{
    turns.push_back(std::move(last));
    return turns;
}
// The lines the client sends in `turns`.
std::vector<std::string> LinesOf(const std::vector<EndlessServer::Turn>& turns)
{
    std::vector<std::string> lines;
    for (const auto& turn : turns)
        if (!turn.expect.empty())
            lines.push_back(turn.expect);
    return lines;
}

// How many characters a cell shows before its "…", or -1 without one.
long long CharactersBeforeEllipsis(const std::string& cell)
{
    const std::string ellipsis = "…";
    if (!cell.ends_with(ellipsis))
        return -1;
    long long characters = 0;
    for (std::size_t i = 0; i < cell.size() - ellipsis.size(); ++i)
        if ((static_cast<unsigned char>(cell[i]) & 0xC0) != 0x80)
            ++characters;
    return characters;
}

// ---- the fixture --------------------------------------------------------------

// Points XDG_CACHE_HOME, where the retrieval spools, at a scratch folder.
class ScratchCacheHome {
public:
    ScratchCacheHome()
    {
        if (const char* old = std::getenv("XDG_CACHE_HOME"))
            old_ = old;
        ::setenv("XDG_CACHE_HOME", dir_.path().c_str(), 1);
    }
    ~ScratchCacheHome()
    {
        if (old_)
            ::setenv("XDG_CACHE_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
    }
    ScratchCacheHome(const ScratchCacheHome&) = delete;
    ScratchCacheHome& operator=(const ScratchCacheHome&) = delete;

private:
    testing::ScratchDir dir_;
    std::optional<std::string> old_;
};

class Hostile : public ::testing::Test {
protected:
    static constexpr const char* kOldFile = "an older message\r\n";

    Hostile()
    {
        ui.password = "pw";
        ui.savePath = savePath.string();
        std::ofstream(savePath, std::ios::binary) << kOldFile;
        item.header.SetText("+OK\r\nSubject: x\r\n\r\n.\r\n");
    }
    void Use(std::uint16_t port) { ui.port = std::to_string(port); }
    void UseTls(std::uint16_t port)
    {
        Use(port);
        ui.server = "localhost";
        ui.mode = LoginMode::kTlsUserPass;
    }

    // Runs a list update or a retrieval (the one run of a test, by the
    // login mode the fixture set) and gives its wall time.
    Millis Update()
    {
        const Clock::time_point start = Clock::now();
        (void)UpdateList(ui.run(), items);
        return Millis(MsSince(start));
    }
    Millis Retrieve()
    {
        const Clock::time_point start = Clock::now();
        (void)RetrieveMessage(ui.run(), item);
        return Millis(MsSince(start));
    }
    RunResult Result() { return ui.run().Result(); }

    // Spool files left in the folder the retrieval spools to.
    static std::vector<fs::path> SpoolFiles()
    {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(DefaultCacheFolder(), ec))
            if (entry.path().filename().string().starts_with(".retr-spool"))
                found.push_back(entry.path());
        return found;
    }

    // Nothing saved, the old file intact, no spool file left behind.
    void ExpectNothingSaved()
    {
        EXPECT_EQ(testing::ReadFile(savePath), kOldFile);
        EXPECT_EQ(ui.proposedName, "") << "the save dialog was shown";
        EXPECT_THAT(SpoolFiles(), IsEmpty());
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
            << "a file left beside the saved one";
    }

    ScratchCacheHome cacheHome;
    testing::ScratchDir dir;
    fs::path savePath = dir / "saved.eml";
    testing::FakeUi ui;
    ListedMessages items;
    ListedMessage item{"3 uid-c"};
};

// ---- huge fields ------------------------------------------------------------------

// A unique id of 60 MiB (the listing's bound is 64 MiB): the row shows its
// first 1000 characters and "…".
TEST_F(Hostile, HugeUniqueIdIsCutInTheRowCaption)
{
    ScriptedServer server(std::move(Script().S(kGreeting).C(kApop).S("+OK")
                                        .C("UIDL").Send("+OK\r\n1 " + std::string(60 * kMiB, 'i') + "\r\n.\r\n")
                                        .C("TOP 1 0").S("-ERR no header for you")
                                        .C("QUIT").S("+OK").Close()));
    Use(server.Port());
    const Millis took = Update();
    server.ExpectComplete();
    EXPECT_LT(took.count(), 30'000);
    EXPECT_THAT(ui.errors, ElementsAre("ERROR: 1"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->uidlLine.size(), 2 + 60 * kMiB);
    EXPECT_EQ(ListView1Data(items, 0).caption, "* Message-ID:1 " + std::string(998, 'i') + "…");
}

struct HugeSubjectCase {
    const char* name;
    std::string subjectField; // "Subject: ..." with its folded lines
};
void PrintTo(const HugeSubjectCase& c, std::ostream* os) { *os << c.name; }

std::string Repeat(std::string_view unit, std::uint64_t bytes)
{
    std::string text;
    text.reserve(bytes + unit.size());
    while (text.size() < bytes)
        text.append(unit);
    return text;
}

class HugeSubject : public Hostile, public ::testing::WithParamInterface<HugeSubjectCase> {};

// A Subject of megabytes (within TOP's 16 MiB bound): the cell shows 1000
// characters and "…", and the run ends well within its bound.
TEST_P(HugeSubject, IsCutInItsCell)
{
    ScriptedServer server(std::move(Script().S(kGreeting).C(kApop).S("+OK")
                                        .C("UIDL").S("+OK").S("1 uid-a").S(".")
                                        .C("TOP 1 0").Send("+OK\r\n" + GetParam().subjectField + "\r\nFrom: a@b\r\n\r\n.\r\n")
                                        .C("QUIT").S("+OK").Close()));
    Use(server.Port());
    const Millis took = Update();
    server.ExpectComplete();
    EXPECT_LT(took.count(), 30'000);
    EXPECT_THAT(ui.errors, IsEmpty());
    EXPECT_EQ(Result(), RunResult::kDone);
    ASSERT_EQ(items.size(), 1u);
    const RowTexts row = ListView1Data(items, 0);
    EXPECT_EQ(CharactersBeforeEllipsis(row.caption), 1000) << row.caption.substr(0, 200);
    EXPECT_TRUE(row.caption.starts_with("あ")) << row.caption.substr(0, 200);
    EXPECT_THAT(row.subItems, ElementsAre("a@b", "?(Date:)"));
}

INSTANTIATE_TEST_SUITE_P(
    Megabytes, HugeSubject,
    ::testing::Values(HugeSubjectCase{"FourMiBOnOneLine", "Subject: " + Repeat("あ", 4 * kMiB)},
                      HugeSubjectCase{"FourMiBFoldedIntoShortLines", "Subject: " + Repeat("ああああああああ\r\n ", 4 * kMiB) + "end"},
                      HugeSubjectCase{"TwoMiBOfEncodedWords", "Subject: " + Repeat("=?UTF-8?B?44GC?= ", 2 * kMiB)}),
    [](const auto& info) { return info.param.name; });

// ---- answers that never end -----------------------------------------------------

enum class Work { kUpdate, kRetrieve };

struct EndlessCase {
    const char* name;
    Work work;
    std::vector<EndlessServer::Turn> turns; // before the answer that never ends
    std::string block;                      // that answer, over and over
    std::uint64_t bound;                    // the bytes it may have
    const char* label;                      // the error the user sees
};
void PrintTo(const EndlessCase& c, std::ostream* os) { *os << c.name; }

class EndlessAnswer : public Hostile, public ::testing::WithParamInterface<EndlessCase> {};

// The step's label with "too long" below it, once the answer passes its
// bound; nothing more is sent (no QUIT: out of step) and nothing is saved.
// UIDL's bounds are shown whole: 64 MiB over loopback takes a moment.
TEST_P(EndlessAnswer, EndsAtItsBoundWithTheStepsLabel)
{
    const EndlessCase& c = GetParam();
    EndlessServer server({c.turns, c.block, 64 * kKiB, Millis(0), c.bound + 64 * kMiB});
    Use(server.Port());
    const Millis took = c.work == Work::kUpdate ? Update() : Retrieve();
    EXPECT_LT(took.count(), 30'000);
    EXPECT_THAT(ui.errors, ElementsAre(c.label));
    EXPECT_THAT(ui.reasons, ElementsAre(HasSubstr("長すぎる")));
    EXPECT_EQ(server.Mismatch(), "");
    EXPECT_EQ(server.ClientLines(), LinesOf(c.turns)) << "nothing after the broken answer";
    EXPECT_GE(server.BytesSent(), c.bound) << "the run ended before the bound";
    EXPECT_THAT(ui.statuses, Not(Contains("QUIT")));
    EXPECT_EQ(ui.statuses.back(), "");
    EXPECT_EQ(Result(), RunResult::kFailed);
    ExpectNothingSaved();
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, EndlessAnswer,
    ::testing::Values(
        EndlessCase{"GreetingAfter64KiB", Work::kUpdate, {}, std::string(64 * kKiB, 'x'), 64 * kKiB, kGreetingLabel},
        EndlessCase{"UidlAfter64MiB", Work::kUpdate, With(LoggedInTurns(), {"UIDL", "+OK\r\n"}), LongLineBlock(),
                    64 * kMiB, "ERROR: UIDL"},
        // Every line would become a row: the listing ends at the most entries a list holds.
        EndlessCase{"UidlAfterTheMostEntries", Work::kUpdate, With(LoggedInTurns(), {"UIDL", "+OK\r\n"}),
                    LinesBlock(), kMaxListedMessages * 64, "ERROR: UIDL"},
        EndlessCase{"TopAfter16MiB", Work::kUpdate, With(ListedTurns(), {"TOP 1 0", "+OK\r\n"}), LinesBlock(),
                    16 * kMiB, "ERROR: 1"},
        EndlessCase{"RetrAfterTwiceTheAnnouncedSizeAnd1MiB", Work::kRetrieve,
                    With(ListedTurns(), {"Retr 1", "+OK 100 octets\r\n"}), LinesBlock(), 2 * 100 + kMiB,
                    "ERROR: Retr"}),
    [](const auto& info) { return info.param.name; });

// ---- a stop while the server drips or says nothing -------------------------------

struct WaitCase {
    const char* name;
    std::string block; // what the server drips, a byte a second; empty for silence
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class CancelWhileWaiting : public Hostile, public ::testing::WithParamInterface<WaitCase> {};

// Cancel pressed after half a second, from the window's thread, ends the run
// at once: nothing reported, nothing sent.
TEST_P(CancelWhileWaiting, EndsAtOnceWithoutQuit)
{
    EndlessServer server({{}, GetParam().block, 1, Millis(1000)});
    Use(server.Port());
    testing::CancelLater cancel(ui.run(), Millis(500));
    const Millis took = Update();
    ASSERT_TRUE(cancel.At());
    EXPECT_LT(MsSince(*cancel.At()), 200) << "measured after the run";
    EXPECT_LT(took.count(), 2000) << "ended by the Cancel, not by a bound";
    EXPECT_EQ(Result(), RunResult::kCancelled);
    EXPECT_THAT(ui.errors, IsEmpty());
    EXPECT_THAT(ui.statuses, Not(Contains("QUIT")));
    EXPECT_THAT(server.ClientLines(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Greeting, CancelWhileWaiting,
                         ::testing::Values(WaitCase{"DrippedAByteASecond", "+OK this greeting never ends "},
                                           WaitCase{"NeverSent", ""}),
                         [](const auto& info) { return info.param.name; });

// ---- silence: the idle time-out -------------------------------------------------------

struct SilenceCase {
    const char* name;
    bool tls;
    std::vector<EndlessServer::Turn> turns; // before the silence
    const char* label;
    const char* reason;
};
void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

class Silence : public Hostile, public ::testing::WithParamInterface<SilenceCase> {};

// The run ends by the 5 s idle time-out with the step's label; after a
// time-out nothing more is sent (no QUIT: out of step).
TEST_P(Silence, EndsByTheIdleTimeOut)
{
    const SilenceCase& c = GetParam();
    EndlessServer server({c.turns, ""});
    c.tls ? UseTls(server.Port()) : Use(server.Port());
    const Millis took = Update();
    EXPECT_GE(took.count(), 4900);
    EXPECT_LT(took.count(), 10'000);
    EXPECT_THAT(ui.errors, ElementsAre(c.label));
    EXPECT_THAT(ui.reasons, ElementsAre(HasSubstr(c.reason)));
    EXPECT_THAT(ui.statuses, Not(Contains("QUIT")));
    EXPECT_EQ(Result(), RunResult::kFailed);
    EXPECT_EQ(server.Mismatch(), "");
    if (!c.tls) { // a TLS client's lines are not readable here
        EXPECT_EQ(server.ClientLines(), LinesOf(c.turns));
    }
}

INSTANTIATE_TEST_SUITE_P(
    FiveSeconds, Silence,
    ::testing::Values(SilenceCase{"InTheGreeting", false, {}, kGreetingLabel, "5 秒間応答がありませんでした"},
                      SilenceCase{"InTheUidlAnswer", false, With(LoggedInTurns(), {"UIDL", ""}), "ERROR: UIDL",
                                  "5 秒間応答がありませんでした"},
                      SilenceCase{"InTheTlsHandshake", true, {}, "ERROR: OpenSSL.SslConnect",
                                  "ハンドシェイクに応答しません"}),
    [](const auto& info) { return info.param.name; });

// The login answer may take longer than 5 s (its own bound is 30 s): at 6 s
// nothing has been reported, and a Cancel then ends the run at once.
TEST_F(Hostile, SilentLoginOutlastsTheIdleTimeOutUntilCancelled)
{
    ScriptedServer server(std::move(Script().S(kGreeting).C(kApop).Silence()));
    Use(server.Port());
    testing::CancelLater cancel(ui.run(), Millis(6000));
    const Millis took = Update();
    server.ExpectComplete(); // a QUIT would be an unexpected line
    ASSERT_TRUE(cancel.At()) << "the login wait ended by the 5 s time-out";
    EXPECT_LT(MsSince(*cancel.At()), 1000) << "measured after the run";
    EXPECT_LT(took.count(), 8000);
    EXPECT_THAT(ui.errors, IsEmpty());
    EXPECT_EQ(Result(), RunResult::kCancelled);
}

// ---- refusals -------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    Script beforeRefusal; // up to the command that is refused
    const char* refusal;
    const char* label;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class OneLineRefusal : public Hostile, public ::testing::WithParamInterface<RefusalCase> {};

// A one-line "-ERR" to a multi-line command ends that answer at once, with
// the step's label and the server's words; the session stays in step and quits.
TEST_P(OneLineRefusal, EndsAtOnceWithTheServersWords)
{
    Script script = GetParam().beforeRefusal;
    ScriptedServer server(std::move(script.S(GetParam().refusal).C("QUIT").S("+OK").Close()));
    Use(server.Port());
    const Millis took = Update();
    server.ExpectComplete();
    EXPECT_LT(took.count(), 2500) << "well under the 5 s idle time-out";
    EXPECT_THAT(ui.errors, ElementsAre(GetParam().label));
    EXPECT_THAT(ui.reasons, ElementsAre(HasSubstr(GetParam().refusal)));
    EXPECT_EQ(Result(), RunResult::kFailed);
}

Script LoggedInScript() { return std::move(Script().S(kGreeting).C(kApop).S("+OK")); }

INSTANTIATE_TEST_SUITE_P(
    Multiline, OneLineRefusal,
    ::testing::Values(RefusalCase{"ToUidl", std::move(LoggedInScript().C("UIDL")), "-ERR [SYS/TEMP] mailbox locked",
                                  "ERROR: UIDL"},
                      RefusalCase{"ToTop", std::move(LoggedInScript().C("UIDL").S("+OK").S("1 uid-a").S(".").C("TOP 1 0")),
                                  "-ERR no such message", "ERROR: 1"}),
    [](const auto& info) { return info.param.name; });

struct LateLoginCase {
    const char* name;
    bool tls;
    Script beforeRefusal; // up to the login command the server answers late
    const char* label;
};
void PrintTo(const LateLoginCase& c, std::ostream* os) { *os << c.name; }

class LateLoginRefusal : public Hostile, public ::testing::WithParamInterface<LateLoginCase> {};

// A refusal held back for 7 s (past the 5 s idle time-out) is still the
// login's refusal, with the server's words, and QUIT follows.
TEST_P(LateLoginRefusal, IsReportedAsTheRefusal)
{
    const LateLoginCase& c = GetParam();
    constexpr const char* kRefusal = "-ERR [AUTH] wrong password, said slowly";
    Script script = c.beforeRefusal;
    script.Pause(Millis(7000)).S(kRefusal).C("QUIT").S("+OK").Close();
    std::optional<testsupport::TlsServerOptions> tls;
    if (c.tls)
        tls = testsupport::TrustedLocalhostServer();
    ScriptedServer server(std::move(script), tls);
    c.tls ? UseTls(server.Port()) : Use(server.Port());
    const Millis took = Update();
    server.ExpectComplete();
    EXPECT_GE(took.count(), 7000);
    EXPECT_LT(took.count(), 12'000);
    EXPECT_THAT(ui.errors, ElementsAre(c.label));
    EXPECT_THAT(ui.reasons, ElementsAre(HasSubstr(std::string("サーバーの応答: ") + kRefusal)));
    EXPECT_THAT(ui.logins, ElementsAre(LoginOutcome::kRefused));
    EXPECT_THAT(ui.statuses, Contains("QUIT"));
}

INSTANTIATE_TEST_SUITE_P(
    AfterSevenSeconds, LateLoginRefusal,
    ::testing::Values(LateLoginCase{"ApopOnPlain", false, std::move(Script().S(kGreeting).C(kApop)), "ERROR: APOP"},
                      LateLoginCase{"PassOverTls", true,
                                    std::move(Script().S("+OK ready").C("USER user").S("+OK").C("PASS pw")),
                                    "ERROR: PASS"}),
    [](const auto& info) { return info.param.name; });

// ---- a close in the middle, a duplicate id ------------------------------------------

TEST_F(Hostile, CleanTlsCloseInTheMiddleOfTopEndsAtOnce)
{
    ScriptedServer server(std::move(Script().S("+OK ready").C("USER user").S("+OK").C("PASS pw").S("+OK")
                                        .C("UIDL").S("+").S("1 uid-a").S(".")
                                        .C("TOP 1 0").Send("+OK\r\nSubject: half a hea").Close()),
                          testsupport::TrustedLocalhostServer());
    UseTls(server.Port());
    const Millis took = Update();
    server.ExpectComplete();
    EXPECT_LT(took.count(), 2500) << "well under the 5 s idle time-out";
    EXPECT_THAT(ui.errors, ElementsAre("ERROR: 1"));
    EXPECT_THAT(ui.reasons, ElementsAre(HasSubstr("閉じました")));
    EXPECT_THAT(ui.statuses, Not(Contains("QUIT")));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0]->header.Empty()) << "half a header is not kept";
}

// Either message could be the one listed: none is fetched.
TEST_F(Hostile, IdListedTwiceIsNeitherRetrievedNorSaved)
{
    ScriptedServer server(std::move(LoggedInScript().C("UIDL").S("+OK").S("1 uid-c").S("2 uid-c").S(".")
                                        .C("QUIT").S("+OK").Close()));
    Use(server.Port());
    const Millis took = Retrieve();
    server.ExpectComplete(); // a Retr would be met where QUIT is expected
    EXPECT_LT(took.count(), 2500);
    EXPECT_THAT(ui.errors, ElementsAre("ERROR: UIDL"));
    EXPECT_THAT(ui.reasons, ElementsAre(HasSubstr("2 回以上")));
    EXPECT_THAT(server.ClientLines(), Not(Contains(::testing::StartsWith("Retr"))));
    ExpectNothingSaved();
}

// ---- dangerous subjects ---------------------------------------------------------------

struct NameCase {
    const char* name;
    std::string headerLine; // in the listed item's stored header
    std::string proposed;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class ProposedName : public Hostile, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ProposedName, IsSafe)
{
    item.header.SetText("+OK\r\n" + GetParam().headerLine + "\r\n\r\n.\r\n");
    ScriptedServer server(std::move(LoggedInScript().C("UIDL").S("+OK").S("1 uid-c").S(".")
                                        .C("Retr 1").Send("+OK\r\nSubject: what the server says\r\n\r\nbody\r\n.\r\n")
                                        .C("QUIT").S("+OK").Close()));
    Use(server.Port());
    ui.savePath.reset(); // the user cancels the save dialog
    (void)Retrieve();
    server.ExpectComplete();
    EXPECT_THAT(ui.errors, IsEmpty());
    EXPECT_EQ(ui.proposedName, GetParam().proposed);
}

INSTANTIATE_TEST_SUITE_P(
    Subjects, ProposedName,
    ::testing::Values(
        NameCase{"DeleteCharacter", "Subject: =?UTF-8?Q?a=7Fb?=", "a_b.eml"},
        NameCase{"RightToLeftOverride", "Subject: invoice\u202Egpj.exe", "invoice_gpj.exe.eml"},
        NameCase{"EncodedRightToLeftOverride", "Subject: =?UTF-8?B?aW52b2ljZeKArmdwai5leGU=?=", "invoice_gpj.exe.eml"},
        NameCase{"NoSubject", "From: a@b", "_.eml"},
        NameCase{"EmptySubject", "Subject: ", "_.eml"},
        NameCase{"Dot", "Subject: .", "_.eml"},
        NameCase{"FourDots", "Subject: ....", "_....eml"},
        NameCase{"ParentFolder", "Subject: ../../x", "_._.._x.eml"}),
    [](const auto& info) { return info.param.name; });

// ---- a retrieval stopped on its own run ---------------------------------------------

// RETR drips a line every 100 ms; a stop asked for on the retrieval's own
// run a second in ends it at once: no file written, the old one intact,
// no spool file left, nothing more sent.
TEST_F(Hostile, DrippingRetrievalStoppedOnItsOwnRunWritesNothing)
{
    const auto turns = With(ListedTurns(), {"Retr 1", "+OK 1000000 octets\r\n"});
    EndlessServer server({turns, "a line that drips slowly\r\n", 64 * kKiB, Millis(100)});
    Use(server.Port());
    std::atomic<bool> spooling = false;
    std::optional<testing::CancelLater> cancel;
    ui.onStatus = [&](testing::FakeUi& u) {
        if (!cancel && u.statuses.back() == "RETR 1")
            // SpoolFiles() then, so that the check below looks in the right place.
            cancel.emplace(u.run(), Millis(1000), [&] { spooling = !SpoolFiles().empty(); });
    };
    const Millis took = Retrieve();
    ASSERT_TRUE(cancel && cancel->At());
    EXPECT_LT(MsSince(*cancel->At()), 500) << "measured after the run";
    EXPECT_LT(took.count(), 4000);
    EXPECT_TRUE(spooling);
    EXPECT_THAT(ui.errors, IsEmpty());
    EXPECT_EQ(Result(), RunResult::kCancelled);
    EXPECT_THAT(ui.progress, Contains(::testing::StartsWith("RETR 1: "))) << "the drip arrived";
    EXPECT_EQ(server.ClientLines(), LinesOf(turns)) << "no QUIT after the stop";
    ExpectNothingSaved();
}

} // namespace
} // namespace mail
