# A stand-in for main devices answering discovery requests on loopback.
# argv[1]: JSON object {address: [hex payload, ...]}. Every address gets a
# socket on one shared port; each request "TARNU_DISCOVER_V1" received there
# is answered with that address's payloads, in order. Prints the port, then
# serves until stdin closes.
import json
import select
import socket
import sys

replies = json.loads(sys.argv[1])
sockets = {}
port = 0
for address in replies:
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, port))
    port = sock.getsockname()[1]
    sockets[sock] = [bytes.fromhex(h) for h in replies[address]]
print(port, flush=True)

while True:
    ready, _, _ = select.select(list(sockets) + [sys.stdin], [], [])
    for item in ready:
        if item is sys.stdin:
            if not sys.stdin.readline():
                sys.exit(0)
            continue
        data, sender = item.recvfrom(4096)
        if data != b"TARNU_DISCOVER_V1":
            continue
        for payload in sockets[item]:
            item.sendto(payload, sender)
