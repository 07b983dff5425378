#!/usr/bin/env python3
"""Stand-in for the audit daemon's socket, for the audit host utility tests.

Extends audit_test_server.py (same wire protocol, options and JSON record
of every received message) with the questions and events of the audit host
utilities:

    610   VNQueryRunlevel          reply int32 --runlevel (default 3)
    1211  AuditTrailPing           empty reply
    1212  AuditTrailSessionData2   decoded into the record's "event"; empty reply
    1700  VNQueryIsSessionAudited  int32 parent pid, int32 session, string user;
                                   reply bool, and the session id when one of
                                   the --audited PPID:SID:ID entries matches
    2000  VNQueryOriginalShell     uint32 uid; reply bool found, string shell
                                   from the --passwd file

Options as audit_test_server.py; the answers of 610 and 1700 come from the
environment: AUDIT_HOST_RUNLEVEL (default 3) and AUDIT_HOST_AUDITED (a
comma-separated list of PPID:SID:ID).
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import audit_test_server as base  # noqa: E402

base.TYPE_NAMES.update({
    610: "VNQueryRunlevel",
    1211: "AuditTrailPing",
    1212: "AuditTrailSessionData2",
    1700: "VNQueryIsSessionAudited",
    2000: "VNQueryOriginalShell",
})

PARAM_NAMES = {8: "UTF8STRING", 2: "UINT32", 5: "INT32", 3: "UINT64", 6: "INT64"}


def w_int32(v):
    return bytes([base.T_INT32]) + struct.pack("=i", v)


def int64_blob(b, what):
    if b is None or len(b) != 8:
        raise base.BadMessage("%s is not 8 bytes" % what)
    return struct.unpack("=q", b)[0]


class HostServer(base.Server):
    def __init__(self, args):
        super().__init__(args)
        self.runlevel = int(os.environ.get("AUDIT_HOST_RUNLEVEL", "3"))
        self.audited = [a for a in os.environ.get("AUDIT_HOST_AUDITED", "").split(",") if a]

    def answer(self, mtype, it, entry):
        try:
            if mtype == 610:
                return w_int32(self.runlevel)
            if mtype == 1211:
                return b""
            if mtype == 1212:
                entry["event"] = self.event(it)
                return b""
            if mtype == 1700:
                ppid = it.take(base.T_INT32)
                sid = it.take(base.T_INT32)
                user = base.text(it.take(base.T_STRING))
                entry["query"] = {"ppid": ppid, "sid": sid, "user": user}
                for a in self.audited:
                    p, s, ident = a.split(":", 2)
                    if int(p) == ppid and int(s) == sid:
                        return base.w_bool(True) + base.w_string(ident)
                return base.w_bool(False)
            if mtype == 2000:
                uid = it.take(base.T_UINT32)
                entry["query"] = {"uid": uid}
                for u in self.local:
                    if u["uid"] == uid:
                        return base.w_bool(True) + base.w_string(u["shell"])
                return base.w_bool(False)
        except base.BadMessage as e:
            entry["error"] = str(e)
            return None
        return super().answer(mtype, it, entry)

    def event(self, it):
        ev = {
            "product": base.jsonable(it.take(base.T_STRING)),
            "category": base.jsonable(it.take(base.T_STRING)),
            "event_id": it.take(base.T_UINT32),
            "seconds": int64_blob(it.take(base.T_BLOB), "seconds"),
            "microseconds": int64_blob(it.take(base.T_BLOB), "microseconds"),
            "detail": base.jsonable(it.take(base.T_STRING)),
            "user": base.jsonable(it.take(base.T_STRING)),
        }
        sid = it.take(base.T_BLOB)
        ev["sid_length"] = None if sid is None else len(sid)
        ev["session"] = base.jsonable(it.take(base.T_STRING))
        pid = it.take(base.T_BLOB)
        if pid is None or len(pid) != 8:
            raise base.BadMessage("process id is not 8 bytes")
        ev["pid"] = struct.unpack("=Q", pid)[0]
        params = []
        while True:
            t = it.take(base.T_UINT32)
            if t == 0:
                break
            length = it.take(base.T_UINT32)
            value = it.take(base.T_BLOB)
            p = {"type": t, "name": PARAM_NAMES.get(t), "length": length}
            if value is None:
                p["value"] = None
            elif t == 8:
                if length != len(value) or not value.endswith(b"\0"):
                    raise base.BadMessage("text parameter without its terminating zero")
                p["value"] = value[:-1].decode("utf-8", "backslashreplace")
            else:
                p["value"] = value.hex()
            params.append(p)
        if it.left():
            raise base.BadMessage("items after the parameters")
        ev["params"] = params
        return ev


if __name__ == "__main__":
    base.Server = HostServer
    sys.exit(base.main())
