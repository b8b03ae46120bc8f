/*
 * Exercises the per-account header cache through Load, Put, Find, Retain and Save in a scratch
 * folder, checking both what a later Load gives and the bytes, mode and inode of the file. Small
 * builders write the file format by hand, so a test can predict the file to the byte or spoil one
 * known part of it. Tables of broken records, damaged files and unsuitable folders each drive one
 * parameterised test. The later tests set two caches or two processes against one file, then make
 * saves fail and check that the old bytes remain.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>

#include <openssl/evp.h>

#include "mail/header_cache.h"
#include "mail/scratch_dir.h"

namespace mail {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::ReadFile;

// Offsets below depend on these lengths. With a 15-byte host and a 5-byte user, the prologue is 8
// + 4 + (4 + 15) + 2 + (4 + 5) = 42 bytes, and 74 with its digest.
const CacheAccount kAccount{"pop.example.org", 995, "alice"};
constexpr std::uint32_t kOtherUid = 65534; // nobody

// The file format written out by hand, independently of the code under test,
// so that each damaged file below differs from a good one in one known way.
std::string Le(std::uint64_t value, int bytes)
{
    // Lowest byte first, whatever the byte order of the machine: Le(995, 2) gives E3 03. Bits that
    // do not fit into `bytes` are dropped, and SizeCutShort uses that to write a size of the wrong
    // width.
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}
// A 4-byte length goes before the bytes, so an empty text or one with a NUL inside is still exact:
// Field("a") is 01 00 00 00 61.
std::string Field(std::string_view bytes) { return Le(bytes.size(), 4) + std::string(bytes); }

// The digest covers everything in `body` and follows it as 32 raw SHA-256 bytes, not as hex.
// EVP_Digest sets `length`, so only the used part of the larger buffer is added.
std::string Sealed(const std::string& body)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(body.data(), body.size(), md, &length, EVP_sha256(), nullptr);
    return body + std::string(reinterpret_cast<const char*>(md), length);
}

const std::string kMagic = "\x89QVHC\r\n\x1a";

// magic, version, account, then their digest.
std::string Prologue(const CacheAccount& account, std::uint32_t version = 2, const std::string& magic = kMagic)
{
    // Whatever version, magic or account is passed in, the digest is made to fit. A file refused
    // for one of these is therefore refused for the field itself and not for a bad checksum.
    return Sealed(magic + Le(version, 4) + Field(account.host) + Le(account.port, 2) + Field(account.user));
}
// tag, body length, body, then their digest.
std::string Record(char tag, const std::string& body) { return Sealed(std::string(1, tag) + Le(body.size(), 4) + body); }
// The header has no length of its own: it is what remains of the body after the uid field and the
// 8-byte size. A record takes 1 + 4 + (4 + uid + 8 + header) + 32 bytes, so a 1-byte uid with a
// 22-byte header makes 72.
std::string PutRecord(std::string_view uid, std::uint64_t size, std::string_view header)
{
    return Record('P', Field(uid) + Le(size, 8) + std::string(header));
}
// Here the uid fills the whole body, without the length that a put record writes before it.
std::string DropRecord(std::string_view uid) { return Record('D', std::string(uid)); }

// Version 1: one sealed block with an entry count, as the program wrote it before.
std::string OldFormatFile(const CacheAccount& account)
{
    // The first Le(1, 4) is the version, the second the number of entries. One digest at the very
    // end covers the account and the entry together.
    return Sealed(kMagic + Le(1, 4) + Field(account.host) + Le(account.port, 2) + Field(account.user) + Le(1, 4)
                  + Field("a") + Field("h"));
}

SharedHeader H(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// The header found under `uid` and `size`, or "(none)".
std::string Found(const HeaderCache& cache, std::string_view uid, std::uint64_t size)
{
    // The text for a miss differs from "", so a cached empty header can be told from no entry at
    // all.
    const SharedHeader header = cache.Find(uid, size);
    return header ? *header : "(none)";
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    // An existing file is truncated in place and keeps its inode, owner and mode. The damage cases
    // rely on this: after new bytes are written, only the bytes are wrong.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

mode_t ModeOf(const fs::path& path)
{
    // lstat reports a symlink as itself, so a check for a regular file fails if a link is still in
    // place. The result holds the type bits too; callers mask with 07777 to compare permissions.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

std::vector<std::string> Entries(const fs::path& folder)
{
    // Directory order is unspecified, so the names are sorted before anyone compares them. Every
    // entry is listed, which is how a leftover temporary file shows up.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `body` in a forked child and gives its exit code (-1 when it did not exit).
int InChild(const std::function<int()>& body)
{
    // The child leaves through _exit, so it runs no exit handlers and does not go on with the
    // parent's tests. An EXPECT failing in the child would not count in the parent either, so
    // bodies report by exit code.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The trailing s keeps the whole literal; built from a plain char pointer, the string would stop
// at the NUL. It mixes valid UTF-8, bytes that are not UTF-8, CRLF and a lone LF, so any text
// conversion on the way to the file would show.
const std::string kHeaderWithEveryByteKind =
    "+OK 42 octets\r\nSubject: \xE3\x81\x82 nul\0byte \xFF\x80\r\nX-Lone: lf\nonly\r\n\r\n.\r\n"s;

// The file's size, inode and change time: what any write would move.
struct Stamp {
    off_t size = 0;
    ino_t inode = 0;
    std::int64_t mtime = 0;
    bool operator==(const Stamp&) const = default;
};
Stamp StampOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The modification time is joined into one count of nanoseconds, so two writes within the same
    // second can still differ: 1 s and 500 ns give 1'000'000'500.
    return {st.st_size, st.st_ino, st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec};
}

class HeaderCacheTest : public ::testing::Test {
protected:
    fs::path File(const CacheAccount& account = kAccount) const { return folder_ / HeaderCache::FileName(account); }
    // A saved cache of this account holding uid "a" and "b"; gives the file's bytes.
    std::string SaveTwo()
    {
        // Nothing has been saved yet, so Load starts from a missing folder. EXPECT is used instead
        // of ASSERT because a fatal assertion cannot be used in a function that returns a value.
        auto cache = HeaderCache::Load(folder_, kAccount);
        EXPECT_TRUE(cache.Put("a", 10, H("+OK\r\nSubject: a\r\n\r\n.\r\n")));
        EXPECT_TRUE(cache.Put("b", 20, H("+OK\r\nSubject: b\r\n\r\n.\r\n")));
        EXPECT_TRUE(cache.Save());
        return ReadFile(File());
    }
    // Puts `bytes` in place as the account's file, private as the cache makes it.
    void PlaceFile(const std::string& bytes)
    {
        // Folder and file are set to 0700 and 0600 explicitly, as the umask could otherwise leave
        // them group-writable. The cache refuses such files and folders, and a test would then
        // pass or fail for the wrong reason.
        fs::create_directories(folder_);
        fs::permissions(folder_, fs::perms::owner_all);
        WriteFile(File(), bytes);
        fs::permissions(File(), fs::perms::owner_read | fs::perms::owner_write);
    }

    // Must stay above folder_: members are initialised in order of declaration, and folder_ is
    // computed from dir_.
    testing::ScratchDir dir_;
    fs::path folder_ = dir_ / "cache"; // missing until the first Save
};

TEST_F(HeaderCacheTest, RoundTripKeepsEveryByte)
{
    const std::string big(3000, '\x7F');
    const std::string printable = "~!\"#$%&'()*+,-./0123456789:;<=>?@Z[\\]^_`z{|}";
    {
        // The inner scope ends this cache before the second Load, so what is found afterwards can
        // only have come from the file.
        auto cache = HeaderCache::Load(folder_, kAccount);
        EXPECT_EQ(cache.Size(), 0u);
        EXPECT_TRUE(cache.Put("uid-1", 42, H(kHeaderWithEveryByteKind)));
        EXPECT_TRUE(cache.Put("uid-2", 7, H("first")));
        EXPECT_TRUE(cache.Put("uid-2", 3000, H(big))); // replaces
        // An id of punctuation and digits with size 0 and an empty header: none of the three may
        // be taken for "no entry".
        EXPECT_TRUE(cache.Put(printable, 0, H("")));
        ASSERT_TRUE(cache.Save());
    }
    const auto cache = HeaderCache::Load(folder_, kAccount);
    EXPECT_EQ(cache.Size(), 3u);
    EXPECT_EQ(Found(cache, "uid-1", 42), kHeaderWithEveryByteKind);
    EXPECT_EQ(Found(cache, "uid-2", 3000), big);
    EXPECT_EQ(Found(cache, printable, 0), "");
    EXPECT_EQ(Found(cache, "uid-3", 42), "(none)");
    // "uid" is a prefix of two stored ids, so this fails if ids are matched by anything less than
    // their full length.
    EXPECT_EQ(Found(cache, "uid", 42), "(none)");
}

// A server may give a used id to a new message: its size tells them apart.
TEST_F(HeaderCacheTest, SameIdWithAnotherSizeGivesNoHeader)
{
    auto cache = HeaderCache::Load(folder_, kAccount);
    ASSERT_TRUE(cache.Put("reused", 1234, H("+OK\r\nSubject: old\r\n\r\n.\r\n")));
    EXPECT_EQ(cache.Find("reused", 1235), nullptr);
    EXPECT_EQ(cache.Find("reused", 0), nullptr);
    // Asking with the unknown size is a miss as well, not a wildcard that matches any stored size.
    EXPECT_EQ(cache.Find("reused", kUnknownSize), nullptr);
    EXPECT_EQ(Found(cache, "reused", 1234), "+OK\r\nSubject: old\r\n\r\n.\r\n");
    ASSERT_TRUE(cache.Save());
    auto loaded = HeaderCache::Load(folder_, kAccount);
    EXPECT_EQ(loaded.Find("reused", 1235), nullptr) << "the size must survive the file";
    // An id has one entry at a time. Putting 1235 removes the entry for 1234, so going back to the
    // old size finds nothing.
    ASSERT_TRUE(loaded.Put("reused", 1235, H("+OK\r\nSubject: new\r\n\r\n.\r\n")));
    EXPECT_EQ(loaded.Find("reused", 1234), nullptr) << "the new message's entry replaces the old one";
    EXPECT_EQ(Found(loaded, "reused", 1235), "+OK\r\nSubject: new\r\n\r\n.\r\n");
}

// The list's rows and the cache hold one copy of each header.
TEST_F(HeaderCacheTest, FindGivesTheCopyThatWasPut)
{
    auto cache = HeaderCache::Load(folder_, kAccount);
    const SharedHeader header = H("+OK\r\nSubject: shared\r\n\r\n.\r\n");
    ASSERT_TRUE(cache.Put("a", 1, header));
    // Compares the pointers, not the text: a cache that copied the header on Put would fail here.
    EXPECT_EQ(cache.Find("a", 1).get(), header.get());
    ASSERT_TRUE(cache.Save());
    const auto loaded = HeaderCache::Load(folder_, kAccount);
    // Headers read from the file are shared too: two lookups return the same object and do not
    // build a new string each time.
    EXPECT_EQ(loaded.Find("a", 1).get(), loaded.Find("a", 1).get());
}

TEST_F(HeaderCacheTest, LoadedEntriesCanBeReplacedMovedAndSavedAgain)
{
    SaveTwo();
    auto cache = HeaderCache::Load(folder_, kAccount);
    // Same id and size as the saved entry but another text. Put must take this as a change, or the
    // Save below would leave the old header in the file.
    ASSERT_TRUE(cache.Put("a", 10, H("+OK\r\nSubject: a2\r\n\r\n.\r\n")));
    ASSERT_TRUE(cache.Put("c", 30, H("+OK\r\nSubject: c\r\n\r\n.\r\n")));
    HeaderCache moved = std::move(cache); // loaded and put entries must both survive the move
    EXPECT_EQ(Found(moved, "a", 10), "+OK\r\nSubject: a2\r\n\r\n.\r\n");
    EXPECT_EQ(Found(moved, "b", 20), "+OK\r\nSubject: b\r\n\r\n.\r\n");
    ASSERT_TRUE(moved.Save());
    const auto loaded = HeaderCache::Load(folder_, kAccount);
    EXPECT_EQ(loaded.Size(), 3u);
    EXPECT_EQ(Found(loaded, "a", 10), "+OK\r\nSubject: a2\r\n\r\n.\r\n");
    EXPECT_EQ(Found(loaded, "b", 20), "+OK\r\nSubject: b\r\n\r\n.\r\n");
    EXPECT_EQ(Found(loaded, "c", 30), "+OK\r\nSubject: c\r\n\r\n.\r\n");
}

TEST_F(HeaderCacheTest, HandBuiltFileLoads)
{
    // Shows the hand-built files below are right, so each damaged one fails for its own reason.
    PlaceFile(Prologue(kAccount) + PutRecord("x", 42, kHeaderWithEveryByteKind) + PutRecord("y", 0, "")
              + PutRecord("z", 5, "old") + PutRecord("z", 6, "new") + PutRecord("gone", 1, "h") + DropRecord("gone"));
    const auto cache = HeaderCache::Load(folder_, kAccount);
    // Seven records leave three entries: x, y and z. The second put of z replaces the first, and
    // the drop cancels "gone".
    EXPECT_EQ(cache.Size(), 3u);
    EXPECT_EQ(Found(cache, "x", 42), kHeaderWithEveryByteKind);
    EXPECT_EQ(Found(cache, "y", 0), "");
    EXPECT_EQ(Found(cache, "z", 5), "(none)") << "a later put replaces an earlier one";
    EXPECT_EQ(Found(cache, "z", 6), "new");
    EXPECT_EQ(Found(cache, "gone", 1), "(none)") << "a drop removes the entry";
}

TEST_F(HeaderCacheTest, PutRefusesWhatALoadWouldRefuse)
{
    auto cache = HeaderCache::Load(folder_, kAccount);
    EXPECT_FALSE(cache.Put("", 1, H("h")));
    EXPECT_FALSE(cache.Put(std::string(kCacheMaxUidBytes + 1, 'u'), 1, H("h")));
    EXPECT_FALSE(cache.Put("big", 1, H(std::string(kCacheMaxHeaderBytes + 1, 'h'))));
    EXPECT_FALSE(cache.Put("unknown", kUnknownSize, H("h"))) << "an entry no Find could match";
    EXPECT_FALSE(cache.Put("null", 1, nullptr));
    EXPECT_EQ(cache.Size(), 0u);
    // The bounds are inclusive: exactly kCacheMaxUidBytes and kCacheMaxHeaderBytes are accepted,
    // and one byte more was refused above. The refused puts left nothing behind, so the loaded
    // cache holds just these two.
    EXPECT_TRUE(cache.Put(std::string(kCacheMaxUidBytes, 'u'), 1, H("h")));
    EXPECT_TRUE(cache.Put("big", 2, H(std::string(kCacheMaxHeaderBytes, 'h'))));
    ASSERT_TRUE(cache.Save());
    const auto loaded = HeaderCache::Load(folder_, kAccount);
    EXPECT_EQ(loaded.Size(), 2u) << "entries at the bounds must survive a round trip";
    ASSERT_TRUE(loaded.Find("big", 2));
    EXPECT_EQ(loaded.Find("big", 2)->size(), kCacheMaxHeaderBytes);
}

TEST_F(HeaderCacheTest, RetainCutsBackToTheListedIds)
{
    auto cache = HeaderCache::Load(folder_, kAccount);
    for (const char* uid : {"a", "b", "c", "d"})
        cache.Put(uid, 1, H(std::string("header ") + uid));
    const std::string listed = "c a zz"; // views into text the caller owns, as the list's are
    // The three views are "c", "a" and "zz". The order does not matter, and "zz", which is not
    // cached, adds no entry: 2 remain.
    cache.Retain({std::string_view(listed).substr(0, 1), std::string_view(listed).substr(2, 1),
                  std::string_view(listed).substr(4, 2)});
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_EQ(cache.Find("b", 1), nullptr);
    EXPECT_EQ(cache.Find("d", 1), nullptr);
    ASSERT_TRUE(cache.Save());
    auto loaded = HeaderCache::Load(folder_, kAccount);
    EXPECT_EQ(loaded.Size(), 2u);
    EXPECT_EQ(Found(loaded, "c", 1), "header c");
    // An empty list means that nothing is listed, not that there is no limit, so every entry goes.
    loaded.Retain({});
    EXPECT_EQ(loaded.Size(), 0u);
    ASSERT_TRUE(loaded.Save());
    EXPECT_EQ(HeaderCache::Load(folder_, kAccount).Size(), 0u) << "dropped entries must not come back";
}

TEST_F(HeaderCacheTest, AccountsAreKeptApart)
{
    // Each account differs from the first in one part only: port, user or host. The last user is
    // six bytes, "alice" and a NUL, and would be mixed up with the first if the name were cut at
    // the NUL.
    const std::vector<CacheAccount> accounts = {
        kAccount, {"pop.example.org", 110, "alice"}, {"pop.example.org", 995, "bob"}, {"mx.example.org", 995, "alice"},
        {"pop.example.org", 995, "alice\0"s}};
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        auto cache = HeaderCache::Load(folder_, accounts[i]);
        EXPECT_EQ(cache.Size(), 0u) << "account " << i << " read another account's entries";
        cache.Put("same-uid", 1, H("header " + std::to_string(i)));
        ASSERT_TRUE(cache.Save());
    }
    // One file per account. A second loop reads them back, so an account whose file was
    // overwritten by a later one would fail there.
    EXPECT_EQ(Entries(folder_).size(), accounts.size());
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const auto cache = HeaderCache::Load(folder_, accounts[i]);
        EXPECT_EQ(Found(cache, "same-uid", 1), "header " + std::to_string(i));
    }
}

TEST_F(HeaderCacheTest, ServerTextNeverBecomesAPath)
{
    // The host, user and uid hold slashes, dots and line ends, yet the file name has to be 64 hex
    // digits and ".cache". The last check looks one level up, where a path that climbed out of the
    // folder would have left something.
    const CacheAccount hostile{"../../evil/..", 110, "/etc/passwd\r\n"};
    auto cache = HeaderCache::Load(folder_, hostile);
    cache.Put("../x", 1, H("h"));
    ASSERT_TRUE(cache.Save());
    const auto names = Entries(folder_);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex("[0-9a-f]{64}\\.cache"))) << names[0];
    EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"cache"});
}

TEST_F(HeaderCacheTest, FolderIs0700AndFileIs0600WhateverTheUmask)
{
    const fs::path nested = dir_ / "xdg" / "quorvane";
    // With a umask of 0 the modes asked for are the modes given, so 0700 and 0600 must come from
    // the cache itself. The umask belongs to the whole process and is put back before the ASSERT,
    // which would otherwise return early and leave it at 0.
    const mode_t old = ::umask(0);
    auto cache = HeaderCache::Load(nested, kAccount);
    cache.Put("a", 1, H("h"));
    const bool saved = cache.Save();
    ::umask(old);
    ASSERT_TRUE(saved);
    // The missing parent folder is created too, and must be as private as the cache folder.
    EXPECT_EQ(ModeOf(dir_ / "xdg") & 07777, 0700u);
    EXPECT_EQ(ModeOf(nested) & 07777, 0700u);
    const fs::path file = nested / HeaderCache::FileName(kAccount);
    EXPECT_TRUE(S_ISREG(ModeOf(file)));
    EXPECT_EQ(ModeOf(file) & 07777, 0600u);
    EXPECT_EQ(Entries(nested), std::vector<std::string>{file.filename().string()}) << "no temporary file may be left";

    // An existing file with wider (still safe) permissions is narrowed to 0600 by the next write.
    fs::permissions(file, fs::perms(0644));
    auto loaded = HeaderCache::Load(nested, kAccount);
    // A file that others may read still loads. Only write permission for group or others makes it
    // refused, as the damage cases show.
    ASSERT_EQ(loaded.Size(), 1u);
    loaded.Put("b", 1, H("h"));
    ASSERT_TRUE(loaded.Save());
    EXPECT_EQ(ModeOf(file) & 07777, 0600u);
}

// ---- Written by its change: records appended, nothing when nothing changed.

class HeaderCacheLogTest : public HeaderCacheTest {
protected:
    // A saved cache of `count` entries "id-<n>", each header 200 bytes.
    std::string SaveMany(int count)
    {
        // Entry i has the size 1000 + i, so a test can look up "id-1" with 1001.
        auto cache = HeaderCache::Load(folder_, kAccount);
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(cache.Put("id-" + std::to_string(i), 1000 + i, H(HeaderOf(i))));
        EXPECT_TRUE(cache.Save());
        return ReadFile(File());
    }
    // The length is 14 + digits + 180 + 5: 200 bytes for i = 7 and 201 for i = 42. The same i
    // always gives the same text, and UnchangedCacheWritesNothing needs that to put equal headers
    // again.
    static std::string HeaderOf(int i) { return "+OK\r\nSubject: " + std::to_string(i) + std::string(180, 'x') + "\r\n.\r\n"; }
};

TEST_F(HeaderCacheLogTest, OneNewEntryAppendsOneRecord)
{
    const std::string before = SaveMany(100);
    const Stamp old = StampOf(File());
    auto cache = HeaderCache::Load(folder_, kAccount);
    ASSERT_TRUE(cache.Put("new", 77, H("+OK\r\nSubject: new\r\n\r\n.\r\n")));
    ASSERT_TRUE(cache.Save());
    const std::string after = ReadFile(File());
    EXPECT_EQ(after, before + PutRecord("new", 77, "+OK\r\nSubject: new\r\n\r\n.\r\n"))
        << "the old bytes stay, one record follows";
    EXPECT_EQ(StampOf(File()).inode, old.inode) << "appended to, not replaced";
    EXPECT_EQ(HeaderCache::Load(folder_, kAccount).Size(), 101u);
}

TEST_F(HeaderCacheLogTest, DroppedEntriesAppendDropRecords)
{
    const std::string before = SaveMany(3);
    auto cache = HeaderCache::Load(folder_, kAccount);
    cache.Retain({"id-0", "id-2"});
    ASSERT_TRUE(cache.Save());
    // A drop is written as one more record behind the old ones. The put record of "id-1" stays in
    // the file but no longer counts, because a later record wins.
    EXPECT_EQ(ReadFile(File()), before + DropRecord("id-1"));
    const auto loaded = HeaderCache::Load(folder_, kAccount);
    EXPECT_EQ(loaded.Size(), 2u);
    EXPECT_EQ(loaded.Find("id-1", 1001), nullptr);
}

TEST_F(HeaderCacheLogTest, UnchangedCacheWritesNothing)
{
    SaveMany(50);
    // Let a write, had there been one, move the change time.
    ::usleep(20'000);
    const Stamp old = StampOf(File());
    auto cache = HeaderCache::Load(folder_, kAccount);
    EXPECT_FALSE(cache.Changed());
    // Each header here is a new string with the text already cached. Put has to compare contents,
    // not pointers, to see that nothing changed.
    for (int i = 0; i < 50; ++i) // what an update that finds every header cached does
        cache.Put("id-" + std::to_string(i), 1000 + i, H(HeaderOf(i)));
    std::vector<std::string> ids;
    for (int i = 0; i < 50; ++i)
        ids.push_back("id-" + std::to_string(i));
    cache.Retain({ids.begin(), ids.end()});
    EXPECT_FALSE(cache.Changed());
    // With nothing to write, Save reports success and leaves size, inode and modification time
    // alone.
    EXPECT_TRUE(cache.Save());
    EXPECT_TRUE(cache.Save());
    EXPECT_EQ(StampOf(File()), old);
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{File().filename().string()});
}

// An entry replaced and then dropped before any save: the file's older
// record of it must not come back.
TEST_F(HeaderCacheLogTest, ReplacedThenDroppedStaysDropped)
{
    SaveMany(3);
    auto cache = HeaderCache::Load(folder_, kAccount);
    // The file holds "id-1" with size 1001, while memory now holds it with size 5. When Retain
    // drops it, the cache must still know that the file has a record to cancel; merely forgetting
    // the unsaved put would let the 1001 entry load again.
    ASSERT_TRUE(cache.Put("id-1", 5, H("newer")));
    cache.Retain({"id-0", "id-2"});
    ASSERT_TRUE(cache.Save());
    const auto loaded = HeaderCache::Load(folder_, kAccount);
    EXPECT_EQ(loaded.Size(), 2u);
    EXPECT_EQ(loaded.Find("id-1", 1001), nullptr);
    EXPECT_EQ(loaded.Find("id-1", 5), nullptr);
}

// When dead records outweigh the live ones (and the floor), the file is
// written whole with exactly the live entries.
TEST_F(HeaderCacheLogTest, CompactionKeepsExactlyTheLiveEntries)
{
    // Thirty headers of 100 KiB make about 3 MB. After Retain and the new "id-7", 28 of those
    // records are dead and only two big ones and a small one live, so a rewrite is due.
    const std::string big(100 << 10, 'h');
    auto cache = HeaderCache::Load(folder_, kAccount);
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(cache.Put("id-" + std::to_string(i), i, H(big + std::to_string(i))));
    ASSERT_TRUE(cache.Save());
    // The old file still exists while its replacement is written, so a file put in its place must
    // have another inode. An append would keep this one.
    const ino_t first = StampOf(File()).inode;
    cache.Retain({"id-3", "id-7", "id-9"});
    ASSERT_TRUE(cache.Put("id-7", 70, H("replaced"))); // the live value is the newest
    ASSERT_TRUE(cache.Save());

    EXPECT_NE(StampOf(File()).inode, first) << "written whole, through a new file";
    const std::string file = ReadFile(File());
    const std::string prologue = Prologue(kAccount);
    EXPECT_EQ(file.substr(0, prologue.size()), prologue);
    // The order of the records is left open, so only their sizes are added: 74 + 102454 + 61 +
    // 102454 = 205043 bytes. With that total and each of the three records found below, there is
    // no room for anything else.
    const std::uint64_t expected = prologue.size() + PutRecord("id-3", 3, big + "3").size()
        + PutRecord("id-7", 70, "replaced").size() + PutRecord("id-9", 9, big + "9").size();
    EXPECT_EQ(file.size(), expected) << "no dead record may be left";
    for (const std::string& record :
         {PutRecord("id-3", 3, big + "3"), PutRecord("id-7", 70, "replaced"), PutRecord("id-9", 9, big + "9")})
        EXPECT_NE(file.find(record), std::string::npos);
    const auto loaded = HeaderCache::Load(folder_, kAccount);
    EXPECT_EQ(loaded.Size(), 3u);
    EXPECT_EQ(Found(loaded, "id-7", 70), "replaced");
    EXPECT_EQ(Found(loaded, "id-9", 9), big + "9");
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{File().filename().string()}) << "no temporary file may be left";
}

// ---- A damaged record or a torn tail: skipped, the rest kept, the tail cut away by the next save.

struct RecordCase {
    const char* name;
    std::string file;                  // the account's file
    std::vector<std::string> survivors;// ids that load
    std::size_t kept;                  // bytes of the file a save keeps before its new record
};
// GoogleTest finds this by argument-dependent lookup and prints the name in place of a dump of the
// struct's bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// The sizes 1, 2 and 3 follow the letters of the ids. The parameterised test computes them as
// uid[0] - 'a' + 1, so a new survivor has to keep to that pattern.
const std::string kA = PutRecord("a", 1, "+OK\r\nSubject: a\r\n\r\n.\r\n");
const std::string kB = PutRecord("b", 2, "+OK\r\nSubject: b\r\n\r\n.\r\n");
const std::string kC = PutRecord("c", 3, "+OK\r\nSubject: c\r\n\r\n.\r\n");
const std::string kHead = Prologue(kAccount);

std::string Flip(std::string bytes, std::size_t at)
{
    // Changes exactly one bit, so the length stays the same. at() throws if the offset lies
    // outside the text.
    bytes.at(at) ^= 0x01;
    return bytes;
}
RecordCase Torn(const char* name, std::size_t keptOfC)
{
    // `keptOfC` cuts the last record: 3 bytes end inside the length, 20 inside the body, and one
    // less than its size inside the digest. All of it is dropped, so a save continues right after
    // kB.
    return {name, kHead + kA + kB + kC.substr(0, keptOfC), {"a", "b"}, kHead.size() + kA.size() + kB.size()};
}
RecordCase Skipped(const char* name, const std::string& bad) // an intact frame the middle of the file
{
    // The frame's length still leads to the next record, so kC loads. The bad record is not cut
    // out either: a save keeps all old bytes and appends behind them.
    return {name, kHead + kA + bad + kC, {"a", "c"}, kHead.size() + kA.size() + bad.size() + kC.size()};
}
RecordCase Tail(const char* name, const std::string& bad) // a frame that cannot be: the rest is a tail
{
    // The length cannot be believed, so there is no way to tell where the next record starts. kC
    // is lost with the rest although it is intact, and a save cuts the file back to the end of kA.
    return {name, kHead + kA + bad + kC, {"a"}, kHead.size() + kA.size()};
}

const std::vector<RecordCase>& RecordCases()
{
    // The same flipped digest byte gives two results. In the middle of the file the record is
    // skipped and its bytes stay; in the last record it counts as an unfinished write and is cut
    // away. The 13 in LengthOverTheBound is the 4-byte uid length, the 8-byte size and one byte
    // too many.
    static const std::vector<RecordCase> cases = {
        Torn("TornInTheFrame", 3),
        Torn("TornInTheBody", 20),
        Torn("TornInTheChecksum", kC.size() - 1),
        {"TrailingByte", kHead + kA + kB + "\n", {"a", "b"}, kHead.size() + kA.size() + kB.size()},
        {"FlippedByteInTheLastChecksum", kHead + kA + kB + Flip(kC, kC.size() - 1), {"a", "b"},
         kHead.size() + kA.size() + kB.size()},
        Skipped("FlippedByteInAHeader", Flip(kB, kB.size() - 40)),
        Skipped("FlippedByteInTheChecksum", Flip(kB, kB.size() - 1)),
        Skipped("UnknownTag", Record('X', Field("b") + Le(2, 8) + "h")),
        Skipped("EmptyUid", Record('P', Field("") + Le(2, 8) + "h")),
        Skipped("UidLengthOverTheLimit", Record('P', Field(std::string(kCacheMaxUidBytes + 1, 'u')) + Le(2, 8) + "h")),
        Skipped("UidLengthPastTheBody", Record('P', Le(0xFFFFFFFF, 4) + "abc")),
        Skipped("SizeCutShort", Record('P', Field("b") + Le(2, 4))),
        Skipped("UnknownSizeStored", Record('P', Field("b") + Le(kUnknownSize, 8) + "h")),
        Tail("LengthPastTheEnd", "P" + Le(0xFFFFFFF0, 4) + "abc"),
        Tail("LengthOverTheBound", "P" + Le(kCacheMaxHeaderBytes + kCacheMaxUidBytes + 13, 4) + "abc"),
    };
    return cases;
}

class HeaderCacheRecordTest : public HeaderCacheTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(HeaderCacheRecordTest, IsSkippedAndTheTailCutAway)
{
    const RecordCase& c = GetParam();
    PlaceFile(c.file);
    auto cache = HeaderCache::Load(folder_, kAccount);
    EXPECT_EQ(cache.Size(), c.survivors.size());
    for (const std::string& uid : c.survivors)
        EXPECT_NE(cache.Find(uid, uid[0] - 'a' + 1), nullptr) << uid;
    // Checks "b" in both directions: it must be found if it is listed as a survivor and missing if
    // it is not.
    EXPECT_EQ(cache.Find("b", 2) != nullptr, std::count(c.survivors.begin(), c.survivors.end(), "b") == 1);

    ASSERT_TRUE(cache.Put("new", 9, H("h")));
    ASSERT_TRUE(cache.Save());
    // Compares the whole file, so this shows both that the tail was removed before the append and
    // that skipped records were left untouched.
    EXPECT_EQ(ReadFile(File()), c.file.substr(0, c.kept) + PutRecord("new", 9, "h"));
    EXPECT_EQ(HeaderCache::Load(folder_, kAccount).Size(), c.survivors.size() + 1);
}

// The name becomes the last part of the test's name, as in
// Records/HeaderCacheRecordTest.IsSkippedAndTheTailCutAway/TrailingByte. GoogleTest wants such
// names unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Records, HeaderCacheRecordTest, ::testing::ValuesIn(RecordCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeaderCacheTest, HeaderOverItsBoundIsSkipped)
{
    // Built when run: 16 MiB. The frame is within its bound, the header one byte over its own.
    const std::string over = PutRecord("big", 1, std::string(kCacheMaxHeaderBytes + 1, 'h'));
    PlaceFile(kHead + kA + over + kB);
    const auto cache = HeaderCache::Load(folder_, kAccount);
    // kB behind the oversized record still loads, so the record is skipped by its length and does
    // not end the reading.
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_EQ(cache.Find("big", 1), nullptr);
}

// ---- A damaged or suspicious file: an empty cache, and the next Save rebuilds it.

struct Scene {
    fs::path file;       // the account's cache file, holding a good saved cache
    fs::path bystander;  // a good cache file outside the folder; must never change
    std::string good;    // the good file's bytes
};

// A case that names only the first two fields expects the next Save to write a new file.
// "Directory" is the one that sets the flag to false.
struct DamageCase {
    const char* name;
    // Damages the scene; false when the damage cannot be done here (the test is skipped).
    std::function<bool(const Scene&)> damage;
    bool saveRebuilds = true;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

bool Replace(const Scene& s, const std::string& bytes)
{
    WriteFile(s.file, bytes);
    return true;
}
// For contents that depend on the saved file or are too large to build in advance: the function
// runs within the test. Whole, below, takes bytes that are ready when the table is built.
DamageCase Bytes(const char* name, std::function<std::string(const Scene&)> bytes)
{
    return {name, [bytes](const Scene& s) { return Replace(s, bytes(s)); }};
}
DamageCase Whole(const char* name, std::string file)
{
    return {name, [file](const Scene& s) { return Replace(s, file); }};
}
bool Chown(const fs::path& path)
{
    // Only root can give a file away, so for other users this returns false and the test is
    // skipped. lchown changes a link itself and not what it points to.
    return ::geteuid() == 0 && ::lchown(path.c_str(), kOtherUid, kOtherUid) == 0;
}

// Differs from kAccount in one letter and in no length, so only a comparison of the user's bytes
// can tell the two prologues apart.
const CacheAccount kOtherUser{"pop.example.org", 995, "alicE"};
const std::size_t kHeadBytes = Prologue(kAccount).size();

// Cuts at 4 and 12 fall inside the 8-byte magic and right after the version. Byte 20 is the fifth
// of the host, which starts at 8 + 4 + 4 = 16. WrongMagic lacks the CR, as after a line-end
// conversion, and a NUL keeps it at 8 bytes.
const DamageCase kDamage[] = {
    Bytes("Empty", [](const Scene&) { return ""s; }),
    Bytes("TruncatedInTheMagic", [](const Scene& s) { return s.good.substr(0, 4); }),
    Bytes("TruncatedAfterTheVersion", [](const Scene& s) { return s.good.substr(0, 12); }),
    Bytes("TruncatedInThePrologueChecksum", [](const Scene& s) { return s.good.substr(0, kHeadBytes - 1); }),
    Bytes("FlippedByteInTheAccount", [](const Scene& s) { return Flip(s.good, 20); }),
    Bytes("FlippedByteInThePrologueChecksum", [](const Scene& s) { return Flip(s.good, kHeadBytes - 1); }),
    Whole("WrongMagic", Prologue(kAccount, 2, "\x89QVHC\n\x1a\x00"s) + kA),
    Whole("OtherVersion", Prologue(kAccount, 3) + kA),
    Whole("OldFormat", OldFormatFile(kAccount)),
    Whole("OtherAccountStored", Prologue(kOtherUser) + kA),
    Whole("HostLengthPastTheEnd", kMagic + Le(2, 4) + Le(0xFFFFFFFF, 4) + kAccount.host),
    Bytes("CountOverTheLimit", // built when run: every entry present, 53 MB
          [](const Scene&) {
              std::string file = Prologue(kAccount);
              // Each record has a 4-byte uid and no header, so it takes 1 + 4 + (4 + 4 + 8) + 32 =
              // 53 bytes. The loop runs up to and including the limit, and each i gives a
              // different uid, so there is exactly one entry too many.
              file.reserve(file.size() + (kCacheMaxEntries + 1) * 53);
              for (std::size_t i = 0; i <= kCacheMaxEntries; ++i)
                  file += PutRecord(Le(i + 0x30303030, 4), 1, "");
              return file;
          }),
    {"AnotherAccountsFileRenamed",
     [](const Scene& s) {
         // Builds a file that is valid in every way, mode and owner included, but names the other
         // user in its prologue. The file name alone must not decide whose entries are loaded.
         auto other = HeaderCache::Load(s.file.parent_path(), kOtherUser);
         other.Put("a", 10, H("other's header"));
         return other.Save() && ::rename((s.file.parent_path() / HeaderCache::FileName(kOtherUser)).c_str(),
                                         s.file.c_str()) == 0;
     }},
    {"OverTheSizeLimit",
     [](const Scene& s) { return ::truncate(s.file.c_str(), kCacheMaxFileBytes + 1) == 0; }}, // sparse
    {"SymlinkToAGoodFile",
     [](const Scene& s) { return fs::remove(s.file) && ::symlink(s.bystander.c_str(), s.file.c_str()) == 0; }},
    {"Fifo", [](const Scene& s) { return fs::remove(s.file) && ::mkfifo(s.file.c_str(), 0600) == 0; }},
    {"GroupWritable", [](const Scene& s) { return ::chmod(s.file.c_str(), 0620) == 0; }},
    {"WorldWritable", [](const Scene& s) { return ::chmod(s.file.c_str(), 0602) == 0; }},
    {"OwnedByAnotherUser", [](const Scene& s) { return Chown(s.file); }},
    // Deliberately not rebuilt: removing a folder that someone put there is not the cache's business.
    {"Directory",
     [](const Scene& s) {
         // The file inside keeps the folder from being empty, so a plain rmdir could not remove
         // it. The test later reads it to see that it is still there.
         const bool made = fs::remove(s.file) && fs::create_directory(s.file);
         WriteFile(s.file / "keep", "x");
         return made;
     },
     false},
};

class HeaderCacheDamageTest : public HeaderCacheTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(HeaderCacheDamageTest, GivesAnEmptyCacheAndSaveRebuilds)
{
    // The initialisers run from left to right: both paths are computed first, then SaveTwo creates
    // the good file.
    Scene scene{File(), dir_ / "elsewhere.cache", SaveTwo()};
    ASSERT_EQ(HeaderCache::Load(folder_, kAccount).Size(), 2u);
    // A complete private cache file, so in the symlink case a Load that followed the link would
    // find two entries instead of none.
    WriteFile(scene.bystander, scene.good);
    fs::permissions(scene.bystander, fs::perms::owner_read | fs::perms::owner_write);
    if (!GetParam().damage(scene))
        GTEST_SKIP() << "cannot make this damage here (needs root)";

    // In the Fifo case a plain blocking open for reading would wait for a writer, so it is part of
    // the check that Load returns at all.
    auto cache = HeaderCache::Load(folder_, kAccount);
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_EQ(cache.Find("a", 10), nullptr);
    cache.Put("new", 5, H("+OK\r\nSubject: new\r\n\r\n.\r\n"));
    EXPECT_EQ(cache.Save(), GetParam().saveRebuilds);

    EXPECT_EQ(ReadFile(scene.bystander), scene.good) << "a file outside the folder was written";
    // For the directory case the test ends here: the save was refused, and the folder's content
    // must be as before.
    if (!GetParam().saveRebuilds) {
        EXPECT_EQ(ReadFile(scene.file / "keep"), "x");
        return;
    }
    EXPECT_TRUE(S_ISREG(ModeOf(scene.file)));
    EXPECT_EQ(ModeOf(scene.file) & 07777, 0600u);
    const auto rebuilt = HeaderCache::Load(folder_, kAccount);
    // Just the new entry: a save that merges the file on disk must not take anything from one that
    // Load refused.
    EXPECT_EQ(rebuilt.Size(), 1u);
    EXPECT_EQ(Found(rebuilt, "new", 5), "+OK\r\nSubject: new\r\n\r\n.\r\n");
}

INSTANTIATE_TEST_SUITE_P(Files, HeaderCacheDamageTest, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A folder that is not ours alone: never read, never written.

struct FolderCase {
    const char* name;
    // Given the folder holding a good cache, gives the folder argument to use
    // (nullopt when the case cannot be made here).
    std::function<std::optional<fs::path>(const fs::path& real)> prepare;
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

std::optional<fs::path> LinkTo(const fs::path& real)
{
    // The link sits beside the real folder inside the scratch directory and points to a good
    // cache, so following it would give two entries.
    const fs::path link = real.parent_path() / "link";
    if (::symlink(real.c_str(), link.c_str()) != 0)
        return std::nullopt;
    return link;
}
std::optional<fs::path> Chmod(const fs::path& real, mode_t mode)
{
    if (::chmod(real.c_str(), mode) != 0)
        return std::nullopt;
    return real;
}

const FolderCase kFolders[] = {
    {"Symlink", [](const fs::path& real) { return LinkTo(real); }},
    {"SymlinkNamedWithATrailingSlash",
     [](const fs::path& real) -> std::optional<fs::path> {
         // Appending an empty path adds a trailing slash. With the slash, the system follows the
         // link even in calls that otherwise stop at one, so a check on the path as given would
         // see an ordinary folder.
         const auto link = LinkTo(real);
         return link ? std::optional(*link / "") : std::nullopt;
     }},
    {"GroupWritable", [](const fs::path& real) { return Chmod(real, 0770); }},
    {"WorldWritableSticky", [](const fs::path& real) { return Chmod(real, 01777); }},
    {"OwnedByAnotherUser",
     [](const fs::path& real) { return Chown(real) ? std::optional(real) : std::nullopt; }},
};

class HeaderCacheFolderTest : public HeaderCacheTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(HeaderCacheFolderTest, IsNeitherReadNorWritten)
{
    const std::string good = SaveTwo();
    const auto folder = GetParam().prepare(folder_);
    if (!folder)
        GTEST_SKIP() << "cannot make this folder here (needs root)";

    auto cache = HeaderCache::Load(*folder, kAccount);
    // The folder holds two good entries, so an empty cache shows that the folder was refused and
    // not that there was nothing to read.
    EXPECT_EQ(cache.Size(), 0u);
    cache.Put("new", 1, H("h"));
    EXPECT_FALSE(cache.Save());
    // File() still goes by the real folder, whatever path the cache was given, so this sees the
    // original file even when a link was used.
    EXPECT_EQ(ReadFile(File()), good);
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{File().filename().string()});
}

INSTANTIATE_TEST_SUITE_P(Folders, HeaderCacheFolderTest, ::testing::ValuesIn(kFolders),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A Save that fails leaves the previous file as it was.

// ---- Two running copies share the file: each keeps the other's records. ----

TEST_F(HeaderCacheTest, TwoCopiesAppendingKeepEachOthersRecords)
{
    SaveTwo();
    auto first = HeaderCache::Load(folder_, kAccount);
    auto second = HeaderCache::Load(folder_, kAccount);
    ASSERT_TRUE(first.Put("x", 1, H("from the first")));
    ASSERT_TRUE(first.Save());
    // `second` was loaded before "x" was written. Its save has to read what was appended since and
    // add its own record behind it; cutting the file back to the length it knew would lose "x".
    ASSERT_TRUE(second.Put("y", 2, H("from the second")));
    ASSERT_TRUE(second.Save());
    EXPECT_EQ(Found(second, "x", 1), "from the first") << "taken in under the lock";
    const auto read = HeaderCache::Load(folder_, kAccount);
    EXPECT_EQ(read.Size(), 4u);
    EXPECT_EQ(Found(read, "x", 1), "from the first");
    EXPECT_EQ(Found(read, "y", 2), "from the second");
}

// A copy that started before the file existed writes it whole: what the
// other copy wrote meanwhile is merged in, and its own entry wins.
TEST_F(HeaderCacheTest, RebuildKeepsTheOtherCopysEntries)
{
    // Loaded before there is a file, so this copy knows nothing of "a". The id "b" has size 20 in
    // both copies, so only the header's text shows whose entry won.
    auto late = HeaderCache::Load(folder_, kAccount);
    ASSERT_TRUE(late.Put("b", 20, H("newer b")));
    ASSERT_TRUE(late.Put("y", 2, H("from the late copy")));
    SaveTwo();
    ASSERT_TRUE(late.Save());
    const auto read = HeaderCache::Load(folder_, kAccount);
    EXPECT_EQ(read.Size(), 3u);
    EXPECT_EQ(Found(read, "a", 10), "+OK\r\nSubject: a\r\n\r\n.\r\n");
    EXPECT_EQ(Found(read, "b", 20), "newer b");
    EXPECT_EQ(Found(read, "y", 2), "from the late copy");
}

// Another copy holding the lock past the wait: the save gives up, the file
// as it was; once the lock is free the save goes through.
TEST_F(HeaderCacheTest, SaveWaitsForTheLockOnlyBoundedly)
{
    const std::string before = SaveTwo();
    auto cache = HeaderCache::Load(folder_, kAccount);
    ASSERT_TRUE(cache.Put("x", 1, H("x")));
    const int other = ::open(File().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // Zero start and length lock the file from its beginning to its end, however far it grows.
    // Locks of an open file description also need l_pid to be 0, which the empty braces provide.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // Such a lock belongs to this descriptor's open file and conflicts with other opens even
    // within one process. A classic F_SETLK lock belongs to the process and would not hold up a
    // Save made from this same test.
    ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &lock), 0);
    EXPECT_FALSE(cache.Save());
    EXPECT_EQ(ReadFile(File()), before);
    ::close(other);
    // Closing the descriptor released the lock. The failed save must have kept "x" as a pending
    // change, since this call has to write it without another Put.
    EXPECT_TRUE(cache.Save());
    EXPECT_EQ(HeaderCache::Load(folder_, kAccount).Size(), 3u);
}

// Two processes saving in turns as fast as they can: every entry of both
// is in the file at the end, and the file reads whole.
TEST_F(HeaderCacheTest, TwoProcessesSavingAtOnceLoseNothing)
{
    constexpr int kRounds = 40;
    SaveTwo();
    const auto run = [&](const std::string& who) {
        // Called after the fork, so each process loads a cache of its own. The last result is
        // tested at the end of the expression, so Put and Save run in each round even after a
        // failure.
        auto cache = HeaderCache::Load(folder_, kAccount);
        bool ok = true;
        for (int i = 0; i < kRounds; ++i)
            ok = cache.Put(who + std::to_string(i), 100 + i, H(who + " header " + std::to_string(i))) && cache.Save()
                && ok;
        return ok;
    };
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(run("child-") ? 0 : 1);
    ASSERT_GT(child, 0);
    // Runs while the child is saving too. EXPECT lets the test go on after a failure, so the child
    // is still waited for.
    EXPECT_TRUE(run("parent-"));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto read = HeaderCache::Load(folder_, kAccount);
    // The two entries from SaveTwo and 40 from each process make 82.
    EXPECT_EQ(read.Size(), 2u + 2 * kRounds);
    for (const std::string who : {"child-", "parent-"})
        for (int i = 0; i < kRounds; ++i)
            EXPECT_EQ(Found(read, who + std::to_string(i), 100 + i), who + " header " + std::to_string(i)) << who << i;
}

TEST_F(HeaderCacheTest, WriteFailingHalfwayKeepsTheOldFile)
{
    const std::string good = SaveTwo();
    // The file size limit makes the write fail after 4 KiB, for root as well.
    const int code = InChild([this] {
        // Going over the size limit raises SIGXFSZ, which ends the process by default. Once it is
        // ignored, the write fails with an error that Save has to handle. The limit and the signal
        // setting cover the whole process, hence the child.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        auto cache = HeaderCache::Load(folder_, kAccount);
        cache.Put("big", 1, H(std::string(100000, 'h')));
        return cache.Save() ? 1 : 0;
    });
    EXPECT_EQ(code, 0) << "1: Save claimed success";
    // The old file has 74 + 2 * 72 = 218 bytes, below the limit, so part of the new record can
    // reach the disk before the write fails. Equality here means that no such part remains.
    EXPECT_EQ(ReadFile(File()), good);
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{File().filename().string()}) << "temporary file left";
}

// A file that may not be written to, in a folder that may not be written
// into: neither appended to nor replaced.
TEST_F(HeaderCacheTest, UnwritableFileAndFolderKeepTheOldFile)
{
    const std::string good = SaveTwo();
    const bool root = ::geteuid() == 0;
    if (root) { // root writes anywhere: the cache belongs to an ordinary user, who runs the save
        // The other user needs to pass through the scratch directory to reach the cache folder;
        // 0711 allows that without letting it list the names.
        fs::permissions(dir_.path(), fs::perms(0711));
        // Both folder and file change hands, because the cache refuses either one if it belongs to
        // somebody other than the user running it.
        ASSERT_EQ(::chown(folder_.c_str(), kOtherUid, kOtherUid), 0);
        ASSERT_EQ(::chown(File().c_str(), kOtherUid, kOtherUid), 0);
    }
    // 0400 rules out an append and 0500 on the folder rules out putting a new file in its place,
    // while reading still works.
    fs::permissions(File(), fs::perms(0400));
    fs::permissions(folder_, fs::perms(0500));
    const int code = InChild([&] {
        // The group goes first: once the user id is given up, the process may no longer change its
        // group. Exit code 7 means that the switch itself failed.
        if (root && (::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0))
            return 7;
        auto cache = HeaderCache::Load(folder_, kAccount);
        const bool readOld = cache.Size() == 2;
        cache.Put("new", 1, H("h"));
        // The two results are separate bits: 0 is the expected outcome, and 3 would mean both that
        // the old cache was unreadable and that Save claimed success.
        return (readOld ? 0 : 2) | (cache.Save() ? 1 : 0);
    });
    // Put back before the checks, so the scratch directory can be removed whether they pass or
    // not.
    fs::permissions(folder_, fs::perms::owner_all);
    EXPECT_EQ(code, 0) << "1: Save claimed success, 2: the owner could not read the cache";
    EXPECT_EQ(ReadFile(File()), good);
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{File().filename().string()});
}

TEST_F(HeaderCacheTest, FolderUnderARegularFileFails)
{
    WriteFile(dir_ / "plain", "text");
    // A path component is a regular file, so the folder cannot be created. Load still gives a
    // usable empty cache, and the failure shows only in the result of Save.
    auto cache = HeaderCache::Load(dir_ / "plain" / "cache", kAccount);
    cache.Put("a", 1, H("h"));
    EXPECT_FALSE(cache.Save());
    EXPECT_EQ(ReadFile(dir_ / "plain"), "text");
}

} // namespace
} // namespace mail
