#!/usr/bin/env python3
"""Stand-in for the audit daemon's local socket with chosen answers, for the
tests of the audit tools.

    auditsvcd_stub.py SOCKET --answers FILE --record FILE

Speaks the protocol of audit_test_server.py (handshake, headers, items,
signatures) and answers each message type from the JSON file FILE, read
afresh for every message so that a test may change it between runs:

    {"80": [["bool", true]],
     "94": {"by_first": {"mirx2.timeout": [["string", "45"]]},
            "else": [["string", ""]]},
     "100": [["string", "3.50 MB"]],
     "190": [["keyvalue", [["sessions", "3"]]]],
     "20": {"items": [], "exit": true},
     "151": {"items": [], "delay": 2}}

An answer is a list of reply items ([kind, value], kind one of bool, int32,
uint32, string, keyvalue), or an object with "items" and optionally
"by_first" (answers chosen by the request's first string item), "delay"
(seconds before the reply), "close" (close without a reply) and "exit"
(reply, then remove the socket and end the process; with "exit_delay" the
process ends that many seconds after the reply). With "stall": true at the
top level, connections are accepted and never answered. Type 10 (ping) is answered
empty unless the file says otherwise; any other type missing from the file
closes the connection without a reply. Every message is recorded as in
audit_test_server.py.
"""

import argparse
import json
import os
import signal
import struct
import sys
import threading
import time

import audit_test_server as ats


def w_item(kind, value):
    if kind == "bool":
        return ats.w_bool(value)
    if kind == "int32":
        return bytes([ats.T_INT32]) + struct.pack("=i", value)
    if kind == "uint32":
        return ats.w_uint32(value)
    if kind == "string":
        return ats.w_string(value)
    if kind == "keyvalue":
        out = bytes([ats.T_KEYVALUE]) + struct.pack("=I", len(value))
        for k, v in value:
            for s in (k, v):
                b = s.encode("utf-8")
                out += struct.pack("=I", len(b)) + b
        return out
    raise ValueError("unknown item kind %r" % kind)


class StubServer(ats.Server):
    def __init__(self, args, on_exit):
        super().__init__(args)
        self.on_exit = on_exit

    def answers(self):
        try:
            with open(self.args.answers, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def serve(self, conn):
        if self.answers().get("stall"):
            # A daemon that accepts but never answers the handshake.
            time.sleep(600)
            conn.close()
            return
        super().serve(conn)

    def answer(self, mtype, it, entry):
        spec = self.answers().get(str(mtype))
        if spec is None:
            if mtype == 10:
                return b""
            entry["error"] = "unanswered type"
            return None
        if isinstance(spec, list):
            spec = {"items": spec}
        items = spec.get("items", [])
        by_first = spec.get("by_first")
        if by_first is not None:
            first = None
            for tag, value in it.items:
                if tag == ats.T_STRING:
                    first = ats.text(value)
                    break
            items = by_first.get(first, spec.get("else", items))
        if spec.get("delay"):
            time.sleep(spec["delay"])
        if spec.get("close"):
            return None
        body = b"".join(w_item(k, v) for k, v in items)
        if spec.get("exit"):
            threading.Thread(target=self.on_exit, args=(spec.get("exit_delay", 0),),
                             daemon=True).start()
        return body


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("socket")
    ap.add_argument("--answers", required=True)
    ap.add_argument("--record", required=True)
    ap.add_argument("--passwd")
    ap.add_argument("--directory")
    ap.add_argument("--signing", choices=sorted(ats.SIGN_MODES), default="disabled")
    ap.add_argument("--bad-reply-signature", action="store_true")
    args = ap.parse_args()

    stops = {signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, stops)

    def remove_socket():
        try:
            os.unlink(args.socket)
        except OSError:
            pass

    def on_exit(delay):
        # The reply is sent before the socket goes; the process lingers for
        # `delay` seconds as a daemon slow to exit would.
        time.sleep(0.2)
        remove_socket()
        time.sleep(delay)
        os._exit(0)

    ats.listen(StubServer(args, on_exit), args.socket)
    signal.sigwait(stops)
    remove_socket()
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
