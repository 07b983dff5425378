#!/usr/bin/python3
"""Tests of the test collector and its decoders, through a client of their
own: byte vectors written out by hand, encoders separate from the
collector's. The Gss* cases need the test domain controller (run them
through tests/dc/dc.py exec)."""

import hashlib
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import collector_wire as wire  # noqa: E402

COLLECTOR = os.path.join(HERE, "test_collector.py")
NULL = "00000000-0000-0000-0000-000000000000"
SESSION_SERVICE = bytes.fromhex("8A4139B8A5752C4AAEC96039E6043A59")
AUDIT_TRAIL_SERVICE = bytes.fromhex("EA1FB99E61BEE745A13D0A0F8DD0D366")
AGENT = "Pellum 3.7.0-172"
S1 = "11223344-5566-7788-99aa-bbccddeeff00"
S2 = "0f0e0d0c-0b0a-0908-0706-050403020100"

# A new packet after writeString("abc"): length 24, 28 bytes in all.
PACKET_ABC = bytes.fromhex("00000018" "00" + "00" * 16 + "00000003" "616263")
# WinSize, sequence 7, acknowledgement required, null session, time
# 1700000000.000005, 80 x 24, pixels 0 x 0.
WINSIZE_52 = bytes.fromhex(
    "0005" "0000000000000007" "0001" + "00" * 16 + "6553F10000000005"
    "00000050" "00000018" "00000000" "00000000")


# --------------------------------------------------------------- encoders

def be(fmt, *values):
    return struct.pack(">" + fmt, *values)


def s(text):
    data = text.encode() if isinstance(text, str) else text
    return be("I", len(data)) + data


def g(text):
    """A GUID in stored order (message items)."""
    return uuid.UUID(text).bytes


def gd(text):
    """A GUID in the directory's order (packets, events)."""
    return uuid.UUID(text).bytes_le


def ts(sec, usec):
    return be("II", sec, usec)


def message(mtype, seq, body, ack=True):
    return be("HQH", mtype, seq, 1 if ack else 0) + body


def request_connection(seq=1, zone=NULL, host="testhost.example.test"):
    return message(0, seq, b"\x01" + g(zone) + s(host) + s(AGENT))


def session_start(args=("-bash",), tail=3):
    """StartTermSession body; tail: how many of the optional last three
    fields (actual user, video capture, wrapper GUID) are present."""
    body = (g(S1) + ts(1700000001, 2) + s("alice") + s("Alice A") + s("alice@EXAMPLE")
            + s("S-1-5-21-1-2-3-1104") + s("/dev/pts/3") + s("192.0.2.7")
            + s("testhost") + be("i", len(args)) + b"".join(s(a) for a in args))
    return body + b"".join((s("cloudbob"), b"\x02", g(S2))[:tail])


def audit_event(with_pid64=True):
    body = (b"\x02" + s("Pellum") + s("Login") + be("i", 42) + ts(1700000000, 5)
            + s("testhost") + s("alice") + s("S-1-5-21-1") + gd(S1) + be("i", 4321)
            + s("a,b"))
    return body + (be("q", 4321) if with_pid64 else b"")


def ping_body(version):
    v1 = be("ii", 60, 9) + s("Running") + ts(1700000000, 5)
    if version == 1:
        return b"\x01" + v1
    if version == 2:
        return b"\x02" + v1 + be("q", 3600)
    if version == 3:
        return b"\x03" + v1 + be("q", 3600) + s(AGENT) + s("testhost")
    return b"\x04" + s(PING_JSON)


PING_JSON = json.dumps(dict(
    UpdateInterval=60, State=9, StateDescription='say "hi" \\', StartupTime=116444736000000000,
    UpTime=3600, AgentVersion=AGENT, Hostname="testhost", SessionOfflineStoreSize=0,
    AuditTrailOfflineStoreSize=0, FreeDiskSpace=1000, Site="Default", SessionAuditing=1,
    DeploymentType=0, AdvancedMonitoring=0, DespoolRate=0, FbSessionAuditing=1),
    separators=(",", ":"))


def packet(flags, channel, body):
    return be("IB", 17 + len(body), flags) + channel + body


# --------------------------------------------------------------- collector

class Collector:
    """The collector as a child process; its JSON-lines log read back."""

    def __init__(self, tmp, *args, keytab=None, control=None):
        self.log = os.path.join(tmp, "collector-%d.log" % id(self))
        port_file = os.path.join(tmp, "port-%d" % id(self))
        argv = [sys.executable, COLLECTOR, "--log", self.log, "--port-file", port_file]
        argv += ["--keytab", keytab] if keytab else ["--plain"]
        if control:
            argv += ["--control", control]
        self.proc = subprocess.Popen(argv + list(args), stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not os.path.exists(port_file):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the collector did not start")
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read())

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("the collector did not stop on SIGTERM") from None
        if self.proc.returncode != 0:
            raise AssertionError("the collector ended with %d" % self.proc.returncode)
        assert self.entries("stop"), "the collector did not log its stop"

    def entries(self, event=None, conn=None):
        with open(self.log, encoding="utf-8") as f:
            # A line still being written (no newline yet) is left for later.
            lines = [json.loads(line) for line in f.read().split("\n")[:-1]]
        return [e for e in lines if (event is None or e["event"] == event)
                and (conn is None or e["conn"] == conn)]

    def wait_for(self, event, conn=None, count=1):
        """Entries that the collector writes with no reply to wait for."""
        deadline = time.monotonic() + 10
        while True:
            found = self.entries(event, conn)
            if len(found) >= count or time.monotonic() > deadline:
                return found
            time.sleep(0.02)


class Client:
    """The host's side of one connection."""

    def __init__(self, port, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=10)
        self.ctx = None
        self.options = 0
        self.session = gd("aaaaaaaa-0000-0000-0000-000000000001")
        self.trail = gd("bbbbbbbb-0000-0000-0000-000000000002")

    def close(self):
        self.sock.close()

    def token(self, kind, body):
        self.sock.sendall(be("BI", kind, len(body)) + body)

    def read_exact(self, n):
        out = b""
        while len(out) < n:
            data = self.sock.recv(n - len(out))
            if not data:
                raise EOFError("collector closed")
            out += data
        return out

    def read_token(self):
        kind, length = struct.unpack(">BI", self.read_exact(5))
        return kind, self.read_exact(length)

    def authenticate(self, spn, ccache, sign, seal):
        import gssapi
        flag = gssapi.RequirementFlag
        creds = gssapi.Credentials(usage="initiate", store={"ccache": "FILE:" + ccache})
        flags = [flag.replay_detection] + ([flag.mutual_authentication] if sign or seal else [])
        self.ctx = gssapi.SecurityContext(name=gssapi.Name(spn, gssapi.NameType.user),
                                          creds=creds, usage="initiate", flags=flags)
        self.token(1, b"")
        out = self.ctx.step()
        while True:
            if out:
                self.token(2, out)
            if self.ctx.complete:
                break
            out = self.ctx.step(self.read_token()[1])
        self.options = (2 if sign else 0) | (1 if seal else 0)
        self.token(5, bytes([self.options]))

    def block(self, data):
        if self.options & 3:
            data = self.ctx.wrap(data, True).message  # confidentiality always asked
        self.token(4, data)

    def read_block(self):
        kind, body = self.read_token()
        if self.options & 3:
            body = self.ctx.unwrap(body).message
        return body

    def exchange(self, flags, channel, body):
        """Sends one packet and returns (flags, channel, body) of the reply."""
        self.block(packet(flags, channel, body))
        reply = self.read_block()
        length, rflags = struct.unpack(">IB", reply[:5])
        assert length == len(reply) - 4, reply.hex()
        return rflags, reply[5:21], reply[21:]

    def control(self, body):
        return self.exchange(1, bytes(16), body)

    def request(self, msg, flags=1):
        """A session-channel request; the reply message's bytes."""
        rflags, channel, body = self.exchange(flags, self.session, s(msg))
        assert rflags == 0 and channel == self.session, (rflags, channel)
        (length,) = struct.unpack(">I", body[:4])
        assert length == len(body) - 4
        return body[4:]

    def event(self, body):
        return self.exchange(1, self.trail, body)

    def open(self, zone=NULL, audit_trail=True):
        """First byte, command 6, both channels and RequestConnection;
        returns the RequestConnection reply."""
        self.block(b"\x02")
        assert self.control(b"\x06\x02") == (0, bytes(16), b"\x01")
        assert self.control(b"\x02" + SESSION_SERVICE + self.session)[0] == 0
        reply = self.request(request_connection(zone=zone))
        if audit_trail:
            self.trail_reply = self.control(b"\x02" + AUDIT_TRAIL_SERVICE + self.trail
                                            + b"\x01" + self.trail)
        return reply


def ack(seq, acked=None):
    return be("HQHq", 0x8001, seq, 0, seq if acked is None else acked)


def exception_reply(seq, code, text=None):
    return be("HQHQI", 0xFFFF, seq, 0, 0, code) + (b"" if text is None else s(text))


class CollectorCase(unittest.TestCase):
    keytab = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="collector.")
        self.control = os.path.join(self.tmp, "control.json")
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        coll, self.coll = getattr(self, "coll", None), None
        try:
            if coll:
                coll.stop()
        finally:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, *args, knobs=None):
        if knobs is not None:
            self.set_knobs(knobs)
        self.coll = Collector(self.tmp, *args, keytab=self.keytab, control=self.control)
        return self.coll

    def set_knobs(self, knobs):
        tmp = self.control + ".tmp"
        with open(tmp, "w") as f:
            json.dump(knobs, f)
        os.replace(tmp, self.control)

    def reset(self):
        """A fresh collector and directory for the next case of a table."""
        self.tearDown()
        self.setUp()

    def client(self):
        c = Client(self.coll.port)
        self.clients.append(c)
        return c

    def messages(self, conn=None):
        return self.coll.entries("message", conn)


# --------------------------------------------------------------- decoders

class DecoderTest(unittest.TestCase):
    def cli(self, kind, data):
        p = subprocess.run([sys.executable, "-m", "collector_wire", kind, data.hex()],
                           cwd=HERE, stdout=subprocess.PIPE, universal_newlines=True,
                           env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        return p.returncode, json.loads(p.stdout)

    def test_packet_abc_vector(self):
        self.assertEqual(28, len(PACKET_ABC))
        out = wire.decode_packet(PACKET_ABC)
        self.assertEqual((24, 0, NULL), (out["length"], out["flags"], out["channel"]))
        self.assertEqual("abc", wire.Reader(bytes.fromhex(out["body"]), "body").string())
        self.assertEqual((0, out), self.cli("packet", PACKET_ABC))

    def test_winsize_vector(self):
        self.assertEqual(52, len(WINSIZE_52))
        out = wire.decode_message(WINSIZE_52)
        self.assertEqual((5, "WinSize", 7, True), (out["type"], out["type_name"], out["seq"],
                                                   out["ack_required"]))
        self.assertEqual(dict(session=NULL, time=dict(sec=1700000000, usec=5), width=80,
                              height=24, pixel_width=0, pixel_height=0), out["fields"])
        self.assertEqual((0, out), self.cli("message", WINSIZE_52))

    def test_guid_orders(self):
        # Packets carry the directory's order, message items the stored one.
        out = wire.decode_packet(packet(1, SESSION_SERVICE, b""))
        self.assertEqual("b839418a-75a5-4a2c-aec9-6039e6043a59", out["channel"])
        end = wire.decode_message(message(3, 1, SESSION_SERVICE + ts(0, 0)))
        self.assertEqual("8a4139b8-a575-2c4a-aec9-6039e6043a59", end["fields"]["session"])

    def test_replies(self):
        cases = [
            (ack(9), dict(type=0x8001, seq=9, acked=9)),
            (exception_reply(5, 2), dict(type=0xFFFF, seq=5, code=2)),
            (exception_reply(5, 3, "db"), dict(type=0xFFFF, seq=5, code=3, text="db")),
        ]
        for data, expected in cases:
            out = wire.decode_reply(data)
            self.assertEqual(expected, {k: out[k] for k in expected}, data.hex())

    def test_refused_inputs(self):
        cases = [
            ("message", WINSIZE_52[:12], "needs a 12-byte header and a body"),
            ("message", WINSIZE_52 + b"\x00", "1 bytes left over"),
            ("message", WINSIZE_52[:-2], "need 4 bytes at offset 48, 2 left"),
            ("message", message(0, 1, b"\x01" + bytes(16) + be("I", 99) + b"ab"),
             "need 99 bytes"),
            ("message", message(7, 0, be("i", 2) + bytes(16)), "session count 2 does not fit"),
            ("packet", PACKET_ABC[:-1], "length field 24, 23 bytes follow"),
            ("packet", be("I", 3) + b"abc", "header needs 17"),
            ("reply", be("HQHq", 0x1234, 1, 0, 1), "type 0x1234"),
            ("reply", be("HQH", 0x8001, 1, 0), "needs a 12-byte header"),
            ("token", be("BI", 4, 0x7FFFFFFF), "out of range"),
            ("token", be("BI", 4, 0x80000000), "token length -2147483648 out of range"),
            ("audittrail", b"\x03" + audit_event()[1:], "record type 3"),
            ("audittrail", audit_event()[:-9], "need"),
            ("ping", b"\x05", "unknown version 5"),
            ("ping", b"\x04" + s("{x"), "not JSON"),
            ("control", b"\x07", "command 7 is unknown"),
            ("control", b"\x06", "need 1 bytes"),
        ]
        for kind, data, text in cases:
            with self.subTest(kind=kind, data=data.hex()):
                with self.assertRaises(wire.DecodeError) as cm:
                    wire.DECODERS[kind](data)
                self.assertIn(text, str(cm.exception))
        rc, out = self.cli("message", WINSIZE_52[:12])
        self.assertEqual(1, rc)
        self.assertIn("needs a 12-byte header", out["error"])

    def test_token_lengths_taken(self):
        self.assertEqual((1, 0), wire.token_header(be("BI", 1, 0)))
        self.assertEqual((4, 16 << 20), wire.token_header(be("BI", 4, 16 << 20)))

    def test_ping_json_members_out_of_order(self):
        swapped = json.loads(PING_JSON)
        swapped = dict([("State", swapped.pop("State"))] + list(swapped.items()))
        out = wire.decode_ping(b"\x04" + s(json.dumps(swapped)))
        self.assertEqual((16, False), (len(out["members"]), out["members_in_order"]))


# --------------------------------------------------------------- plain mode

class PlainCollectorTest(CollectorCase):
    def test_connect_opens_both_channels(self):
        self.start()
        c = self.client()
        self.assertEqual(ack(1), c.open())
        self.assertEqual((0, bytes(16), b"\x01"), c.trail_reply)
        e = self.coll.entries(conn=1)
        kinds = [x["event"] for x in e]
        self.assertEqual(["connect", "options", "first"], kinds[:3])
        self.assertEqual(2, e[2]["byte"])
        ctl = self.coll.entries("control")
        self.assertEqual([6, 2, 2], [x["command"] for x in ctl])
        self.assertEqual(2, ctl[0]["value"])
        self.assertEqual(wire.SESSION_SERVICE, ctl[1]["service"])
        self.assertEqual(str(uuid.UUID(bytes_le=c.session)), ctl[1]["channel"])
        self.assertEqual((wire.AUDIT_TRAIL_SERVICE, 1), (ctl[2]["service"], ctl[2]["value"]))
        (rc,) = self.messages()
        self.assertEqual(("RequestConnection", 1), (rc["type_name"], rc["seq"]))
        self.assertEqual(dict(kind=1, zone=NULL, host="testhost.example.test", agent=AGENT),
                         rc["fields"])
        self.assertEqual(dict(kind="ack", seq=1, acked=1),
                         {k: self.coll.entries("reply")[2][k] for k in ("kind", "seq", "acked")})

    def test_every_request_type_decodes(self):
        self.start()
        c = self.client()
        c.open()
        start_fields = dict(session=S1, start=dict(sec=1700000001, usec=2), user="alice",
                            gecos="Alice A", directory_name="alice@EXAMPLE",
                            sid="S-1-5-21-1-2-3-1104", terminal="/dev/pts/3",
                            remote_ip="192.0.2.7", host="testhost", argc=2,
                            argv=["-bash", "-l"], actual_user="cloudbob", video_capture=2,
                            wrapper_guid=S2)
        older = {k: v for k, v in start_fields.items()
                 if k not in ("actual_user", "video_capture", "wrapper_guid")}
        data = bytes(range(256)) * 16
        cases = [
            (2, session_start(("-bash", "-l")), start_fields),
            (2, session_start(("-bash", "-l"), tail=0), older),
            (2, session_start(("-bash", "-l"), tail=2),
             dict(older, actual_user="cloudbob", video_capture=2)),
            (9, session_start(("-bash", "-l")), start_fields),
            (2, session_start(()), dict(start_fields, argc=0, argv=[])),
            (3, g(S1) + ts(1700000100, 0), dict(session=S1, end=dict(sec=1700000100, usec=0))),
            (4, g(S1) + ts(7, 8) + b"\x01" + s(data),
             dict(session=S1, time=dict(sec=7, usec=8), stream=1,
                  data=dict(len=4096, sha256=hashlib.sha256(data).hexdigest(), hex=data.hex()))),
            (4, g(S1) + ts(7, 8) + b"\x00" + s(b""),
             dict(session=S1, time=dict(sec=7, usec=8), stream=0,
                  data=dict(len=0, sha256=hashlib.sha256(b"").hexdigest(), hex=""))),
            (7, be("i", 2) + g(S1) + g(S2), dict(count=2, sessions=[S1, S2])),
            (7, be("i", 0), dict(count=0, sessions=[])),
        ]
        for i, (mtype, body, fields) in enumerate(cases):
            seq = 1000 + i
            msg = message(mtype, seq, body)
            with self.subTest(type=mtype, case=i):
                self.assertEqual(ack(seq), c.request(msg))
                last = self.messages()[-1]
                self.assertEqual((mtype, seq, True), (last["type"], last["seq"],
                                                      last["ack_required"]))
                self.assertEqual(fields, last["fields"])
                self.assertEqual(hashlib.sha256(msg).hexdigest(), last["sha256"])
        self.assertEqual(ack(7), c.request(WINSIZE_52))
        self.assertEqual(dict(sec=1700000000, usec=5), self.messages()[-1]["fields"]["time"])

    def test_audit_trail_events(self):
        self.start()
        c = self.client()
        c.open()
        fields = dict(record_type=2, product="Pellum", category="Login", event_id=42,
                      time=dict(sec=1700000000, usec=5), machine="testhost", user="alice",
                      user_sid="S-1-5-21-1", session=S1, pid32=4321, parameters="a,b")
        for with_pid64, expected in ((True, dict(fields, pid=4321)), (False, fields)):
            body = audit_event(with_pid64)
            self.assertEqual((0, c.trail, b""), c.event(body))
            last = self.coll.entries("audit_trail")[-1]
            self.assertEqual(expected, last["fields"])
            self.assertEqual(hashlib.sha256(body).hexdigest(), last["sha256"])
        # A bad event is refused with an error packet, the link stays.
        flags, _, body = c.event(audit_event()[:-3])
        self.assertEqual(4, flags)
        self.assertEqual(1, struct.unpack(">i", body[:4])[0])
        self.assertEqual(ack(3), c.request(message(3, 3, g(S1) + ts(1, 1))))

    def test_request_without_reply_flag_gets_none(self):
        self.start()
        c = self.client()
        c.open()
        c.block(packet(0, c.session, s(message(3, 40, g(S1) + ts(1, 1), ack=False))))
        # The next reply is the one for the second request.
        self.assertEqual(ack(41), c.request(message(3, 41, g(S1) + ts(1, 1))))
        self.assertEqual([(40, False), (41, True)],
                         [(m["seq"], m["acked"]) for m in self.messages()[1:]])

    def test_ping_versions(self):
        self.start()
        c = self.client()
        c.open()
        v1 = dict(interval=60, state=9, description="Running",
                  startup=dict(sec=1700000000, usec=5))
        expected = {1: v1, 2: dict(v1, uptime=3600),
                    3: dict(v1, uptime=3600, agent_version=AGENT, host="testhost")}
        for version in (1, 2, 3, 4):
            with self.subTest(version=version):
                self.assertEqual((0, bytes(16), b"\x01"),
                                 c.control(b"\x05" + s(ping_body(version))))
                ping = self.coll.entries("control")[-1]["ping"]
                self.assertEqual(version, ping["version"])
                if version < 4:
                    self.assertEqual(expected[version], ping["fields"])
        self.assertEqual(list(wire.PING_JSON_MEMBERS), ping["members"])
        self.assertTrue(ping["members_in_order"])
        self.assertEqual(16, len(ping["members"]))
        self.assertEqual(PING_JSON, ping["json"])
        self.assertEqual('say "hi" \\', ping["fields"]["StateDescription"])

    def test_ping_above_highest_version_is_refused(self):
        for error_id in (1, 2):
            with self.subTest(error_id=error_id):
                self.start("--max-ping-version", "2", "--ping-error-id", str(error_id))
                c = self.client()
                c.open()
                for version in (4, 3):
                    flags, _, body = c.control(b"\x05" + s(ping_body(version)))
                    self.assertEqual(4, flags)
                    self.assertEqual(error_id, struct.unpack(">i", body[:4])[0])
                self.assertEqual((0, bytes(16), b"\x01"), c.control(b"\x05" + s(ping_body(2))))
                self.assertEqual([4, 3, 2], [e["ping"]["version"]
                                             for e in self.coll.entries("control")[3:]])
                self.reset()

    def test_connection_request_answers(self):
        cases = [
            (dict(busy=True), exception_reply(1, 2)),
            (dict(exceptions=[dict(type=0, code=0, text="fatal")]), exception_reply(1, 0, "fatal")),
            (dict(exceptions=[dict(type=0, code=3, text="db")]), exception_reply(1, 3, "db")),
            (dict(exceptions=[dict(type=0, code=9)]), exception_reply(1, 9)),
            (dict(wrong_ack=True), ack(1, 2)),
        ]
        for knobs, reply in cases:
            with self.subTest(knobs=knobs):
                self.start(knobs=knobs)
                self.assertEqual(reply, self.client().open(audit_trail=False))
                self.assertEqual(reply[:2] == b"\x80\x01", self.messages()[0]["acked"])
                self.reset()

    def test_record_answers(self):
        end1, end2 = message(3, 5, g(S1) + ts(1, 1)), message(3, 6, g(S2) + ts(1, 1))
        term = message(4, 7, g(S2) + ts(1, 1) + b"\x01" + s("x"))
        cases = [
            (dict(exceptions=[dict(type=4, code=4, text="bad packet")]),
             [ack(5), ack(6), exception_reply(7, 4, "bad packet")]),
            (dict(exceptions=[dict(session=S2.upper(), code=3, text="db")]),
             [ack(5), exception_reply(6, 3, "db"), exception_reply(7, 3, "db")]),
            (dict(exceptions=[dict(type=3, code=0, text="")]),
             [exception_reply(5, 0, ""), exception_reply(6, 0, ""), ack(7)]),
            (dict(wrong_ack=True), [ack(5, 6), ack(6, 7), ack(7, 8)]),
        ]
        for knobs, replies in cases:
            with self.subTest(knobs=knobs):
                self.start()
                c = self.client()
                self.assertEqual(ack(1), c.open())
                self.set_knobs(knobs)  # read again when it changes
                self.assertEqual(replies, [c.request(m) for m in (end1, end2, term)])
                self.assertEqual([r[:2] == b"\x80\x01" for r in replies],
                                 [m["acked"] for m in self.messages()[1:]])
                self.reset()

    def test_knob_replies(self):
        # Error packets (with or without text) and raw packets in place of
        # the usual reply: (knobs, where, reply flags, reply body).
        short = be("HQH", 0x8001, 2, 0)
        err = lambda **item: dict(error_packets=[item])
        raw = lambda **item: dict(raw_replies=[item])
        cases = [
            (err(channel="session", type=4, id=4, text=None), "session", 4, be("i", 4)),
            (err(channel="session", type=4, id=1, text="err"), "session", 4, be("i", 1) + s("err")),
            (err(channel="control", command=6, id=2, text="no"), "control", 4, be("i", 2) + s("no")),
            (err(channel="audittrail", id=3, text=None), "audittrail", 4, be("i", 3)),
            (raw(channel="control", command=6, body=""), "control", 0, b""),
            (raw(channel="session", type=4, body=s(short).hex()), "session", 0, s(short)),
            (raw(channel="session", type=4, flags=4, body="00000003"), "session", 4, be("i", 3)),
        ]
        for knobs, where, flags, body in cases:
            with self.subTest(knobs=knobs):
                self.start(knobs=knobs)
                c = self.client()
                if where == "control":
                    c.block(b"\x02")
                    self.assertEqual((flags, bytes(16), body), c.control(b"\x06\x02"))
                elif where == "session":
                    c.open()
                    got = c.exchange(1, c.session, s(message(4, 2, g(S1) + ts(1, 1)
                                                             + b"\x00" + s(""))))
                    self.assertEqual((flags, c.session, body), got)
                    self.assertFalse(self.messages()[-1]["acked"])
                else:
                    c.open()
                    self.assertEqual((flags, c.trail, body), c.event(audit_event()))
                self.reset()

    def test_refused_audit_trail_channel(self):
        self.start("--refuse-audit-trail")
        c = self.client()
        self.assertEqual(ack(1), c.open())
        flags, _, body = c.trail_reply
        self.assertEqual((4, 2), (flags, struct.unpack(">i", body[:4])[0]))
        # The session channel stays; events on the refused channel are not taken.
        self.assertEqual(ack(2), c.request(message(3, 2, g(S1) + ts(1, 1))))
        flags, _, body = c.event(audit_event())
        self.assertEqual((4, 1), (flags, struct.unpack(">i", body[:4])[0]))

    def test_close_after_records(self):
        self.start("--close-after", "2")
        c = self.client()
        c.open()
        sent = [message(4, 10 + i, g(S1) + ts(i, 0) + b"\x01" + s(bytes([i]) * 256))
                for i in range(3)]
        self.assertEqual(ack(10), c.request(sent[0]))
        self.assertEqual((0, c.trail, b""), c.event(audit_event()))
        with self.assertRaises(EOFError):
            c.request(sent[1])
        self.coll.wait_for("close")
        logged = self.messages()[1:]
        self.assertEqual([(10, True), (11, False)], [(m["seq"], m["acked"]) for m in logged])
        self.assertEqual([hashlib.sha256(m).hexdigest() for m in sent[:2]],
                         [m["sha256"] for m in logged])
        # Four replies open the link; two records were acknowledged.
        self.assertEqual(6, len(self.coll.entries("reply", 1)))

    def test_digest_only_log(self):
        self.start("--digest-only")
        c = self.client()
        c.open()
        data = b"\xff" * 4096
        self.assertEqual(ack(2), c.request(message(4, 2, g(S1) + ts(1, 1) + b"\x01" + s(data))))
        self.assertEqual(dict(len=4096, sha256=hashlib.sha256(data).hexdigest()),
                         self.messages()[-1]["fields"]["data"])

    def test_delay_before_reply(self):
        self.start("--delay", "0.3")
        c = self.client()
        c.open()
        t0 = time.monotonic()
        self.assertEqual(ack(2), c.request(message(3, 2, g(S1) + ts(1, 1))))
        self.assertGreaterEqual(time.monotonic() - t0, 0.3)

    def test_test_only_connect(self):
        self.start()
        c = self.client()
        c.block(b"\x01")
        c.close()
        self.clients.remove(c)
        self.coll.wait_for("close")
        events = [e["event"] for e in self.coll.entries(conn=1)]
        self.assertEqual(["connect", "options", "first", "close"], events)
        self.assertEqual(1, self.coll.entries("first")[0]["byte"])

    def test_concurrent_connections(self):
        self.start()
        a, b = self.client(), self.client()
        a.block(b"\x02")
        b.open()
        a.control(b"\x06\x02")
        a.control(b"\x02" + SESSION_SERVICE + a.session)
        self.assertEqual(ack(1), a.request(request_connection()))
        self.assertEqual(ack(50), b.request(message(3, 50, g(S1) + ts(1, 1))))
        self.assertEqual(ack(60), a.request(message(3, 60, g(S2) + ts(1, 1))))
        by_conn = {m["seq"]: m["conn"] for m in self.messages()}
        self.assertNotEqual(by_conn[50], by_conn[60])

    def test_stops_with_connections_open(self):
        # Signals must not be lost to a connection thread blocked in recv.
        self.start()
        for _ in range(8):
            self.client().block(b"\x02")
        self.coll.wait_for("first", count=8)
        coll, self.coll = self.coll, None
        coll.stop()

    def test_leading_tokens_in_plain_mode(self):
        self.start()
        c = self.client()
        c.token(1, b"")
        c.token(5, b"\x00")
        self.assertEqual(ack(1), c.open())
        self.assertEqual(0, self.coll.entries("options")[0]["options"])

    def test_record_before_connection_request(self):
        self.start()
        c = self.client()
        c.block(b"\x02")
        c.control(b"\x02" + SESSION_SERVICE + c.session)
        self.assertEqual(exception_reply(3, 0, "RequestConnection expected first"),
                         c.request(message(3, 3, g(S1) + ts(1, 1))))

    def test_undecodable_record_gets_session_error(self):
        self.start()
        c = self.client()
        c.open()
        reply = c.request(WINSIZE_52[:12])
        self.assertEqual((7, 4), (wire.decode_reply(reply)["seq"], wire.decode_reply(reply)["code"]))
        self.assertIn("needs a 12-byte header", self.coll.entries("error")[-1]["text"])
        self.assertEqual(ack(8), c.request(message(3, 8, g(S1) + ts(1, 1))))

    def test_bad_streams_close_the_connection(self):
        cases = [
            (be("BI", 4, 0x7FFFFFFF), "out of range"),
            (be("BI", 4, 0x80000000), "out of range"),
            (be("BI", 2, 3) + b"abc", "plain mode: token of type 2"),
            (be("BI", 5, 1) + b"\x03", "plain mode takes options 0 only"),
            (be("BI", 4, 2) + b"\x02\x02", "first data block 0202"),
            (be("BI", 4, 1) + b"\x02" + be("BI", 4, 21) + be("I", 99) + bytes(17),
             "packet: length field 99, 17 bytes follow"),
            (be("BI", 4, 1) + b"\x02" + be("BI", 5, 1) + b"\x00", "type 5 where a data block"),
        ]
        self.start()
        for i, (data, text) in enumerate(cases, 1):
            with self.subTest(data=data.hex()):
                c = self.client()
                c.sock.sendall(data)
                # The collector closes without waiting for the announced bytes.
                self.assertEqual(b"", c.sock.recv(1))
                self.coll.wait_for("close", conn=i)
                (err,) = self.coll.entries("error", conn=i)
                self.assertIn(text, err["text"])

    def test_peer_closing_mid_token(self):
        self.start()
        c = self.client()
        c.sock.sendall(be("BI", 4, 10) + b"abc")
        c.sock.shutdown(socket.SHUT_WR)
        self.coll.wait_for("close")
        self.assertIn("peer closed after 3 of 10 bytes", self.coll.entries("close")[0]["reason"])


# --------------------------------------------------------------- GSS mode

def dc_env(case):
    if "DC_COLLECTOR_KEYTAB" not in os.environ:
        case.skipTest("run through tests/dc/dc.py exec")
    return os.environ


class GssCollectorTest(CollectorCase):
    def setUp(self):
        super().setUp()
        env = dc_env(self)
        self.keytab = env["DC_COLLECTOR_KEYTAB"]
        self.spn = env["DC_COLLECTOR_SPN"]
        # A cache of our own: service tickets are written into it.
        self.ccache = os.path.join(self.tmp, "machine.ccache")
        shutil.copyfile(env["DC_MACHINE_CREDS"], self.ccache)

    def gss_client(self, sign, seal):
        c = self.client()
        c.authenticate(self.spn, self.ccache, sign, seal)
        return c

    def test_fixture_files(self):
        env = os.environ
        with open(env["DC_AUDIT_CONF"]) as f:
            conf = dict(line.split(": ", 1) for line in f.read().splitlines())
        self.assertEqual({"machine.creds": env["DC_MACHINE_CREDS"],
                          "kset.host": "testhost.example.test",
                          "kset.zone": env["DC_ZONE_GUID"]}, conf)
        self.assertEqual(32, len(conf["kset.zone"]))
        p = subprocess.run(["klist", "-c", "FILE:" + self.ccache], stdout=subprocess.PIPE,
                           universal_newlines=True)
        self.assertEqual(0, p.returncode)
        self.assertIn("Default principal: " + env["DC_MACHINE_PRINCIPAL"], p.stdout)
        self.assertTrue(self.spn.startswith("auditcollector/collector.example.test@"))

    def test_protections(self):
        cases = [((True, True), 3, True, True), ((True, False), 2, True, True),
                 ((False, False), 0, False, False)]
        self.start()
        for i, ((sign, seal), options, mutual, wrapped) in enumerate(cases, 1):
            with self.subTest(options=options):
                c = self.gss_client(sign, seal)
                self.assertEqual(ack(1), c.open())
                self.assertEqual(ack(2), c.request(message(5, 2, WINSIZE_52[12:])))
                self.assertEqual((0, c.trail, b""), c.event(audit_event()))
                (auth,) = self.coll.entries("auth", i)
                self.assertEqual((os.environ["DC_MACHINE_PRINCIPAL"], mutual),
                                 (auth["principal"], auth["mutual"]))
                self.assertEqual(options, self.coll.entries("options", i)[0]["options"])
                self.assertEqual(2, self.coll.entries("first", i)[0]["byte"])
                packets = self.coll.entries("packet", i)
                self.assertEqual({(wrapped, wrapped)},
                                 {(p["wrapped"], p["encrypted"]) for p in packets})
                self.assertEqual(["control", "control", "session", "control", "session",
                                  "audittrail"], [p["kind"] for p in packets])
                self.assertEqual(dict(sec=1700000000, usec=5),
                                 self.messages(i)[-1]["fields"]["time"])

    def test_plain_block_on_sealed_link(self):
        self.start()
        c = self.gss_client(True, True)
        c.token(4, b"\x02")
        self.coll.wait_for("close")
        self.assertIn("data block cannot be unwrapped", self.coll.entries("error")[0]["text"])

    def test_ticket_for_another_service_is_refused(self):
        self.start()
        c = self.client()
        import gssapi
        # The collector's keys do not open a ticket for another service: its
        # error token reaches the host, and it closes.
        with self.assertRaises(gssapi.exceptions.GSSError):
            c.authenticate("host/testhost.example.test@EXAMPLE.TEST", self.ccache, True, True)
        self.coll.wait_for("close")
        self.assertEqual([], self.coll.entries("auth"))
        self.assertIn("GSSError", self.coll.entries("error")[0]["text"])
        self.assertEqual(b"", c.sock.recv(1))

    def test_wrong_first_token(self):
        self.start()
        c = self.client()
        c.token(2, b"xyz")
        self.assertEqual(b"", c.sock.recv(1))
        self.coll.wait_for("close")
        self.assertIn("expected an empty type 1", self.coll.entries("error")[0]["text"])


if __name__ == "__main__":
    unittest.main()
