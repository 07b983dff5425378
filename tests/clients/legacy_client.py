#!/usr/bin/env python3
"""A client of the directory-client daemon's legacy socket, written from the
protocol's description alone (stdlib only; the item coding is shared with the
stand-in server tests/platform/libmirx/legacy_peer.py), so that the C++
encoding of the daemon's replies is checked by an independent decoder.

    legacy_client.py SOCKET

reads requests from stdin, one JSON list a line: [OPCODE, [[KIND, VALUE], ...]]
with KIND "int", "string" or "strings" (a list); sends them in order on one connection (an "auth
request", opcode 15, holds for the later ones) and prints one JSON object a
reply: {"result": IPC_RESULT, "items": [[KIND, VALUE...], ...]}.

Frame: u32 big-endian length, then SEQUENCE { INTEGER opcode, INTEGER
result, OCTET STRING body }; the body is the items, each a tagged element
(int 0x41, string 0x42, ...).
"""
import json
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "platform",
                                "libmirx"))
import legacy_peer as wire  # noqa: E402


def encode(kind, value):
    if kind == "int":
        return wire.der_int(value, wire.INT)
    if kind == "string":
        return wire.tlv(wire.STRING, value.encode("latin-1"))
    if kind == "strings":
        return wire.tlv(wire.STRINGS, b"".join(wire.tlv(wire.OCTETS, v.encode("latin-1"))
                                               for v in value))
    raise ValueError("unknown item kind %r" % kind)


def main():
    conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    conn.connect(sys.argv[1])
    for line in sys.stdin:
        if not line.strip():
            continue
        opcode, items = json.loads(line)
        conn.sendall(wire.message(opcode, 0, b"".join(encode(k, v) for k, v in items)))
        head = wire.read_exact(conn, 4)
        if head is None:
            print(json.dumps({"closed": True}))
            return
        frame = wire.read_exact(conn, struct.unpack(">I", head)[0])
        (tag, seq), = wire.parse(frame)
        assert tag == wire.SEQUENCE
        (t1, op), (t2, res), (t3, body) = wire.parse(seq)
        assert (t1, t2, t3) == (wire.INTEGER, wire.INTEGER, wire.OCTETS)
        assert int.from_bytes(op, "big", signed=True) == opcode
        print(json.dumps({"result": int.from_bytes(res, "big", signed=True),
                          "items": [wire.decode_item(t, c) for t, c in wire.parse(body)]}))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
