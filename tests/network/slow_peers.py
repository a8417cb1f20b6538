#!/usr/bin/env python3
"""Strangers holding connections to the data server, for the tests.

Usage: slow_peers.py PORT GROUP... where GROUP is ADDRESS:COUNT:MODE. Opens
COUNT connections from the local ADDRESS (127.0.0.x) and keeps them:
  drip    sends the bytes of a TLS record header one every half second
  silent  plain TCP that sends nothing
A connection that drops is opened again. Prints "flooding" once every
connection was opened, then "dropped MODE SECONDS" for each one that the
server ended; runs until killed.
"""
import select
import socket
import sys
import time

port = int(sys.argv[1])
HELLO = bytes.fromhex("16030100c8010000c40303") + b"\0" * 200
peers = []  # [socket, address, mode, opened, sent]


def open_peer(address, mode):
    while True:
        try:
            raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            raw.bind((address, 0))
            raw.connect(("127.0.0.1", port))
            raw.setblocking(False)
            return [raw, address, mode, time.monotonic(), 0]
        except OSError:
            time.sleep(0.05)


for group in sys.argv[2:]:
    address, count, mode = group.split(":")
    for _ in range(int(count)):
        peers.append(open_peer(address, mode))
print("flooding", flush=True)

last_drip = 0.0
while True:
    readable, _, _ = select.select([p[0] for p in peers], [], [], 0.1)
    for peer in list(peers):
        if peer[0] not in readable:
            continue
        try:
            data = peer[0].recv(4096)
        except OSError:
            data = b""
        if data:
            continue
        print("dropped %s %.1f" % (peer[2], time.monotonic() - peer[3]), flush=True)
        peer[0].close()
        time.sleep(0.02)
        peers[peers.index(peer)] = open_peer(peer[1], peer[2])
    now = time.monotonic()
    if now - last_drip >= 0.5:
        last_drip = now
        for peer in peers:
            if peer[2] == "drip" and peer[4] < len(HELLO):
                try:
                    peer[0].send(HELLO[peer[4]:peer[4] + 1])
                    peer[4] += 1
                except OSError:
                    pass
