#pragma once
// The result of a mail run as the progress dialog knows it.

namespace mail {

// 0 none (the run goes on), 1 OK, 2 cancelled, 3 aborted on an error. A
// result other than 0 is the order to stop a running list update.
enum ResultCode : int { kResultNone = 0, kResultOk = 1, kResultCancel = 2, kResultAbort = 3 };

} // namespace mail
