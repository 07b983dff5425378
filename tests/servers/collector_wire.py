#!/usr/bin/python3
"""Decoders of the audit collector protocol, written from the wire format
alone (never from the C++ codecs), so that an encoding mistake there is not
mirrored here.

Encoding: every integer is big-endian. A timestamp is u32 seconds then u32
microseconds; a string or blob is a u32 length then the bytes. GUIDs travel
in two orders: packets, control commands and audit-trail events carry the
directory's order (the first three groups byte-swapped, uuid's bytes_le);
items of session messages carry the stored order (uuid's bytes).

Layouts:
  token    u8 type, u32 length, body
  packet   u32 length (of what follows), u8 flags, 16-byte channel, body
  message  u16 type, u64 sequence, u16 flags (0x0001 ack required), items
           (no tags); a reply is type 0x8001 (i64 acknowledged sequence) or
           0xFFFF (u64 unused, u32 code, string text for codes 0, 3, 4)

Every reader checks lengths first: a short or over-long input raises
DecodeError, never yields zeros. Decoded values are JSON-ready: GUIDs as
lower-case text, timestamps as {"sec", "usec"}, strings as text (or
{"hex"} when not UTF-8), blobs as {"len", "sha256", "hex"}.

Run on its own to decode bytes given in hexadecimal (or "-" for raw bytes
on standard input); it prints one JSON object, or {"error": ...} and exits 1:

    collector_wire.py KIND HEX      KIND: packet, message, reply, audittrail,
                                    control, ping, token
    python3 -m collector_wire KIND HEX   (with tests/servers on PYTHONPATH)
"""

import hashlib
import json
import struct
import sys
import uuid

CONTROL_CHANNEL = "00000000-0000-0000-0000-000000000000"
SESSION_SERVICE = "b839418a-75a5-4a2c-aec9-6039e6043a59"
AUDIT_TRAIL_SERVICE = "9eb91fea-be61-45e7-a13d-0a0f8dd0d366"

PACKET_HEADER = 21
MESSAGE_HEADER = 12
FLAG_REPLY = 0x01
FLAG_ERROR = 0x04
ACK_REQUIRED = 0x0001

TOKEN_FIRST, TOKEN_CONTEXT, TOKEN_DATA, TOKEN_OPTIONS = 1, 2, 4, 5
# Longest token body taken from a peer.
MAX_TOKEN = 16 * 1024 * 1024

REQUEST_TYPES = {
    0: "RequestConnection", 1: "RequestACK", 2: "StartTermSession",
    3: "EndTermSession", 4: "TermData", 5: "WinSize", 6: "RequestCollectorInfo",
    7: "ActiveSessionList", 8: "MetaMessage", 9: "ContinueTermSession",
}
REPLY_ACK = 0x8001
REPLY_EXCEPTION = 0xFFFF
EXCEPTION_WITH_TEXT = (0, 3, 4)

CMD_OPEN_CHANNEL, CMD_PING, CMD_HELLO = 2, 5, 6

# Members of the version-4 ping text, in the order they must come.
PING_JSON_MEMBERS = (
    "UpdateInterval", "State", "StateDescription", "StartupTime", "UpTime",
    "AgentVersion", "Hostname", "SessionOfflineStoreSize",
    "AuditTrailOfflineStoreSize", "FreeDiskSpace", "Site", "SessionAuditing",
    "DeploymentType", "AdvancedMonitoring", "DespoolRate", "FbSessionAuditing",
)


class DecodeError(Exception):
    """The bytes do not hold what their kind requires."""


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def text_or_hex(data):
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return {"hex": data.hex()}


class Reader:
    """Bounds-checked big-endian reads over one byte string."""

    def __init__(self, data, what):
        self.data = bytes(data)
        self.pos = 0
        self.what = what

    def remaining(self):
        return len(self.data) - self.pos

    def take(self, n):
        if n > self.remaining():
            raise DecodeError("%s: need %d bytes at offset %d, %d left"
                              % (self.what, n, self.pos, self.remaining()))
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def unpack(self, fmt):
        return struct.unpack(">" + fmt, self.take(struct.calcsize(">" + fmt)))[0]

    def byte(self):
        return self.unpack("B")

    def i32(self):
        return self.unpack("i")

    def u32(self):
        return self.unpack("I")

    def i64(self):
        return self.unpack("q")

    def u64(self):
        return self.unpack("Q")

    def raw_string(self):
        return self.take(self.u32())

    def string(self):
        return text_or_hex(self.raw_string())

    def blob(self):
        data = self.raw_string()
        return {"len": len(data), "sha256": sha256(data), "hex": data.hex()}

    def timestamp(self):
        sec = self.u32()
        return {"sec": sec, "usec": self.u32()}

    def guid_directory(self):
        return str(uuid.UUID(bytes_le=self.take(16)))

    def guid_stored(self):
        return str(uuid.UUID(bytes=self.take(16)))

    def end(self):
        if self.remaining():
            raise DecodeError("%s: %d bytes left over at offset %d"
                              % (self.what, self.remaining(), self.pos))


def read_fields(r, layout):
    """Reads (name, reader method) pairs into a dict, in order."""
    return {name: getattr(r, kind)() for name, kind in layout}


# --------------------------------------------------------------- tokens

def token_header(data):
    """(type, length) of a 5-byte token header; refuses negative lengths and
    lengths above MAX_TOKEN before anything is allocated."""
    r = Reader(data, "token header")
    kind = r.byte()
    length = r.i32()
    r.end()
    if length < 0 or length > MAX_TOKEN:
        raise DecodeError("token length %d out of range (0..%d)" % (length, MAX_TOKEN))
    return kind, length


def decode_token(data):
    kind, length = token_header(data[:5])
    body = Reader(data[5:], "token body").take(length)
    if len(data) != 5 + length:
        raise DecodeError("token: %d bytes left over" % (len(data) - 5 - length))
    return {"type": kind, "length": length, "body": body.hex()}


# --------------------------------------------------------------- packets

def split_packet(data):
    """(flags, channel text, body bytes); the length field must match."""
    r = Reader(data, "packet")
    length = r.u32()
    if length != r.remaining():
        raise DecodeError("packet: length field %d, %d bytes follow" % (length, r.remaining()))
    if length < PACKET_HEADER - 4:
        raise DecodeError("packet: %d bytes after the length, header needs 17" % length)
    flags = r.byte()
    channel = r.guid_directory()
    return flags, channel, r.take(r.remaining())


def decode_error_body(body):
    r = Reader(body, "error packet")
    out = {"id": r.i32(), "text": r.string()}
    r.end()
    return out


def decode_packet(data):
    flags, channel, body = split_packet(data)
    out = {"length": len(data) - 4, "flags": flags, "channel": channel,
           "body": body.hex(), "sha256": sha256(data)}
    if flags & FLAG_ERROR:
        out["error"] = decode_error_body(body)
    return out


# --------------------------------------------------------------- messages

def message_header(data):
    r = Reader(data, "message")
    mtype = r.unpack("H")
    seq = r.u64()
    flags = r.unpack("H")
    return r, {"type": mtype, "seq": seq, "flags": flags,
               "ack_required": bool(flags & ACK_REQUIRED)}


def session_start_fields(r):
    f = read_fields(r, (
        ("session", "guid_stored"), ("start", "timestamp"), ("user", "string"),
        ("gecos", "string"), ("directory_name", "string"), ("sid", "string"),
        ("terminal", "string"), ("remote_ip", "string"), ("host", "string")))
    argc = r.i32()
    if argc < 0 or argc > r.remaining() // 4:
        raise DecodeError("message: argument count %d does not fit" % argc)
    f["argc"] = argc
    f["argv"] = [r.string() for _ in range(argc)]
    # Older records end before the actual user, the video flag or the GUID.
    if r.remaining():
        f["actual_user"] = r.string()
    if r.remaining():
        f["video_capture"] = r.byte()
    if r.remaining():
        f["wrapper_guid"] = r.guid_stored()
    return f


def active_list_fields(r):
    count = r.i32()
    if count < 0 or count > r.remaining() // 16:
        raise DecodeError("message: session count %d does not fit" % count)
    return {"count": count, "sessions": [r.guid_stored() for _ in range(count)]}


MESSAGE_LAYOUTS = {
    0: (("kind", "byte"), ("zone", "guid_stored"), ("host", "string"),
        ("agent", "string")),
    3: (("session", "guid_stored"), ("end", "timestamp")),
    4: (("session", "guid_stored"), ("time", "timestamp"), ("stream", "byte"),
        ("data", "blob")),
    5: (("session", "guid_stored"), ("time", "timestamp"), ("width", "i32"),
        ("height", "i32"), ("pixel_width", "i32"), ("pixel_height", "i32")),
}
MESSAGE_READERS = {2: session_start_fields, 9: session_start_fields,
                   7: active_list_fields}


def decode_message(data):
    """A request message: header and the fields of its type. Types this
    system never writes (1, 6, 8) and unknown ones keep their body as hex."""
    if len(data) <= MESSAGE_HEADER:
        raise DecodeError("message: %d bytes, needs a 12-byte header and a body" % len(data))
    r, out = message_header(data)
    out["type_name"] = REQUEST_TYPES.get(out["type"], "unknown")
    if out["type"] in MESSAGE_LAYOUTS:
        out["fields"] = read_fields(r, MESSAGE_LAYOUTS[out["type"]])
    elif out["type"] in MESSAGE_READERS:
        out["fields"] = MESSAGE_READERS[out["type"]](r)
    else:
        out["fields"] = {"body": r.take(r.remaining()).hex()}
    r.end()
    out["sha256"] = sha256(data)
    return out


def decode_reply(data):
    """A response message: an acknowledgement or an exception reply."""
    if len(data) <= MESSAGE_HEADER:
        raise DecodeError("reply: %d bytes, needs a 12-byte header and a body" % len(data))
    r, out = message_header(data)
    if out["type"] == REPLY_ACK:
        out["acked"] = r.i64()
    elif out["type"] == REPLY_EXCEPTION:
        out["unused"] = r.u64()
        out["code"] = r.u32()
        if out["code"] in EXCEPTION_WITH_TEXT:
            out["text"] = r.string()
    else:
        raise DecodeError("reply: type 0x%04x is neither 0x8001 nor 0xffff" % out["type"])
    r.end()
    return out


AUDIT_TRAIL_LAYOUT = (
    ("record_type", "byte"), ("product", "string"), ("category", "string"),
    ("event_id", "i32"), ("time", "timestamp"), ("machine", "string"),
    ("user", "string"), ("user_sid", "string"), ("session", "guid_directory"),
    ("pid32", "i32"), ("parameters", "string"))


def decode_audit_trail(data):
    r = Reader(data, "audit-trail event")
    fields = read_fields(r, AUDIT_TRAIL_LAYOUT)
    if fields["record_type"] != 2:
        raise DecodeError("audit-trail event: record type %d, not 2" % fields["record_type"])
    if r.remaining():  # older records end before the 64-bit process id
        fields["pid"] = r.i64()
    r.end()
    return {"fields": fields, "sha256": sha256(data)}


# --------------------------------------------------------------- control

PING_V1 = (("interval", "i32"), ("state", "i32"), ("description", "string"),
           ("startup", "timestamp"))


def decode_ping(body):
    """A ping body (after the blob's length): version byte, then its items."""
    r = Reader(body, "ping")
    version = r.byte()
    if version == 4:
        text = r.raw_string()
        r.end()
        try:
            obj = json.loads(text.decode("utf-8"), object_pairs_hook=list)
        except (UnicodeDecodeError, ValueError) as e:
            raise DecodeError("ping: version 4 text is not JSON: %s" % e) from None
        if not isinstance(obj, list):
            raise DecodeError("ping: version 4 text is not a JSON object")
        members = [k for k, _ in obj]
        return {"version": 4, "json": text.decode("utf-8"), "members": members,
                "members_in_order": members == list(PING_JSON_MEMBERS), "fields": dict(obj)}
    if version not in (1, 2, 3):
        raise DecodeError("ping: unknown version %d" % version)
    fields = read_fields(r, PING_V1)
    if version >= 2:
        fields["uptime"] = r.i64()
    if version == 3:
        fields["agent_version"] = r.string()
        fields["host"] = r.string()
    r.end()
    return {"version": version, "fields": fields}


def decode_control(body):
    """A control-channel command: 6 (byte), 2 (service, channel[, byte,
    channel]) or 5 (ping blob)."""
    r = Reader(body, "control command")
    cmd = r.byte()
    out = {"command": cmd}
    if cmd == CMD_HELLO:
        out["value"] = r.byte()
    elif cmd == CMD_OPEN_CHANNEL:
        out["service"] = r.guid_directory()
        out["channel"] = r.guid_directory()
        if out["service"] == AUDIT_TRAIL_SERVICE:
            out["value"] = r.byte()
            out["channel_again"] = r.guid_directory()
    elif cmd == CMD_PING:
        ping = r.raw_string()
        out["ping"] = decode_ping(ping)
    else:
        raise DecodeError("control command %d is unknown" % cmd)
    r.end()
    return out


def session_body(body):
    """The message inside a session-channel packet body (one string)."""
    r = Reader(body, "session packet body")
    msg = r.raw_string()
    r.end()
    return msg


DECODERS = {
    "token": decode_token, "packet": decode_packet, "message": decode_message,
    "reply": decode_reply, "audittrail": decode_audit_trail,
    "control": decode_control, "ping": decode_ping,
}


def main(argv):
    if len(argv) != 2 or argv[0] not in DECODERS:
        sys.stderr.write("usage: collector_wire.py {%s} HEX|-\n" % ",".join(sorted(DECODERS)))
        return 2
    try:
        data = sys.stdin.buffer.read() if argv[1] == "-" else bytes.fromhex(argv[1])
    except ValueError as e:
        print(json.dumps({"error": "not hexadecimal: %s" % e}))
        return 1
    try:
        print(json.dumps(DECODERS[argv[0]](data)))
    except DecodeError as e:
        print(json.dumps({"error": str(e)}))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
