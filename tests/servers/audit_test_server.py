#!/usr/bin/env python3
"""Stand-in for the audit daemon's local socket, for client tests.

Written from the wire protocol, not from the C++ code, so that an encoding
mistake on the client side is not mirrored here.

    audit_test_server.py SOCKET --passwd FILE --record FILE
                         [--directory FILE] [--signing MODE]
                         [--bad-reply-signature]

Listens on the Unix stream socket SOCKET (bound under a temporary name and
renamed into place once listening, so a client that sees the path can
connect). Speaks protocol versions 2 to 5 (version 2 without its secret-file
challenge: none of the answered types needs authentication) and answers:

    10    VNPing                   empty reply
    107   ControlLog2              reads log records up to the end record,
                                   replies bool true
    500   NSSGetPasswdDataByName   string name
    501   NSSGetPasswdDataByUID    uint32 uid
    1500  NSSGetPasswdDataByName2  string name, bool local only
    1501  NSSGetPasswdDataByUID2   uint32 uid, bool local only
    1400  WatchDogPing             empty reply

A look-up searches the --directory file first (users as the directory-client
daemon would give them, last reply item true) unless local only is asked,
then the --passwd file (last reply item false). Both are passwd-format.

With --bad-reply-signature every signed reply carries a wrong signature
(for testing the client's check).

Every received message is appended to the --record file as one JSON line,
written and flushed before the reply is sent. Any other message type is
recorded and the connection is closed without a reply.
"""

import argparse
import json
import os
import signal
import socket
import struct
import sys
import threading
import time

MAGIC = 0xABCD8012
MAX_PAYLOAD = 0x100000
HEADER_SIZE = {2: 8, 3: 8, 4: 34, 5: 48}

SIGN_DISABLED, SIGN_ALLOWED, SIGN_REQUIRED = 0, 1, 2
SIGN_MODES = {"disabled": SIGN_DISABLED, "allowed": SIGN_ALLOWED,
              "required": SIGN_REQUIRED}

FLAG_SIGNED = 1
FLAG_ONE_WAY = 2

STATUS_ACCESS_DENIED = 425
STATUS_SIGNING_DISABLED = 426

TYPE_NAMES = {
    10: "VNPing",
    107: "ControlLog2",
    500: "NSSGetPasswdDataByName",
    501: "NSSGetPasswdDataByUID",
    1500: "NSSGetPasswdDataByName2",
    1501: "NSSGetPasswdDataByUID2",
    1400: "WatchDogPing",
}

# Item tags.
T_END, T_BOOL, T_INT32, T_UINT32, T_STRING, T_PASSWORD, T_BLOB = 0, 1, 2, 3, 4, 5, 6
T_SET, T_KEYVALUE, T_PROTECTED = 7, 8, 9
NULL_LEN = 0xFFFFFFFF

# --------------------------------------------------------------------------
# XXH64, from the published algorithm description.

_M64 = (1 << 64) - 1
_P1 = 0x9E3779B185EBCA87
_P2 = 0xC2B2AE3D27D4EB4F
_P3 = 0x165667B19E3779F9
_P4 = 0x85EBCA77C2B2AE63
_P5 = 0x27D4EB2F165667C5


def _rotl(x, r):
    return ((x << r) | (x >> (64 - r))) & _M64


def _round(acc, lane):
    acc = (acc + lane * _P2) & _M64
    return (_rotl(acc, 31) * _P1) & _M64


def _merge(acc, v):
    acc ^= _round(0, v)
    return (acc * _P1 + _P4) & _M64


def xxh64(data, seed=0):
    n = len(data)
    p = 0
    if n >= 32:
        v1 = (seed + _P1 + _P2) & _M64
        v2 = (seed + _P2) & _M64
        v3 = seed & _M64
        v4 = (seed - _P1) & _M64
        while p + 32 <= n:
            a, b, c, d = struct.unpack_from("<4Q", data, p)
            v1, v2, v3, v4 = _round(v1, a), _round(v2, b), _round(v3, c), _round(v4, d)
            p += 32
        h = (_rotl(v1, 1) + _rotl(v2, 7) + _rotl(v3, 12) + _rotl(v4, 18)) & _M64
        for v in (v1, v2, v3, v4):
            h = _merge(h, v)
    else:
        h = (seed + _P5) & _M64
    h = (h + n) & _M64
    while p + 8 <= n:
        (k,) = struct.unpack_from("<Q", data, p)
        h ^= _round(0, k)
        h = (_rotl(h, 27) * _P1 + _P4) & _M64
        p += 8
    if p + 4 <= n:
        (k,) = struct.unpack_from("<I", data, p)
        h ^= (k * _P1) & _M64
        h = (_rotl(h, 23) * _P2 + _P3) & _M64
        p += 4
    while p < n:
        h ^= (data[p] * _P5) & _M64
        h = (_rotl(h, 11) * _P1) & _M64
        p += 1
    h ^= h >> 33
    h = (h * _P2) & _M64
    h ^= h >> 29
    h = (h * _P3) & _M64
    h ^= h >> 32
    return h


# --------------------------------------------------------------------------
# Version 5 signatures: XXH64 over the header (signature field zeroed), the
# payload and a 20-byte key block (u32 sequence number + addend, u64 pid,
# u64 time stamp, every byte XOR a mask), with a seed derived from the same
# header. These are the system's fixed values, shared by every program.

SIG_SEQ_ADDEND = 0x3C6EF372
SIG_KEY_MASK = 0x5A
SIG_SEED_BASE = 0x9E3779B97F4A7C15
SIG_SEED_TIME_FACTOR = 0xC2B2AE3D27D4EB4F


def sig_seed(seq, pid, tstamp):
    return (SIG_SEED_BASE ^ (seq << 32) ^ pid ^ (tstamp * SIG_SEED_TIME_FACTOR)) & _M64


def v5_signature(header_bytes, payload):
    hdr = bytearray(header_bytes)
    hdr[32:40] = b"\0" * 8
    seq, = struct.unpack_from("=I", hdr, 18)
    pid, = struct.unpack_from("=Q", hdr, 10)
    tstamp, = struct.unpack_from("=Q", hdr, 22)
    key = bytearray(struct.pack("=IQQ", (seq + SIG_SEQ_ADDEND) & 0xFFFFFFFF, pid, tstamp))
    for i in range(len(key)):
        key[i] ^= SIG_KEY_MASK
    return xxh64(bytes(hdr) + payload + bytes(key), sig_seed(seq, pid, tstamp))


# --------------------------------------------------------------------------
# Message items.

class BadMessage(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if n > len(self.data) - self.pos:
            raise BadMessage("item runs past the end")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u32(self):
        return struct.unpack("=I", self.take(4))[0]

    def entry(self):
        n = self.u32()
        if n == NULL_LEN:
            return None
        return self.take(n)


def text(b):
    return None if b is None else b.decode("utf-8", "surrogateescape")


def jsonable(b):
    return None if b is None else b.decode("utf-8", "backslashreplace")


def parse_items(body):
    """body starts after the message type; returns a list of (tag, value)."""
    r = Reader(body)
    items = []
    while True:
        tag = r.take(1)[0]
        if tag == T_END:
            if r.pos != len(body):
                raise BadMessage("bytes after the end marker")
            return items
        if tag == T_BOOL:
            items.append((tag, r.take(1)[0]))
        elif tag == T_INT32:
            items.append((tag, struct.unpack("=i", r.take(4))[0]))
        elif tag == T_UINT32:
            items.append((tag, r.u32()))
        elif tag in (T_STRING, T_PASSWORD, T_BLOB, T_PROTECTED):
            items.append((tag, r.entry()))
        elif tag == T_SET:
            items.append((tag, [r.entry() for _ in range(r.u32())]))
        elif tag == T_KEYVALUE:
            items.append((tag, [(r.entry(), r.entry()) for _ in range(r.u32())]))
        else:
            raise BadMessage("unknown tag %d" % tag)


class Items:
    """Cursor over parsed items with typed takers."""

    def __init__(self, items):
        self.items = items
        self.i = 0

    def take(self, tag):
        if self.i >= len(self.items):
            raise BadMessage("missing item")
        t, v = self.items[self.i]
        if t != tag:
            raise BadMessage("item %d has tag %d, wanted %d" % (self.i, t, tag))
        self.i += 1
        return v

    def left(self):
        return len(self.items) - self.i


def w_bool(v):
    return bytes([T_BOOL, 1 if v else 0])


def w_uint32(v):
    return bytes([T_UINT32]) + struct.pack("=I", v & 0xFFFFFFFF)


def w_string(s):
    if s is None:
        return bytes([T_STRING]) + struct.pack("=I", NULL_LEN)
    b = s.encode("utf-8", "surrogateescape")
    return bytes([T_STRING]) + struct.pack("=I", len(b)) + b


def item_json(tag, v):
    if tag in (T_STRING, T_PASSWORD, T_BLOB, T_PROTECTED):
        v = jsonable(v)
    elif tag == T_SET:
        v = [jsonable(e) for e in v]
    elif tag == T_KEYVALUE:
        v = [[jsonable(k), jsonable(x)] for k, x in v]
    return {"tag": tag, "value": v}


# --------------------------------------------------------------------------
# Passwd fixtures.

def load_passwd(path):
    users = []
    if not path:
        return users
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            parts = line.split(":")
            if len(parts) != 7:
                continue
            name, pw, uid, gid, gecos, home, shell = parts
            users.append(dict(name=name, passwd=pw, uid=int(uid), gid=int(gid),
                              gecos=gecos, home=home, shell=shell))
    return users


# --------------------------------------------------------------------------
# Connection handling.

class Closed(Exception):
    pass


def recv_exact(conn, n):
    buf = bytearray()
    while len(buf) < n:
        chunk = conn.recv(n - len(buf))
        if not chunk:
            raise Closed()
        buf += chunk
    return bytes(buf)


class Server:
    def __init__(self, args):
        self.args = args
        self.mode = SIGN_MODES[args.signing]
        self.local = load_passwd(args.passwd)
        self.directory = load_passwd(args.directory)
        self.record_lock = threading.Lock()

    def record(self, entry):
        line = json.dumps(entry, sort_keys=True)
        with self.record_lock:
            with open(self.args.record, "a", encoding="utf-8") as f:
                f.write(line + "\n")
                f.flush()
                os.fsync(f.fileno())

    # Handshake; returns (version, signing_on) or None when refused.
    def handshake(self, conn):
        version, = struct.unpack("=I", recv_exact(conn, 4))
        if version not in HEADER_SIZE:
            conn.sendall(struct.pack("=I", 0))
            return None
        if version != 5:
            if self.mode == SIGN_REQUIRED:
                conn.sendall(struct.pack("=I", 0))
                return None
            if version == 4:
                conn.sendall(struct.pack("=II", 1, MAX_PAYLOAD))
            else:
                conn.sendall(struct.pack("=I", 1))
            return version, False
        length, client_mode = struct.unpack("=HH", recv_exact(conn, 4))
        status, signing = 0, False
        if length != 8:
            status = 418
        elif self.mode == SIGN_REQUIRED:
            if client_mode in (SIGN_REQUIRED, SIGN_ALLOWED):
                signing = True
            else:
                status = STATUS_ACCESS_DENIED
        elif self.mode == SIGN_ALLOWED:
            signing = client_mode in (SIGN_REQUIRED, SIGN_ALLOWED)
        elif client_mode == SIGN_REQUIRED:
            status = STATUS_SIGNING_DISABLED
        conn.sendall(struct.pack("=IIHIH", 1, MAX_PAYLOAD, 16, status, self.mode))
        if status:
            return None
        return version, signing

    def read_request(self, conn, version):
        """Returns (header dict, raw header, payload)."""
        size = HEADER_SIZE[version]
        raw = recv_exact(conn, size)
        magic, = struct.unpack_from("=I", raw, 0)
        if magic != MAGIC:
            raise BadMessage("bad magic 0x%08x" % magic)
        h = {"magic": magic}
        if version in (2, 3):
            total, = struct.unpack_from("=I", raw, 4)
            if total < 8 or total > MAX_PAYLOAD:
                raise BadMessage("bad total length %d" % total)
            payload_len = total - 8
        else:
            hsize, = struct.unpack_from("=H", raw, 4)
            ver, = struct.unpack_from("=I", raw, 6)
            h["pid"], = struct.unpack_from("=Q", raw, 10)
            h["seq"], = struct.unpack_from("=I", raw, 18)
            h["time"], = struct.unpack_from("=Q", raw, 22)
            if version == 4:
                payload_len, = struct.unpack_from("=I", raw, 30)
            else:
                h["flags"], = struct.unpack_from("=H", raw, 30)
                h["signature"], = struct.unpack_from("=Q", raw, 32)
                h["status"], = struct.unpack_from("=I", raw, 40)
                payload_len, = struct.unpack_from("=I", raw, 44)
            if hsize != size:
                raise BadMessage("header size %d" % hsize)
            if ver != version:
                raise BadMessage("header version %d" % ver)
            if payload_len > MAX_PAYLOAD:
                raise BadMessage("payload length %d" % payload_len)
        payload = recv_exact(conn, payload_len) if payload_len else b""
        return h, raw, payload

    def reply_header(self, version, req_raw, payload, signing):
        if version in (2, 3):
            return struct.pack("=II", MAGIC, 8 + len(payload))
        hdr = bytearray(req_raw)
        struct.pack_into("=Q", hdr, 22, int(time.time()))
        if version == 4:
            struct.pack_into("=I", hdr, 30, len(payload))
            return bytes(hdr)
        struct.pack_into("=H", hdr, 30, FLAG_SIGNED if signing else 0)
        struct.pack_into("=Q", hdr, 32, 0)
        struct.pack_into("=I", hdr, 40, 0)
        struct.pack_into("=I", hdr, 44, len(payload))
        if signing:
            sig = v5_signature(bytes(hdr), payload)
            if self.args.bad_reply_signature:
                sig ^= 1
            struct.pack_into("=Q", hdr, 32, sig)
        return bytes(hdr)

    def error_reply(self, conn, req_raw, status, signing):
        hdr = bytearray(req_raw)
        struct.pack_into("=Q", hdr, 22, int(time.time()))
        struct.pack_into("=H", hdr, 30, FLAG_SIGNED if signing else 0)
        struct.pack_into("=Q", hdr, 32, 0)
        struct.pack_into("=I", hdr, 40, status)
        struct.pack_into("=I", hdr, 44, 0)
        if signing:
            struct.pack_into("=Q", hdr, 32, v5_signature(bytes(hdr), b""))
        conn.sendall(bytes(hdr))

    def serve(self, conn):
        try:
            cred = conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                   struct.calcsize("3i"))
            peer_pid, peer_uid, peer_gid = struct.unpack("3i", cred)
            hs = self.handshake(conn)
            if hs is None:
                return
            version, signing = hs
            while True:
                h, raw, payload = self.read_request(conn, version)
                entry = {"version": version, "signing": signing,
                         "peer_uid": peer_uid, "peer_gid": peer_gid,
                         "peer_pid": peer_pid}
                for k in ("pid", "seq", "flags"):
                    if k in h:
                        entry[k] = h[k]
                if version == 5:
                    signed = bool(h["flags"] & FLAG_SIGNED)
                    entry["signed"] = signed
                    ok = (not signed and not signing) or \
                         (signed and v5_signature(raw, payload) == h["signature"])
                    if not ok:
                        entry["error"] = "signature refused"
                        self.record(entry)
                        if not h["flags"] & FLAG_ONE_WAY:
                            self.error_reply(conn, raw, STATUS_ACCESS_DENIED, signing)
                        continue
                    if h["status"] != 0 or not payload:
                        raise BadMessage("status %d, payload %d" % (h["status"], len(payload)))
                if len(payload) < 2:
                    raise BadMessage("payload without message type")
                mtype, = struct.unpack_from("=H", payload, 0)
                entry["type"] = mtype
                entry["name"] = TYPE_NAMES.get(mtype)
                try:
                    items = parse_items(payload[2:])
                except BadMessage as e:
                    entry["error"] = str(e)
                    self.record(entry)
                    return
                entry["items"] = [item_json(t, v) for t, v in items]
                body = self.answer(mtype, Items(items), entry)
                self.record(entry)
                if body is None:
                    return
                if version == 5 and h["flags"] & FLAG_ONE_WAY:
                    continue
                reply = struct.pack("=H", mtype) + body + bytes([T_END])
                conn.sendall(self.reply_header(version, raw, reply, signing) + reply)
        except (Closed, ConnectionError):
            pass
        except BadMessage as e:
            self.record({"error": str(e)})
        finally:
            conn.close()

    def answer(self, mtype, it, entry):
        """Returns the reply items as bytes, or None to close without reply."""
        try:
            if mtype in (10, 1400):
                return b""
            if mtype == 107:
                entry["records"] = self.log_records(it)
                return w_bool(True)
            if mtype in (500, 1500):
                key = text(it.take(T_STRING))
                entry["query"] = {"name": key}
                match = lambda u: u["name"] == key
            elif mtype in (501, 1501):
                key = it.take(T_UINT32)
                entry["query"] = {"uid": key}
                match = lambda u: u["uid"] == key
            else:
                entry["error"] = "unanswered type"
                return None
            local_only = False
            if mtype in (1500, 1501):
                local_only = bool(it.take(T_BOOL))
                entry["query"]["local_only"] = local_only
            if it.left():
                raise BadMessage("unexpected items after the query")
            return self.passwd_reply(match, local_only)
        except BadMessage as e:
            entry["error"] = str(e)
            return None

    def log_records(self, it):
        records = []
        while True:
            t = it.take(T_UINT32)
            rec = {"time": t,
                   "program": jsonable(it.take(T_STRING)),
                   "pid": it.take(T_INT32),
                   "level": it.take(T_INT32),
                   "file": jsonable(it.take(T_STRING)),
                   "line": it.take(T_INT32),
                   "function": jsonable(it.take(T_STRING)),
                   "text": jsonable(it.take(T_STRING))}
            if t == 0:
                if it.left():
                    raise BadMessage("items after the end record")
                return records
            records.append(rec)

    def passwd_reply(self, match, local_only):
        sources = [(self.local, False)]
        if not local_only:
            sources.insert(0, (self.directory, True))
        for users, from_directory in sources:
            for u in users:
                if match(u):
                    return (w_bool(True) + w_string(u["name"]) + w_string(u["passwd"]) +
                            w_uint32(u["uid"]) + w_uint32(u["gid"]) + w_string(u["gecos"]) +
                            w_string(u["home"]) + w_string(u["shell"]) +
                            w_bool(from_directory))
        return w_bool(False)


def listen(server, path):
    """Serves `path` from a thread of its own, one thread a connection."""
    tmp = "%s.tmp%d" % (path, os.getpid())
    if os.path.exists(tmp):
        os.unlink(tmp)
    lsock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    lsock.bind(tmp)
    os.chmod(tmp, 0o777)
    lsock.listen(50)
    os.rename(tmp, path)

    def accept_loop():
        while True:
            conn, _ = lsock.accept()
            threading.Thread(target=server.serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("socket")
    ap.add_argument("--passwd", required=True)
    ap.add_argument("--directory")
    ap.add_argument("--record", required=True)
    ap.add_argument("--signing", choices=sorted(SIGN_MODES), default="disabled")
    ap.add_argument("--bad-reply-signature", action="store_true")
    # A daemon that a watchdog's abort does not end (it must be killed).
    ap.add_argument("--ignore-abort", action="store_true")
    args = ap.parse_args()
    if args.ignore_abort:
        signal.signal(signal.SIGABRT, signal.SIG_IGN)

    # SIGTERM and SIGINT stay blocked in every thread and are taken by the
    # main thread with sigwait: the stop never depends on the thread a signal
    # lands in, nor on a handler running while a thread waits in accept().
    stops = {signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, stops)

    listen(Server(args), args.socket)
    signal.sigwait(stops)
    try:
        os.unlink(args.socket)
    except OSError:
        pass
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
