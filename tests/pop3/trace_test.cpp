// The transcript of a conversation: what was sent and answered, with the
// secrets of the login written as "***", in a file only its owner can read,
// and never through a path that leads somewhere else.

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pop3/command.h"
#include "pop3/connection.h"
#include "pop3/plain.h"
#include "pop3/tls.h"
#include "pop3/trace.h"
#include "tests/pop3/transport.h"
#include "tests/support/tls_test_setup.h"

namespace pop3test {
namespace {

using testsupport::Script;
using ::testing::HasSubstr;
using ::testing::Not;

// A fresh directory for one test's files, removed afterwards.
class ScratchDir {
public:
    // On success path_ holds the new directory; on failure it stays empty and Ok() turns false.
    // Each test asserts Ok() before going on, because File() on an empty path_ would give
    // "/trace.log" in the root directory.
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-trace-XXXXXX").string();
        // mkdtemp replaces the trailing X's inside the buffer it is given, so pattern must be
        // writable and afterwards holds the real name.
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~ScratchDir()
    {
        // The overload with an error code reports failure without throwing, which a destructor
        // needs. remove_all deletes a symlink itself and not what it points to.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would share the directory, and the first of the two to be destroyed would remove it
    // under the other.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string File(const std::string& name) const { return path_ + "/" + name; }
    bool Ok() const { return !path_.empty(); }

private:
    std::string path_;
};

// Returns the whole file as bytes. A file that is missing or cannot be opened gives an empty
// string, so a check that some text is absent passes on it too and needs a check for present text
// beside it.
std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// lstat looks at the path itself and does not follow a symlink. The mask drops the file type and
// keeps the permission bits; a path that cannot be examined gives 0, which no expected mode here
// equals.
unsigned Mode(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// ---- what a command becomes in the trace -----------------------------------------

struct RedactCase {
    const char* name;
    std::string command;
    // The expected line after redaction, equal to command where nothing is to be hidden.
    std::string traced;
};

class TraceRedact : public ::testing::TestWithParam<RedactCase> {};

TEST_P(TraceRedact, HidesOnlyTheSecret)
{
    EXPECT_EQ(pop3::Trace::Redact(GetParam().command), GetParam().traced);
}

// The first row has a space in the password, so hiding just the next word would leave "pass"
// readable. "PASSWORD x" shows that the verb is compared as a whole word and not as a prefix, and
// a bare "PASS" gets no "***" added.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceRedact,
    ::testing::Values(RedactCase{"PassArgument", "PASS s3cret pass", "PASS ***"},
                      RedactCase{"PassInLowerCase", "pass s3cret", "pass ***"},
                      RedactCase{"ApopKeepsTheUserHidesTheDigest", "APOP bob c4ca4238a0b923820dcc509a6f75849b",
                                 "APOP bob ***"},
                      RedactCase{"AuthKeepsTheMechanism", "AUTH PLAIN AGJvYgBzM2NyZXQ=", "AUTH PLAIN ***"},
                      RedactCase{"UserStays", "USER bob", "USER bob"},
                      RedactCase{"RetrStays", "RETR 1", "RETR 1"},
                      RedactCase{"LongerVerbStays", "PASSWORD x", "PASSWORD x"},
                      RedactCase{"PassWithoutArgumentStays", "PASS", "PASS"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a conversation's transcript ---------------------------------------------------

class TraceFile : public ::testing::TestWithParam<Wire> {};

TEST_P(TraceFile, RecordsTheConversationWithoutSecrets)
{
    const std::string password = "s3cret-Pa55";
    const std::string digest = "c4ca4238a0b923820dcc509a6f75849b";
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir.File("trace.log");
    std::string error;
    // The connection below holds a raw pointer to this trace. Declared first, the trace is
    // destroyed after the connection.
    const std::unique_ptr<pop3::Trace> trace = pop3::Trace::Open(path, error);
    ASSERT_NE(trace, nullptr) << error;

    testsupport::RecordingFeedback ui;
    pop3::Connection conn(nullptr, trace.get());
    const auto server = std::make_unique<testsupport::ScriptedServer>(
        Script()
            .S("+OK ready <1.2@host>")
            .C("USER bob")
            .S("+OK")
            .C("PASS " + password)
            .S("-ERR [AUTH] no")
            .C("APOP bob " + digest)
            .S("+OK welcome")
            .C("USER bob")
            .C("PASS " + password)
            .Send("+OK\r\n+OK again\r\n"),
        GetParam() == Wire::kTls ? std::optional(testsupport::TrustedLocalhostServer()) : std::nullopt);
    ASSERT_TRUE(GetParam() == Wire::kPlain || pop3::SslInit(ui));
    ASSERT_TRUE(pop3::SockOpen(ui, conn, "localhost", server->Port()));
    ASSERT_TRUE(GetParam() == Wire::kPlain || pop3::SslOpen(ui, conn, "localhost"));
    std::string answer;
    // The empty command sends nothing and reads the greeting: the script has no client line before
    // "USER bob".
    EXPECT_TRUE(pop3::Command(conn, "", answer));
    EXPECT_TRUE(pop3::Command(conn, "USER bob", answer));
    // The -ERR makes the result false, yet the connection stays usable and the APOP that follows
    // succeeds.
    EXPECT_FALSE(pop3::Command(conn, "PASS " + password, answer));
    EXPECT_TRUE(pop3::Command(conn, "APOP bob " + digest, answer));
    // Pipelined, several lines in one send.
    EXPECT_TRUE(conn.Send("USER bob\r\nPASS " + password + "\r\n"));
    pop3::StringSink first, second;
    const pop3::AnswerLimits limits = pop3::LimitsFor("PASS", pop3::AnswerKind::kSingleLine);
    // The server sends both answers in one piece. Each Receive must take one line and leave the
    // other for the next call.
    EXPECT_TRUE(conn.Receive(pop3::AnswerKind::kSingleLine, first, limits));
    EXPECT_TRUE(conn.Receive(pop3::AnswerKind::kSingleLine, second, limits));
    // TLS is closed first, while the socket beneath it is still open.
    if (conn.Tls()) {
        pop3::SslClose(conn);
    }
    pop3::SockClose(ui, conn);
    server->ExpectComplete();

    // The trace object is still alive here, so the lines must have reached the file without
    // waiting for its destructor.
    const std::string text = Contents(path);
    EXPECT_THAT(text, Not(HasSubstr(password)));
    EXPECT_THAT(text, Not(HasSubstr(digest)));
    // The positive checks also give the two above their worth, since an empty transcript would
    // contain no secret either. Each expected line ends in a bare "\n", without the "\r" of the
    // wire.
    EXPECT_THAT(text, HasSubstr("S: +OK ready <1.2@host>\n"));
    EXPECT_THAT(text, HasSubstr("C: USER bob\n"));
    EXPECT_THAT(text, HasSubstr("C: PASS ***\n"));
    EXPECT_THAT(text, HasSubstr("S: -ERR [AUTH] no\n"));
    EXPECT_THAT(text, HasSubstr("C: APOP bob ***\n"));
    EXPECT_THAT(text, HasSubstr("S: +OK again\n"));
    if (GetParam() == Wire::kTls) {
        EXPECT_THAT(text, HasSubstr("TLSv1.")) << "the TLS parameters are noted";
    }
    EXPECT_EQ(Mode(path), 0600U);
}

INSTANTIATE_TEST_SUITE_P(Wires, TraceFile, ::testing::Values(Wire::kPlain, Wire::kTls),
                         [](const auto& info) { return std::string(WireName(info.param)); });

// An existing trace is appended to and made private again.
// The connection tells the trace when a SASL exchange starts and ends: the
// responses inside it are hidden whatever they look like, the lines after it
// are shown again, and a line that only looks like an AUTH opens nothing.
TEST(TraceSasl, HidesWhatTheConnectionSaysIsInsideTheExchange)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir.File("trace.log");
    std::string error;
    const std::unique_ptr<pop3::Trace> trace = pop3::Trace::Open(path, error);
    ASSERT_NE(trace, nullptr) << error;
    testsupport::RecordingFeedback ui;
    pop3::Connection conn(nullptr, trace.get());
    // The first response begins with "USER", a verb whose argument Redact leaves readable. It can
    // be hidden only because the connection knows that an exchange is going on.
    const auto server = std::make_unique<testsupport::ScriptedServer>(
        Script().S("+OK ready").C("AUTH XOAUTH2").S("+ ").C("USER token-looks-like-a-command")
            .S("+ eyJzdGF0dXMiOiI0MDEifQ==").C("").S("-ERR [AUTH] no").C("NOOP after").S("+OK"));
    ASSERT_TRUE(pop3::SockOpen(ui, conn, "localhost", server->Port()));
    std::string answer;
    EXPECT_TRUE(pop3::Command(conn, "", answer));
    EXPECT_FALSE(conn.SendSaslResponse("outside")) << "no exchange goes on yet";
    EXPECT_TRUE(pop3::Command(conn, "AUTH XOAUTH2", answer));
    pop3::StringSink sink;
    EXPECT_TRUE(conn.SendSaslResponse("USER token-looks-like-a-command"));
    EXPECT_TRUE(conn.Receive(pop3::AnswerKind::kSingleLine, sink, pop3::SaslResponseSpec().Limits()));
    // An empty response still goes out as a line of its own, which the script waits for before it
    // sends -ERR.
    EXPECT_TRUE(conn.SendSaslResponse(""));
    // Receive is true although the answer is -ERR: it tells that an answer arrived, not that it
    // was favourable. Command, by contrast, is false for such an answer.
    EXPECT_TRUE(conn.Receive(pop3::AnswerKind::kSingleLine, sink, pop3::SaslResponseSpec().Limits()));
    EXPECT_FALSE(conn.SendSaslResponse("late")) << "the -ERR ended the exchange";
    EXPECT_TRUE(pop3::Command(conn, "NOOP after", answer));
    // Not told: the trace does not guess from the text.
    trace->Client("AUTH PLAIN\r\nshown\r\n");
    pop3::SockClose(ui, conn);
    server->ExpectComplete();

    const std::string text = Contents(path);
    EXPECT_THAT(text, Not(HasSubstr("token-looks-like")));
    EXPECT_THAT(text, HasSubstr("C: AUTH XOAUTH2\n"));
    // Inside the exchange the whole line is replaced, with no verb kept as there is in "PASS ***".
    EXPECT_THAT(text, HasSubstr("C: ***\n"));
    EXPECT_THAT(text, HasSubstr("S: -ERR [AUTH] no\n"));
    EXPECT_THAT(text, HasSubstr("C: NOOP after\n"));
    EXPECT_THAT(text, HasSubstr("C: shown\n"));
    // The two refused responses must leave no mark in the transcript, and ExpectComplete above
    // checks the server's side of the script.
    EXPECT_THAT(text, Not(HasSubstr("outside")));
    EXPECT_THAT(text, Not(HasSubstr("late")));
}

TEST(TraceFileMode, ExistingFileIsAppendedAndMadePrivate)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir.File("trace.log");
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the trace opens it.
    std::ofstream(path) << "earlier\n";
    // The mode is set outright because the umask would otherwise decide it. Open then has to
    // narrow 0644 to 0600.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    std::string error;
    {
        const std::unique_ptr<pop3::Trace> trace = pop3::Trace::Open(path, error);
        ASSERT_NE(trace, nullptr) << error;
        trace->Note("later");
    }
    EXPECT_EQ(Mode(path), 0600U);
    EXPECT_THAT(Contents(path), ::testing::StartsWith("earlier\n"));
    EXPECT_THAT(Contents(path), HasSubstr("later"));
}

// ---- paths that are refused ----------------------------------------------------------

enum class PathKind { kSymlinkToFile, kDanglingSymlink, kDirectory, kFifo, kOtherUsersFile };

struct RefusedPathCase {
    const char* name;
    PathKind kind;
};

class TraceRefusesPath : public ::testing::TestWithParam<RefusedPathCase> {};

// The first switch builds the obstacle at path, Open is tried once, and the second switch checks
// that whatever stood there, or behind the link, is unchanged.
TEST_P(TraceRefusesPath, OpensNothingAndTouchesNothing)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir.File("trace.log");
    const std::string target = dir.File("target");
    switch (GetParam().kind) {
    case PathKind::kSymlinkToFile:
        std::ofstream(target) << "keep\n";
        // With 0644 on the target, a mode change that went through the link would show up below as
        // 0600.
        ASSERT_EQ(chmod(target.c_str(), 0644), 0);
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        break;
    case PathKind::kDanglingSymlink:
        // The target does not exist, so an open that follows the link and may create files would
        // make it appear.
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        break;
    case PathKind::kDirectory:
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        break;
    case PathKind::kFifo:
        // Nobody reads from this FIFO, so a plain blocking open for writing would hang the test
        // instead of failing.
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
    case PathKind::kOtherUsersFile:
        std::ofstream(path) << "theirs\n";
        // The group id of -1 leaves the group as it is. Giving a file to another user normally
        // needs root, so an ordinary run skips this case; dir still cleans up on that way out.
        if (chown(path.c_str(), geteuid() + 1, static_cast<gid_t>(-1)) != 0) {
            GTEST_SKIP() << "cannot give a file away without the privilege to";
        }
        // Everyone may write to the file, so the permission bits give no ground for a refusal and
        // the owner has to be the reason.
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        break;
    }
    std::string error;
    EXPECT_EQ(pop3::Trace::Open(path, error), nullptr);
    EXPECT_FALSE(error.empty());
    switch (GetParam().kind) {
    case PathKind::kSymlinkToFile:
        EXPECT_EQ(Contents(target), "keep\n");
        EXPECT_EQ(Mode(target), 0644U);
        break;
    case PathKind::kDanglingSymlink:
        EXPECT_FALSE(std::filesystem::exists(target)) << "the link's target was created";
        break;
    case PathKind::kOtherUsersFile:
        EXPECT_EQ(Contents(path), "theirs\n");
        EXPECT_EQ(Mode(path), 0666U);
        break;
    // The directory and the FIFO hold no text to compare, and reading a FIFO that has no writer
    // would block.
    default:
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceRefusesPath,
                         ::testing::Values(RefusedPathCase{"SymlinkToAFile", PathKind::kSymlinkToFile},
                                           RefusedPathCase{"DanglingSymlink", PathKind::kDanglingSymlink},
                                           RefusedPathCase{"Directory", PathKind::kDirectory},
                                           RefusedPathCase{"FifoWithoutReader", PathKind::kFifo},
                                           RefusedPathCase{"OtherUsersFile", PathKind::kOtherUsersFile}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace pop3test
