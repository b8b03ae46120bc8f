#pragma once
// Writing a fetched message to the file the user chose.

#include <optional>
#include <string>
#include <string_view>

namespace mail {

// Writes `bytes` exactly as they are (a message, an attachment's content) to
// `path`, through a temporary file in the same folder that is flushed to disk
// and then renamed over `path`: a failed save never truncates or destroys an
// existing file. A file it replaces keeps its mode; a new one gets 0666 less
// the umask the program started with. First sweeps the folder's own stale
// temporaries (base::SweepStaleTemporaries): what a save killed before its
// rename left. Returns nullopt on success, or the error to show: `Unable to
// create file "<path>"` when no file can be made there, "Stream write error"
// otherwise.
std::optional<std::string> SaveBytesToFile(std::string_view bytes, const std::string& path);

class MessageSpool;
// The same for a spooled message (spool.h): moved into place, or copied.
std::optional<std::string> SaveSpoolToFile(MessageSpool& spool, const std::string& path);

} // namespace mail
