#!/usr/bin/env python3
"""Runs one command with a time limit and reports what it cost.

    run_bounded.py [--timeout S] [--report FILE] -- COMMAND [ARG...]

The command's stdout and stderr pass through. Once it has ended, or has been
ended (SIGTERM at the time limit, SIGKILL 5 s later), one line goes to FILE
(default: stderr):
    exit=N timed_out=0|1 wall_s=X maxrss_mib=Y
maxrss_mib is the kernel's peak resident set size of the command (and of any
children it waited for), from wait4(), as /usr/bin/time reports it; it is
there even for a command that was killed. The exit code is the command's, or
124 when the time ran out."""
import argparse
import os
import select
import signal
import subprocess
import sys
import time

KILL_GRACE_S = 5


def wait_for(pid, pidfd, seconds):
    """Waits up to `seconds` for the child to end; its wait4() result or None."""
    if pidfd is not None:
        readable, _, _ = select.select([pidfd], [], [], max(0.0, seconds))
        if not readable:
            return None
        return os.wait4(pid, 0)
    # No pidfd: look again every 50 ms until the time is up.
    end = time.monotonic() + seconds
    while True:
        got = os.wait4(pid, os.WNOHANG)
        if got[0] == pid:
            return got
        if time.monotonic() >= end:
            return None
        time.sleep(0.05)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--report")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")

    forwarded = []
    start = time.monotonic()
    child = subprocess.Popen(command)
    # A signal to this wrapper (the runner's clean-up) ends the command too.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda s, _f: (forwarded.append(s), child.send_signal(s)))
    try:
        pidfd = os.pidfd_open(child.pid)
    except (OSError, AttributeError):
        pidfd = None
    timed_out = False
    got = None
    while got is None:
        remaining = args.timeout - (time.monotonic() - start)
        got = wait_for(child.pid, pidfd, remaining)
        if got is None and time.monotonic() - start >= args.timeout:
            break
    if got is None:
        timed_out = True
        child.terminate()
        got = wait_for(child.pid, pidfd, KILL_GRACE_S)
        if got is None:
            child.kill()
            got = wait_for(child.pid, pidfd, KILL_GRACE_S)
    wall = time.monotonic() - start
    child.returncode = 0  # reaped here with wait4(), not by Popen
    if got is None:
        status, maxrss = -1, 0
    else:
        _, raw, usage = got
        status = os.waitstatus_to_exitcode(raw)
        maxrss = usage.ru_maxrss
    code = 124 if timed_out else status
    line = (f"exit={code} timed_out={int(timed_out)} wall_s={wall:.3f} "
            f"maxrss_mib={maxrss / 1024:.1f}\n")
    if args.report:
        with open(args.report, "w") as f:
            f.write(line)
    else:
        sys.stderr.write(line)
    if forwarded:
        return 128 + forwarded[0]
    return code if 0 <= code < 256 else 1


if __name__ == "__main__":
    sys.exit(main())
