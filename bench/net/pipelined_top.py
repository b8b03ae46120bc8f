#!/usr/bin/env python3
"""The list update's command sequence, pipelined, for comparison:
APOP, CAPA, UIDL, then every "TOP n 0" (last entry first) sent ahead of the
answers in a bounded window (--window 0: every one at once, the network's
own limit), then QUIT.

    pipelined_top.py HOST PORT USER PASSWORD [--window N] [--timeout S]

Commands are written and answers read in one select() loop, so neither side
can stall the other however large the window. Without PIPELINING in the
server's CAPA answer the window is 1 (one command at a time).
Prints "rows=N wall_s=X window=W" like poplib_update.py."""
import argparse
import hashlib
import re
import select
import socket
import sys
import time

CHUNK = 65536


class Pop3Error(Exception):
    pass


class Answers:
    """Splits the byte stream from the server into whole answers."""

    def __init__(self, sock, deadline):
        self.sock, self.deadline = sock, deadline
        self.buffer = bytearray()
        self.scan_from = 0

    def take(self, multi):
        """One whole answer if the buffer holds it: (ok, bytes) or None."""
        line_end = self.buffer.find(b"\r\n")
        if line_end < 0:
            return None
        ok = self.buffer.startswith(b"+OK")
        if not multi or not ok:
            end = line_end + 2
        else:
            # The status line's CR LF starts the search, so that an empty
            # list ("+OK\r\n.\r\n") ends at once.
            stop = self.buffer.find(b"\r\n.\r\n", max(line_end, self.scan_from))
            if stop < 0:
                self.scan_from = max(line_end, len(self.buffer) - 4)
                return None
            end = stop + 5
        answer = bytes(self.buffer[:end])
        del self.buffer[:end]
        self.scan_from = 0
        return ok, answer

    def feed(self):
        remaining = self.deadline - time.monotonic()
        if remaining <= 0:
            raise Pop3Error("time-out")
        readable, _, _ = select.select([self.sock], [], [], remaining)
        if not readable:
            raise Pop3Error("time-out")
        data = self.sock.recv(CHUNK)
        if not data:
            raise Pop3Error("connection closed by the server")
        self.buffer += data

    def next(self, multi=False):
        while True:
            got = self.take(multi)
            if got is not None:
                return got
            self.feed()


def send_all(sock, data, deadline):
    view = memoryview(data)
    while view:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise Pop3Error("time-out")
        _, writable, _ = select.select([], [sock], [], remaining)
        if writable:
            view = view[sock.send(view):]


def command(sock, answers, line, deadline, multi=False):
    send_all(sock, line.encode() + b"\r\n", deadline)
    ok, answer = answers.next(multi)
    if not ok:
        raise Pop3Error(f"{line.split(' ', 1)[0]}: {answer[:200]!r}")
    return answer


def pipelined_tops(sock, answers, numbers, window, deadline):
    """Sends "TOP n 0" for every number, at most `window` unanswered at a time."""
    outgoing = bytearray()
    headers = []
    sent = 0
    while len(headers) < len(numbers):
        while sent < len(numbers) and (window == 0 or sent - len(headers) < window):
            outgoing += f"TOP {numbers[sent]} 0\r\n".encode()
            sent += 1
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise Pop3Error("time-out")
        readable, writable, _ = select.select([sock], [sock] if outgoing else [], [], remaining)
        if writable:
            del outgoing[:sock.send(outgoing)]
        if readable:
            data = sock.recv(CHUNK)
            if not data:
                raise Pop3Error("connection closed by the server")
            answers.buffer += data
            while len(headers) < sent:
                got = answers.take(multi=True)
                if got is None:
                    break
                ok, answer = got
                if not ok:
                    raise Pop3Error(f"TOP {numbers[len(headers)]}: {answer[:200]!r}")
                headers.append(answer)
    return headers


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("user")
    parser.add_argument("password")
    parser.add_argument("--window", type=int, default=1024, help="most TOP commands unanswered at once; 0: all of them")
    parser.add_argument("--timeout", type=float, default=900, help="seconds for the whole session")
    args = parser.parse_args()

    start = time.monotonic()
    deadline = start + args.timeout
    sock = socket.create_connection((args.host, args.port), timeout=10)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.setblocking(False)
    answers = Answers(sock, deadline)
    try:
        ok, greeting = answers.next()
        stamp = re.search(rb"<[^>]*>", greeting)
        if not ok or not stamp:
            raise Pop3Error(f"greeting without APOP time stamp: {greeting[:200]!r}")
        digest = hashlib.md5(stamp.group(0) + args.password.encode()).hexdigest()
        command(sock, answers, f"APOP {args.user} {digest}", deadline)
        capabilities = command(sock, answers, "CAPA", deadline, multi=True).upper().split(b"\r\n")
        window = max(0, args.window) if b"PIPELINING" in capabilities else 1
        listing = command(sock, answers, "UIDL", deadline, multi=True).split(b"\r\n")[1:-2]
        numbers = [entry.split(b" ", 1)[0].decode() for entry in reversed(listing)]
        headers = pipelined_tops(sock, answers, numbers, window, deadline)
        command(sock, answers, "QUIT", deadline)
    except (Pop3Error, OSError) as e:
        print(f"pipelined_top: {e}", file=sys.stderr)
        return 1
    finally:
        sock.close()
    print(f"rows={len(headers)} wall_s={time.monotonic() - start:.3f} window={window}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
