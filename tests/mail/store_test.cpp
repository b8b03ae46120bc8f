// The account's Maildir store: names that record what was received, damage
// that is noted and skipped, the trash, the lock and the mboxrd export.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "mail/scratch_dir.h"
#include "mail/store.h"

namespace mail {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// Host in mixed case on purpose: folder names are made from the lower-cased host, so
// StoreFolderName has to give the same folder for "pop.example.jp".
const Account kAccount{"Pop.Example.JP", 995, "taro"};
// The digests in a stored name are lower-case hex, 64 digits for H= and 32 for U=; these stand in
// for real ones, as parsing looks only at their form.
const std::string kSha(64, 'a');
const std::string kUid(32, 'b');

// Uses lstat, so a link would report its own mode and not its target's. A path that can't be read
// leaves st zeroed and gives 0, which fails the comparisons with 0600 and 0700. The mask drops the
// file type but keeps the setuid, setgid and sticky bits, so those have to be clear too.
mode_t ModeOf(const fs::path& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Replaces the whole content of an existing file. The stream is a temporary, closed at the end of
// the statement, so the bytes are in the file when this returns.
void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(StoreFolderName, IsOneSafeNamePerAccount)
{
    const std::vector<Account> hostile{
        {"../../etc", 110, "../x"}, {"a/b", 110, "u"}, {"..", 110, ".."}, {"h", 110, std::string(300, 'u')},
        {"h\nx", 110, "\x01\xff"}, {"", 0, ""},
    };
    for (const Account& a : hostile) {
        const std::string name = StoreFolderName(a);
        // Without a slash the name is a single path component, and without a leading dot it can't
        // be "..", so no account reaches outside the store's root. The length limit is 65
        // characters, which the 300-character user can only meet by being cut.
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        EXPECT_NE(name[0], '.') << name;
        EXPECT_LE(name.size(), 48u + 17u) << name;
    }
    EXPECT_EQ(StoreFolderName(kAccount), StoreFolderName({"pop.example.jp", 995, "taro"})); // host case-blind
    // Only the host ignores case. "taro" and "Taro" may be two mailboxes, so they must not share a
    // folder.
    EXPECT_NE(StoreFolderName(kAccount), StoreFolderName({"pop.example.jp", 995, "Taro"}));
    EXPECT_NE(StoreFolderName({"a", 110, "b_c"}), StoreFolderName({"a", 110, "b/c"})); // same slug, other hash
    EXPECT_THAT(StoreFolderName(kAccount), ::testing::StartsWith("taro@pop.example.jp_995-"));
}

// One file name and what parsing makes of it. The flags count only when parses is true, because a
// refused name yields nothing to compare.
struct NameCase {
    const char* label;
    std::string name;
    bool inCur;
    bool parses;
    std::string flags;
};

class ParseName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ParseName, ReadsOnlyOurNames)
{
    const NameCase& c = GetParam();
    const std::optional<StoredName> parsed = ParseStoredName(c.name, c.inCur);
    // Stops here on a mismatch, so the fields are compared only for a name that was meant to
    // parse. The names that parse all carry the same U=, S= and H= values, hence the fixed
    // expectations below.
    ASSERT_EQ(parsed.has_value(), c.parses);
    if (parsed) {
        EXPECT_EQ(parsed->uidDigest, kUid);
        EXPECT_EQ(parsed->size, 1234u);
        EXPECT_EQ(parsed->sha256, kSha);
        EXPECT_EQ(parsed->flags, c.flags);
    }
}

// Built from kUid and kSha, so it has to stay below them: globals in one source file are
// initialized in the order they are defined.
const std::string kGood = "1700000000.M1P2Q3.host,U=" + kUid + ",S=1234,H=" + kSha;
// A name in cur needs its ":2," part, while one in new does without. "a,b" in the host shows that
// the fields can't be found by splitting at the first comma, which would give "b" in place of U=.
// S=01234 has the value 1234 but is still refused, as are upper-case digits, so a size or digest
// has one accepted spelling.
INSTANTIATE_TEST_SUITE_P(
    Names, ParseName,
    ::testing::Values(NameCase{"new", kGood, false, true, ""}, NameCase{"cur_seen", kGood + ":2,S", true, true, "S"},
                      NameCase{"cur_without_info", kGood, true, false, ""},
                      NameCase{"host_with_comma", "1.M1P2Q3.a,b,U=" + kUid + ",S=1234,H=" + kSha, false, true, ""},
                      NameCase{"foreign_maildir_name", "1700000000.M1P2Q3.host", false, false, ""},
                      NameCase{"short_hash", "1.x,U=" + kUid + ",S=1234,H=abc", false, false, ""},
                      NameCase{"upper_hex", "1.x,U=" + kUid + ",S=1234,H=" + std::string(64, 'A'), false, false, ""},
                      NameCase{"leading_zero_size", "1.x,U=" + kUid + ",S=01234,H=" + kSha, false, false, ""},
                      NameCase{"size_not_a_number", "1.x,U=" + kUid + ",S=12x4,H=" + kSha, false, false, ""},
                      NameCase{"no_unique_part", ",U=" + kUid + ",S=1234,H=" + kSha, false, false, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// GoogleTest makes a new fixture object for each test, so each one starts with an empty directory.
class Store : public ::testing::Test {
protected:
    // The returned store holds the account's lock while it lives. A test that opens the same
    // account again must first let the earlier store go, which is why many of them put it in a
    // block of its own.
    MailStore Open() { return MailStore::Open(dir.path(), kAccount); }
    testing::ScratchDir dir;
};

TEST_F(Store, DeliveredMessageIsListedReadAndKnownAfterReopening)
{
    fs::path path;
    {
        MailStore store = Open();
        ASSERT_TRUE(store.Ok()) << store.Error();
        EXPECT_FALSE(store.Contains("uid-1"));
        const auto delivered = store.Deliver("uid-1", "Subject: a\r\n\r\nbody\r\n");
        ASSERT_TRUE(delivered) << store.Error();
        path = *delivered;
        EXPECT_TRUE(store.Contains("uid-1"));
        EXPECT_EQ(path.parent_path().filename(), "new");
        EXPECT_EQ(ModeOf(path), 0600u);
        EXPECT_EQ(ModeOf(store.Path()), 0700u);
        EXPECT_EQ(ModeOf(store.Path() / "new"), 0700u);
        EXPECT_TRUE(fs::is_empty(store.Path() / "tmp"));
    }
    // A new object on the same folder, so what it knows about uid-1 has to come from disk and not
    // from the delivery above.
    MailStore store = Open();
    EXPECT_TRUE(store.Contains("uid-1"));
    const std::vector<StoredMessage> listed = store.List();
    ASSERT_THAT(listed, SizeIs(1));
    EXPECT_EQ(listed[0].path, path);
    EXPECT_EQ(listed[0].uidDigest, UidDigest("uid-1"));
    // 12 bytes for the subject line, 2 for the blank line and 6 for the body: the CRLFs are stored
    // and counted as received.
    EXPECT_EQ(listed[0].size, 20u);
    EXPECT_TRUE(store.Verify(listed[0]));
    EXPECT_EQ(store.Read(listed[0]), "Subject: a\r\n\r\nbody\r\n");
}

TEST_F(Store, OneReceiveAtATimePerAccount)
{
    MailStore first = Open();
    ASSERT_TRUE(first.Ok());
    // Both stores are in one process, so the lock must also conflict between two opens there.
    // Classic fcntl record locks belong to the process and would let the second one in.
    MailStore second = Open();
    EXPECT_FALSE(second.Ok());
    EXPECT_TRUE(second.Busy()) << "a holder may let go: a receive waits a moment for it";
    // Busy tells why an open failed; the store that holds the lock does not report it.
    EXPECT_FALSE(first.Busy());
    EXPECT_THAT(second.Error(), HasSubstr("別の受信"));
    // Same root and user but another host and port: the lock belongs to the account, not to the
    // root directory.
    EXPECT_TRUE(MailStore::Open(dir.path(), {"other", 110, "taro"}).Ok());
}

// Damage made to a stored message from outside, and what each is found as.
struct Damage {
    const char* label;
    // Gets the message's path and the account's folder. It is a plain function pointer, so the
    // lambdas in the table can't capture anything.
    void (*apply)(const fs::path& message, const fs::path& maildir);
    bool listed;   // still in List() (its name and size hold)
    // Checked only when the message is listed, since Verify and Read need an entry from List().
    bool verifies; // Verify() and Read() accept it
    bool noted;    // List() says what it skipped
};

class StoreDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(StoreDamage, IsNotedAndSkippedNeverTrusted)
{
    testing::ScratchDir dir;
    fs::path path;
    {
        MailStore store = MailStore::Open(dir.path(), kAccount);
        path = *store.Deliver("uid-1", "0123456789");
    }
    // The message lies in <maildir>/new/<name>, so two steps up give the maildir. The block above
    // has ended by now, which frees the lock for the second open.
    GetParam().apply(path, path.parent_path().parent_path());
    MailStore store = MailStore::Open(dir.path(), kAccount);
    ASSERT_TRUE(store.Ok());
    std::vector<std::string> notes;
    const std::vector<StoredMessage> listed = store.List([&notes](const std::string& n) { notes.push_back(n); });
    ASSERT_EQ(listed.size(), GetParam().listed ? 1u : 0u);
    EXPECT_EQ(!notes.empty(), GetParam().noted) << ::testing::PrintToString(notes);
    if (!listed.empty()) {
        EXPECT_EQ(store.Verify(listed[0]), GetParam().verifies);
        EXPECT_EQ(store.Read(listed[0]).has_value(), GetParam().verifies);
    }
}

// The name records size 10. Cut to 4 bytes, the file contradicts its name, and List() drops and
// notes it. "01234X6789" still has 10 bytes, so List() keeps it without a note and only the hash
// check in Verify and Read finds the change. A foreign file causes a note but leaves the good
// message usable. A folder or link is refused even under a valid name.
INSTANTIATE_TEST_SUITE_P(
    Damages, StoreDamage,
    ::testing::Values(
        Damage{"untouched", [](const fs::path&, const fs::path&) {}, true, true, false},
        Damage{"truncated", [](const fs::path& m, const fs::path&) { fs::resize_file(m, 4); }, false, false, true},
        Damage{"same_size_other_bytes", [](const fs::path& m, const fs::path&) { WriteFile(m, "01234X6789"); }, true,
               false, false},
        Damage{"foreign_file_beside",
               [](const fs::path&, const fs::path& d) { WriteFile(d / "new" / "1700000000.M1P2Q3.other", "x"); }, true,
               true, true},
        Damage{"folder_under_our_name",
               [](const fs::path& m, const fs::path&) {
                   // The file has to go first, because a directory can't be made where a file of
                   // that name exists.
                   fs::remove(m);
                   fs::create_directory(m);
               },
               false, false, true},
        Damage{"symlink_under_our_name",
               [](const fs::path& m, const fs::path&) {
                   fs::remove(m);
                   fs::create_symlink("/etc/passwd", m);
               },
               false, false, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Store, LeftoversOfAKilledDeliveryAreSweptAndNeverListed)
{
    { MailStore store = Open(); }
    // This open and close makes the account's folders; WriteFile creates no directories and would
    // write nothing without them.
    const fs::path maildir = dir.path() / StoreFolderName(kAccount);
    WriteFile(maildir / "tmp" / ".deliver-leftover", "half a mess");
    WriteFile(maildir / "tmp" / ".retr-spool-leftover", "half");
    MailStore store = Open();
    ASSERT_TRUE(store.Ok());
    // Checked before List() is called, so the sweep has to be part of opening the store. It covers
    // both kinds of leftover, deliveries and spools.
    EXPECT_TRUE(fs::is_empty(maildir / "tmp"));
    EXPECT_THAT(store.List(), SizeIs(0));
}

TEST_F(Store, TrashKeepsMessagesKnownAsReceivedEvenOnceEmptied)
{
    {
        MailStore store = Open();
        store.Deliver("uid-1", "one\r\n");
        store.Deliver("uid-2", "two\r\n");
        const std::optional<StoredMessage> first = store.Find("uid-1");
        ASSERT_TRUE(first);
        ASSERT_TRUE(store.MoveToTrash(*first)) << store.Error();
        const std::vector<StoredMessage> listed = store.List();
        ASSERT_THAT(listed, SizeIs(2));
        // uid-1 was delivered first but comes second now: List() includes the trash and puts it
        // after the other messages.
        EXPECT_FALSE(listed[0].inTrash);
        EXPECT_TRUE(listed[1].inTrash);
        EXPECT_EQ(listed[1].path.parent_path(), store.Path() / ".Trash" / "cur");
        EXPECT_TRUE(store.Verify(listed[1]));
        ASSERT_TRUE(store.EmptyTrash()) << store.Error();
        EXPECT_THAT(store.List(), SizeIs(1));
    }
    MailStore store = Open();
    // The file of uid-1 is gone and the store is a new object, so the record of received uids has
    // to be kept on disk apart from the messages.
    EXPECT_TRUE(store.Contains("uid-1"));
    EXPECT_TRUE(store.Contains("uid-2"));
    EXPECT_FALSE(store.Contains("uid-3"));
}

TEST_F(Store, ExportsMboxrdWithQuotedFromLines)
{
    MailStore store = Open();
    store.Deliver("uid-1", "Subject: a\r\n\r\nFrom here\r\n>From there\r\nfrom low\r\n");
    store.Deliver("uid-2", "Subject: b\r\n\r\nno end");
    const fs::path out = dir.path() / "out.mbox";
    ASSERT_TRUE(store.ExportMboxrd(store.List(), out)) << store.Error();
    const std::string text = ReadFile(out);
    // Lines end in LF here. "From here" and ">From there" each gain one ">", so a reader can undo
    // the quoting by removing one; "from low" is no separator and stays as it is. The last "\n" is
    // the blank line that ends a message.
    const std::string body = "Subject: a\n\n>From here\n>>From there\nfrom low\n\n";
    EXPECT_THAT(text, ::testing::StartsWith("From MAILER-DAEMON "));
    EXPECT_THAT(text, HasSubstr("\n" + body + "From MAILER-DAEMON "));
    // "no end" has no line end of its own. The export adds one and then the blank line, or the
    // next separator would run into the text.
    EXPECT_THAT(text, ::testing::EndsWith("\nSubject: b\n\nno end\n\n"));
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(Store, FailedExportLeavesTheOldFile)
{
    MailStore store = Open();
    store.Deliver("uid-1", "0123456789");
    std::vector<StoredMessage> listed = store.List();
    // The list still says 10 bytes while the file has 3, so the export must check each message as
    // it reads it and not rely on the list.
    fs::resize_file(listed[0].path, 3); // damaged after it was listed
    const fs::path out = dir.path() / "out.mbox";
    WriteFile(out, "old");
    EXPECT_FALSE(store.ExportMboxrd(listed, out));
    EXPECT_EQ(ReadFile(out), "old");
    // The two entries are the account's folder and out.mbox; a temporary left by the failed export
    // would be a third.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2); // no temporary left
}

} // namespace
} // namespace mail
