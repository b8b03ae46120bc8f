/*
 * Passes path and `error` straight to pop3::Trace::Open, adding no checks.
 */
#include "mail/trace_file.h"

namespace mail {

std::unique_ptr<pop3::Trace> OpenTrace(const std::string& path, std::string& error)
{
    return pop3::Trace::Open(path, error);
}

} // namespace mail
