#!/usr/bin/python3
"""Test audit collector: the collector's side of the audit link, for tests.

Written from the wire protocol (decoders in collector_wire.py), never from the
C++ code, so an encoding mistake there is not mirrored here. Needs Debian's
python3 with python3-gssapi (the pyenv interpreter does not see it).

    test_collector.py --log FILE (--keytab FILE | --plain)
                      [--listen ADDR:PORT] [--port-file FILE]
                      [--control FILE] [knobs...]

Listens on ADDR:PORT (default 127.0.0.1:0, an unused port), writes the port
to --port-file once listening (written beside and renamed, so a reader never
sees it half written), and serves every connection on a thread of its own
until SIGTERM or SIGINT.

A connection runs so (token = u8 type, u32 length, body):
  1. Authentication. GSS mode (--keytab, the acceptor's keys): an empty
     token of type 1, then type-2 context tokens answered with type-2 tokens
     until the context is complete, then a type-5 token of one options byte:
     0 plain data blocks, 2 signed, 3 signed and sealed (blocks are then
     gss_wrap tokens both ways). Plain mode (--plain): no context; a type-1
     token and a type-5 options byte of 0 are taken if they come, else data
     blocks start at once.
  2. Data blocks (type 4). The first holds one byte: 2 normal, 1 test-only.
     Every later one is one packet; a packet with flag 0x01 is answered by
     exactly one packet on its channel, others by none.
  3. Control channel (null GUID): command 6 (byte) answered by one byte;
     command 2 opens a channel to the session or the audit-trail service;
     command 5 is the session ping (versions 1 to 4).
  4. Session channel: RequestConnection first, then session records, each
     answered by an acknowledgement echoing its sequence number or an
     exception reply. Audit-trail channel: one event per packet, answered by
     an empty packet or an error packet.

Knobs (options, or members of the JSON object in --control FILE, which is
read again whenever it changes and overrides the options):
  busy: true                 RequestConnection gets exception code 2
  exceptions: [{"type": T | "session": GUID, "code": C, "text": S}]
                             requests of type T (or of that session) get an
                             exception reply (text sent for codes 0, 3, 4);
                             --exception T:C[:TEXT], --session-exception G:C[:TEXT]
  error_packets: [{"channel": "control"|"session"|"audittrail",
                   "command": N | "type": T, "id": I, "text": S | null}]
                             answer with an error packet instead (no text
                             when null)
  raw_replies: [{"channel": ..., "command": N | "type": T, "flags": F,
                 "body": HEX}]   answer with a packet of these flags and body
                             instead (short or malformed replies)
  wrong_ack: true            acknowledgements carry the sequence number + 1
  delay: SECONDS             wait before every session or audit-trail reply
  close_after: N             after N acknowledged records on a connection,
                             the next record is logged and the connection
                             closed without a reply
  max_ping_version: V        pings above V get error packet id
                             ping_error_id (1 by default)
  refuse_audit_trail: true   opening the audit-trail channel gets error id 2
--digest-only logs blobs by length and digest, without their bytes (long runs).

Log (--log): one JSON object per line, written and flushed before the reply
it leads to is sent. Every line has "event" and "conn"; events: listen,
connect, auth (principal, mutual), options, first (byte), packet (flags,
channel, kind, length, sha256, wrapped, encrypted), control, message (the
decoded request with fields and sha256), audit_trail, reply, error, close.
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

try:
    import gssapi
except ImportError:  # the plain mode needs none
    gssapi = None

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import collector_wire as wire  # noqa: E402

ERROR_ID_ERROR, ERROR_ID_REFUSED = 1, 2


class Closed(Exception):
    """The peer closed, or the collector ends the connection."""


class Log:
    def __init__(self, path):
        self.f = open(path, "a", encoding="utf-8")
        self.lock = threading.Lock()

    def write(self, event, conn, **fields):
        line = dict(event=event, conn=conn, time=round(time.time(), 6), **fields)
        with self.lock:
            self.f.write(json.dumps(line) + "\n")
            self.f.flush()


class Knobs:
    """Command-line knobs, overridden by the control file's members."""

    DEFAULTS = dict(busy=False, exceptions=[], error_packets=[], raw_replies=[], wrong_ack=False,
                    delay=0.0, close_after=None, max_ping_version=4,
                    ping_error_id=ERROR_ID_ERROR, refuse_audit_trail=False)

    def __init__(self, args):
        self.base = dict(self.DEFAULTS)
        for key in self.DEFAULTS:
            value = getattr(args, key, None)
            if value not in (None, [], False):
                self.base[key] = value
        self.base["exceptions"] = list(args.exceptions)
        self.path = args.control
        self.stamp = None
        self.current = dict(self.base)
        self.lock = threading.Lock()

    def get(self):
        if not self.path:
            return self.current
        with self.lock:
            try:
                st = os.stat(self.path)
                stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
            except FileNotFoundError:
                stamp = None
            if stamp != self.stamp:
                merged = dict(self.base)
                if stamp is not None:
                    with open(self.path, encoding="utf-8") as f:
                        merged.update(json.load(f))
                self.current, self.stamp = merged, stamp
            return self.current


def parse_exception(text, key):
    parts = text.split(":", 2)
    if len(parts) < 2:
        raise argparse.ArgumentTypeError("expected %s:CODE[:TEXT]" % key.upper())
    item = {key: int(parts[0]) if key == "type" else parts[0].lower(), "code": int(parts[1])}
    if len(parts) == 3:
        item["text"] = parts[2]
    return item


# --------------------------------------------------------------- encoding

def pack_string(data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    return struct.pack(">I", len(data)) + data


def guid_directory(text):
    import uuid
    return uuid.UUID(text).bytes_le


def packet(flags, channel, body):
    return struct.pack(">IB", 17 + len(body), flags) + guid_directory(channel) + body


def error_body(eid, text):
    body = struct.pack(">i", eid)
    return body if text is None else body + pack_string(text)


def ack_message(seq, acked):
    return struct.pack(">HQHq", wire.REPLY_ACK, seq, 0, acked)


def exception_message(seq, code, text):
    body = struct.pack(">HQHQI", wire.REPLY_EXCEPTION, seq, 0, 0, code)
    if code in wire.EXCEPTION_WITH_TEXT:
        body += pack_string(text or "")
    return body


# --------------------------------------------------------------- connection

class Connection:
    def __init__(self, server, sock, conn_id):
        self.server = server
        self.sock = sock
        self.id = conn_id
        self.ctx = None
        self.options = 0
        self.channels = {wire.CONTROL_CHANNEL: "control"}
        self.connected = False  # RequestConnection accepted
        self.acked = 0

    def log(self, event, **fields):
        self.server.log.write(event, self.id, **fields)

    # Tokens and blocks.
    def read_exact(self, n):
        chunks, got = [], 0
        while got < n:
            data = self.sock.recv(min(n - got, 1 << 20))
            if not data:
                raise Closed("peer closed after %d of %d bytes" % (got, n))
            chunks.append(data)
            got += len(data)
        return b"".join(chunks)

    def read_token(self, first=False):
        try:
            head = self.read_exact(5)
        except Closed:
            if first:
                raise Closed("peer closed")
            raise
        kind, length = wire.token_header(head)
        return kind, self.read_exact(length)

    def send_token(self, kind, body):
        self.sock.sendall(struct.pack(">BI", kind, len(body)) + body)

    def read_block(self, first=False):
        kind, body = self.read_token(first)
        if kind != wire.TOKEN_DATA:
            raise wire.DecodeError("token of type %d where a data block (4) belongs" % kind)
        if not self.options & 3:
            return body, False, False
        try:
            res = self.ctx.unwrap(body)
        except gssapi.exceptions.GSSError as e:
            raise wire.DecodeError("data block cannot be unwrapped: %s" % e) from None
        return res.message, True, res.encrypted

    def send_block(self, data):
        if self.options & 3:
            data = self.ctx.wrap(data, bool(self.options & 1)).message
        self.send_token(wire.TOKEN_DATA, data)

    # Authentication.
    def authenticate(self):
        kind, body = self.read_token(first=True)
        if self.server.creds is None:
            return self.plain_start(kind, body)
        if kind != wire.TOKEN_FIRST or body:
            raise wire.DecodeError("first token: type %d, %d bytes; expected an empty type 1"
                                   % (kind, len(body)))
        self.ctx = gssapi.SecurityContext(creds=self.server.creds, usage="accept")
        # A failed step raises at once; its error token still goes out.
        self.ctx.__DEFER_STEP_ERRORS__ = False
        tokens = 0
        while not self.ctx.complete:
            kind, body = self.read_token()
            if kind != wire.TOKEN_CONTEXT:
                raise wire.DecodeError("token of type %d during authentication" % kind)
            tokens += 1
            try:
                out = self.ctx.step(body)
            except gssapi.exceptions.GSSError as e:
                if e.token:
                    self.send_token(wire.TOKEN_CONTEXT, e.token)
                raise
            if out:
                self.send_token(wire.TOKEN_CONTEXT, out)
        flags = self.ctx.actual_flags
        self.log("auth", principal=str(self.ctx.initiator_name), tokens=tokens,
                 mutual=gssapi.RequirementFlag.mutual_authentication in flags,
                 replay=gssapi.RequirementFlag.replay_detection in flags)
        kind, body = self.read_token()
        if kind != wire.TOKEN_OPTIONS or len(body) != 1:
            raise wire.DecodeError("options token: type %d, %d bytes" % (kind, len(body)))
        self.set_options(body[0])
        return None

    def plain_start(self, kind, body):
        """Plain mode: an optional type-1 and type-5 (0) lead; returns the
        first data block's body when the peer started with it."""
        if kind == wire.TOKEN_FIRST and not body:
            kind, body = self.read_token()
        if kind == wire.TOKEN_OPTIONS:
            if len(body) != 1 or body[0] != 0:
                raise wire.DecodeError("plain mode takes options 0 only, got %s" % body.hex())
            self.set_options(0)
            return None
        if kind != wire.TOKEN_DATA:
            raise wire.DecodeError("plain mode: token of type %d" % kind)
        self.log("options", options=None, plain=True)
        return body

    def set_options(self, value):
        self.log("options", options=value)
        if value not in (0, 2, 3):
            raise wire.DecodeError("options byte %d is not 0, 2 or 3" % value)
        self.options = value

    # The conversation.
    def run(self):
        try:
            first = self.authenticate()
            if first is None:
                first, wrapped, encrypted = self.read_block(first=True)
            if len(first) != 1 or first[0] not in (1, 2):
                raise wire.DecodeError("first data block %s is not the byte 1 or 2" % first.hex())
            self.log("first", byte=first[0])
            while True:
                data, wrapped, encrypted = self.read_block()
                self.handle_packet(data, wrapped, encrypted)
        except Closed as e:
            self.log("close", reason=str(e))
        except wire.DecodeError as e:
            self.log("error", text=str(e))
            self.log("close", reason="protocol error")
        except OSError as e:
            self.log("close", reason="socket: %s" % e)
        except Exception as e:  # GSS failures, bad control files
            self.log("error", text="%s: %s" % (type(e).__name__, e))
            self.log("close", reason="failure")
        finally:
            self.sock.close()

    def handle_packet(self, data, wrapped, encrypted):
        flags, channel, body = wire.split_packet(data)
        kind = self.channels.get(channel, "unknown")
        self.log("packet", flags=flags, channel=channel, kind=kind, length=len(data) - 4,
                 sha256=wire.sha256(data), wrapped=wrapped, encrypted=encrypted)
        handler = {"control": self.on_control, "session": self.on_session,
                   "audittrail": self.on_audit_trail}.get(kind)
        if handler is None:
            self.log("error", text="packet on unknown channel %s" % channel)
            self.reply(flags, channel, ERROR_ID_ERROR, "unknown channel")
            return
        handler(flags, channel, body)

    def reply(self, flags, channel, error_id=None, text=None, body=b""):
        """Answers a packet that asked for one: an error packet when error_id
        is given (text None: no text), else flags 0 and the body."""
        if not flags & wire.FLAG_REPLY:
            return
        if error_id is not None:
            self.log("reply", channel=channel, kind="error", id=error_id, text=text)
            self.send_block(packet(wire.FLAG_ERROR, channel, error_body(error_id, text)))
        else:
            self.log("reply", channel=channel, kind="packet", body=body.hex())
            self.send_block(packet(0, channel, body))

    def knob_reply(self, channel_kind, key, value):
        """(flags, body) of the reply a knob puts in place of the usual one."""
        knobs = self.server.knobs.get()
        for item in knobs["raw_replies"]:
            if item.get("channel") == channel_kind and item.get(key, value) == value:
                return item.get("flags", 0), bytes.fromhex(item.get("body", ""))
        for item in knobs["error_packets"]:
            if item.get("channel") == channel_kind and item.get(key, value) == value:
                return wire.FLAG_ERROR, error_body(item["id"], item.get("text"))
        return None

    def reply_knob(self, flags, channel, knob):
        if flags & wire.FLAG_REPLY:
            self.log("reply", channel=channel, kind="knob", flags=knob[0], body=knob[1].hex())
            self.send_block(packet(knob[0], channel, knob[1]))

    def decode_or_refuse(self, decoder, flags, channel, body):
        """The decoded body, or None after answering with an error packet."""
        try:
            return decoder(body)
        except wire.DecodeError as e:
            self.log("error", text=str(e))
            self.reply(flags, channel, ERROR_ID_ERROR, str(e))
            return None

    def on_control(self, flags, channel, body):
        cmd = self.decode_or_refuse(wire.decode_control, flags, channel, body)
        if cmd is None:
            return
        self.log("control", **cmd)
        knob = self.knob_reply("control", "command", cmd["command"])
        if knob:
            self.reply_knob(flags, channel, knob)
        elif cmd["command"] == wire.CMD_OPEN_CHANNEL:
            self.open_channel(flags, channel, cmd)
        elif cmd["command"] == wire.CMD_PING:
            knobs = self.server.knobs.get()
            if cmd["ping"]["version"] > knobs["max_ping_version"]:
                self.reply(flags, channel, knobs["ping_error_id"],
                           "ping version %d not understood" % cmd["ping"]["version"])
            else:
                self.reply(flags, channel, body=b"\x01")
        else:
            self.reply(flags, channel, body=b"\x01")

    def open_channel(self, flags, channel, cmd):
        service = cmd["service"]
        if service == wire.SESSION_SERVICE:
            kind = "session"
        elif service == wire.AUDIT_TRAIL_SERVICE:
            kind = "audittrail"
            if cmd["channel_again"] != cmd["channel"]:
                self.reply(flags, channel, ERROR_ID_REFUSED, "channel GUIDs differ")
                return
            if self.server.knobs.get()["refuse_audit_trail"]:
                self.reply(flags, channel, ERROR_ID_REFUSED, "audit-trail service refused")
                return
        else:
            self.reply(flags, channel, ERROR_ID_REFUSED, "unknown service " + service)
            return
        if cmd["channel"] in self.channels:
            self.reply(flags, channel, ERROR_ID_REFUSED, "channel already open")
            return
        self.channels[cmd["channel"]] = kind
        self.reply(flags, channel, body=b"\x01")

    def record_limit_reached(self):
        limit = self.server.knobs.get()["close_after"]
        return limit is not None and self.acked >= limit

    def wait_delay(self):
        delay = float(self.server.knobs.get()["delay"] or 0)
        if delay > 0:
            time.sleep(delay)

    def on_session(self, flags, channel, body):
        data = b""
        try:
            data = wire.session_body(body)
            msg = wire.decode_message(data)
        except wire.DecodeError as e:
            # A session packet error, answered with the request's number
            # when its header holds one.
            seq = struct.unpack(">Q", data[2:10])[0] if len(data) >= 10 else 0
            self.log("error", text=str(e))
            self.send_session_reply(flags, channel, seq, exception=(4, str(e)))
            return
        if self.server.digest_only:
            for value in msg["fields"].values():
                if isinstance(value, dict):
                    value.pop("hex", None)
        counted = msg["type"] != 0
        if counted and self.record_limit_reached():
            self.log("message", acked=False, **msg)
            raise Closed("closing after %d acknowledged records" % self.acked)
        knob = self.knob_reply("session", "type", msg["type"])
        exc = None if knob else self.session_exception(msg)
        wants = bool(flags & wire.FLAG_REPLY)
        self.log("message", acked=wants and knob is None and exc is None, **msg)
        self.wait_delay()
        if knob:
            self.reply_knob(flags, channel, knob)
            return
        if msg["type"] == 0 and exc is None:
            self.connected = True
        self.send_session_reply(flags, channel, msg["seq"], exception=exc)
        if wants and exc is None and counted:
            self.acked += 1

    def session_exception(self, msg):
        """(code, text) of the exception reply a request gets, or None."""
        knobs = self.server.knobs.get()
        session = msg["fields"].get("session")
        for item in knobs["exceptions"]:
            if ("type" in item and item["type"] == msg["type"]) or \
               ("session" in item and session is not None and item["session"].lower() == session):
                return item["code"], item.get("text", "")
        if msg["type"] == 0 and knobs["busy"]:
            return 2, None
        if msg["type"] != 0 and not self.connected:
            return 0, "RequestConnection expected first"
        return None

    def send_session_reply(self, flags, channel, seq, exception=None):
        if not flags & wire.FLAG_REPLY:
            return
        if exception is not None:
            code, text = exception
            self.log("reply", channel=channel, kind="exception", seq=seq, code=code, text=text)
            body = exception_message(seq, code, text)
        else:
            acked = seq + 1 if self.server.knobs.get()["wrong_ack"] else seq
            self.log("reply", channel=channel, kind="ack", seq=seq, acked=acked)
            body = ack_message(seq, acked)
        self.send_block(packet(0, channel, pack_string(body)))

    def on_audit_trail(self, flags, channel, body):
        event = self.decode_or_refuse(wire.decode_audit_trail, flags, channel, body)
        if event is None:
            return
        if self.record_limit_reached():
            self.log("audit_trail", acked=False, **event)
            raise Closed("closing after %d acknowledged records" % self.acked)
        knob = self.knob_reply("audittrail", "type", None)
        wants = bool(flags & wire.FLAG_REPLY)
        self.log("audit_trail", acked=wants and knob is None, **event)
        self.wait_delay()
        if knob:
            self.reply_knob(flags, channel, knob)
            return
        self.reply(flags, channel)
        if wants:
            self.acked += 1


# --------------------------------------------------------------- server

class Server:
    def __init__(self, args):
        self.log = Log(args.log)
        self.knobs = Knobs(args)
        self.digest_only = args.digest_only
        self.creds = None
        if not args.plain:
            if gssapi is None:
                raise SystemExit("test_collector.py: python3-gssapi is not installed")
            self.creds = gssapi.Credentials(usage="accept", store={"keytab": args.keytab})
        host, _, port = args.listen.rpartition(":")
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, int(port)))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.next_id = 0

    def serve(self):
        try:
            self.accept_loop()
        except Exception as e:
            self.log.write("error", 0, text="accept: %s" % e)
            os._exit(1)

    def accept_loop(self):
        while True:
            sock, peer = self.listener.accept()
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.next_id += 1
            self.log.write("connect", self.next_id, peer="%s:%d" % peer)
            conn = Connection(self, sock, self.next_id)
            threading.Thread(target=conn.run, daemon=True).start()


def write_port_file(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description="test audit collector")
    ap.add_argument("--listen", default="127.0.0.1:0")
    ap.add_argument("--port-file")
    ap.add_argument("--log", required=True)
    mode = ap.add_mutually_exclusive_group(required=True)
    mode.add_argument("--keytab", help="the acceptor's keytab (GSS mode)")
    mode.add_argument("--plain", action="store_true", help="no GSS-API")
    ap.add_argument("--control", help="JSON file of knobs, read again when it changes")
    ap.add_argument("--digest-only", dest="digest_only", action="store_true",
                    help="log blobs without their bytes")
    ap.add_argument("--busy", action="store_true")
    ap.add_argument("--exception", dest="exceptions", action="append", default=[],
                    type=lambda t: parse_exception(t, "type"))
    ap.add_argument("--session-exception", dest="exceptions", action="append",
                    type=lambda t: parse_exception(t, "session"))
    ap.add_argument("--wrong-ack", dest="wrong_ack", action="store_true")
    ap.add_argument("--delay", type=float)
    ap.add_argument("--close-after", dest="close_after", type=int)
    ap.add_argument("--max-ping-version", dest="max_ping_version", type=int)
    ap.add_argument("--ping-error-id", dest="ping_error_id", type=int)
    ap.add_argument("--refuse-audit-trail", dest="refuse_audit_trail", action="store_true")
    args = ap.parse_args()
    # Every thread blocks the stop signals and the main thread waits for
    # them: a signal taken by a connection thread would otherwise leave the
    # main thread asleep in accept(), never running a handler.
    stop_signals = {signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, stop_signals)
    server = Server(args)
    server.log.write("listen", 0, port=server.port, plain=args.plain)
    threading.Thread(target=server.serve, daemon=True).start()
    if args.port_file:
        write_port_file(args.port_file, server.port)
    signum = signal.sigwait(stop_signals)
    server.log.write("stop", 0, signal=signum)
    os._exit(0)


if __name__ == "__main__":
    main()
