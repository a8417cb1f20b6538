# Frames of the message table in protocol_test.cpp, as the reference
# encoder writes them: one hexadecimal frame per line, in table order.
import base64
import json
import math
import struct


def _default(value):
    if isinstance(value, (bytes, bytearray, memoryview)):
        return {"$b": base64.b64encode(bytes(value)).decode("ascii")}
    raise TypeError("Unsupported type over LAN protocol: " + type(value).__name__)


MESSAGES = [
    {"op": "execute", "sql": "SELECT 1"},
    {"word": "مرحبا"},
    {"real": 2.0, "int": 2},
    {"nan": math.nan, "neg": -math.inf, "inf": math.inf},
    {"b": b"\x00\x01"},
    {"b": bytearray(b"\x00\x01")},
    {"params": [b"", {"$b": "", "k": 1}, [b"\x00\x01"]]},
    {"t": (1, "a", None, True, False)},
    {"z": {"y": {}, "a": [], "m": {"k": [1, {"$b": "AAE=", "x": 2}]}}},
    {"s": "a\"b\\c\n\r\t\b\f\x01\x1f/\u00e9\u0627"},
    {"d": [0.1, 1e-05, 1e16, 123456789.123, -0.0, 5e-324, 1.7976931348623157e308, 1e22, 0.5]},
    {"i": [9223372036854775807, -9223372036854775808, 0, -1]},
    {},
    {"dup": 1, "other": 2, "dup2": 3},
]

for message in MESSAGES:
    payload = json.dumps(message, separators=(",", ":"), ensure_ascii=False, default=_default).encode("utf-8")
    print((struct.pack(">I", len(payload)) + payload).hex())
