// The list update and the retrieval against a real Dovecot on 127.0.0.1, in
// each of the three login modes: what the server received, the rows, the
// saved bytes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "mail/cache_store.h"
#include "mail/fake_ui.h"
#include "mail/scratch_dir.h"
#include "mail/run.h"
#include "mail/row_texts.h"
#include "tests/fixtures/dovecot_fixture.h"
#include "pop3/trace.h"
#include "tests/fixtures/logging_proxy.h"

namespace mail {
namespace {

namespace fs = std::filesystem;
using fixtures::DovecotServer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Runs the list update, the retrieval and the message view against a live Dovecot, and compares
// what the server logged with what the fake window received. DovecotSessions repeats its tests for
// each login mode; DovecotShown sends differently encoded messages through one connection type and
// looks at the parsed result. Each of the two suites starts one server and shares it among its
// tests, so a test must empty the mailbox first. A test lists the mailbox before it retrieves or
// views, because those runs take an entry of that list.
struct Mode {
    const char* name;
    LoginMode mode;
    const char* loginMethod; // as Dovecot's log names it
};
// Lets GoogleTest print the case's name where it would otherwise dump the struct's bytes.
void PrintTo(const Mode& c, std::ostream* os) { *os << c.name; }


// Builds a small message that can be told apart by its number, which appears in the subject, the
// date and the body. `n` must be a single digit: it is put after "09:0" to form the minutes, so 3
// gives 09:03:00.
std::string Message(int n, std::string_view subjectWord)
{
    return "From: =?UTF-8?B?5bGx55Sw?= <yamada@example.jp>\r\n"
           "Subject: " + std::string(subjectWord) + " " + std::to_string(n) + "\r\n"
           "Date: Mon, 14 Dec 2026 09:0" + std::to_string(n) + ":00 +0900\r\n"
           "\r\nbody " + std::to_string(n) + "\r\n";
}

using testing::ReadFile;

class DovecotSessions : public ::testing::TestWithParam<Mode> {
protected:
    // Called once for the suite, not once per mode, so the tests in all three modes talk to the
    // same server.
    static void SetUpTestSuite() { server_ = std::make_unique<DovecotServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override
    {
        // Mail and logged commands from the test before would otherwise show up in this one's rows
        // and transcript.
        server_->EmptyMailbox();
        server_->ClearTranscript();
        ui.user = server_->User();
        ui.password = server_->Password();
        ui.mode = GetParam().mode;
        if (Tls()) {
            ui.server = DovecotServer::kTlsHost;
            ui.port = std::to_string(server_->TlsPort());
        } else {
            ui.server = DovecotServer::kHost;
            ui.port = std::to_string(server_->PlainPort());
        }
    }

    bool Tls() const { return IsTls(GetParam().mode); }
    // Each run is a fresh one, as the window starts it.
    RunResult Update()
    {
        ui.NewRun();
        return UpdateList(ui.run(), items);
    }
    RunResult Retrieve(const mail::ListedMessage& item)
    {
        ui.NewRun();
        return RetrieveMessage(ui.run(), item);
    }
    bool UserPass() const { return GetParam().mode == LoginMode::kTlsUserPass; }
    // The command at which a refused password shows, and so the label of the error. With USER/PASS
    // it is PASS, the one that carries the password.
    std::string LoginCommand() const { return UserPass() ? "PASS" : "APOP"; }

    static std::unique_ptr<DovecotServer> server_;
    testing::FakeUi ui;
    mail::ListedMessages items;
    testing::ScratchDir dir;
};

// Null until SetUpTestSuite() fills it.
std::unique_ptr<DovecotServer> DovecotSessions::server_;

TEST_P(DovecotSessions, ListsNewestFirstWithDecodedHeadersAndTheExpectedCommands)
{
    // Added as messages 1 to 3. The encoded word in the subject is "あ" in ISO-2022-JP, so the
    // captions must read "あ 3", "あ 2" and "あ 1".
    for (int n = 1; n <= 3; ++n)
        server_->AddMessage(Message(n, "=?ISO-2022-JP?B?GyRCJCIbKEI=?="));
    EXPECT_EQ(Update(), RunResult::kDone);
    EXPECT_THAT(ui.errors, IsEmpty());
    ASSERT_EQ(items.size(), 3u);
    for (int row = 0; row < 3; ++row) {
        const mail::ListedMessage& item = *items[static_cast<std::size_t>(row)];
        // The newest message comes first: row 0 is message 3, row 2 is message 1. The line is the
        // server's UIDL answer, the number and then the id.
        EXPECT_THAT(item.uidlLine, MatchesRegex(std::to_string(3 - row) + " [^ ]+"));
        const mail::RowTexts texts = mail::ListView1Data(items, row);
        EXPECT_EQ(texts.caption, "あ " + std::to_string(3 - row));
        EXPECT_THAT(texts.subItems, ElementsAre("山田 <yamada@example.jp>",
                                                "Mon, 14 Dec 2026 09:0" + std::to_string(3 - row) + ":00 +0900"));
    }
    // Dovecot offers PIPELINING: the TOPs go ahead of their answers, in list order.
    const std::vector<std::string> commands = server_->ReceivedCommands();
    // The login commands differ between the modes, so only the last six are compared here. They
    // are the same in every mode.
    const std::vector<std::string> body(commands.end() - 6, commands.end());
    EXPECT_THAT(body, ElementsAre("UIDL", "CAPA", "TOP 3 0", "TOP 2 0", "TOP 1 0", "QUIT"));
    // Without TLS the whole transcript is checked, which also proves that neither USER nor PASS
    // went over the open connection. The 32 hex digits are the APOP digest.
    if (!Tls()) {
        EXPECT_THAT(commands, ElementsAre(MatchesRegex("APOP testuser [0-9a-f]{32}"), "UIDL", "CAPA", "TOP 3 0",
                                          "TOP 2 0", "TOP 1 0", "QUIT"));
    }
    EXPECT_THAT(server_->LoginLog(), Contains(HasSubstr(std::string("method=") + GetParam().loginMethod)));
}

TEST_P(DovecotSessions, WrongPasswordIsReportedAfterQuit)
{
    ui.password = "wrong";
    EXPECT_EQ(Update(), RunResult::kFailed);
    EXPECT_THAT(ui.errors, ElementsAre("ERROR: " + LoginCommand()));
    // Below the label: the server's own words.
    EXPECT_THAT(ui.reasons, ElementsAre(HasSubstr("[AUTH] Authentication failed.")));
    // The session is still closed properly after the refusal.
    EXPECT_THAT(ui.statuses, Contains("QUIT"));
}

// With the header cache: a second update sends no TOP for the ids it knows,
// shows the same rows, and a new message costs one TOP.
TEST_P(DovecotSessions, CachedHeadersAreNotFetchedAgainAndShowTheSameRows)
{
    for (int n = 1; n <= 3; ++n)
        server_->AddMessage(Message(n, "=?ISO-2022-JP?B?GyRCJCIbKEI=?="));
    CacheStore caches(dir.path());
    ui.caches = &caches;
    // The cold run: nothing is cached yet, so it fills the store and gives the rows the later run
    // has to match.
    ASSERT_EQ(Update(), RunResult::kDone);
    std::vector<mail::RowTexts> cold;
    for (int row = 0; row < 3; ++row)
        cold.push_back(mail::ListView1Data(items, row));
    const std::string coldHeader = items[0]->header.Text();

    // Another run of the program: the cache comes from disk.
    CacheStore reloaded(dir.path());
    ui.caches = &reloaded;
    // Cleared so that the transcript holds the second run only; the first one did send TOP.
    server_->ClearTranscript();
    ASSERT_EQ(Update(), RunResult::kDone);
    EXPECT_THAT(server_->ReceivedCommands(), ::testing::Not(Contains(::testing::StartsWith("TOP"))));
    ASSERT_EQ(items.size(), 3u);
    for (int row = 0; row < 3; ++row) {
        const mail::RowTexts warm = mail::ListView1Data(items, row);
        EXPECT_EQ(warm.caption, cold[static_cast<std::size_t>(row)].caption);
        EXPECT_EQ(warm.subItems, cold[static_cast<std::size_t>(row)].subItems);
    }
    // The rows show only some fields, so the stored header is compared as a whole too.
    EXPECT_EQ(items[0]->header.Text(), coldHeader);

    // The three known messages stay in the mailbox. Only number 4 lacks a cached header, so one
    // TOP is expected, and the new message takes row 0.
    server_->AddMessage(Message(4, "new"));
    server_->ClearTranscript();
    ASSERT_EQ(Update(), RunResult::kDone);
    std::vector<std::string> tops;
    for (const std::string& c : server_->ReceivedCommands())
        if (c.rfind("TOP", 0) == 0)
            tops.push_back(c);
    EXPECT_THAT(tops, ElementsAre("TOP 4 0"));
    EXPECT_EQ(mail::ListView1Data(items, 0).caption, "new 4");
}

// A traced session: the conversation is there, the secrets are not.
TEST_P(DovecotSessions, TraceHoldsTheConversationButNoSecret)
{
    server_->AddMessage(Message(1, "traced"));
    const fs::path path = dir / "trace.log";
    std::string error;
    std::unique_ptr<pop3::Trace> trace = pop3::Trace::Open(path.string(), error);
    ASSERT_NE(trace, nullptr) << error;
    // The test keeps ownership; `ui` only borrows the pointer.
    ui.trace = trace.get();
    ASSERT_EQ(Update(), RunResult::kDone);
    // Closes the trace before the file is read, so that everything written is in it. `ui.trace`
    // points to nothing valid from here on, so no further run may follow in this test.
    trace.reset();
    const std::string text = ReadFile(path);
    EXPECT_THAT(text, HasSubstr("C: UIDL"));
    EXPECT_THAT(text, HasSubstr("S: +OK"));
    EXPECT_THAT(text, HasSubstr(UserPass() ? "C: PASS ***" : "C: APOP testuser ***"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr(server_->Password())));
    // An APOP digest is an MD5 sum in hex, 32 digits. The search covers the whole text, so a
    // digest would be found on any line, not just the login's.
    EXPECT_FALSE(std::regex_search(text, std::regex("[0-9a-f]{32}"))) << "an APOP digest";
    if (Tls()) {
        EXPECT_THAT(text, HasSubstr("TLSv1."));
    }
    // The masked comparison with perms::all must leave read and write for the owner and nothing
    // for group or others.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// No messages is a normal result: the run ends with kDone, not with an error, and there is nothing
// to send TOP for.
TEST_P(DovecotSessions, EmptyMailboxGivesNoRowsAndSucceeds)
{
    EXPECT_EQ(Update(), RunResult::kDone);
    EXPECT_THAT(items, IsEmpty());
    EXPECT_THAT(server_->ReceivedCommands(), ::testing::Not(Contains(::testing::StartsWith("TOP"))));
}

TEST_P(DovecotSessions, SavedFileIsTheStoredMessageByteForByte)
{
    // The lines that begin with dots are the hard part. POP3 doubles a leading dot on the way and
    // ends the answer with a lone ".", so the file matches only if the extra dots are removed and
    // the "." line in the middle does not end the message early. The raw UTF-8 bytes must pass
    // unchanged as well.
    const std::string stored = "Subject: =?UTF-8?B?5aCx5ZGK?=\r\n\r\n.leading dot\r\n..two dots\r\n"
                               "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\r\n.\r\nend\r\n";
    server_->AddMessage(stored);
    ASSERT_EQ(Update(), RunResult::kDone);
    ui.savePath = (dir / "m.eml").string();
    EXPECT_EQ(Retrieve(*items[0]), RunResult::kDone);
    EXPECT_THAT(ui.errors, IsEmpty());
    EXPECT_EQ(ReadFile(*ui.savePath), stored);
    // The proposed name is the decoded subject with ".eml" added.
    EXPECT_EQ(ui.proposedName, "報告.eml");
    // The status text is spelt differently with and without TLS, and the test holds both spellings
    // fixed.
    EXPECT_THAT(ui.statuses, Contains(Tls() ? "Retr 1" : "RETR 1"));
}

TEST_P(DovecotSessions, RenumberedMessageIsFetchedByItsCurrentNumber)
{
    server_->AddMessage(Message(1, "first"));
    server_->AddMessage(Message(2, "second"));
    ASSERT_EQ(Update(), RunResult::kDone);
    // The server numbers the messages anew for the next session. The entry still says 2, so the
    // retrieval has to go by the id in its UIDL line; going by the old number would ask for a
    // message that no longer exists.
    ASSERT_TRUE(server_->DeleteMessage(1));
    ui.savePath = (dir / "m.eml").string();
    EXPECT_EQ(Retrieve(*items[0]), RunResult::kDone); // listed as message 2, now message 1
    EXPECT_THAT(ui.statuses, Contains(Tls() ? "Retr 1" : "RETR 1"));
    EXPECT_EQ(ReadFile(*ui.savePath), Message(2, "second"));
}

TEST_P(DovecotSessions, DeletedMessageIsNotFetchedAndNothingIsReported)
{
    server_->AddMessage(Message(1, "gone"));
    ASSERT_EQ(Update(), RunResult::kDone);
    ASSERT_TRUE(server_->DeleteMessage(1));
    ui.savePath = (dir / "m.eml").string();
    // The run counts as failed, but the person sees no error: the last status is empty and no file
    // is left at the chosen path.
    EXPECT_EQ(Retrieve(*items[0]), RunResult::kFailed);
    EXPECT_THAT(ui.errors, IsEmpty());
    EXPECT_EQ(ui.statuses.back(), "");
    EXPECT_FALSE(fs::exists(*ui.savePath));
}

// The third value is what Dovecot writes after "method=" in its log; USER/PASS is logged as PLAIN.
INSTANTIATE_TEST_SUITE_P(LoginModes, DovecotSessions,
                         ::testing::Values(Mode{"PlainApop", LoginMode::kApop, "APOP"},
                                           Mode{"TlsUserPass", LoginMode::kTlsUserPass, "PLAIN"},
                                           Mode{"TlsApop", LoginMode::kTlsApop, "APOP"}),
                         [](const auto& info) { return info.param.name; });

TEST(DovecotPlainConnection, EmptyPasswordOpensNoConnection)
{
    DovecotServer& server = DovecotServer::Shared();
    // The proxy stands in front of the server to count connections. Zero accepted shows that the
    // run stopped before it opened one, which kCancelled alone would not prove.
    fixtures::LoggingProxy proxy(server.PlainPort());
    testing::FakeUi ui;
    ui.port = std::to_string(proxy.Port());
    ui.password.clear();
    mail::ListedMessages items;
    EXPECT_EQ(UpdateList(ui.run(), items), RunResult::kCancelled);
    EXPECT_EQ(proxy.Accepted(), 0);
}

// ---- the message window, through the real server ------------------------------------------

struct ShownCase {
    const char* name;
    std::string body;                 // the message after its Subject line
    std::vector<std::string> inText;  // what the shown text holds
    std::vector<std::string> notInText;
    std::string attachmentName;       // "" for none
    std::string attachmentBytes;
};
void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.name; }

// The result begins with header fields because the test puts its Subject line directly before it;
// the empty line after the encoding ends the header.
std::string Mime(std::string_view type, std::string_view encoding, std::string_view body)
{
    return "MIME-Version: 1.0\r\nContent-Type: " + std::string(type) + "\r\nContent-Transfer-Encoding: " +
           std::string(encoding) + "\r\n\r\n" + std::string(body) + "\r\n";
}

// A text part and one attachment, where only the file name parameter varies. "YWJjAA==" decodes to
// the four bytes "abc" and NUL, so a reader that stops at the NUL would lose the last byte.
std::string WithAttachment(std::string_view disposition)
{
    return "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nsee attached\r\n"
           "--b1\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; " + std::string(disposition) + "\r\n\r\nYWJjAA==\r\n--b1--\r\n";
}

// Each row fixes one way of encoding. In the ISO-2022-JP row, "-!" lies in the NEC row and must
// give "①". In the quoted-printable row, the "=" at the line end is a soft break, so "日本" and
// "end" join up. The expected attachment bytes are built with an explicit length, as the literal
// would otherwise end at its NUL. The last row starts with an empty line, so Subject is its only
// header field.
const ShownCase kShownCases[] = {
    {"Utf8", Mime("text/plain; charset=UTF-8", "8bit", "こんにちは、世界"), {"こんにちは、世界"}, {}, "", ""},
    {"Iso2022JpWithNecRow", Mime("text/plain; charset=ISO-2022-JP", "7bit", "\x1b$B-!!A\x1b(B"), {"①", "～"}, {}, "", ""},
    {"ShiftJis", Mime("text/plain; charset=Shift_JIS", "8bit", "\x93\xfa\x96\x7b"), {"日本"}, {}, "", ""},
    {"EucJp", Mime("text/plain; charset=EUC-JP", "8bit", "\xc6\xfc\xcb\xdc"), {"日本"}, {}, "", ""},
    {"QuotedPrintable", Mime("text/plain; charset=UTF-8", "quoted-printable", "=E6=97=A5=E6=9C=AC=\r\nend"),
     {"日本end"}, {}, "", ""},
    {"Base64", Mime("text/plain; charset=UTF-8", "base64", "5pel5pys6Kqe"), {"日本語"}, {}, "", ""},
    {"HtmlOnly",
     Mime("text/html; charset=UTF-8", "8bit",
          "<html><head><script>alert('x')</script></head><body><p>Hello <b>world</b>"
          "<img src=\"http://127.0.0.1:9/x.png\" alt=\"pic\"> <a href=\"http://example.jp/\">link</a></p></body></html>"),
     {"Hello world", "http://example.jp/"}, {"alert", "<b>"}, "", ""},
    {"AttachmentNamedByRfc2231", WithAttachment("filename*=UTF-8''%E5%A0%B1%E5%91%8A.txt"), {"see attached"}, {},
     "報告.txt", std::string("abc\0", 4)},
    {"AttachmentNamedByRfc2047", WithAttachment("filename=\"=?UTF-8?B?5aCx5ZGK?=.pdf\""), {"see attached"}, {},
     "報告.pdf", std::string("abc\0", 4)},
    {"NotMime", "\r\nplain old text\r\n", {"plain old text"}, {}, "", ""},
};

class DovecotShown : public ::testing::TestWithParam<ShownCase> {
protected:
    // This suite starts a server of its own, separate from the one of DovecotSessions.
    static void SetUpTestSuite() { server_ = std::make_unique<DovecotServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    static std::unique_ptr<DovecotServer> server_;
};
std::unique_ptr<DovecotServer> DovecotShown::server_;

// "メッセージを表示": the same retrieval, the message read for its window:
// text in its part's charset, HTML as text with nothing run, attachment
// names decoded and their bytes exact.
TEST_P(DovecotShown, ShowsTheTextAndTheAttachments)
{
    const ShownCase& c = GetParam();
    server_->EmptyMailbox();
    const std::string stored = "Subject: =?UTF-8?B?5aCx5ZGK?=\r\n" + c.body;
    server_->AddMessage(stored);
    testing::FakeUi ui;
    ui.user = server_->User();
    ui.password = server_->Password();
    ui.server = DovecotServer::kHost;
    ui.port = std::to_string(server_->PlainPort());
    mail::ListedMessages items;
    // The list run comes first because ViewMessage() needs a listed entry. Both steps are
    // asserted, since items[0] is used below.
    ASSERT_EQ(UpdateList(ui.run(), items), RunResult::kDone);
    ASSERT_EQ(items.size(), 1u);
    // The view is a second run on the same window, so its state is renewed first, as the other
    // fixture does in Retrieve().
    ui.NewRun();
    EXPECT_EQ(ViewMessage(ui.run(), *items[0]), RunResult::kDone);
    EXPECT_THAT(ui.errors, IsEmpty());
    ASSERT_EQ(ui.shown.size(), 1u);
    const ShownMessage& shown = *ui.shown[0];
    EXPECT_EQ(shown.bytes, stored) << "the message window's save writes the message as stored";
    EXPECT_EQ(shown.proposedName, "報告.eml");
    EXPECT_EQ(shown.parsed.headers.subject, "報告");
    for (const std::string& want : c.inText)
        EXPECT_THAT(shown.parsed.text, HasSubstr(want));
    for (const std::string& unwanted : c.notInText)
        EXPECT_THAT(shown.parsed.text, ::testing::Not(HasSubstr(unwanted)));
    // Rows without an attachment name are done here. The others must hold exactly one attachment:
    // the text part belongs to parsed.text and is not counted.
    if (c.attachmentName.empty())
        return;
    ASSERT_EQ(shown.parsed.attachments.size(), 1u);
    EXPECT_EQ(shown.parsed.attachments[0].name, c.attachmentName);
    EXPECT_EQ(shown.parsed.attachments[0].bytes, c.attachmentBytes);
}

INSTANTIATE_TEST_SUITE_P(Messages, DovecotShown, ::testing::ValuesIn(kShownCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mail
