#!/usr/bin/env python3
"""A raw receive for comparison: USER/PASS, UIDL, then every RETR sent ahead
of the answers, each message dot-unstuffed, written to its own file in
FOLDER and fsynced (and the folder fsynced once at the end), then QUIT.

    pipelined_retr.py HOST PORT USER PASSWORD FOLDER

Prints "stored=N wall_s=X"."""
import os
import socket
import sys
import time


def main():
    host, port, user, password, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
    start = time.monotonic()
    sock = socket.create_connection((host, port), timeout=600)
    f = sock.makefile("rb", buffering=1 << 20)

    def line():
        return f.readline()

    def command(text):
        sock.sendall(text.encode() + b"\r\n")
        answer = line()
        if not answer.startswith(b"+OK"):
            raise SystemExit(f"{text.split()[0]}: {answer!r}")

    line()  # greeting
    command(f"USER {user}")
    command(f"PASS {password}")
    sock.sendall(b"UIDL\r\n")
    line()
    numbers = []
    while (entry := line()) != b".\r\n":
        numbers.append(entry.split()[0].decode())
    sock.sendall(b"".join(f"RETR {n}\r\n".encode() for n in numbers))
    dirfd = os.open(folder, os.O_RDONLY)
    for n in numbers:
        status = line()
        if not status.startswith(b"+OK"):
            raise SystemExit(f"RETR {n}: {status!r}")
        parts = []
        while (text := line()) != b".\r\n":
            parts.append(text[1:] if text.startswith(b"..") else text)
        fd = os.open(os.path.join(folder, n), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.write(fd, b"".join(parts))
        os.fsync(fd)
        os.close(fd)
    os.fsync(dirfd)
    command("QUIT")
    print(f"stored={len(numbers)} wall_s={time.monotonic() - start:.3f}")


main()
