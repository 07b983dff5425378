#!/usr/bin/python3
"""A stand-in for the SYSVOL fetch helper: speaks its pipe protocol on
standard input and output and answers by the requested path:
  env      its arguments and its whole environment, one per line
  missing  NT_STATUS_OBJECT_NAME_NOT_FOUND
  big      200,000 bytes of a pattern
  die      ends without an answer
  other    "SHARE:PATH"
"""
import os
import struct
import sys

inp, out = sys.stdin.buffer, sys.stdout.buffer


def read(n):
    data = b""
    while len(data) < n:
        part = inp.read(n - len(data))
        if not part:
            sys.exit(0)
        data += part
    return data


def reply(status, data=b""):
    out.write(struct.pack("<IQ", status, len(data)) + data)
    out.flush()


while True:
    share = read(struct.unpack("<I", read(4))[0])
    path = read(struct.unpack("<I", read(4))[0])
    if path == b"env":
        lines = sys.argv[1:] + ["%s=%s" % kv for kv in sorted(os.environ.items())]
        reply(0, "\n".join(lines).encode())
    elif path == b"missing":
        reply(0xC0000034)
    elif path == b"big":
        reply(0, bytes(i % 251 for i in range(200000)))
    elif path == b"die":
        sys.exit(3)
    else:
        reply(0, share + b":" + path)
