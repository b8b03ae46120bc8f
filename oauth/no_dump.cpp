#include "oauth/no_dump.h"

#include <sys/prctl.h>

#include <mutex>

namespace oauth {

// For the process's life, not only while a token is held: the refresh token
// stays in memory until the program ends anyway, and the copies Qt makes of a
// request (its upload chunks, the socket's buffers) are freed unwiped, so
// memory that held a token may still hold it after the last one is wiped.
void KeepOutOfCoreDumps()
{
    static std::once_flag once;
    std::call_once(once, [] { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); });
}

} // namespace oauth
