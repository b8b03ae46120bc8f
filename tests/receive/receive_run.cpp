/*
 * Runs the real program as a child process in a scratch home and then checks the mail it stored.
 * The constructor of ReceiveHome points the process environment at its folders, and Start hands
 * that environment to the child, so the home must exist first. Start sends output to two files,
 * which Wait reads back once the child has ended or been killed. The census functions go through
 * new/ and cur/, recompute sizes and hashes and compare each file with a freshly built message. A
 * single session bus and keyring are shared by all homes and stopped before main returns.
 */
#include "tests/receive/receive_run.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSettings>
#include <QString>
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "base/secret.h"
#include "mail/store.h"
#include "ui/keyring.h"

// Start passes this to posix_spawn, which is how the setenv calls in the constructor reach the
// program.
extern char** environ;

namespace receivetest {
namespace {

namespace fs = std::filesystem;

// Gives 64 lowercase digits, the high half of each byte first: 0xa7 becomes "a7". CensusOf
// compares this text with the hash parsed from the file name, so case and order matter.
std::string Sha256Hex(const std::string& bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), md.data(), &length, EVP_sha256(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i)
        out += std::string{kDigits[md[i] >> 4], kDigits[md[i] & 15]};
    return out;
}

// Skips the 7 characters of "X-Seq: " and lets atoi stop at the CR. Without the header the result
// is -1, which CensusOf tests before it asks for the expected bytes.
int SeqOf(const std::string& bytes)
{
    const auto at = bytes.find("X-Seq: ");
    return at == std::string::npos ? -1 : std::atoi(bytes.c_str() + at + 7);
}

// Adds to the census, so one can be filled from several folders; a missing folder adds nothing.
// Every entry counts in files, but only a sound one counts in copies, and a bad one is reported
// once, for the first check it fails.
void CensusOf(const fs::path& folder, bool inCur, const std::function<std::string(int)>& expected,
              StoreCensus& census)
{
    if (!fs::exists(folder))
        return;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        ++census.files;
        const std::optional<mail::StoredName> parsed = mail::ParseStoredName(name, inCur);
        const std::string bytes = mail::testing::ReadFile(entry.path());
        const int seq = SeqOf(bytes);
        // This check must stay first, because the next branch dereferences parsed.
        if (!parsed || !entry.is_regular_file())
            census.problems.push_back(name + ": not a stored message");
        else if (parsed->size != bytes.size() || parsed->sha256 != Sha256Hex(bytes))
            census.problems.push_back(name + ": size or hash differs (partial?)");
        else if (seq < 0 || bytes != expected(seq))
            census.problems.push_back(name + ": bytes differ from the message sent");
        else
            ++census.copies[seq];
    }
}

// One bus and keyring for the whole binary: Qt keeps its session bus
// connection for the process's life, so a second bus would never be reached.
std::unique_ptr<fixtures::SessionBus>& SharedBus()
{
    static std::unique_ptr<fixtures::SessionBus> bus;
    return bus;
}

// Stops the bus inside RUN_ALL_TESTS, while the application object in main still exists. Left to
// the static's destructor, it would stop only after main had returned.
class BusEnvironment final : public ::testing::Environment {
public:
    void TearDown() override { SharedBus().reset(); }
};

} // namespace

// The variables belong to the whole process and are not restored, so the home made last is the one
// in force. Tests should use one home at a time.
ReceiveHome::ReceiveHome()
{
    for (const char* sub : {"config", "data", "cache", "runtime"})
        fs::create_directories(dir_ / sub);
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", Data().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    if (!SharedBus())
        SharedBus() = std::make_unique<fixtures::SessionBus>(fixtures::SessionBus::Keyring::kGnomeKeyring);
}

ReceiveHome::~ReceiveHome() = default;

void ReceiveHome::StorePassword(const std::string& user, std::uint16_t port, const std::string& password)
{
    const mail::Account account{"127.0.0.1", port, user};
    // The keyring answers within its bound.
    QEventLoop loop;
    // Stays empty until the callback runs, so the check after the loop fails both on a refusal and
    // on a loop that ended without an answer.
    std::optional<bool> stored;
    ui::keyring::Store(ui::keyring::KeyFor(account), base::Secret(password), &loop, [&](bool ok) {
        stored = ok;
        loop.quit();
    });
    loop.exec();
    ASSERT_EQ(stored, std::optional(true));
}

void ReceiveHome::SaveWindowAccount(const std::string& server, std::uint16_t port, const std::string& user,
                                    int protocol)
{
    QSettings settings(QString::fromStdString((dir_ / "config" / "quorvane" / "quorvane.conf").string()),
                       QSettings::IniFormat);
    settings.beginGroup("Form1");
    settings.setValue("ComboBox_Server", QString::fromStdString(server));
    settings.setValue("LabeledEdit_Port", QString::number(port));
    settings.setValue("LabeledEdit_UserID", QString::fromStdString(user));
    settings.setValue("RadioGroup_Protocol", protocol);
    settings.endGroup();
    // Writes the file out now, so that a program started next finds the fields.
    settings.sync();
}

pid_t ReceiveHome::Start(const std::vector<std::string>& args)
{
    ++runs_;
    // argv will point into these strings, so all of them must be in place before the pointers are
    // taken, and the vector must live until the spawn.
    std::vector<std::string> all{QUORVANE_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = (dir_ / "out").string();
    const std::string err = (dir_ / "err").string();
    // Both files are truncated at each start, so they hold the latest run only. Two programs
    // running at once from one home would overwrite each other's output.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "cannot start " << QUORVANE_PROGRAM;
    return rc == 0 ? pid : -1;
}

ProgramRun ReceiveHome::Wait(pid_t pid, std::chrono::milliseconds bound)
{
    ProgramRun run;
    const auto end = std::chrono::steady_clock::now() + bound;
    int status = 0;
    pid_t done = 0;
    // With WNOHANG, waitpid gives 0 while the child still runs and its pid once it has ended, so
    // done stays 0 only when the bound has passed.
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
        Kill(pid);
        ADD_FAILURE() << "the receive did not end within " << bound.count() << " ms";
    } else if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    run.out = mail::testing::ReadFile(dir_ / "out");
    run.err = mail::testing::ReadFile(dir_ / "err");
    return run;
}

ProgramRun ReceiveHome::Run(const std::vector<std::string>& args, std::chrono::milliseconds bound)
{
    return Wait(Start(args), bound);
}

void ReceiveHome::Kill(pid_t pid)
{
    ::kill(pid, SIGKILL);
    // The blocking wait returns only when the process is gone, so a census taken after Kill sees a
    // store that it no longer changes. It also leaves no zombie behind.
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// The same arguments give the same bytes each time, which lets the census rebuild a message
// instead of keeping it.
std::string TestMessage(int seq, int lines)
{
    std::string m = "From: sender" + std::to_string(seq) + "@example.jp\r\nSubject: message " + std::to_string(seq)
        + "\r\nX-Seq: " + std::to_string(seq) + "\r\n\r\n";
    for (int i = 0; i < lines; ++i)
        m += (i % 7 == 0 ? ".dot line " : "line ") + std::to_string(i) + " of message " + std::to_string(seq) + "\r\n";
    return m;
}

StoreCensus TakeCensus(const fs::path& maildir, int lines)
{
    return TakeCensus(maildir, [lines](int seq) { return TestMessage(seq, lines); });
}

StoreCensus TakeCensus(const fs::path& maildir, const std::function<std::string(int)>& expected)
{
    StoreCensus census;
    // The flag tells ParseStoredName which folder the name comes from. tmp/ is left out, so
    // unfinished files there are no problem to the census.
    CensusOf(maildir / "new", false, expected, census);
    CensusOf(maildir / "cur", true, expected, census);
    return census;
}

fs::path OnlyMaildir(const fs::path& root)
{
    std::vector<fs::path> found;
    if (fs::exists(root))
        for (const auto& entry : fs::directory_iterator(root))
            found.push_back(entry.path());
    // Any entry counts, plain files too, so a stray file beside the account folder gives an empty
    // path just as a missing root does.
    return found.size() == 1 ? found[0] : fs::path();
}

} // namespace receivetest

// The keyring needs an application object; the tests share one.
int main(int argc, char** argv)
{
    // Must exist before the tests run, since StorePassword waits in a Qt event loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new receivetest::BusEnvironment); // gtest owns it
    return RUN_ALL_TESTS();
}
