#!/usr/bin/env python3
"""Test HTTPS peer of the cloud client: plays one scenario of expected
requests with canned replies and logs every request it receives.

    cloud_test_server.py --dir DIR --scenario FILE [--keytab FILE]...
                         [--name DNSNAME]... [--listen ADDRESS:PORT]...

At start it makes a private CA and a server certificate for "localhost",
127.0.0.1 and each --name in DIR (ca.pem, server.pem, server.key), listens
on 127.0.0.1 at a free port, or on each --listen address (port 0: a free
one), and prints "PORT <n>" with the first port on standard output. All
listeners play the one scenario.

The scenario is a JSON object {"requests": [STEP, ...]}; requests must arrive
in that order. A STEP holds:
    "method", "path"   what must arrive (the path with its query, exactly);
    "headers"          {name: value} that must be present with that value
                       (a null value: present with any value);
    "absent"           [name, ...] that must not be present;
    "reply"            {"status", "headers": [[name, value], ...], "body"};
    "body_size"        a body of that many "a" characters instead;
    "header_line"      one extra header "X-Big" whose whole line (with its
                       CRLF) is that many bytes;
    "drop"             send half of the body, then close the connection;
    "delay"            seconds to wait before replying;
    "repeat"           true: the step answers every later request as well
                       (for load runs; such requests are not logged);
    "times"            the step answers that many requests (each logged);
    "hold"             true: the reply waits until the server gets SIGUSR1
                       (sent once the test has seen what it waits for);
    "negotiate"        true: the request must carry "Authorization: Negotiate"
                       with a token that the keytabs (--keytab, checked with
                       python3-gssapi) accept; the initiator is logged.
A request that does not match its step, or comes after the last one, gets a
599 reply and is logged with "ok": false and the reason.

Every request is appended to DIR/requests.log as one JSON line: index,
method, path, headers, raw body, principal (of a Negotiate token), ok, why.
A request is logged when it arrives, before its reply.
"""
import argparse
import http.server
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time


def make_certificates(directory, names):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    ca_key = os.path.join(directory, "ca.key")
    ca = os.path.join(directory, "ca.pem")
    key = os.path.join(directory, "server.key")
    csr = os.path.join(directory, "server.csr")
    cert = os.path.join(directory, "server.pem")
    ext = os.path.join(directory, "server.ext")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
        "-days", "2", "-subj", "/CN=Cloud Test CA")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
        "-subj", "/CN=localhost")
    with open(ext, "w") as f:
        f.write("subjectAltName=" + ",".join(["DNS:localhost", "IP:127.0.0.1"] +
                                             ["DNS:" + n for n in names]) + "\n")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
        "-out", cert, "-days", "2", "-extfile", ext)
    return cert, key


def merge_keytabs(keytabs, directory):
    """One keytab file holding the entries of all: each file is a 2-byte
    version followed by its entries."""
    if len(keytabs) == 1:
        return keytabs[0]
    merged = os.path.join(directory, "acceptor.keytab")
    with open(merged, "wb") as out:
        for i, keytab in enumerate(keytabs):
            with open(keytab, "rb") as f:
                data = f.read()
            out.write(data if i == 0 else data[2:])
    return merged


class Scenario:
    def __init__(self, path, log_path):
        with open(path) as f:
            self.steps = json.load(f)["requests"]
        self.next = 0
        self.served = 0  # requests taken by the current step
        self.lock = threading.Lock()
        self.log_path = log_path
        self.released = threading.Event()

    def take(self):
        with self.lock:
            index = self.next
            step = self.steps[index] if index < len(self.steps) else None
            if not (step and step.get("repeat")):
                self.served += 1
                if step is None or self.served >= step.get("times", 1):
                    self.next += 1
                    self.served = 0
            return index, step

    def log(self, entry):
        with self.lock, open(self.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")


def check(step, method, path, headers):
    if step is None:
        return "unexpected request"
    if step.get("method", "GET") != method or step["path"] != path:
        return "expected %s %s" % (step.get("method", "GET"), step["path"])
    for name, value in step.get("headers", {}).items():
        got = headers.get(name)
        if got is None:
            return "missing header " + name
        if value is not None and got != value:
            return "header %s is %r" % (name, got)
    for name in step.get("absent", []):
        if headers.get(name) is not None:
            return "unwanted header %s: %r" % (name, headers.get(name))
    return ""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The headers and the body go out in two writes; with Nagle's algorithm
    # the body waits for the client's delayed ACK (40 ms) of the headers.
    disable_nagle_algorithm = True
    scenario = None
    acceptor = None

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.serve("GET")

    def do_POST(self):
        self.serve("POST")

    def serve(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        index, step = self.scenario.take()
        why = check(step, method, self.path, self.headers)
        principal = ""
        if not why and step.get("negotiate"):
            principal, why = self.negotiate(self.headers.get("Authorization") or "")
        if not (step and step.get("repeat")):
            self.scenario.log({"index": index, "method": method, "path": self.path,
                               "headers": dict(self.headers.items()),
                               "body": body.decode("utf-8", "replace"), "principal": principal,
                               "ok": not why, "why": why})
        if why:
            self.reply(599, [], b"unexpected request: " + why.encode())
            return
        reply = step.get("reply", {})
        if step.get("hold"):
            self.scenario.released.wait()
        if step.get("delay"):
            time.sleep(step["delay"])
        data = ("a" * step["body_size"] if "body_size" in step else reply.get("body", ""))
        data = data.encode() if isinstance(data, str) else data
        headers = [tuple(h) for h in reply.get("headers", [])]
        if "header_line" in step:
            headers.append(("X-Big", "b" * (step["header_line"] - len("X-Big: \r\n"))))
        if step.get("drop"):
            self.send_response(reply.get("status", 200))
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
            return
        self.reply(reply.get("status", 200), headers, data)

    def negotiate(self, value):
        """(initiator, why) of an Authorization value."""
        import base64
        import gssapi
        scheme, _, token = value.partition(" ")
        if scheme != "Negotiate" or not token:
            return "", "no Negotiate token"
        ctx = gssapi.SecurityContext(creds=self.acceptor, usage="accept")
        try:
            ctx.step(base64.b64decode(token, validate=True))
        except (ValueError, gssapi.exceptions.GSSError) as e:
            return "", "token refused: %s" % e
        return str(ctx.initiator_name or ""), ""

    def reply(self, status, headers, data):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Server(http.server.ThreadingHTTPServer):
    # Load runs connect many clients at once; with the default backlog of 5
    # the kernel drops their SYNs and each retries after a second.
    request_queue_size = 128


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--keytab", action="append", default=[])
    parser.add_argument("--name", action="append", default=[])
    parser.add_argument("--listen", action="append", default=[])
    args = parser.parse_args()
    if args.keytab:
        import gssapi
        Handler.acceptor = gssapi.Credentials(
            usage="accept", store={"keytab": merge_keytabs(args.keytab, args.dir)})
    cert, key = make_certificates(args.dir, args.name)
    Handler.scenario = Scenario(args.scenario, os.path.join(args.dir, "requests.log"))
    signal.signal(signal.SIGUSR1, lambda *_: Handler.scenario.released.set())
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    servers = []
    for listen in args.listen or ["127.0.0.1:0"]:
        address, _, port = listen.rpartition(":")
        server = Server((address, int(port)), Handler)
        server.daemon_threads = True
        server.socket = context.wrap_socket(server.socket, server_side=True)
        servers.append(server)
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % servers[0].server_address[1], flush=True)
    servers[0].serve_forever()


if __name__ == "__main__":
    sys.exit(main())
