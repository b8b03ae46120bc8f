// `quorvane --receive` against a real Dovecot: the account from --account or
// from the window's saved fields, the password from the keyring, one line per
// message, the store byte for byte as a saved .eml, the exit statuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/fixtures/dovecot_fixture.h"
#include "tests/receive/receive_run.h"

namespace receivetest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// TestMessage and TakeCensus must be given the same count. The census rebuilds each message to
// compare its bytes, so a different count would report every stored file as a problem.
constexpr int kLines = 40;

// One Dovecot serves the whole suite, while home is a member and so new for each test. A test can
// therefore expect all five messages again after an earlier one has received them: the receive
// leaves them on the server, and the new store starts empty.
class ReceiveCommand : public ::testing::Test {
protected:
    // source goes out of scope when this returns, so the server must have taken over the mail by
    // the end of its constructor.
    static void SetUpTestSuite()
    {
        mail::testing::ScratchDir source;
        for (int seq = 1; seq <= 5; ++seq)
            std::ofstream(source / (std::to_string(1000 + seq) + ".eml"), std::ios::binary) << TestMessage(seq, kLines);
        fixtures::DovecotOptions options;
        options.mailSource = source.path();
        options.rawlog = false;
        server_ = std::make_unique<fixtures::DovecotServer>(options);
    }
    static void TearDownTestSuite() { server_.reset(); }

    std::string AccountArg() const
    {
        return server_->User() + "@127.0.0.1:" + std::to_string(server_->PlainPort());
    }

    static std::unique_ptr<fixtures::DovecotServer> server_;
    ReceiveHome home;
};
std::unique_ptr<fixtures::DovecotServer> ReceiveCommand::server_;

TEST_F(ReceiveCommand, ReceivesEveryMessageOnceAndThenNothingMore)
{
    home.StorePassword(server_->User(), server_->PlainPort(), server_->Password());
    const ProgramRun first = home.Run({"--receive", "--account", AccountArg()});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_THAT(first.out, HasSubstr("received 5, already stored 0, too large 0, failed 0 of 5 listed"));
    // Five message lines and the summary line make six newlines.
    EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 6) << first.out;
    EXPECT_THAT(first.out + first.err, Not(HasSubstr(server_->Password())));
    const StoreCensus census = TakeCensus(OnlyMaildir(home.StoreRoot()), kLines);
    EXPECT_THAT(census.problems, ::testing::IsEmpty());
    EXPECT_EQ(census.copies, (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));

    // The same home still holds the first run's store, so all five messages are recognised and the
    // file count stays at five.
    const ProgramRun second = home.Run({"--receive", "--account", AccountArg()});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_THAT(second.out, HasSubstr("received 0, already stored 5"));
    EXPECT_EQ(TakeCensus(OnlyMaildir(home.StoreRoot()), kLines).files, 5u);
}

TEST_F(ReceiveCommand, TakesTheAccountTheWindowSaved)
{
    // The key is made from host, port and user, so the password must be stored under the TLS port
    // that the saved account names.
    home.StorePassword(server_->User(), server_->TlsPort(), server_->Password());
    home.SaveWindowAccount("127.0.0.1", server_->TlsPort(), server_->User(), 1); // TLS, USER/PASS
    const ProgramRun run = home.Run({"--receive"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("received 5,"));
}

TEST_F(ReceiveCommand, WithoutPasswordOrTerminalFailsClearly)
{
    // Nothing in the keyring for this user.
    const ProgramRun run = home.Run({"--receive", "--account", "nobody@127.0.0.1:" + std::to_string(server_->PlainPort())});
    // Start puts stdin on /dev/null, so the program cannot ask for the missing password and has to
    // give up.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("stdin is no terminal"));
    EXPECT_EQ(TakeCensus(OnlyMaildir(home.StoreRoot()), kLines).files, 0u);
}

TEST_F(ReceiveCommand, WrongPasswordFailsWithTheServersRefusal)
{
    // The keyring outlives the single test, so each test that logs in first stores the password it
    // relies on.
    home.StorePassword(server_->User(), server_->PlainPort(), "not-the-password");
    const ProgramRun run = home.Run({"--receive", "--account", AccountArg()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("APOP"));
    EXPECT_THAT(run.err, Not(HasSubstr("not-the-password")));
}

struct UsageCase {
    const char* label;
    std::vector<std::string> args;
    const char* says;
};

// The inherited home is new for each case and holds no saved account, which the no_saved_account
// case depends on.
class ReceiveUsage : public ReceiveCommand, public ::testing::WithParamInterface<UsageCase> {};

// Status 2 marks a bad command line, apart from the 1 of a receive that was tried and failed.
TEST_P(ReceiveUsage, ExitsTwoAndSaysWhy)
{
    const ProgramRun run = home.Run(GetParam().args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, HasSubstr(GetParam().says));
    EXPECT_EQ(run.out, "");
}

// The label becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores. 70000 is out of range because ports end at 65535.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ReceiveUsage,
    ::testing::Values(UsageCase{"no_saved_account", {"--receive"}, "no account to receive"},
                      UsageCase{"account_without_receive", {"--account", "u@h:110"}, "needs '--receive'"},
                      UsageCase{"no_port", {"--receive", "--account", "u@h"}, "USER@HOST:PORT"},
                      UsageCase{"port_out_of_range", {"--receive", "--account", "u@h:70000"}, "USER@HOST:PORT"},
                      UsageCase{"no_user", {"--receive", "--account", "@h:110"}, "USER@HOST:PORT"},
                      UsageCase{"twice", {"--receive", "--receive"}, "given twice"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace receivetest
