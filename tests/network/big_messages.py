#!/usr/bin/env python3
"""Many sessions of one paired device, each sending one large message.

Usage: big_messages.py PORT DEVICE_ID TOKEN SESSIONS VALUE_BYTES [SQL [PARAMS]].
Opens SESSIONS sessions, then sends on each at once one "execute" whose
four parameters are texts of VALUE_BYTES letters (one payload shared by
all), or with VALUE_BYTES 0 the statement SQL (with the JSON array PARAMS
when given; an SQL of "@PATH" is the text of the file PATH, each of its
lines one statement, sent one after another), or with VALUE_BYTES "sets=N"
an "executemany" of SQL with N one-value sets, and prints one line per
session: the reply's payload to each statement (a long one as its first 40
characters and its length), each followed by " | ", then the payload of the
reply to a ping sent after the last (a commit when it left a transaction
open). SESSIONS "N:serial" opens N sessions whose requests go one session
after another, never two at once; with ":hold" after it, the sessions stay
open once "done" is printed, until standard input ends. Prints "ready" once every session is
open and has run a first small statement.
"""
import json
import socket
import ssl
import struct
import sys
import threading

port, device_id, token = int(sys.argv[1]), sys.argv[2], sys.argv[3]
sessions = int(sys.argv[4].split(":")[0])
serial = ":serial" in sys.argv[4]
hold = ":hold" in sys.argv[4]
value_bytes = 0 if sys.argv[5].startswith("sets=") else int(sys.argv[5])
printed = threading.Lock()


def say(text):
    with printed:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def frame(payload):
    return struct.pack(">I", len(payload)) + payload


def recv(conn):
    def exact(n):
        data = bytearray()
        while len(data) < n:
            chunk = conn.recv(min(n - len(data), 1 << 20))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return bytes(data)

    (length,) = struct.unpack(">I", exact(4))
    return exact(length).decode("utf-8")


def connect():
    raw = socket.create_connection(("127.0.0.1", port), timeout=300)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    conn = context.wrap_socket(raw)
    hello = ('{"op":"hello","protocol":1,"token":"%s","device_id":"%s"}' % (token, device_id)).encode()
    conn.sendall(frame(hello))
    recv(conn)
    conn.sendall(frame(b'{"op":"execute","sql":"SELECT device_id FROM lan_devices LIMIT 0"}'))
    recv(conn)
    return conn


if sys.argv[5].startswith("sets="):
    sets = int(sys.argv[5][5:])
    messages = [frame(b'{"op":"executemany","sql":' + json.dumps(sys.argv[6]).encode() + b',"params":['
                      + b",".join(b"[%d]" % i for i in range(sets)) + b"]}")]
elif value_bytes == 0:
    statements = [sys.argv[6]]
    if statements[0].startswith("@"):
        with open(statements[0][1:], encoding="utf-8") as text:
            statements = [line for line in text.read().split("\n") if line]
    messages = []
    for sql in statements:
        request = {"op": "execute", "sql": sql}
        if len(sys.argv) > 7:
            request["params"] = json.loads(sys.argv[7])
        messages.append(frame(json.dumps(request, separators=(",", ":")).encode()))
else:
    fill = b"a" * value_bytes
    messages = [frame(b'{"op":"execute","sql":"SELECT length(CAST(? AS BLOB)) + length(CAST(? AS BLOB)) + '
                    b'length(CAST(? AS BLOB)) + length(CAST(? AS BLOB)) AS n","params":["'
                    + fill + b'","' + fill + b'","' + fill + b'","' + fill + b'"]}')]
    del fill
conns = [connect() for _ in range(sessions)]
say("ready")


def run(conn):
    try:
        heard = []
        for message in messages:
            conn.sendall(message)
            reply = recv(conn)
            heard.append(reply if len(reply) <= 1000 else "%s... (%d)" % (reply[:40], len(reply)))
        # A write leaves its transaction open: committed, as a till does.
        follow = (b'{"op":"commit"}' if reply.endswith('"in_tx":true}') or reply.startswith('{"ok":false,"in_tx":true')
                  else b'{"op":"ping"}')
        del reply
        conn.sendall(frame(follow))
        say(" | ".join(heard + [recv(conn)]))
    except (OSError, ConnectionError, ssl.SSLError) as error:
        say("<failed %s>" % error)


threads = [threading.Thread(target=run, args=(conn,)) for conn in conns]
for thread in threads:
    thread.start()
    if serial:
        thread.join()
for thread in threads:
    thread.join()
if hold:
    say("done")
    sys.stdin.read()
