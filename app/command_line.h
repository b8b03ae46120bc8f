#pragma once
// The command line, read before the application object exists: --help and
// --version answer on a terminal without a display, and a mistyped option is
// reported there instead of being ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

enum class Action {
    Run,         // open the window
    ShowHelp,    // print HelpText() to stdout, exit 0
    ShowVersion, // print VersionText() to stdout, exit 0
    Receive,     // --receive: receive one account without a window (receive_command.h)
    Fail,        // print the error and a hint to stderr, exit 2
};

struct CommandLine {
    Action action = Action::Run;
    std::string tracePath; // --trace FILE; empty when not given
    std::string account;   // --account USER@HOST:PORT (only with --receive); empty: the window's account
    bool minimized = false; // --minimized: start in the tray when there is one (not with --receive)
    std::string error;     // for Fail: what was wrong, one line, no program name
};

// Reads argv[1..argc). Our own options are --help/-h, --version/-v,
// --trace FILE (or --trace=FILE), --receive, --account USER@HOST:PORT
// (which needs --receive and a port number 1..65535) and --minimized (which
// opens a window, so not with --receive), each at most once. Qt's window-system
// options (-platform NAME, -style NAME, -reverse, ...) with one or two dashes
// are accepted and left for the application object to take. Anything else,
// and any argument that is no option, is a Fail. Arguments are read in
// order and the first help, version or mistake decides, as getopt does.
[[nodiscard("the action decides whether a window opens")]]
CommandLine ParseCommandLine(int argc, const char* const argv[]);

// "quorvane 1.2.3" and a newline; the version is the CMake project's.
[[nodiscard]] std::string VersionText();
// The usage, one line per option, ending with a newline.
[[nodiscard]] std::string HelpText();
// The version alone ("1.2.3"), for the application object.
[[nodiscard]] std::string_view Version();

// "user@host:port" split at the last "@" and the last ":" after it (a host
// in brackets, "[::1]", loses them); nullopt unless all three parts are there
// and the port is a number 1..65535.
struct AccountArgument {
    std::string user;
    std::string host;
    std::uint16_t port = 0;
};
[[nodiscard]] std::optional<AccountArgument> ParseAccountArgument(std::string_view text);

} // namespace app
