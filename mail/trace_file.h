#pragma once
// Opening the protocol trace the user asked for, so that the window sets it
// up through the mail layer and never reaches into the transport.

#include <memory>
#include <string>

#include "pop3/trace.h"

namespace mail {

// Opens (or creates, mode 0600) the trace at `path` for appending; a symbolic
// link, a file that is not regular or not the user's own is refused. nullptr
// with `error` set (the system's words) when it cannot be opened.
std::unique_ptr<pop3::Trace> OpenTrace(const std::string& path, std::string& error);

} // namespace mail
