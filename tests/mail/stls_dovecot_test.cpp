// STLS against a real Dovecot: in both TLS modes, the program first tries
// implicit TLS on Dovecot's plain port, meets its plain greeting, connects
// again with STLS and logs in over TLS; the next run starts with STLS at once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "mail/fake_ui.h"
#include "mail/run.h"
#include "mail/stls.h"
#include "tests/fixtures/dovecot_fixture.h"

namespace mail {
namespace {

using fixtures::DovecotServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct Mode {
    const char* name;
    LoginMode mode;
    const char* loginMethod; // as Dovecot's log names it
};
void PrintTo(const Mode& c, std::ostream* os) { *os << c.name; }

class DovecotStls : public ::testing::TestWithParam<Mode> {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<DovecotServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override
    {
        ForgetStlsAccounts();
        server_->EmptyMailbox();
        server_->AddMessage("Subject: over STLS\r\n\r\nbody\r\n");
        server_->ClearTranscript();
        ui.user = server_->User();
        ui.password = server_->Password();
        ui.mode = GetParam().mode;
        ui.server = DovecotServer::kTlsHost; // the certificate's name
        ui.port = std::to_string(server_->PlainPort());
    }
    void TearDown() override { ForgetStlsAccounts(); }

    // The one login since the transcript was cleared: over TLS, by the mode's
    // method. (The implicit-TLS attempt on the plain port is logged too, as a
    // connection without a login.)
    void ExpectOneTlsLogin()
    {
        std::vector<std::string> log;
        for (const std::string& line : server_->LoginLog())
            if (line.find("Login:") != std::string::npos)
                log.push_back(line);
        ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(server_->LoginLog());
        EXPECT_THAT(log[0], HasSubstr("Login: user=<" + server_->User() + ">"));
        EXPECT_THAT(log[0], HasSubstr(std::string("method=") + GetParam().loginMethod));
        EXPECT_THAT(log[0], HasSubstr(", TLS"));
    }

    static std::unique_ptr<DovecotServer> server_;
    testing::FakeUi ui;
    ListedMessages items;
};

std::unique_ptr<DovecotServer> DovecotStls::server_;

TEST_P(DovecotStls, PlainPortIsReachedWithStlsAndRemembered)
{
    EXPECT_EQ(UpdateList(ui.run(), items), RunResult::kDone);
    EXPECT_THAT(ui.errors, IsEmpty());
    EXPECT_THAT(ui.logins, ElementsAre(LoginOutcome::kAccepted));
    ASSERT_EQ(items.size(), 1u);
    ExpectOneTlsLogin();
    EXPECT_TRUE(UsesStls(Account{ui.server, server_->PlainPort(), ui.user}));

    server_->ClearTranscript();
    ui.NewRun();
    ui.statuses.clear();
    EXPECT_EQ(UpdateList(ui.run(), items), RunResult::kDone);
    EXPECT_THAT(ui.errors, IsEmpty());
    EXPECT_THAT(ui.statuses, ::testing::Contains("STLS"));
    ExpectOneTlsLogin();
}

INSTANTIATE_TEST_SUITE_P(Modes, DovecotStls,
                         ::testing::Values(Mode{"UserPass", LoginMode::kTlsUserPass, "PLAIN"},
                                           Mode{"Apop", LoginMode::kTlsApop, "APOP"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mail
