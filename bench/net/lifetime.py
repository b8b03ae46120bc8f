"""Keeps the loopback helpers from outliving whoever started them.

A helper started in the background by a shell script watches an owner
process (by default its parent at start-up) and ends once that process has
gone, or on SIGTERM / SIGINT. Interpreter start-up can outlast a short-lived
parent, so an owner that is already gone at start counts as gone."""
import ctypes
import os
import signal
import sys

PR_SET_PDEATHSIG = 1


class Lifetime:
    def __init__(self, owner_pid=None):
        self.stopping = False
        signal.signal(signal.SIGTERM, self._stop)
        signal.signal(signal.SIGINT, self._stop)
        self.owner = owner_pid if owner_pid else os.getppid()
        if owner_pid is None:
            try:  # the kernel's own notice as well, should the parent go first
                ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
            except (OSError, AttributeError):
                pass
        self.fd = None
        try:
            self.fd = os.pidfd_open(self.owner)
        except ProcessLookupError:
            self.stopping = True
        except (OSError, AttributeError):
            pass  # no pidfd: alive() looks the owner up instead
        if self.owner <= 1:
            self.stopping = True

    def _stop(self, *_):
        self.stopping = True

    def watch_fds(self):
        """Descriptors to add to select()'s read set: readable once the owner is gone."""
        return [self.fd] if self.fd is not None else []

    def alive(self, readable=()):
        if self.stopping:
            return False
        if self.fd is not None:
            if self.fd in readable:
                self.stopping = True
        else:
            try:
                os.kill(self.owner, 0)
            except ProcessLookupError:
                self.stopping = True
            except PermissionError:
                pass
        return not self.stopping


def add_owner_argument(parser):
    parser.add_argument("--owner-pid", type=int, default=None,
                        help="end once this process has gone (default: the parent)")


def note(name, text):
    print(f"{name}: {text}", file=sys.stderr, flush=True)
