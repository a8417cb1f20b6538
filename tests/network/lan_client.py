#!/usr/bin/env python3
"""Scripted client of the data server for the tests.

Usage: lan_client.py PORT < script. One command a line:
  connect tls|plain [SOURCE]
                      open a new connection (closing the last), from the
                      local address SOURCE (127.0.0.x) when given
  send JSON           one frame whose payload is the JSON text as written
  sendfill N JSON     the same with @FILL@ in it replaced by N letters "a"
  raw HEX             these bytes as they are
  recv                print the next frame's payload, or <closed>
  recvslow BYTES      read the next frame at about BYTES a second, printing
                      "reading" once its first bytes came; never ends
  sleep SECONDS
  quit                close the connection
  hang                wait until killed
Each recv prints one line; "elapsed" lines follow recv when asked by recvt.
"""
import socket
import ssl
import struct
import sys
import time

port = int(sys.argv[1])
conn = None


def recv_exact(n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def out(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


for line in sys.stdin:
    line = line.rstrip("\n")
    if not line:
        continue
    command, _, argument = line.partition(" ")
    if command == "connect":
        if conn is not None:
            conn.close()
        kind, _, source = argument.partition(" ")
        raw = socket.create_connection(("127.0.0.1", port), timeout=30,
                                       source_address=(source, 0) if source else None)
        if kind == "tls":
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            try:
                conn = context.wrap_socket(raw)
            except (OSError, ssl.SSLError):
                conn = raw
                out("<handshake failed>")
        else:
            conn = raw
    elif command == "send":
        payload = argument.encode("utf-8")
        try:
            conn.sendall(struct.pack(">I", len(payload)) + payload)
        except OSError:
            pass
    elif command == "sendfill":
        count, _, text = argument.partition(" ")
        payload = text.encode("utf-8").replace(b"@FILL@", b"a" * int(count))
        try:
            conn.sendall(struct.pack(">I", len(payload)) + payload)
        except OSError:
            pass
        del payload
    elif command == "raw":
        try:
            conn.sendall(bytes.fromhex(argument))
        except OSError:
            pass
    elif command in ("recv", "recvt"):
        started = time.monotonic()
        try:
            (length,) = struct.unpack(">I", recv_exact(4))
            out(recv_exact(length).decode("utf-8"))
        except (OSError, ConnectionError, ssl.SSLError):
            out("<closed>")
        if command == "recvt":
            out("elapsed %.1f" % (time.monotonic() - started))
    elif command == "recvslow":
        rate = int(argument)
        told = False
        while True:
            try:
                chunk = conn.recv(max(rate // 10, 1))
            except (OSError, ssl.SSLError):
                chunk = b""
            if not chunk:
                out("<closed>")
                break
            if not told:
                out("reading")
                told = True
            time.sleep(0.1)
    elif command == "sleep":
        time.sleep(float(argument))
    elif command == "quit":
        conn.close()
        conn = None
    elif command == "hang":
        out("<hanging>")
        while True:
            time.sleep(60)
