#!/usr/bin/env python3
"""Test CONNECT proxy that demands Kerberos "Negotiate" authentication, for
the cloud client's proxy tests.

    cloud_negotiate_proxy.py --dir DIR --keytab FILE [--listen ADDR]

Listens on ADDR (default 127.0.0.1) at a free port and prints "PORT <n>" on
standard output. Only CONNECT is served. A CONNECT without a
"Proxy-Authorization: Negotiate <base64>" header, or whose token the keytab's
keys do not accept, gets "407 Proxy Authentication Required" with
"Proxy-Authenticate: Negotiate" and the connection is closed. An accepted
token opens the tunnel ("200 Connection established") to the target.

Every CONNECT is appended to DIR/proxy.log as one JSON line: target, status
(407 or 200), whether a token came, the initiator's principal and the
acceptor's name ("" when refused), and the reason of a refusal.

It needs Debian's python3 with python3-gssapi (the pyenv interpreter does not
see it).
"""
import argparse
import base64
import json
import os
import select
import socket
import sys
import threading

import gssapi


class Log:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, entry):
        with self.lock, open(self.path, "a") as f:
            f.write(json.dumps(entry) + "\n")


def read_head(sock):
    """The request head up to the blank line, or None when the peer closed."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            return None
        data += chunk
        if len(data) > 65536:
            return None
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def pipe(a, b):
    socks = [a, b]
    while True:
        ready, _, _ = select.select(socks, [], [], 60)
        if not ready:
            return
        for s in ready:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


class Proxy:
    def __init__(self, args):
        self.log = Log(os.path.join(args.dir, "proxy.log"))
        self.creds = gssapi.Credentials(usage="accept", store={"keytab": args.keytab})
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((args.listen, 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]

    def serve(self):
        while True:
            conn, _ = self.listener.accept()
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()

    def check(self, value):
        """(principal, acceptor, why) of a Proxy-Authorization value."""
        scheme, _, token = value.partition(" ")
        if scheme != "Negotiate" or not token:
            return "", "", "not a Negotiate token: %r" % scheme
        try:
            raw = base64.b64decode(token, validate=True)
        except ValueError:
            return "", "", "token is not base64"
        ctx = gssapi.SecurityContext(creds=self.creds, usage="accept")
        try:
            ctx.step(raw)
        except gssapi.exceptions.GSSError as e:
            return "", "", "token refused: %s" % e
        if ctx.initiator_name is None:
            return "", "", "no initiator after the first token"
        return str(ctx.initiator_name), str(ctx.target_name or ""), ""

    def handle(self, conn):
        try:
            self.serve_connection(conn)
        except OSError:
            pass
        finally:
            conn.close()

    def serve_connection(self, conn):
        got = read_head(conn)
        if got is None:
            return
        head, _ = got
        lines = head.split("\r\n")
        method, target = (lines[0].split(" ") + ["", ""])[:2]
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        entry = {"target": target, "token": "proxy-authorization" in headers,
                 "principal": "", "acceptor": "", "why": ""}
        if method != "CONNECT":
            entry.update(status=405, why="method %s" % method)
            self.log.write(entry)
            conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        if entry["token"]:
            principal, acceptor, why = self.check(headers["proxy-authorization"])
        else:
            principal, acceptor, why = "", "", "no Proxy-Authorization"
        if not principal:
            entry.update(status=407, why=why)
            self.log.write(entry)
            conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                         b"Proxy-Authenticate: Negotiate\r\n"
                         b"Content-Length: 0\r\nConnection: close\r\n\r\n")
            return
        host, _, port = target.rpartition(":")
        try:
            upstream = socket.create_connection((host, int(port)), timeout=30)
        except (OSError, ValueError) as e:
            entry.update(status=502, principal=principal, acceptor=acceptor, why=str(e))
            self.log.write(entry)
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        entry.update(status=200, principal=principal, acceptor=acceptor)
        self.log.write(entry)
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        try:
            pipe(conn, upstream)
        finally:
            upstream.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--keytab", required=True)
    p.add_argument("--listen", default="127.0.0.1")
    args = p.parse_args()
    proxy = Proxy(args)
    sys.stdout.write("PORT %d\n" % proxy.port)
    sys.stdout.flush()
    proxy.serve()


if __name__ == "__main__":
    main()
