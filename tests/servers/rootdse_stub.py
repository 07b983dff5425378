#!/usr/bin/env python3
"""A directory root entry for tests: answers every LDAP search with one entry
holding domainFunctionality = the level given as the first argument, so a
domain below the Windows Server 2008 level can be shown to the daemon (the
shared test domain controller cannot be lowered). Listens on 127.0.0.1 on a
free port, writes the port as one line on standard output (one write, then
standard output is closed, so a reader that stops at the newline never cuts
it short), serves until killed or 60 seconds pass."""
import os
import socket
import sys
import threading

from ber import tlv


def read_tlv(f):
    tag = f.read(1)
    if not tag:
        return None, None
    first = f.read(1)[0]
    if first & 0x80:
        count = first & 0x7F
        if count == 0 or count > 4:
            return None, None
        length = int.from_bytes(f.read(count), "big")
    else:
        length = first
    if length > 65536:
        return None, None
    return tag[0], f.read(length)


def serve(conn, level):
    f = conn.makefile("rb")
    while True:
        tag, body = read_tlv(f)
        if tag != 0x30 or not body or body[0] != 0x02:
            break
        idlen = body[1]
        msgid = body[2:2 + idlen]
        op = body[2 + idlen] if len(body) > 2 + idlen else 0
        if op == 0x42:  # unbind
            break
        mid = tlv(0x02, msgid)
        if op == 0x63:  # search
            attr = tlv(0x30, tlv(0x04, b"domainFunctionality") +
                       tlv(0x31, tlv(0x04, str(level).encode())))
            entry = tlv(0x64, tlv(0x04, b"") + tlv(0x30, attr))
            conn.sendall(tlv(0x30, mid + entry))
            done = tlv(0x65, tlv(0x0A, b"\x00") + tlv(0x04, b"") + tlv(0x04, b""))
        else:  # anything else: unwillingToPerform (53) in a generic response
            done = tlv(op | 0x01 if op else 0x65,
                       tlv(0x0A, b"\x35") + tlv(0x04, b"") + tlv(0x04, b""))
        conn.sendall(tlv(0x30, mid + done))
    conn.close()


def main():
    level = int(sys.argv[1])
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(8)
    # One write of the whole line: print() may write the number and the
    # newline separately (unbuffered output), and a reader that has the
    # number may already have closed the pipe before the newline follows.
    try:
        os.write(1, b"%d\n" % lsock.getsockname()[1])
        sys.stdout.close()
    except BrokenPipeError:
        return  # nobody is waiting for this stub
    threading.Timer(60, lambda: os._exit(0)).start()
    lsock.settimeout(60)
    try:
        while True:
            conn, _ = lsock.accept()
            threading.Thread(target=serve, args=(conn, level), daemon=True).start()
    except (socket.timeout, OSError):
        pass


if __name__ == "__main__":
    main()
