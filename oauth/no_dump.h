#pragma once
// Keeps the sign-in's tokens out of core dumps.

namespace oauth {

// Marks the process not dumpable (prctl PR_SET_DUMPABLE 0): no core file,
// and no ptrace attach by other processes of the same user. Called when a
// sign-in request first starts and when a token is first kept; stays so for
// the process's life (see no_dump.cpp for why). Idempotent, thread-safe.
void KeepOutOfCoreDumps();

} // namespace oauth
