#!/usr/bin/env python3
"""A loopback TCP relay that delays each direction by a fixed time.

    latency_relay.py LISTEN_PORT TARGET_HOST TARGET_PORT DELAY_MS [options]

It listens on 127.0.0.1:LISTEN_PORT (0: any free port, printed on stdout as
"port=N" once listening) and connects every accepted client to
TARGET_HOST:TARGET_PORT. Each direction is a delay line: a chunk read at time t
is written at t + DELAY_MS while later chunks keep arriving and queueing behind
it, so pipelined commands cost one delay, not one per command. A round trip
through the relay therefore takes 2 x DELAY_MS on top of the loopback's own.

Buffering is bounded per direction (--max-buffer); once a direction holds that
much, the relay stops reading from its sender and TCP flow control pushes back.
It exits on SIGTERM/SIGINT, when its parent (or --owner-pid) ends, or after
--max-seconds, whichever comes first.
"""
import argparse
import collections
import select
import socket
import sys
import time

from lifetime import Lifetime, add_owner_argument

CHUNK = 65536


class Direction:
    """One way of one connection: bytes read from src, due at dst later."""

    def __init__(self, src, dst, delay, limit):
        self.src, self.dst = src, dst
        self.delay, self.limit = delay, limit
        self.queue = collections.deque()  # (due time, memoryview)
        self.queued = 0
        self.eof_read = False   # src has ended; pass the end on once drained
        self.eof_sent = False

    def wants_read(self):
        return not self.eof_read and self.queued < self.limit

    def next_due(self):
        if self.queue:
            return self.queue[0][0]
        if self.eof_read and not self.eof_sent:
            return self.eof_due
        return None

    def read(self, now):
        try:
            data = self.src.recv(CHUNK)
        except (BlockingIOError, InterruptedError):
            return True
        except OSError:
            return False
        if not data:
            self.eof_read = True
            self.eof_due = now + self.delay
            return True
        self.queue.append((now + self.delay, memoryview(data)))
        self.queued += len(data)
        return True

    def write(self, now):
        """Writes whatever is due. False when the connection must be dropped."""
        while self.queue and self.queue[0][0] <= now:
            due, data = self.queue[0]
            try:
                sent = self.dst.send(data)
            except (BlockingIOError, InterruptedError):
                return True
            except OSError:
                return False
            self.queued -= sent
            if sent < len(data):
                self.queue[0] = (due, data[sent:])
                return True
            self.queue.popleft()
        if not self.queue and self.eof_read and not self.eof_sent and self.eof_due <= now:
            try:
                self.dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            self.eof_sent = True
        return True

    def blocked_on_write(self, now):
        return bool(self.queue) and self.queue[0][0] <= now

    def done(self):
        return self.eof_sent


class Connection:
    def __init__(self, client, server, delay, limit):
        self.socks = (client, server)
        self.up = Direction(client, server, delay, limit)
        self.down = Direction(server, client, delay, limit)

    def close(self):
        for s in self.socks:
            try:
                s.close()
            except OSError:
                pass


def tune(sock):
    sock.setblocking(False)
    # Every chunk goes out the moment it is due: no Nagle hold-back.
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


def connect(host, port, timeout):
    server = socket.create_connection((host, port), timeout=timeout)
    tune(server)
    return server


def accept(listener, connections, args, delay):
    try:
        client, _ = listener.accept()
    except OSError:
        return
    try:
        tune(client)
        server = connect(args.target_host, args.target_port, 5)
    except OSError as e:
        print(f"latency_relay: {e}", file=sys.stderr)
        client.close()
        return
    connections.append(Connection(client, server, delay, args.max_buffer))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("listen_port", type=int)
    parser.add_argument("target_host")
    parser.add_argument("target_port", type=int)
    parser.add_argument("delay_ms", type=float, help="delay of each direction")
    parser.add_argument("--max-buffer", type=int, default=16 << 20,
                        help="bytes held per direction before reading pauses (default 16 MiB)")
    parser.add_argument("--max-connections", type=int, default=64)
    parser.add_argument("--max-seconds", type=float, default=3600,
                        help="the relay ends itself after this long (default 3600)")
    add_owner_argument(parser)
    args = parser.parse_args()
    if args.target_host not in ("127.0.0.1", "::1", "localhost"):
        parser.error("the target must be on loopback")

    life = Lifetime(args.owner_pid)
    delay = args.delay_ms / 1000.0
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.listen_port))
    listener.listen(16)
    listener.setblocking(False)
    print(f"port={listener.getsockname()[1]}", flush=True)

    connections = []
    end = time.monotonic() + args.max_seconds
    while life.alive() and time.monotonic() < end:
        now = time.monotonic()
        readers = life.watch_fds() + ([listener] if len(connections) < args.max_connections else [])
        writers, wake = [], now + 0.5
        for c in connections:
            for d in (c.up, c.down):
                if d.wants_read():
                    readers.append(d.src)
                if d.blocked_on_write(now):
                    writers.append(d.dst)
                due = d.next_due()
                if due is not None and due > now:
                    wake = min(wake, due)
        try:
            readable, writable, _ = select.select(readers, writers, [], max(0.0, wake - time.monotonic()))
        except InterruptedError:
            continue
        if not life.alive(readable):
            break
        now = time.monotonic()
        readable = set(readable)
        if listener in readable:
            accept(listener, connections, args, delay)
        alive = []
        for c in connections:
            ok = True
            for d in (c.up, c.down):
                if ok and d.src in readable and d.wants_read():
                    ok = d.read(now)
                if ok:
                    ok = d.write(time.monotonic())
            if ok and not (c.up.done() and c.down.done()):
                alive.append(c)
            else:
                c.close()
        connections = alive
    for c in connections:
        c.close()
    listener.close()


if __name__ == "__main__":
    main()
