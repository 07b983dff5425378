#!/usr/bin/env python3
"""A stand-in for the directory-client daemon's legacy socket, written from the
protocol's description alone (stdlib only), so that the C++ encoding is
checked against an independent one.

Usage: legacy_peer.py SOCKET_PATH DUMP_PATH
Serves connections until a client sends opcode 1 ("stop"). Every request's
decoded items are appended to DUMP_PATH as one JSON line.
"""
import json
import os
import socket
import struct
import sys

INT, STRING, STRINGS, ERROR, OBJECT, OBJECTS, SID, GUID = (
    0x41, 0x42, 0x63, 0x64, 0x65, 0x66, 0x47, 0x48)
OCTETS, INTEGER, SEQUENCE = 0x04, 0x02, 0x30


def der_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def tlv(tag, content):
    return bytes([tag]) + der_len(len(content)) + content


def der_int(v, tag=INTEGER):
    n = max(1, (v.bit_length() + 8) // 8)
    return tlv(tag, v.to_bytes(n, "big", signed=True))


def parse(data):
    """Splits concatenated elements into (tag, content) pairs."""
    out, i = [], 0
    while i < len(data):
        tag = data[i]
        first = data[i + 1]
        i += 2
        if first & 0x80:
            k = first & 0x7F
            length = int.from_bytes(data[i:i + k], "big")
            i += k
        else:
            length = first
        content = data[i:i + length]
        if len(content) != length:
            raise ValueError("truncated element")
        out.append((tag, content))
        i += length
    return out


def octets(items):
    assert all(t == OCTETS for t, _ in items), items
    return [c for _, c in items]


def decode_object(content):
    parts = parse(content)
    if not parts:
        return None
    guid, sid, attrs = parts
    assert guid[0] == OCTETS and sid[0] == OCTETS and attrs[0] == SEQUENCE
    values = {}
    for tag, a in parse(attrs[1]):
        assert tag == SEQUENCE
        name, vals = parse(a)
        values[name[1].decode()] = [v.decode() for v in octets(parse(vals[1]))]
    return {"guid": guid[1].hex(), "sid": sid[1].hex(), "attrs": values}


def decode_item(tag, content):
    if tag == INT:
        return ["int", int.from_bytes(content, "big", signed=True)]
    if tag == STRING:
        return ["string", content.decode("latin-1")]
    if tag == STRINGS:
        return ["strings", [c.decode("latin-1") for c in octets(parse(content))]]
    if tag == ERROR:
        (kt, kind), (tt, text) = parse(content)
        assert kt == INTEGER and tt == OCTETS
        return ["error", int.from_bytes(kind, "big", signed=True), text.decode()]
    if tag == OBJECT:
        return ["object", decode_object(content)]
    if tag == OBJECTS:
        return ["objects", [decode_object(c) for t, c in parse(content) if t == OBJECT]]
    if tag == SID:
        return ["sid", content.hex()]
    if tag == GUID:
        return ["guid", content.hex()]
    raise ValueError("unknown item tag %#x" % tag)


def message(opcode, result, body):
    inner = tlv(SEQUENCE, der_int(opcode) + der_int(result) + tlv(OCTETS, body))
    return struct.pack(">I", len(inner)) + inner


def status(result=0, text=""):
    return (der_int(result, INT) + der_int(0, INT) + der_int(0, INT) +
            tlv(STRING, text.encode()))


def ping_object():
    attrs = b"".join(
        tlv(SEQUENCE, tlv(OCTETS, name.encode()) +
            tlv(SEQUENCE, tlv(OCTETS, value.encode())))
        for name, value in (("torvicCpuStatTime", "1700000000123456"),
                            ("torvicCpuStatUsage", "4200"),
                            ("torvicCpuStatNCore", "4")))
    return tlv(OBJECT, tlv(OCTETS, bytes(range(16))) + tlv(OCTETS, b"") +
               tlv(SEQUENCE, attrs))


def user_object():
    attrs = b"".join(
        tlv(SEQUENCE, tlv(OCTETS, name.encode()) +
            tlv(SEQUENCE, b"".join(tlv(OCTETS, v.encode()) for v in values)))
        for name, values in (("sAMAccountName", ["alice"]), ("uidNumber", ["10001"]),
                             ("memberOf", ["CN=g1,DC=example,DC=test",
                                           "CN=g2,DC=example,DC=test"])))
    return tlv(OBJECT, tlv(OCTETS, b"") + tlv(OCTETS, bytes.fromhex("010500000000000515000000")) +
               tlv(SEQUENCE, attrs))


def read_exact(conn, n):
    buf = b""
    while len(buf) < n:
        chunk = conn.recv(n - len(buf))
        if not chunk:
            return None
        buf += chunk
    return buf


def main():
    path, dump = sys.argv[1], sys.argv[2]
    # Bound under a temporary name and renamed into place once listening: a
    # client that sees the path can connect (between bind and listen it would
    # be refused).
    tmp = "%s.tmp%d" % (path, os.getpid())
    srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    srv.bind(tmp)
    srv.listen(5)
    os.chmod(tmp, 0o777)
    os.rename(tmp, path)
    stopping = False
    while not stopping:
        conn, _ = srv.accept()
        with conn:
            while True:
                head = read_exact(conn, 4)
                if head is None:
                    break
                frame = read_exact(conn, struct.unpack(">I", head)[0])
                (tag, seq), = parse(frame)
                assert tag == SEQUENCE
                (t1, op), (t2, res), (t3, body) = parse(seq)
                assert (t1, t2, t3) == (INTEGER, INTEGER, OCTETS)
                opcode = int.from_bytes(op, "big", signed=True)
                items = [decode_item(t, c) for t, c in parse(body)]
                with open(dump, "a") as f:
                    f.write(json.dumps({"opcode": opcode, "items": items}) + "\n")
                if opcode == 0:
                    reply = status() + status() + ping_object()
                elif opcode == 1:
                    reply = status(10, "Client lacks privilege") + status()
                    stopping = True
                elif opcode == 15:
                    reply = status() + status()
                elif opcode in (46, 47, 48):
                    on = opcode != 46 or items[0][1] == "restricted"
                    reply = status() + status() + der_int(1 if on else 0, INT)
                elif opcode in (44, 45):
                    role = tlv(OBJECT, tlv(OCTETS, b"") + tlv(OCTETS, b"") + tlv(
                        SEQUENCE, tlv(SEQUENCE, tlv(OCTETS, b"name") + tlv(
                            SEQUENCE, tlv(OCTETS, ("role-of-" + items[0][1]).encode())))))
                    reply = status() + status() + tlv(OBJECTS, role * (1 + len(items)))
                elif opcode == 10:
                    member = "staff" in items[1][1]
                    reply = status(0 if member else 45) + status()
                elif opcode == 11:
                    kinds = [v for k, v in items[:6]]
                    name = items[6][1]
                    if kinds == [0, 0, 0, 1, 1, 0] and name == "alice":
                        reply = status() + status() + user_object()
                    else:
                        reply = status(1, "Object not found") + status()
                else:
                    reply = body  # echo what was understood
                conn.sendall(message(opcode, 0, reply))
    srv.close()


if __name__ == "__main__":
    main()
