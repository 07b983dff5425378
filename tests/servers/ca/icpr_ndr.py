#!/usr/bin/env python3
"""CertServerRequest stubs as the test CA reads and writes them (NDR20,
little-endian), written from the interface definition independently of the
client's C++ encoder.

Run as a filter for tests: "decode-request HEX" prints the request's fields
as JSON; "encode-reply JSON" prints the reply stub in hex.
"""
import json
import struct
import sys


class Cut(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def align(self, n):
        self.at += (n - self.at % n) % n

    def take(self, n):
        if self.at + n > len(self.data):
            raise Cut("cut at %d" % self.at)
        out = self.data[self.at:self.at + n]
        self.at += n
        return out

    def u32(self):
        self.align(4)
        return struct.unpack("<I", self.take(4))[0]

    def blob(self):
        cb, ptr = self.u32(), self.u32()
        if ptr == 0:
            return b""
        count = self.u32()
        if count != cb:
            raise Cut("count %d for cb %d" % (count, cb))
        return self.take(count)


def decode_request(stub):
    r = Reader(stub)
    flags = r.u32()
    authority = None
    if r.u32() != 0:
        maximum, offset, actual = r.u32(), r.u32(), r.u32()
        if offset != 0 or actual > maximum:
            raise Cut("bad string counts")
        authority = r.take(2 * actual).decode("utf-16-le").rstrip("\0")
    request_id = r.u32()
    attribs = r.blob()
    request = r.blob()
    r.align(4)
    if r.at != len(stub):
        raise Cut("%d bytes left" % (len(stub) - r.at))
    return {"flags": flags, "authority": authority, "requestId": request_id,
            "attribs": attribs.decode("utf-16-le"), "request": request.hex()}


def blob(data, referent):
    if not data:
        return struct.pack("<II", 0, 0)
    out = struct.pack("<III", len(data), referent, len(data)) + data
    return out + b"\0" * ((4 - len(out) % 4) % 4)


def encode_reply(requestId, disposition, cert=b"", encodedCert=b"", message="", status=0):
    msg = (message + "\0").encode("utf-16-le") if message else b""
    return (struct.pack("<II", requestId, disposition) + blob(cert, 0x20000) +
            blob(encodedCert, 0x20004) + blob(msg, 0x20008) + struct.pack("<I", status))


def main():
    if sys.argv[1] == "decode-request":
        print(json.dumps(decode_request(bytes.fromhex(sys.argv[2]))))
    elif sys.argv[1] == "encode-reply":
        a = json.loads(sys.argv[2])
        print(encode_reply(a["requestId"], a["disposition"], bytes.fromhex(a.get("cert", "")),
                           bytes.fromhex(a.get("encodedCert", "")), a.get("message", ""),
                           a.get("status", 0)).hex())


if __name__ == "__main__":
    main()
