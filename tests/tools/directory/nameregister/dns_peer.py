#!/usr/bin/env python3
"""A DNS server over TCP for the update tool's tests, written from RFC 1035,
2136, 2845 and 2930 (not from the tool's code).

    dns_peer.py ADDRESS MODES JOURNAL

Listens on ADDRESS:53, prints "ready" and serves until killed. MODES is a
comma list:
  garbage      every answer is random bytes of the announced length
  truncated    every answer announces 100 bytes, sends 10 and closes
  silent       reads requests and never answers
  refuse       unsigned updates are refused (signed ones accepted)
  tkey-none    TKEY queries get an answer without a TKEY record
  tkey-loop    TKEY queries get a TKEY record asking for more ("more")
  tkey-short   TKEY queries get a TKEY record cut inside its fields
  tkey-signed  TKEY queries get a final TKEY record ("done") signed with the
               MAC "good"
  unsigned-answer  signed updates are answered without a TSIG record
  badsig-answer    signed updates are answered with the MAC "bad"
  nodata       a name of its zones that is not the apex is there without
               records of the type asked (NOERROR), not unknown (NXDOMAIN)
  primaries=A+B    ns.example.test has the addresses A and B (default:
                   ADDRESS alone)
Without garbage/truncated/silent it is authoritative for example.test (SOA
primary ns.example.test at ADDRESS) and 78.0.127.in-addr.arpa. JOURNAL gets
one line per request: "TKEY name", "UPDATE owner type class ttl [signed]",
"QUERY name type".
"""
import os
import socket
import struct
import sys
import threading

ZONES = ("example.test", "78.0.127.in-addr.arpa")


def read_name(msg, at):
    labels, jumped, end, hops = [], False, at, 0
    while True:
        n = msg[at]
        if n == 0:
            at += 1
            break
        if n & 0xC0 == 0xC0:
            if not jumped:
                end = at + 2
            at = ((n & 0x3F) << 8) | msg[at + 1]
            jumped, hops = True, hops + 1
            if hops > 50:
                raise ValueError("loop")
            continue
        labels.append(msg[at + 1:at + 1 + n].decode("latin-1"))
        at += 1 + n
    return ".".join(labels), (end if jumped else at)


def name(text):
    out = b""
    for label in text.split("."):
        if label:
            out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def parse(msg):
    ident, flags, qd, an, ns, ar = struct.unpack(">HHHHHH", msg[:12])
    at, questions, sections = 12, [], []
    for _ in range(qd):
        n, at = read_name(msg, at)
        t, c = struct.unpack(">HH", msg[at:at + 4])
        at += 4
        questions.append((n, t, c))
    for count in (an, ns, ar):
        records = []
        for _ in range(count):
            n, at = read_name(msg, at)
            t, c, ttl, rdlen = struct.unpack(">HHIH", msg[at:at + 10])
            at += 10
            records.append((n, t, c, ttl, msg[at:at + rdlen]))
            at += rdlen
        sections.append(records)
    return ident, (flags >> 11) & 0xF, questions, sections


def rr(owner, rtype, rclass, ttl, data):
    return name(owner) + struct.pack(">HHIH", rtype, rclass, ttl, len(data)) + data


def message(ident, opcode, rcode, questions, answers=(), authority=(), additional=()):
    flags = 0x8000 | (opcode << 11) | 0x0400 | rcode
    head = struct.pack(">HHHHHH", ident, flags, len(questions), len(answers), len(authority), len(additional))
    body = b"".join(name(n) + struct.pack(">HH", t, c) for n, t, c in questions)
    return head + body + b"".join(answers) + b"".join(authority) + b"".join(additional)


def tsig(key, mac, ident):
    data = name("gss-tsig") + struct.pack(">HIHH", 0, 1700000000, 36000, len(mac)) + mac + struct.pack(">HHH", ident, 0, 0)
    return rr(key, 250, 255, 0, data)


def tkey(key, token):
    data = name("gss-tsig") + struct.pack(">IIHHH", 1, 2, 3, 0, len(token)) + token + struct.pack(">H", 0)
    return rr(key, 249, 255, 0, data)


def zone_of(n):
    for z in ZONES:
        if n == z or n.endswith("." + z):
            return z
    return None


def soa(zone):
    data = name("ns.example.test") + name("hostmaster.example.test") + struct.pack(">IIIII", 1, 900, 600, 86400, 3600)
    return rr(zone, 6, 1, 3600, data)


class Peer:
    def __init__(self, address, modes, journal):
        self.address, self.modes, self.journal = address, set(modes.split(",")), journal
        self.primaries = [address]
        for m in self.modes:
            if m.startswith("primaries="):
                self.primaries = m[len("primaries="):].split("+")
        self.lock = threading.Lock()

    def note(self, line):
        with self.lock, open(self.journal, "a") as f:
            f.write(line + "\n")

    def answer(self, msg):
        ident, opcode, questions, (an, ns, ar) = parse(msg)
        signed = bool(ar) and ar[-1][1] == 250
        if opcode == 5:
            for owner, t, c, ttl, _ in ns:
                self.note("UPDATE %s %d %d %d%s" % (owner, t, c, ttl, " signed" if signed else ""))
            if not signed:
                return message(ident, 5, 5 if "refuse" in self.modes else 0, questions)
            extra = ()
            if "badsig-answer" in self.modes:
                extra = (tsig(ar[-1][0], b"bad", ident),)
            elif "unsigned-answer" not in self.modes:
                extra = (tsig(ar[-1][0], b"good", ident),)
            return message(ident, 5, 0, questions, additional=extra)
        qname, qtype, _ = questions[0] if questions else ("", 0, 0)
        if qtype == 249:
            self.note("TKEY %s" % qname)
            if "tkey-none" in self.modes:
                return message(ident, 0, 0, questions)
            if "tkey-short" in self.modes:
                return message(ident, 0, 0, questions, answers=(rr(qname, 249, 255, 0, name("gss-tsig") + b"\0\0"),))
            if "tkey-loop" in self.modes:
                return message(ident, 0, 0, questions, answers=(tkey(qname, b"more"),))
            return message(ident, 0, 0, questions, answers=(tkey(qname, b"done"),),
                           additional=(tsig(qname, b"good", ident),))
        self.note("QUERY %s %d" % (qname, qtype))
        zone = zone_of(qname.lower())
        if qtype == 1 and qname.lower() == "ns.example.test":
            return message(ident, 0, 0, questions,
                           answers=tuple(rr(qname, 1, 1, 60, socket.inet_aton(a)) for a in self.primaries))
        if zone is None:
            return message(ident, 0, 0 if qtype == 2 else 3, questions)
        if qtype == 6 and qname.lower() == zone:
            return message(ident, 0, 0, questions, answers=(soa(zone),))
        return message(ident, 0, 0 if "nodata" in self.modes else 3, questions, authority=(soa(zone),))

    def serve(self, conn):
        with conn:
            while True:
                head = conn.recv(2, socket.MSG_WAITALL)
                if len(head) < 2:
                    return
                size = struct.unpack(">H", head)[0]
                msg = conn.recv(size, socket.MSG_WAITALL)
                if "silent" in self.modes:
                    continue
                if "garbage" in self.modes:
                    conn.sendall(struct.pack(">H", 64) + os.urandom(64))
                    continue
                reply = self.answer(msg)
                if "truncated" in self.modes:
                    conn.sendall(struct.pack(">H", 100) + reply[:10])
                    return
                conn.sendall(struct.pack(">H", len(reply)) + reply)


def main():
    address, modes, journal = sys.argv[1:4]
    peer = Peer(address, modes, journal)
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, 53))
    s.listen(16)
    print("ready", flush=True)
    while True:
        conn, _ = s.accept()
        threading.Thread(target=peer.serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
