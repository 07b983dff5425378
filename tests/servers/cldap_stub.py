#!/usr/bin/env python3
"""A domain controller's CLDAP netlogon answer for tests: answers every LDAP
search datagram on UDP port 389 of the given address with one
NETLOGON_SAM_LOGON_RESPONSE_EX (MS-ADTS 6.3.1.9) holding the given flags,
domain and host name, so that answers a real controller never gives (not a
global catalog, not writable) can be shown. Writes "ready" as one line on
standard output once it listens; serves until killed or 120 seconds pass.

    cldap_stub.py --listen ADDR --flags N --domain DOMAIN --host HOST
"""
import argparse
import socket
import struct
import sys
import time

from ber import tlv


def read_header(data, at):
    """Tag, content start and content end of the element at `at`."""
    tag = data[at]
    first = data[at + 1]
    at += 2
    if first & 0x80:
        count = first & 0x7F
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    else:
        length = first
    return tag, at, at + length


def message_id(datagram):
    """The message ID of an LDAP message: SEQUENCE { INTEGER id, ... }."""
    tag, start, _ = read_header(datagram, 0)
    if tag != 0x30:
        raise ValueError("not an LDAP message")
    tag, istart, iend = read_header(datagram, start)
    if tag != 0x02:
        raise ValueError("no message ID")
    return int.from_bytes(datagram[istart:iend], "big", signed=True)


def dns_name(name):
    out = b""
    for label in name.split(".") if name else []:
        raw = label.encode()
        out += bytes([len(raw)]) + raw
    return out + b"\x00"


def netlogon_blob(flags, domain, host):
    short_host = host.split(".")[0].upper()
    short_domain = domain.split(".")[0].upper()
    blob = struct.pack("<HHI", 23, 0, flags)
    blob += bytes(range(1, 17))  # domain GUID
    for name in (domain, domain, host):
        blob += dns_name(name)
    for name in (short_domain, short_host, ""):
        blob += dns_name(name)
    blob += dns_name("Default-First-Site-Name") + dns_name("Default-First-Site-Name")
    blob += struct.pack("<IHH", 5, 0xFFFF, 0xFFFF)
    return blob


def integer(value):
    raw = value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big", signed=True)
    return tlv(0x02, raw)


def answer(msgid, blob):
    attribute = tlv(0x30, tlv(0x04, b"Netlogon") + tlv(0x31, tlv(0x04, blob)))
    entry = tlv(0x64, tlv(0x04, b"") + tlv(0x30, attribute))
    done = tlv(0x65, tlv(0x0A, b"\x00") + tlv(0x04, b"") + tlv(0x04, b""))
    return tlv(0x30, integer(msgid) + entry) + tlv(0x30, integer(msgid) + done)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", required=True)
    parser.add_argument("--flags", required=True, type=lambda v: int(v, 0))
    parser.add_argument("--domain", required=True)
    parser.add_argument("--host", required=True)
    args = parser.parse_args()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((args.listen, 389))
    sock.settimeout(1.0)
    sys.stdout.write("ready\n")
    sys.stdout.flush()
    sys.stdout.close()
    blob = netlogon_blob(args.flags, args.domain, args.host)
    end = time.monotonic() + 120
    while time.monotonic() < end:
        try:
            datagram, peer = sock.recvfrom(65536)
        except socket.timeout:
            continue
        try:
            msgid = message_id(datagram)
        except (ValueError, IndexError):
            continue
        sock.sendto(answer(msgid, blob), peer)


if __name__ == "__main__":
    main()
