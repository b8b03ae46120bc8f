// Where the program keeps its files: the XDG rule and its fallbacks.

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "mail/xdg_folders.h"

namespace mail {
namespace {

namespace fs = std::filesystem;

// ---- Where the cache lives.

struct FolderEnvCase {
    // Becomes the end of the test name through the lambda below, so it must be unique in the suite
    // and hold only letters and digits.
    const char* name;
    // No value means the variable is unset, while "" sets it to an empty string. The XdgUnset and
    // XdgEmpty rows expect the same folder from both.
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected; // "~" stands for the home folder in the password database
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FolderEnvCase; otherwise a failure prints the parameter as raw bytes.
void PrintTo(const FolderEnvCase& c, std::ostream* os) { *os << c.name; }

class DefaultCacheFolderTest : public ::testing::TestWithParam<FolderEnvCase> {
protected:
    void SetUp() override
    {
        Keep("XDG_CACHE_HOME", xdg_);
        Keep("HOME", home_);
    }
    // Runs even when an ASSERT ends the body early, so a failed case doesn't leave its environment
    // to later tests in the process.
    void TearDown() override
    {
        Set("XDG_CACHE_HOME", xdg_);
        Set("HOME", home_);
    }
    // Copies the text, because the pointer from getenv may go stale at the next setenv. An unset
    // variable leaves the value empty, which Set turns back into unsetenv.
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
    // Both variables are written for every row, so the result doesn't depend on the environment of
    // whoever runs the tests.
    Set("XDG_CACHE_HOME", GetParam().xdg);
    Set("HOME", GetParam().home);
    std::string expected = GetParam().expected;
    if (expected.starts_with("~")) {
        const passwd* pw = ::getpwuid(::geteuid());
        ASSERT_NE(pw, nullptr);
        // Drops only the tilde: with a home folder of /home/u, "~/.cache/quorvane" becomes
        // "/home/u/.cache/quorvane".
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
