// Every test process gets a home and XDG folders of its own, made fresh when
// it starts and removed when it ends: nothing a person's own settings hold
// (Qt's file-dialog history, a keyring, a config, the mail store) changes a
// test's outcome, and no test leaves anything in theirs.

#include <openssl/crypto.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class PrivateHome {
public:
    PrivateHome()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quorvane-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        root_ = pattern;
        Set("HOME", "home");
        Set("XDG_CONFIG_HOME", "home/.config");
        Set("XDG_CACHE_HOME", "home/.cache");
        Set("XDG_DATA_HOME", "home/.local/share");
        Set("XDG_STATE_HOME", "home/.local/state");
    }
    ~PrivateHome()
    {
        std::error_code ignored;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ignored);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

private:
    void Set(const char* name, const char* below)
    {
        const std::filesystem::path path = root_ / below;
        std::error_code ignored;
        std::filesystem::create_directories(path, ignored);
        ::setenv(name, path.c_str(), 1);
    }

    std::filesystem::path root_;
};

const PrivateHome privateHome;

// Qt's network threads may still be ending while the process exits. OpenSSL's
// own clean-up at exit would then free what such a thread's exit frees again:
// the process's end is left to the system instead, as the program does.
const bool noOpenSslCleanupAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

} // namespace
