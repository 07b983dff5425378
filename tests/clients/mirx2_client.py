#!/usr/bin/env python3
"""A client of the current local RPC protocol, written from its wire format
alone so that an encoding mistake in the C++ library is not repeated here.

    mirx2_client.py [options] SOCKET TYPE [ITEMS]

sends one message of TYPE with ITEMS (a JSON list, or @FILE to read it from a
file) and prints the reply's items as one JSON list, or "closed" when the
peer closed the connection without a reply, or "no reply" when none came in
time. Anything else (a refused handshake, a bad reply) is printed to stderr
with exit status 2.

Items, as JSON objects of one key (null where a value may be null):
    {"bool": true}  {"int32": -1}  {"uint32": 7}
    {"string": "text"}  {"password": "text"}  {"blob": "hex"}
    {"string_set": ["a", null]}  {"blob_set": ["00ff", null]}
    {"kv_set": [["key", "value"], ["key", null]]}
A reply's set (string and blob sets share one tag) is printed as a string set.

Wire format (every integer in the host's byte order):
  message   u16 type | items | u8 0 (end marker)
  item      u8 tag | body: 1 bool (u8 0/1), 2 int32, 3 uint32, 4 string,
            5 password, 6 blob (u32 length, bytes; 0xFFFFFFFF null),
            7 set (u32 count, entries framed like strings), 8 key/value set
            (u32 count, count pairs of such entries), 9 protected blob
            (u32 length, body)
  hello     client, v5: u32 5 | u16 8 | u16 signing mode
            client, v2-v4: u32 version
            server: u32 1 (0: refused) | v4, v5: u32 largest payload |
            v5: u16 16 | u32 status | u16 signing mode
  header    v2, v3 (8): u32 magic | u32 total length
            v4 (34): u32 magic | u16 34 | u32 4 | u64 pid | u32 sequence |
                     u64 time | u32 payload length
            v5 (48): as v4 up to the time, then u16 flags (1 signed,
                     2 one-way) | u64 signature | u32 status | u32 payload length
A signed message's signature is XXH64 of the header (signature field 0), the
payload and a 20-byte key block built from the header's sequence number,
process id and time stamp, with a seed built from the same fields. A server
refuses a v5 two-way request whose signature does not match (flag 1 set) with
a reply header of status 425 and no payload, and keeps the connection.
Authentication: a reply of type 3 to another request is answered with an
empty type-3 request, whose reply is the result; on version 2 a reply of
type 1 starts the secret-file challenge (uid and gid; then the contents of
the two files the server names).
"""

import argparse
import json
import os
import random
import socket
import struct
import sys
import time

# The XXH64 signatures and the bounds-checked item reader of the audit test
# server, itself written from the wire format.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers"))
from audit_test_server import BadMessage, Reader, v5_signature  # noqa: E402

MAGIC = 0xABCD8012
LARGEST_PAYLOAD = 0x100000
NULL_LENGTH = 0xFFFFFFFF
FLAG_SIGNED = 1
FLAG_ONE_WAY = 2
SIGN_MODES = {"disabled": 0, "allowed": 1, "required": 2}

TAG_END, TAG_BOOL, TAG_INT32, TAG_UINT32, TAG_STRING, TAG_PASSWORD, TAG_BLOB, \
    TAG_SET, TAG_KV_SET, TAG_PROTECTED_BLOB = range(10)

# Session status texts of the failures this client reports.
STATUS_TEXT = {
    403: "Wrong protocol in handshake",
    404: "Message table version mismatch",
    407: "Invalid message handle or operation",
    410: "Process authentication failed",
    414: "Bad magic number in communication",
    418: "Bad message length",
    421: "Bad or invalid message length",
    422: "Message version mismatch",
    423: "Message sequence number mismatch",
    425: "Access denied",
    426: "Signing is disabled",
}


class Closed(Exception):
    """The peer closed the connection."""


class Failure(Exception):
    def __init__(self, status, what=""):
        super().__init__(status, what)
        self.status = status
        self.what = what or STATUS_TEXT.get(status, "")

    def __str__(self):
        return "%d %s" % (self.status, self.what)


# ---- Items ----

def _frame(data):
    if data is None:
        return struct.pack("=I", NULL_LENGTH)
    return struct.pack("=I", len(data)) + data


def _text(value):
    return None if value is None else value.encode("utf-8", "surrogateescape")


def _hex(value):
    return None if value is None else bytes.fromhex(value)


def encode_item(item):
    if not isinstance(item, dict) or len(item) != 1:
        raise ValueError("an item is an object of one key: %r" % (item,))
    (kind, value), = item.items()
    if kind == "bool":
        return struct.pack("=BB", TAG_BOOL, 1 if value else 0)
    if kind == "int32":
        return struct.pack("=Bi", TAG_INT32, value)
    if kind == "uint32":
        return struct.pack("=BI", TAG_UINT32, value)
    if kind == "string":
        return bytes([TAG_STRING]) + _frame(_text(value))
    if kind == "password":
        return bytes([TAG_PASSWORD]) + _frame(_text(value))
    if kind == "blob":
        return bytes([TAG_BLOB]) + _frame(_hex(value))
    if kind in ("string_set", "blob_set"):
        conv = _text if kind == "string_set" else _hex
        return (struct.pack("=BI", TAG_SET, len(value)) +
                b"".join(_frame(conv(e)) for e in value))
    if kind == "kv_set":
        return (struct.pack("=BI", TAG_KV_SET, len(value)) +
                b"".join(_frame(_text(k)) + _frame(_text(v)) for k, v in value))
    raise ValueError("unknown item kind %r" % kind)


def encode_message(msg_type, items):
    return struct.pack("=H", msg_type) + b"".join(encode_item(i) for i in items) + b"\0"


def _str(data):
    return None if data is None else data.decode("utf-8", "surrogateescape")


def _tohex(data):
    return None if data is None else data.hex()


def decode_message(payload):
    """The type and the items of a payload (type, items, end marker)."""
    try:
        return _decode(Reader(payload))
    except BadMessage as e:
        raise Failure(407, str(e))


def _decode(r):
    msg_type, = struct.unpack("=H", r.take(2))
    items = []
    while True:
        tag = r.take(1)[0]
        if tag == TAG_END:
            if r.pos != len(r.data):
                raise BadMessage("bytes after the end marker")
            return msg_type, items
        if tag == TAG_BOOL:
            items.append({"bool": r.take(1)[0] != 0})
        elif tag == TAG_INT32:
            items.append({"int32": struct.unpack("=i", r.take(4))[0]})
        elif tag == TAG_UINT32:
            items.append({"uint32": r.u32()})
        elif tag in (TAG_STRING, TAG_PASSWORD):
            items.append({"string" if tag == TAG_STRING else "password": _str(r.entry())})
        elif tag == TAG_BLOB:
            items.append({"blob": _tohex(r.entry())})
        elif tag == TAG_SET:
            items.append({"string_set": [_str(r.entry()) for _ in range(r.u32())]})
        elif tag == TAG_KV_SET:
            items.append({"kv_set": [[_str(r.entry()), _str(r.entry())]
                                     for _ in range(r.u32())]})
        elif tag == TAG_PROTECTED_BLOB:
            # Its body is encrypted with keys of the C++ library; shown as sent.
            items.append({"protected_blob_body": _tohex(r.take(r.u32()))})
        else:
            raise BadMessage("unknown item tag %d" % tag)


# ---- Sessions ----

class Session:
    def __init__(self, path, version=5, sign="allowed", timeout=10.0):
        self.version = version
        self.mode = SIGN_MODES[sign]
        self.signing = False
        self.largest = LARGEST_PAYLOAD
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        try:
            self.sock.connect(path)
        except OSError as e:
            self.sock.close()
            raise Failure(406, "connect: %s" % e.strerror)
        self._handshake()
        self.pid = os.getpid()
        self.seq = random.getrandbits(32)

    def close(self):
        self.sock.close()

    def _send(self, data):
        try:
            self.sock.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            raise Closed()

    def _recv(self, n):
        parts = []
        while n > 0:
            try:
                part = self.sock.recv(min(n, 1 << 16))
            except ConnectionResetError:
                raise Closed()
            if not part:
                raise Closed()
            parts.append(part)
            n -= len(part)
        return b"".join(parts)

    def _handshake(self):
        if self.version == 5:
            self._send(struct.pack("=IHH", 5, 8, self.mode))
        else:
            self._send(struct.pack("=I", self.version))
        accepted, = struct.unpack("=I", self._recv(4))
        if accepted != 1:
            raise Failure(403 if self.version == 5 else 407, "handshake refused")
        if self.version == 4:
            self.largest, = struct.unpack("=I", self._recv(4))
        if self.version != 5:
            return
        self.largest, length, status, server = struct.unpack("=IHIH", self._recv(12))
        if length != 16:
            raise Failure(418)
        if status != 0:
            raise Failure(status)
        if self.mode == 2:
            if server & 3 == 0:
                raise Failure(426)
            self.signing = True
        elif self.mode == 1:
            self.signing = server in (1, 2)
        elif server == 2:
            raise Failure(425)

    def _header(self, payload, one_way, bad_signature=False):
        if self.version in (2, 3):
            return struct.pack("=II", MAGIC, 8 + len(payload))
        now = int(time.time())
        if self.version == 4:
            return struct.pack("=IHIQIQI", MAGIC, 34, 4, self.pid, self.seq, now, len(payload))
        signed = self.signing or bad_signature
        flags = (FLAG_ONE_WAY if one_way else 0) | (FLAG_SIGNED if signed else 0)
        header = struct.pack("=IHIQIQHQII", MAGIC, 48, 5, self.pid, self.seq, now, flags, 0, 0,
                             len(payload))
        if signed:
            signature = v5_signature(header, payload) ^ (1 if bad_signature else 0)
            header = header[:32] + struct.pack("=Q", signature) + header[40:]
        return header

    def _reply(self):
        """The payload of the next reply, after the version's checks."""
        if self.version in (2, 3):
            magic, total = struct.unpack("=II", self._recv(8))
            if magic != MAGIC:
                raise Failure(414)
            if total < 8:
                raise Failure(418)
            return self._recv(total - 8)
        if self.version == 4:
            head = self._recv(34)
            magic, size, version, pid, seq, _, length = struct.unpack("=IHIQIQI", head)
            checks = [(magic == MAGIC, 414), (size == 34, 421), (version == 4, 404),
                      (pid == self.pid, 422), (seq == self.seq, 423),
                      (length <= LARGEST_PAYLOAD, 418)]
        else:
            head = self._recv(48)
            (magic, size, version, pid, seq, _, flags, sig, status,
             length) = struct.unpack("=IHIQIQHQII", head)
            if length > self.largest:
                raise Failure(418)
        payload = self._recv(length) if length else b""
        if self.version == 5:
            if flags & FLAG_SIGNED:
                if v5_signature(head, payload) != sig:
                    raise Failure(425, "reply signature does not match")
            elif self.signing:
                raise Failure(425, "reply is not signed")
            checks = [(magic == MAGIC, 414), (size == 48, 421), (version == 5, 404),
                      (pid == self.pid, 422), (seq == self.seq, 423), (status == 0, status),
                      (length != 0, 418)]
        for ok, status in checks:
            if not ok:
                raise Failure(status)
        return payload

    def exchange(self, msg_type, items, one_way=False, truncate=None, bad_signature=False):
        """Sends one request; returns (type, items) of its reply, or None for
        a one-way request. With bad_signature (version 5) the request is
        marked signed with a signature one bit off."""
        if bad_signature and self.version != 5:
            raise ValueError("only version 5 messages are signed")
        payload = encode_message(msg_type, items)
        message = self._header(payload, one_way, bad_signature) + payload
        if truncate is not None:
            self._send(message[:truncate])
            self.sock.shutdown(socket.SHUT_WR)
        else:
            self._send(message)
        if one_way:
            self.seq = (self.seq + 1) & 0xFFFFFFFF
            return None
        try:
            reply_type, reply_items = decode_message(self._reply())
        except Exception:
            self.seq = (self.seq + 1) & 0xFFFFFFFF
            raise
        if reply_type == 3 and msg_type != 3:
            # The authentication exchange reuses the request's sequence number.
            return self.exchange(3, [])
        if reply_type == 1 and msg_type not in (1, 2) and self.version == 2:
            return self._secret_file_challenge()
        self.seq = (self.seq + 1) & 0xFFFFFFFF
        return reply_type, reply_items

    def _secret_file_challenge(self):
        """Proves uid and gid by the contents of the two files the server
        makes readable to them only; the last reply answers the request."""
        ids = [{"uint32": os.geteuid()}, {"uint32": os.getegid()}]
        reply_type, paths = self.exchange(1, ids)
        if reply_type != 2 or len(paths) != 2 or any("string" not in p for p in paths):
            raise Failure(410, "unexpected challenge")
        contents = []
        for p in paths:
            with open(p["string"], "rb") as f:
                contents.append({"blob": f.read().hex()})
        return self.exchange(2, contents)


def _refused_for_signature(session, msg_type, items):
    """Sends the request with a wrong signature; Failure unless the server
    refuses it with status 425."""
    try:
        reply = session.exchange(msg_type, items, bad_signature=True)
    except Failure as e:
        if e.status == 425:
            return
        raise
    raise Failure(0, "a wrong signature was answered: %r" % (reply,))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("socket")
    parser.add_argument("type", type=int)
    parser.add_argument("items", nargs="?", default="[]",
                        help="JSON list of items, or @FILE")
    parser.add_argument("--version", type=int, choices=(2, 3, 4, 5), default=5)
    parser.add_argument("--sign", choices=sorted(SIGN_MODES), default="allowed")
    parser.add_argument("--timeout", type=float, default=10.0,
                        help="seconds to wait for the reply")
    parser.add_argument("--one-way", action="store_true",
                        help="the type is one-way: send and expect no reply")
    parser.add_argument("--truncate", type=int, metavar="N",
                        help="send only the first N bytes of the message, then stop writing")
    parser.add_argument("--bad-signature-first", action="store_true",
                        help="send the message first with a wrong signature (version 5), "
                             "expect its refusal (status 425), then send it again on the "
                             "same connection")
    args = parser.parse_args(argv)
    text = args.items
    if text.startswith("@"):
        with open(text[1:]) as f:
            text = f.read()
    items = json.loads(text)
    try:
        session = Session(args.socket, args.version, args.sign, args.timeout)
    except Closed:
        print("closed")
        return 0
    except socket.timeout:
        print("no reply")
        return 0
    except Failure as e:
        print("error: %s" % e, file=sys.stderr)
        return 2
    try:
        if args.bad_signature_first:
            _refused_for_signature(session, args.type, items)
        reply = session.exchange(args.type, items, args.one_way, args.truncate)
        print("sent" if reply is None else json.dumps(reply[1]))
    except Closed:
        print("closed")
    except socket.timeout:
        print("no reply")
    except Failure as e:
        print("error: %s" % e, file=sys.stderr)
        return 2
    finally:
        session.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
