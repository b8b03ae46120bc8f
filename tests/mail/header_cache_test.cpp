#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <pwd.h>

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

const CacheAccount kAccount{"pop.example.org", 995, "alice"};
constexpr std::uint32_t kOtherUid = 65534; // nobody

// The file format written out by hand, independently of the code under test,
// so that each damaged file below differs from a good one in one known way.
std::string Le(std::uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}
std::string Field(std::string_view bytes) { return Le(bytes.size(), 4) + std::string(bytes); }

std::string Head(const CacheAccount& account, std::uint64_t count, std::uint32_t version = 1,
                 std::string magic = "\x89QVHC\r\n\x1a")
{
    return magic + Le(version, 4) + Field(account.host) + Le(account.port, 2) + Field(account.user)
        + Le(count, 4);
}
std::string Item(std::string_view uid, std::string_view header) { return Field(uid) + Field(header); }

std::string Sealed(const std::string& body)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(body.data(), body.size(), md, &length, EVP_sha256(), nullptr);
    return body + std::string(reinterpret_cast<const char*>(md), length);
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

mode_t ModeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

std::vector<std::string> Entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `body` in a forked child and gives its exit code (-1 when it did not exit).
int InChild(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

const std::string kHeaderWithEveryByteKind =
    "+OK 42 octets\r\nSubject: \xE3\x81\x82 nul\0byte \xFF\x80\r\nX-Lone: lf\nonly\r\n\r\n.\r\n"s;

class HeaderCacheTest : public ::testing::Test {
protected:
    fs::path File(const CacheAccount& account = kAccount) const { return folder_ / HeaderCache::FileName(account); }
    // A saved cache of this account holding uid "a" and "b"; gives the file's bytes.
    std::string SaveTwo()
    {
        auto cache = HeaderCache::Load(folder_, kAccount);
        EXPECT_TRUE(cache.Put("a", "+OK\r\nSubject: a\r\n\r\n.\r\n"));
        EXPECT_TRUE(cache.Put("b", "+OK\r\nSubject: b\r\n\r\n.\r\n"));
        EXPECT_TRUE(cache.Save());
        return ReadFile(File());
    }

    testing::ScratchDir dir_;
    fs::path folder_ = dir_ / "cache"; // missing until the first Save
};

TEST_F(HeaderCacheTest, RoundTripKeepsEveryByte)
{
    const std::string big(3000, '\x7F');
    {
        auto cache = HeaderCache::Load(folder_, kAccount);
        EXPECT_EQ(cache.Size(), 0u);
        EXPECT_TRUE(cache.Put("uid-1", kHeaderWithEveryByteKind));
        EXPECT_TRUE(cache.Put("uid-2", "first"));
        EXPECT_TRUE(cache.Put("uid-2", big)); // replaces
        EXPECT_TRUE(cache.Put("~!\"#$%&'()*+,-./0123456789:;<=>?@Z[\\]^_`z{|}", ""));
        ASSERT_TRUE(cache.Save());
    }
    const auto cache = HeaderCache::Load(folder_, kAccount);
    EXPECT_EQ(cache.Size(), 3u);
    ASSERT_TRUE(cache.Find("uid-1"));
    EXPECT_EQ(*cache.Find("uid-1"), kHeaderWithEveryByteKind);
    ASSERT_TRUE(cache.Find("uid-2"));
    EXPECT_EQ(*cache.Find("uid-2"), big);
    EXPECT_EQ(cache.Find("~!\"#$%&'()*+,-./0123456789:;<=>?@Z[\\]^_`z{|}"), "");
    EXPECT_EQ(cache.Find("uid-3"), std::nullopt);
    EXPECT_EQ(cache.Find("uid"), std::nullopt);
}

TEST_F(HeaderCacheTest, LoadedEntriesCanBeReplacedMovedAndSavedAgain)
{
    SaveTwo();
    auto cache = HeaderCache::Load(folder_, kAccount);
    ASSERT_TRUE(cache.Put("a", "+OK\r\nSubject: a2\r\n\r\n.\r\n"));
    ASSERT_TRUE(cache.Put("c", "+OK\r\nSubject: c\r\n\r\n.\r\n"));
    HeaderCache moved = std::move(cache); // loaded and put entries must both survive the move
    EXPECT_EQ(moved.Find("a"), "+OK\r\nSubject: a2\r\n\r\n.\r\n");
    EXPECT_EQ(moved.Find("b"), "+OK\r\nSubject: b\r\n\r\n.\r\n");
    ASSERT_TRUE(moved.Save());
    const auto loaded = HeaderCache::Load(folder_, kAccount);
    EXPECT_EQ(loaded.Size(), 3u);
    EXPECT_EQ(loaded.Find("a"), "+OK\r\nSubject: a2\r\n\r\n.\r\n");
    EXPECT_EQ(loaded.Find("b"), "+OK\r\nSubject: b\r\n\r\n.\r\n");
    EXPECT_EQ(loaded.Find("c"), "+OK\r\nSubject: c\r\n\r\n.\r\n");
}

TEST_F(HeaderCacheTest, HandBuiltFileLoads)
{
    // Shows the hand-built files below are right, so each damaged one fails for its own reason.
    fs::create_directory(folder_);
    fs::permissions(folder_, fs::perms::owner_all);
    WriteFile(File(), Sealed(Head(kAccount, 2) + Item("x", kHeaderWithEveryByteKind) + Item("y", "")));
    fs::permissions(File(), fs::perms::owner_read | fs::perms::owner_write);
    const auto cache = HeaderCache::Load(folder_, kAccount);
    EXPECT_EQ(cache.Size(), 2u);
    ASSERT_TRUE(cache.Find("x"));
    EXPECT_EQ(*cache.Find("x"), kHeaderWithEveryByteKind);
}

TEST_F(HeaderCacheTest, PutRefusesWhatALoadWouldRefuse)
{
    auto cache = HeaderCache::Load(folder_, kAccount);
    EXPECT_FALSE(cache.Put("", "h"));
    EXPECT_FALSE(cache.Put(std::string(kCacheMaxUidBytes + 1, 'u'), "h"));
    EXPECT_FALSE(cache.Put("big", std::string(kCacheMaxHeaderBytes + 1, 'h')));
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_TRUE(cache.Put(std::string(kCacheMaxUidBytes, 'u'), "h"));
    EXPECT_TRUE(cache.Put("big", std::string(kCacheMaxHeaderBytes, 'h')));
    ASSERT_TRUE(cache.Save());
    const auto loaded = HeaderCache::Load(folder_, kAccount);
    EXPECT_EQ(loaded.Size(), 2u) << "entries at the bounds must survive a round trip";
    ASSERT_TRUE(loaded.Find("big"));
    EXPECT_EQ(loaded.Find("big")->size(), kCacheMaxHeaderBytes);
}

TEST_F(HeaderCacheTest, RetainCutsBackToTheListedIds)
{
    auto cache = HeaderCache::Load(folder_, kAccount);
    for (const char* uid : {"a", "b", "c", "d"})
        cache.Put(uid, std::string("header ") + uid);
    const std::string listed = "c a zz"; // views into text the caller owns, as the list's are
    cache.Retain({std::string_view(listed).substr(0, 1), std::string_view(listed).substr(2, 1),
                  std::string_view(listed).substr(4, 2)});
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_EQ(cache.Find("b"), std::nullopt);
    EXPECT_EQ(cache.Find("d"), std::nullopt);
    ASSERT_TRUE(cache.Save());
    auto loaded = HeaderCache::Load(folder_, kAccount);
    EXPECT_EQ(loaded.Size(), 2u);
    ASSERT_TRUE(loaded.Find("c"));
    EXPECT_EQ(*loaded.Find("c"), "header c");
    loaded.Retain({});
    EXPECT_EQ(loaded.Size(), 0u);
    ASSERT_TRUE(loaded.Save());
    EXPECT_EQ(HeaderCache::Load(folder_, kAccount).Size(), 0u) << "dropped entries must not come back";
}

TEST_F(HeaderCacheTest, AccountsAreKeptApart)
{
    const std::vector<CacheAccount> accounts = {
        kAccount, {"pop.example.org", 110, "alice"}, {"pop.example.org", 995, "bob"}, {"mx.example.org", 995, "alice"},
        {"pop.example.org", 995, "alice\0"s}};
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        auto cache = HeaderCache::Load(folder_, accounts[i]);
        EXPECT_EQ(cache.Size(), 0u) << "account " << i << " read another account's entries";
        cache.Put("same-uid", "header " + std::to_string(i));
        ASSERT_TRUE(cache.Save());
    }
    EXPECT_EQ(Entries(folder_).size(), accounts.size());
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const auto cache = HeaderCache::Load(folder_, accounts[i]);
        ASSERT_TRUE(cache.Find("same-uid"));
        EXPECT_EQ(*cache.Find("same-uid"), "header " + std::to_string(i));
    }
}

TEST_F(HeaderCacheTest, ServerTextNeverBecomesAPath)
{
    const CacheAccount hostile{"../../evil/..", 110, "/etc/passwd\r\n"};
    auto cache = HeaderCache::Load(folder_, hostile);
    cache.Put("../x", "h");
    ASSERT_TRUE(cache.Save());
    const auto names = Entries(folder_);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex("[0-9a-f]{64}\\.cache"))) << names[0];
    EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"cache"});
}

TEST_F(HeaderCacheTest, FolderIs0700AndFileIs0600WhateverTheUmask)
{
    const fs::path nested = dir_ / "xdg" / "quorvane";
    const mode_t old = ::umask(0);
    auto cache = HeaderCache::Load(nested, kAccount);
    cache.Put("a", "h");
    const bool saved = cache.Save();
    ::umask(old);
    ASSERT_TRUE(saved);
    EXPECT_EQ(ModeOf(dir_ / "xdg") & 07777, 0700u);
    EXPECT_EQ(ModeOf(nested) & 07777, 0700u);
    const fs::path file = nested / HeaderCache::FileName(kAccount);
    EXPECT_TRUE(S_ISREG(ModeOf(file)));
    EXPECT_EQ(ModeOf(file) & 07777, 0600u);
    EXPECT_EQ(Entries(nested), std::vector<std::string>{file.filename().string()}) << "no temporary file may be left";

    // An existing file with wider (still safe) permissions is replaced by a 0600 one.
    fs::permissions(file, fs::perms(0644));
    ASSERT_EQ(HeaderCache::Load(nested, kAccount).Size(), 1u);
    ASSERT_TRUE(cache.Save());
    EXPECT_EQ(ModeOf(file) & 07777, 0600u);
}

// ---- A damaged or suspicious file: an empty cache, and the next Save rebuilds it.

struct Scene {
    fs::path file;       // the account's cache file, holding a good saved cache
    fs::path bystander;  // a good cache file outside the folder; must never change
    std::string good;    // the good file's bytes
};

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
DamageCase Bytes(const char* name, std::function<std::string(const Scene&)> bytes)
{
    return {name, [bytes](const Scene& s) { return Replace(s, bytes(s)); }};
}
DamageCase Body(const char* name, std::string body) // resealed: only the checked field is wrong
{
    return {name, [body](const Scene& s) { return Replace(s, Sealed(body)); }};
}
std::string Flip(std::string bytes, std::size_t at)
{
    bytes.at(at) ^= 0x01;
    return bytes;
}
bool Chown(const fs::path& path)
{
    return ::geteuid() == 0 && ::lchown(path.c_str(), kOtherUid, kOtherUid) == 0;
}

const CacheAccount kOtherUser{"pop.example.org", 995, "alicE"};

const DamageCase kDamage[] = {
    Bytes("Empty", [](const Scene&) { return ""s; }),
    Bytes("TruncatedInTheMagic", [](const Scene& s) { return s.good.substr(0, 4); }),
    Bytes("TruncatedAfterTheVersion", [](const Scene& s) { return s.good.substr(0, 12); }),
    Bytes("TruncatedInAnEntry", [](const Scene& s) { return s.good.substr(0, s.good.size() / 2); }),
    Bytes("TruncatedInTheChecksum", [](const Scene& s) { return s.good.substr(0, s.good.size() - 1); }),
    Bytes("TrailingByte", [](const Scene& s) { return s.good + "\n"; }),
    Bytes("FlippedByteInAHeader", [](const Scene& s) { return Flip(s.good, s.good.size() - 40); }),
    Bytes("FlippedByteInTheChecksum", [](const Scene& s) { return Flip(s.good, s.good.size() - 1); }),
    Body("WrongMagic", Head(kAccount, 0, 1, "\x89QVHC\n\x1a\x00"s)),
    Body("OtherVersion", Head(kAccount, 0, 2)),
    Body("OtherAccountStored", Head(kOtherUser, 1) + Item("a", "h")),
    Body("HostLengthPastTheEnd", "\x89QVHC\r\n\x1a"s + Le(1, 4) + Le(0xFFFFFFFF, 4) + kAccount.host),
    Bytes("CountOverTheLimit", // built when run: every entry present, 16 MB
          [](const Scene&) {
              std::string body = Head(kAccount, kCacheMaxEntries + 1);
              for (std::size_t i = 0; i <= kCacheMaxEntries; ++i)
                  body += Item(Le(i + 0x30303030, 4), "");
              return Sealed(body);
          }),
    Body("CountPastTheData", Head(kAccount, 0xFFFFFFFF) + Item("a", "h")),
    Body("CountShortOfTheData", Head(kAccount, 1) + Item("a", "h") + Item("b", "h")),
    Body("UidLengthOverTheLimit", Head(kAccount, 1) + Item(std::string(kCacheMaxUidBytes + 1, 'u'), "h")),
    Body("UidLengthPastTheEnd", Head(kAccount, 1) + Le(0xFFFFFFFF, 4) + "abc"),
    Body("EmptyUid", Head(kAccount, 1) + Item("", "h")),
    Bytes("HeaderLengthOverTheLimit", // built when run: 16 MiB
          [](const Scene&) { return Sealed(Head(kAccount, 1) + Item("a", std::string(kCacheMaxHeaderBytes + 1, 'h'))); }),
    Body("HeaderLengthPastTheEnd", Head(kAccount, 1) + Field("a") + Le(0xFFFFFFF0, 4) + "+OK\r\n"),
    Body("DuplicateUid", Head(kAccount, 2) + Item("a", "h1") + Item("a", "h2")),
    {"AnotherAccountsFileRenamed",
     [](const Scene& s) {
         auto other = HeaderCache::Load(s.file.parent_path(), kOtherUser);
         other.Put("a", "other's header");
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
         const bool made = fs::remove(s.file) && fs::create_directory(s.file);
         WriteFile(s.file / "keep", "x");
         return made;
     },
     false},
};

class HeaderCacheDamageTest : public HeaderCacheTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(HeaderCacheDamageTest, GivesAnEmptyCacheAndSaveRebuilds)
{
    Scene scene{File(), dir_ / "elsewhere.cache", SaveTwo()};
    ASSERT_EQ(HeaderCache::Load(folder_, kAccount).Size(), 2u);
    WriteFile(scene.bystander, scene.good);
    fs::permissions(scene.bystander, fs::perms::owner_read | fs::perms::owner_write);
    if (!GetParam().damage(scene))
        GTEST_SKIP() << "cannot make this damage here (needs root)";

    auto cache = HeaderCache::Load(folder_, kAccount);
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_EQ(cache.Find("a"), std::nullopt);
    cache.Put("new", "+OK\r\nSubject: new\r\n\r\n.\r\n");
    EXPECT_EQ(cache.Save(), GetParam().saveRebuilds);

    EXPECT_EQ(ReadFile(scene.bystander), scene.good) << "a file outside the folder was written";
    if (!GetParam().saveRebuilds) {
        EXPECT_EQ(ReadFile(scene.file / "keep"), "x");
        return;
    }
    EXPECT_TRUE(S_ISREG(ModeOf(scene.file)));
    EXPECT_EQ(ModeOf(scene.file) & 07777, 0600u);
    const auto rebuilt = HeaderCache::Load(folder_, kAccount);
    EXPECT_EQ(rebuilt.Size(), 1u);
    ASSERT_TRUE(rebuilt.Find("new"));
    EXPECT_EQ(*rebuilt.Find("new"), "+OK\r\nSubject: new\r\n\r\n.\r\n");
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
    EXPECT_EQ(cache.Size(), 0u);
    cache.Put("new", "h");
    EXPECT_FALSE(cache.Save());
    EXPECT_EQ(ReadFile(File()), good);
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{File().filename().string()});
}

INSTANTIATE_TEST_SUITE_P(Folders, HeaderCacheFolderTest, ::testing::ValuesIn(kFolders),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A Save that fails leaves the previous file as it was.

TEST_F(HeaderCacheTest, WriteFailingHalfwayKeepsTheOldFile)
{
    const std::string good = SaveTwo();
    // The file size limit makes the write fail after 4 KiB, for root as well.
    const int code = InChild([this] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        auto cache = HeaderCache::Load(folder_, kAccount);
        cache.Put("big", std::string(100000, 'h'));
        return cache.Save() ? 1 : 0;
    });
    EXPECT_EQ(code, 0) << "1: Save claimed success";
    EXPECT_EQ(ReadFile(File()), good);
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{File().filename().string()}) << "temporary file left";
}

TEST_F(HeaderCacheTest, UnwritableFolderKeepsTheOldFile)
{
    const std::string good = SaveTwo();
    const bool root = ::geteuid() == 0;
    if (root) { // root writes anywhere: the cache belongs to an ordinary user, who runs the save
        fs::permissions(dir_.path(), fs::perms(0711));
        ASSERT_EQ(::chown(folder_.c_str(), kOtherUid, kOtherUid), 0);
        ASSERT_EQ(::chown(File().c_str(), kOtherUid, kOtherUid), 0);
    }
    fs::permissions(folder_, fs::perms(0500));
    const int code = InChild([&] {
        if (root && (::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0))
            return 7;
        auto cache = HeaderCache::Load(folder_, kAccount);
        const bool readOld = cache.Size() == 2;
        cache.Put("new", "h");
        return (readOld ? 0 : 2) | (cache.Save() ? 1 : 0);
    });
    fs::permissions(folder_, fs::perms::owner_all);
    EXPECT_EQ(code, 0) << "1: Save claimed success, 2: the owner could not read the cache";
    EXPECT_EQ(ReadFile(File()), good);
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{File().filename().string()});
}

TEST_F(HeaderCacheTest, FolderUnderARegularFileFails)
{
    WriteFile(dir_ / "plain", "text");
    auto cache = HeaderCache::Load(dir_ / "plain" / "cache", kAccount);
    cache.Put("a", "h");
    EXPECT_FALSE(cache.Save());
    EXPECT_EQ(ReadFile(dir_ / "plain"), "text");
}

// ---- Where the cache lives.

struct FolderEnvCase {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected; // "~" stands for the home folder in the password database
};
void PrintTo(const FolderEnvCase& c, std::ostream* os) { *os << c.name; }

class DefaultCacheFolderTest : public ::testing::TestWithParam<FolderEnvCase> {
protected:
    void SetUp() override
    {
        Keep("XDG_CACHE_HOME", xdg_);
        Keep("HOME", home_);
    }
    void TearDown() override
    {
        Set("XDG_CACHE_HOME", xdg_);
        Set("HOME", home_);
    }
    static void Keep(const char* name, std::optional<std::string>& value)
    {
        if (const char* v = std::getenv(name))
            value = v;
    }
    static void Set(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::optional<std::string> xdg_, home_;
};

TEST_P(DefaultCacheFolderTest, FollowsTheXdgRule)
{
    Set("XDG_CACHE_HOME", GetParam().xdg);
    Set("HOME", GetParam().home);
    std::string expected = GetParam().expected;
    if (expected.starts_with("~")) {
        const passwd* pw = ::getpwuid(::geteuid());
        ASSERT_NE(pw, nullptr);
        expected = pw->pw_dir + expected.substr(1);
    }
    EXPECT_EQ(DefaultCacheFolder(), fs::path(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Environments, DefaultCacheFolderTest,
    ::testing::Values(FolderEnvCase{"XdgSet", "/var/xdg", "/home/u", "/var/xdg/quorvane"},
                      FolderEnvCase{"XdgUnset", std::nullopt, "/home/u", "/home/u/.cache/quorvane"},
                      FolderEnvCase{"XdgEmpty", "", "/home/u", "/home/u/.cache/quorvane"},
                      FolderEnvCase{"XdgRelative", "rel/cache", "/home/u", "/home/u/.cache/quorvane"},
                      FolderEnvCase{"HomeUnset", std::nullopt, std::nullopt, "~/.cache/quorvane"},
                      FolderEnvCase{"HomeRelative", std::nullopt, "rel", "~/.cache/quorvane"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mail
