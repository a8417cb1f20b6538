#!/usr/bin/env python3
"""A main device on 127.0.0.1 that answers what the test tells it to.

Usage: fake_main_device.py CERT KEY
Prints its port, then one line per message received (the message as JSON).
Each connection's first message decides its answers:
  pair    its "code" is the reply as JSON text; "hang-up" closes unanswered
  hello   its "token" is the reply as JSON text; "silent" never answers;
          any other token is accepted with a "server" entry
Inside a session an "execute" statement text (an "rpc" name) is the reply
as JSON text; "silent" never answers; anything else gets an empty result
without a transaction. "commit" and "rollback" end the transaction.
"""
import json
import socket
import ssl
import struct
import sys
import threading

lock = threading.Lock()


def log(message):
    with lock:
        sys.stdout.write(json.dumps(message, ensure_ascii=False) + "\n")
        sys.stdout.flush()


def recv(reader):
    header = reader.read(4)
    if len(header) < 4:
        raise ConnectionError("closed")
    (length,) = struct.unpack(">I", header)
    payload = reader.read(length)
    if len(payload) < length:
        raise ConnectionError("closed")
    return json.loads(payload.decode("utf-8"))


def send(conn, message):
    payload = json.dumps(message, ensure_ascii=False).encode("utf-8")
    conn.sendall(struct.pack(">I", len(payload)) + payload)


def scripted(text, default):
    if text == "silent":
        return None
    if isinstance(text, str) and text.startswith("{"):
        return json.loads(text)
    return default


def wait_for_close(conn):
    try:
        while conn.recv(1024):
            pass
    except OSError:
        pass


def serve(conn):
    reader = conn.makefile("rb")
    try:
        first = recv(reader)
        log(first)
        if first.get("op") == "pair":
            if first.get("code") != "hang-up":
                send(conn, json.loads(first.get("code")))
            return
        reply = scripted(first.get("token"), {"ok": True, "server": {"name": "FAKE", "schema_version": 1}})
        if reply is None:
            wait_for_close(conn)
            return
        send(conn, reply)
        if not reply.get("ok"):
            return
        while True:
            message = recv(reader)
            log(message)
            op = message.get("op")
            if op in ("commit", "rollback"):
                send(conn, {"ok": True, "in_tx": False})
                continue
            text = message.get("sql") if op == "execute" else message.get("name")
            empty = {"ok": True, "columns": [], "rows": [], "lastrowid": None, "rowcount": -1, "in_tx": False,
                     "result": None}
            reply = scripted(text, empty)
            if reply is None:
                wait_for_close(conn)
                return
            send(conn, reply)
    except (OSError, ConnectionError, ValueError):
        pass
    finally:
        reader.close()
        conn.close()


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        raw, _ = listener.accept()
        try:
            conn = context.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError):
            raw.close()
            continue
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
