#!/usr/bin/env python3
"""The list update's command sequence done with Python's poplib, for comparison:
APOP, one UIDL, then TOP n 0 for each message one at a time, then QUIT."""
import poplib
import sys
import time

host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
start = time.monotonic()
box = poplib.POP3(host, port, timeout=5)
box.apop(user, password)
_, entries, _ = box.uidl()
headers = []
for entry in reversed(entries):
    number = entry.split(b" ", 1)[0].decode()
    headers.append(box.top(number, 0)[1])
box.quit()
print(f"rows={len(headers)} wall_s={time.monotonic() - start:.3f}")
