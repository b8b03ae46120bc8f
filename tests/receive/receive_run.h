#pragma once
// Running the real `quorvane --receive` for tests: a scratch HOME with its
// config, data and cache folders, a private session bus with a keyring that
// holds the account's password, the program started by its path with stdin
// on /dev/null, waited for with a bound or killed by its pid.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "mail/scratch_dir.h"
#include "tests/fixtures/keyring_fixture.h"

namespace receivetest {

struct ProgramRun {
    int exitCode = -1; // -1 when killed or not ended in time
    std::string out;
    std::string err;
};

class ReceiveHome {
public:
    // Makes the folders; starts the bus and keyring on first use (one for the
    // whole binary, stopped when the tests end). Passwords stored by an
    // earlier test stay: each test uses its own account or password.
    ReceiveHome();
    ~ReceiveHome();

    // Stores `password` for user@127.0.0.1:port in the keyring.
    void StorePassword(const std::string& user, std::uint16_t port, const std::string& password);
    // Writes the window's saved fields (server, port, user id, login mode).
    void SaveWindowAccount(const std::string& server, std::uint16_t port, const std::string& user, int protocol);

    // Starts the program with `args`; its pid.
    pid_t Start(const std::vector<std::string>& args);
    // Waits for `pid` at most `bound`; SIGKILL and -1 when it took longer.
    ProgramRun Wait(pid_t pid, std::chrono::milliseconds bound);
    ProgramRun Run(const std::vector<std::string>& args, std::chrono::milliseconds bound = std::chrono::seconds(60));
    // Kills `pid` with SIGKILL and reaps it.
    void Kill(pid_t pid);

    std::filesystem::path Data() const { return dir_ / "data"; }
    std::filesystem::path StoreRoot() const { return Data() / "quorvane"; }

private:
    mail::testing::ScratchDir dir_;
    int runs_ = 0;
};

// A test message with header "X-Seq: n" and a body of `lines` lines, some
// beginning with dots, all ended by CR LF: exactly what a saved .eml holds.
std::string TestMessage(int seq, int lines);

// What the store's inbox holds, read without the store's code: for each
// X-Seq, how many files carry it, and every problem found (a name that does
// not parse, a size or hash that differs, bytes that are not the message's).
struct StoreCensus {
    std::map<int, int> copies;
    std::vector<std::string> problems;
    std::size_t files = 0;
};
StoreCensus TakeCensus(const std::filesystem::path& maildir, int lines);
// The same for messages whose stored bytes `expected(seq)` gives ("" for a
// seq that was never sent).
StoreCensus TakeCensus(const std::filesystem::path& maildir, const std::function<std::string(int)>& expected);

// The one account folder under `root` (empty when there is none or several).
std::filesystem::path OnlyMaildir(const std::filesystem::path& root);

} // namespace receivetest
