#!/usr/bin/env python3
"""A paired device that keeps the main device's write lock, for the tests.

Usage: lock_holder.py PORT CODE DEVICE_ID SESSIONS [EVERY [read|write]].
Pairs with CODE, then runs SESSIONS sessions side by side. Each one takes
the write lock (BEGIN IMMEDIATE and an UPDATE), then sends "SELECT 1" (or,
with "write", an UPDATE that changes nothing) every EVERY seconds (2 by
default) and never commits; when the main device ends the session it opens a new
one and takes the lock again at once. Prints "paired", then "holding" the
first time a session has the lock, and "ended" each time the main device
ends one; runs until killed.
"""
import json
import socket
import ssl
import struct
import sys
import threading
import time

port, code, device_id, sessions = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
every = float(sys.argv[5]) if len(sys.argv) > 5 else 2.0
again = ("UPDATE system_settings SET value = value WHERE key = (SELECT MIN(key) FROM system_settings)"
         if len(sys.argv) > 6 and sys.argv[6] == "write" else "SELECT 1")
printed = threading.Lock()
holding = threading.Event()


def say(text):
    with printed:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def connect():
    raw = socket.create_connection(("127.0.0.1", port), timeout=120)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context.wrap_socket(raw)


def send(conn, message):
    payload = json.dumps(message, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    conn.sendall(struct.pack(">I", len(payload)) + payload)


def recv(conn):
    def exact(n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    (length,) = struct.unpack(">I", exact(4))
    return json.loads(exact(length).decode("utf-8"))


def ask(conn, message):
    send(conn, message)
    return recv(conn)


conn = connect()
reply = ask(conn, {"op": "pair", "code": code, "device_id": device_id, "device_name": "holder"})
conn.close()
if not reply.get("ok"):
    say("unpaired " + json.dumps(reply, ensure_ascii=False))
    sys.exit(1)
token = reply["token"]
say("paired")


def hold():
    while True:
        try:
            conn = connect()
            if not ask(conn, {"op": "hello", "protocol": 1, "token": token, "device_id": device_id})["ok"]:
                raise ConnectionError("refused")
            if not ask(conn, {"op": "execute", "sql": "BEGIN IMMEDIATE"})["ok"]:
                conn.close()
                continue
            ask(conn, {"op": "execute", "sql": "UPDATE store_settings SET store_name = 'held' WHERE id = 1"})
            if not holding.is_set():
                holding.set()
                say("holding")
            while True:
                time.sleep(every)
                if not ask(conn, {"op": "execute", "sql": again})["ok"]:
                    raise ConnectionError("ended")
        except (OSError, ConnectionError, ssl.SSLError, ValueError, struct.error):
            say("ended")
            time.sleep(0.01)


for _ in range(sessions):
    threading.Thread(target=hold, daemon=True).start()
while True:
    time.sleep(60)
