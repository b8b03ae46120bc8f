#!/usr/bin/env python3
"""A POP3 server on 127.0.0.1 whose answer at one chosen point never ends.

    hostile_server.py CASE [--port N] [--bytes N] [--after close|hold]
                           [--max-seconds S] [--owner-pid PID]

CASE is where the endless answer comes:
  greeting  the greeting: "+OK <stamp> " and then bytes with no line end
  uidl      the UIDL answer, after a normal greeting and APOP (any user and
            digest pass): "+OK" and then list lines, never the "." line
  top       the answer to the first TOP (UIDL lists one message)
  retr      the answer to the first RETR (UIDL lists one message)
  none      no endless answer: a normal one-message mailbox, for a baseline
  bigtops   no endless answer either: UIDL lists --count messages and every
            TOP answer is a header of --header-mib MiB (filler lines), the
            headers sent one after another as the client asks for them
The endless part is one 64 KiB block sent again and again until --bytes
(default 1 GiB) have gone, so it costs the server next to nothing. The block
never holds the terminator of the answer it is part of. Then the server
closes its sending side (--after close) or keeps the connection open and
silent (--after hold) until the client leaves.

It prints "port=N" on stdout once listening, serves one connection, and ends
with one line: "case=C sent_bytes=N endless_bytes=N end=E seconds=S", where E
is complete (all bytes went), peer-closed (the client stopped reading and
left), time-out (--max-seconds, default 300) or stopped (signal or owner gone).
"""
import argparse
import select
import socket
import sys
import time

from lifetime import Lifetime, add_owner_argument

BLOCK_SIZE = 65536
UNIQUE_ID = "hostile-uid-1"
STAMP = "<4242.1700000000@hostile.invalid>"
SMALL_MESSAGE = (b"From: sender@example.jp\r\nSubject: tiny\r\nMessage-ID: <tiny@example.jp>\r\n\r\n"
                 b"one line of body\r\n")
HEADER_END = SMALL_MESSAGE.index(b"\r\n\r\n") + 4


def repeated(line, size=BLOCK_SIZE):
    """`size` bytes made of copies of `line`, cut to fit."""
    return (line * (size // len(line) + 1))[:size]


def endless_block(case):
    """The status line that opens the endless answer and the block repeated after it."""
    if case == "greeting":
        # One line that never ends: no CR or LF at all.
        return f"+OK POP3 ready {STAMP} ".encode(), repeated(b"0123456789abcdefghijklmnopqrstuvwxyz ")
    if case == "uidl":
        # Whole list lines of 64 bytes each, so the block ends on a line end
        # and no line is ever ".".
        line = b"1 " + b"u" * 60 + b"\r\n"
        return b"+OK unique-id listing follows\r\n", repeated(line)
    # TOP and RETR: header lines of 64 bytes, then again and again.
    line = b"X-Filler: " + b"x" * 52 + b"\r\n"
    return b"+OK message follows\r\n", repeated(line)


class Session:
    """The server's side of one connection, driven by one select() loop."""

    def __init__(self, sock, args):
        self.sock, self.args = sock, args
        self.inbox = bytearray()
        self.out = bytearray()      # ordinary answers, sent before anything else
        self.endless_left = 0       # bytes of the endless answer still to send
        self.endless_sent = 0
        self.sent = 0
        self.status, self.block = endless_block(args.case)
        self.block_view = memoryview(self.block)
        self.block_pos = 0
        self.ended_answer = False   # the endless part has gone in full
        self.quit = False
        self.big_left = 0           # bigtops: bytes of the header being sent
        self.big_queue = 0          # bigtops: headers asked for, not begun

    def begin_endless(self):
        self.out += self.status
        self.endless_left = self.args.bytes

    def greet(self):
        if self.args.case == "greeting":
            self.begin_endless()
        else:
            self.out += f"+OK POP3 ready {STAMP}\r\n".encode()

    def answer(self, line):
        verb = line.split(b" ", 1)[0].upper()
        case = self.args.case
        if self.endless_left or self.ended_answer:
            return  # deaf while (and after) the endless answer goes out
        if verb in (b"APOP", b"USER", b"PASS", b"NOOP", b"RSET"):
            self.out += b"+OK\r\n"
        elif verb == b"CAPA":
            self.out += b"+OK\r\nTOP\r\nUIDL\r\nUSER\r\nPIPELINING\r\n.\r\n"
        elif verb == b"STAT":
            self.out += f"+OK 1 {len(SMALL_MESSAGE)}\r\n".encode()
        elif verb == b"LIST":
            self.out += f"+OK\r\n1 {len(SMALL_MESSAGE)}\r\n.\r\n".encode()
        elif verb == b"UIDL" and case == "bigtops":
            self.out += b"+OK\r\n" + b"".join(f"{i} big-{i}\r\n".encode() for i in range(1, self.args.count + 1))
            self.out += b".\r\n"
        elif verb == b"TOP" and case == "bigtops":
            self.big_queue += 1
            if not self.big_left:
                self.next_big()
        elif verb == b"UIDL":
            if case == "uidl":
                self.begin_endless()
            else:
                self.out += f"+OK\r\n1 {UNIQUE_ID}\r\n.\r\n".encode()
        elif verb == b"TOP":
            if case == "top":
                self.begin_endless()
            else:
                self.out += b"+OK\r\n" + SMALL_MESSAGE[:HEADER_END] + b".\r\n"
        elif verb == b"RETR":
            if case == "retr":
                self.begin_endless()
            else:
                self.out += b"+OK\r\n" + SMALL_MESSAGE + b".\r\n"
        elif verb == b"QUIT":
            self.out += b"+OK bye\r\n"
            self.quit = True
        else:
            self.out += b"-ERR unknown command\r\n"

    def next_big(self):
        if self.big_queue:
            self.big_queue -= 1
            self.out += b"+OK header follows\r\n"
            self.big_left = self.args.header_mib << 20

    def read(self):
        """False once the client has gone."""
        try:
            data = self.sock.recv(BLOCK_SIZE)
        except (BlockingIOError, InterruptedError):
            return True
        except OSError:
            return False
        if not data:
            return False
        if self.endless_left or self.ended_answer:
            return True  # commands sent behind the endless answer are dropped
        self.inbox += data
        while not (self.endless_left or self.ended_answer or self.quit):
            end = self.inbox.find(b"\r\n")
            if end < 0:
                if len(self.inbox) > 4096:
                    return False  # no real client sends such a line
                break
            line = bytes(self.inbox[:end])
            del self.inbox[:end + 2]
            self.answer(line)
        return True

    def wants_write(self):
        return bool(self.out) or self.endless_left > 0 or self.big_left > 0

    def write(self):
        """False once the client has gone."""
        try:
            if self.out:
                n = self.sock.send(self.out)
                del self.out[:n]
            elif self.big_left:
                chunk = self.block_view[self.block_pos:self.block_pos + self.big_left]
                n = self.sock.send(chunk)
                self.block_pos = (self.block_pos + n) % BLOCK_SIZE
                self.big_left -= n
                if not self.big_left:
                    self.out += b".\r\n"
                    self.next_big()
            elif self.endless_left:
                chunk = self.block_view[self.block_pos:self.block_pos + self.endless_left]
                n = self.sock.send(chunk)
                self.block_pos = (self.block_pos + n) % BLOCK_SIZE
                self.endless_left -= n
                self.endless_sent += n
                if not self.endless_left:
                    self.ended_answer = True
            else:
                return True
        except (BlockingIOError, InterruptedError):
            return True
        except OSError:
            return False
        self.sent += n
        return True


def serve(sock, args, life, deadline):
    """Runs the one session; returns how it ended."""
    session = Session(sock, args)
    session.greet()
    closed_write = False
    while True:
        if not life.alive():
            return session, "stopped"
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return session, "time-out"
        writers = [sock] if session.wants_write() else []
        readable, writable, _ = select.select([sock] + life.watch_fds(), writers, [], min(remaining, 1.0))
        if not life.alive(readable):
            return session, "stopped"
        if sock in readable and not session.read():
            return session, ("complete" if session.ended_answer else "peer-closed")
        if writable and not session.write():
            return session, ("complete" if session.ended_answer else "peer-closed")
        if session.ended_answer and args.after == "close" and not closed_write:
            # FIN after the last byte; the client's own close ends the session.
            try:
                sock.shutdown(socket.SHUT_WR)
            except OSError:
                return session, "complete"
            closed_write = True
        if session.quit and not session.out:
            return session, "quit"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("case", choices=["greeting", "uidl", "top", "retr", "none", "bigtops"])
    parser.add_argument("--count", type=int, default=100, help="bigtops: messages listed")
    parser.add_argument("--header-mib", type=int, default=15, help="bigtops: size of each header")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--bytes", type=int, default=1 << 30, help="size of the endless part (default 1 GiB)")
    parser.add_argument("--after", choices=["close", "hold"], default="close")
    parser.add_argument("--max-seconds", type=float, default=300)
    add_owner_argument(parser)
    args = parser.parse_args()

    life = Lifetime(args.owner_pid)
    start = time.monotonic()
    deadline = start + args.max_seconds
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(1)
    listener.setblocking(False)
    print(f"port={listener.getsockname()[1]}", flush=True)

    session, end = None, "time-out"
    while life.alive() and time.monotonic() < deadline:
        readable, _, _ = select.select([listener] + life.watch_fds(), [], [],
                                       min(1.0, max(0.0, deadline - time.monotonic())))
        if not life.alive(readable):
            end = "stopped"
            break
        if listener in readable:
            try:
                sock, _ = listener.accept()
            except OSError:
                continue
            sock.setblocking(False)
            session, end = serve(sock, args, life, deadline)
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()
            break
    else:
        if not life.alive():
            end = "stopped"
    listener.close()
    sent = session.sent if session else 0
    endless = session.endless_sent if session else 0
    print(f"case={args.case} sent_bytes={sent} endless_bytes={endless} end={end} "
          f"seconds={time.monotonic() - start:.1f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
