#pragma once
// "quorvane --receive": one receive run (mail/receive.h) on the terminal,
// without a window. The account is the one the window saved (its server,
// port, user id and login mode) or the --account argument; the password
// comes from the keyring when one is stored, else from the terminal with no
// echo; with no terminal on stdin the run fails and says so. Prints one line
// per message on stdout and a summary; never a secret.

#include <string>

namespace app {

// Exit statuses: everything received; something failed (what was stored
// stays); bad arguments or no account to receive.
inline constexpr int kReceiveOk = 0;
inline constexpr int kReceiveFailed = 1;
inline constexpr int kReceiveUsage = 2;

// Runs the receive for `account` ("user@host:port", or empty for the saved
// one). Needs a QCoreApplication (for the settings and the keyring).
int RunReceive(const std::string& account);

} // namespace app
