// The scripted server's own promises: a script that was followed passes, and
// every way of straying from it is reported as a test failure.

#include <functional>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "pop3/command.h"
#include "pop3/plain.h"
#include "tests/support/recording_feedback.h"
#include "tests/support/scripted_server.h"

namespace testsupport {
namespace {

// The client's side of a case: sends `lines` one by one as single-line
// commands (an empty one reads the greeting), then closes.
struct StrayCase {
    const char* name;
    Script script;
    std::vector<std::string> lines;
    std::string reported; // "" when the script was followed
};

class ScriptCompleteness : public ::testing::TestWithParam<StrayCase> {};

TEST_P(ScriptCompleteness, ReportsWhatStrayed)
{
    const StrayCase& c = GetParam();
    ScriptedServer server(c.script);
    RecordingFeedback ui;
    pop3::Connection conn;
    ASSERT_TRUE(pop3::SockOpen(ui, conn, "127.0.0.1", server.Port()));
    for (const std::string& line : c.lines) {
        std::string answer;
        (void)pop3::Command(conn, line, answer);
    }
    pop3::SockClose(ui, conn);
    if (c.reported.empty()) {
        server.ExpectComplete();
    } else {
        EXPECT_NONFATAL_FAILURE(server.ExpectComplete(), c.reported);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptCompleteness,
    ::testing::Values(
        StrayCase{"FollowedScriptPasses", Script::FromText("S: +OK hi\nC: STAT\nS: +OK 0 0\n"), {"", "STAT"}, ""},
        StrayCase{"WrongLine", Script::FromText("S: +OK hi\nC: USER bob\nS: +OK\n"), {"", "USER eve"},
                  "step 2 (C: USER bob): the client sent \"USER eve\""},
        StrayCase{"StepsLeftOver", Script::FromText("S: +OK hi\nC: QUIT\nS: +OK bye\n"), {""},
                  "step 2 (C: QUIT): the client closed the connection instead"},
        StrayCase{"LineAfterTheScript", Script::FromText("S: +OK hi\n"), {"", "NOOP"},
                  "unexpected line \"NOOP\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptedServer, RecordsClientLinesAcrossConnections)
{
    ScriptedServer server(Script().C("USER a").S("+OK").NextConnection().C("USER b").S("+OK"));
    RecordingFeedback ui;
    for (const char* user : {"USER a", "USER b"}) {
        pop3::Connection conn;
        ASSERT_TRUE(pop3::SockOpen(ui, conn, "127.0.0.1", server.Port()));
        std::string answer;
        EXPECT_TRUE(pop3::Command(conn, user, answer));
        pop3::SockClose(ui, conn);
    }
    server.ExpectComplete();
    EXPECT_EQ(server.ConnectionCount(), 2U);
    EXPECT_EQ(server.ClientLines(), (std::vector<std::string>{"USER a", "USER b"}));
    EXPECT_EQ(server.Connection(1).clientLines, std::vector<std::string>{"USER b"});
}

} // namespace
} // namespace testsupport
