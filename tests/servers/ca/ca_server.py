#!/usr/bin/python3
"""The test certification authority: an endpoint mapper and the certificate
request interface over DCE/RPC on TCP, Kerberos (DCE style, privacy) as the
acceptor of a keytab, requests signed with `openssl ca` from the test CA's
key, `openssl ocsp` as the responder named in what it issues.

Usage: ca_server.py DIR ADDRESS KEYTAB
DIR holds the CA (made on the first start) and these control files, read on
every request:
  mode      issue (default), pending, denied, fault, garbage, cut, lying
  revision  the template major version written into certificates (100)
  ocsp      off: no responder (on by default)
  reload    present: start a new responder on the index as it is now; the
            server removes the file once the responder listens
and appends each request's template name and signature algorithm to
DIR/requests.
It writes DIR/ready (the ports) once it listens, and runs until killed.
"""
import os
import socket
import struct
import subprocess
import sys
import threading
import time

import gssapi
from gssapi.raw import ext_dce

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import icpr_ndr  # noqa: E402

EPM_UUID = bytes.fromhex("0883afe11f5dc91191a408002b14a0fa")
NDR_UUID = bytes.fromhex("045d888aeb1cc9119fe808002b104860")
# ICertPassage 91ae6020-9e3c-11cf-8d7c-00aa00c091be, version 0.0.
ICPR_UUID = bytes.fromhex("2060ae913c9ecf118d7c00aa00c091be")
BIND, BIND_ACK, BIND_NAK, AUTH3, REQUEST, RESPONSE, FAULT = 11, 12, 13, 16, 0, 2, 3
AUTH_KERBEROS, LEVEL_PRIVACY = 16, 6
TIMEOUT = 30

T = ext_dce.IOVBufferType


def header(ptype, flags, frag_len, auth_len, call_id):
    return struct.pack("<BBBB4sHHI", 5, 0, ptype, flags, b"\x10\0\0\0", frag_len, auth_len,
                       call_id)


def read_pdu(conn):
    head = b""
    while len(head) < 16:
        part = conn.recv(16 - len(head))
        if not part:
            return None
        head += part
    frag_len = struct.unpack("<H", head[8:10])[0]
    body = b""
    while len(head) + len(body) < frag_len:
        part = conn.recv(frag_len - 16 - len(body))
        if not part:
            return None
        body += part
    return head + body


class Pdu:
    def __init__(self, raw):
        self.raw = raw
        self.type, self.flags = raw[2], raw[3]
        self.frag_len, self.auth_len, self.call_id = struct.unpack("<HHI", raw[8:16])
        if self.auth_len:
            at = self.frag_len - self.auth_len - 8
            self.auth_type, self.auth_level, self.pad, _, self.ctx_id = struct.unpack(
                "<BBBBI", raw[at:at + 8])
            self.token = raw[at + 8:]
            self.body_end = at
        else:
            self.token, self.body_end, self.pad = b"", self.frag_len, 0


def bind_ack(call_id, port_text, auth=None):
    sec = (port_text + "\0").encode() if port_text else b"\0"
    body = struct.pack("<HHIH", 4280, 4280, 0x1234, len(sec)) + sec
    body += b"\0" * ((4 - (16 + len(body)) % 4) % 4)
    body += struct.pack("<B3xHH", 1, 0, 0) + NDR_UUID + struct.pack("<I", 2)
    trailer = b""
    if auth is not None:
        body += b"\0" * ((4 - (16 + len(body)) % 4) % 4)
        trailer = struct.pack("<BBBBI", AUTH_KERBEROS, LEVEL_PRIVACY, 0, 0, 0) + auth
    auth_len = len(auth) if auth is not None else 0
    total = 16 + len(body) + len(trailer)
    return header(BIND_ACK, 3, total, auth_len, call_id) + body + trailer


def fault(call_id, status):
    body = struct.pack("<IHBBII", 0, 0, 0, 0, status, 0)
    return header(FAULT, 3, 16 + len(body), 0, call_id) + body


def plain_response(call_id, stub):
    body = struct.pack("<IHBB", len(stub), 0, 0, 0) + stub
    return header(RESPONSE, 3, 16 + len(body), 0, call_id) + body


def syntax_of_bind(raw):
    # max_xmit, max_recv, assoc, n_ctx(+3), ctx_id, n_ts(+1), abstract uuid
    at = 16 + 12
    return raw[at + 4:at + 20]


class Ca:
    def __init__(self, root, address):
        self.root, self.address = root, address
        self.lock = threading.Lock()
        self.ocsp_port = 0
        self.ocsp = None
        self.serial = 0

    def path(self, name):
        return os.path.join(self.root, name)

    def control(self, name, default):
        try:
            with open(self.path(name)) as f:
                return f.read().strip() or default
        except OSError:
            return default

    def make(self):
        if os.path.exists(self.path("ca.cert")):
            return
        os.makedirs(self.path("issued"), exist_ok=True)
        open(self.path("index.txt"), "w").close()
        with open(self.path("serial"), "w") as f:
            f.write("1000\n")
        with open(self.path("crlnumber"), "w") as f:
            f.write("01\n")
        with open(self.path("ca.cnf"), "w") as f:
            f.write(CA_CONF.replace("@DIR@", self.root))
        run(["openssl", "req", "-x509", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout",
             self.path("ca.key"), "-out", self.path("ca.cert"), "-days", "3650", "-subj",
             "/CN=Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign,digitalSignature"])

    def issue(self, csr_der, principal):
        """The DER certificate and the DER PKCS#7 chain of a request."""
        with self.lock:
            self.serial += 1
            base = self.path("issued/%d" % self.serial)
            with open(base + ".csr", "wb") as f:
                f.write(csr_der)
            run(["openssl", "req", "-inform", "DER", "-in", base + ".csr", "-out",
                 base + ".req"])
            revision = int(self.control("revision", "100"))
            # SEQUENCE { OID of the template, major, minor }; one template
            # OID (1.3.6.1.4.1.311.21.8.1.1) serves every template here.
            oid = bytes.fromhex("2b06010401823715080101")
            body = bytes([6, len(oid)]) + oid + encode_int(revision) + encode_int(0)
            ext = bytes([0x30, len(body)]) + body
            with open(base + ".ext", "w") as f:
                f.write("1.3.6.1.4.1.311.21.7=DER:%s\n" % ext.hex())
                f.write("authorityInfoAccess=OCSP;URI:http://%s:%d/\n" %
                        (self.address, self.ocsp_port))
                f.write("extendedKeyUsage=clientAuth\n")
            run(["openssl", "ca", "-batch", "-config", self.path("ca.cnf"), "-in",
                 base + ".req", "-out", base + ".pem", "-extfile", base + ".ext", "-days",
                 "365", "-notext", "-subj", "/CN=" + principal.replace("/", "_")])
            der = run(["openssl", "x509", "-in", base + ".pem", "-outform", "DER"])
            chain = run(["openssl", "crl2pkcs7", "-nocrl", "-certfile", base + ".pem",
                         "-certfile", self.path("ca.cert"), "-outform", "DER"])
            self.restart_ocsp()
            return der, chain

    def restart_ocsp(self):
        """`openssl ocsp` reads its index once: a new responder after every
        change, unless the control file "ocsp" says off."""
        if self.ocsp is not None:
            self.ocsp.kill()
            self.ocsp.wait()
            self.ocsp = None
        if self.control("ocsp", "on") == "off":
            return
        self.ocsp = subprocess.Popen(
            ["openssl", "ocsp", "-index", self.path("index.txt"), "-port",
             str(self.ocsp_port), "-rsigner", self.path("ca.cert"), "-rkey",
             self.path("ca.key"), "-CA", self.path("ca.cert"), "-nmin", "1"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(self.path("ocsp.pid"), "w") as f:
            f.write("%d\n" % self.ocsp.pid)
        # Never probed by connecting: the responder serves one connection at
        # a time and would wait on the probe's.
        for _ in range(200):
            if listening(self.ocsp_port):
                return
            time.sleep(0.05)

    def watch_reload(self):
        """The control file "reload" asks for a new responder (after the
        test changed the index); it is removed once the responder listens."""
        while True:
            if os.path.exists(self.path("reload")):
                with self.lock:
                    self.restart_ocsp()
                os.unlink(self.path("reload"))
            time.sleep(0.05)


def signature_algorithm(csr_der):
    """The request's signature algorithm as openssl names it ("?" when it
    does not parse)."""
    try:
        text = subprocess.run(["openssl", "req", "-inform", "DER", "-noout", "-text"],
                              input=csr_der, capture_output=True, timeout=TIMEOUT).stdout
    except (OSError, subprocess.SubprocessError):
        return "?"
    for line in text.decode(errors="replace").splitlines():
        if "Signature Algorithm:" in line:
            return line.split(":", 1)[1].strip()
    return "?"


def listening(port):
    """Some socket listens on TCP `port` (any address)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                return True
    return False


def encode_int(v):
    out = v.to_bytes((v.bit_length() + 8) // 8 or 1, "big")
    return bytes([2, len(out)]) + out


def run(argv):
    return subprocess.run(argv, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=TIMEOUT).stdout


CA_CONF = """
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = @DIR@
database = $dir/index.txt
new_certs_dir = $dir/issued
certificate = $dir/ca.cert
private_key = $dir/ca.key
serial = $dir/serial
crlnumber = $dir/crlnumber
default_md = sha256
default_crl_days = 30
policy = anything
unique_subject = no
copy_extensions = none
[ anything ]
commonName = optional
"""


def pdus(conn):
    """The connection's PDUs until it closes."""
    while True:
        raw = read_pdu(conn)
        if raw is None:
            return
        yield Pdu(raw)


def serve_epm(conn, icpr_port):
    for p in pdus(conn):
        if p.type == BIND:
            conn.sendall(bind_ack(p.call_id, "135"))
        elif p.type == REQUEST:
            # ept_map: answer one ncacn_ip_tcp tower of the interface.
            floors = [
                (b"\x0d" + ICPR_UUID + struct.pack("<H", 0), struct.pack("<H", 0)),
                (b"\x0d" + NDR_UUID + struct.pack("<H", 2), struct.pack("<H", 0)),
                (b"\x0b", struct.pack("<H", 0)),
                (b"\x07", struct.pack(">H", icpr_port)),
                (b"\x09", socket.inet_aton(conn.getsockname()[0])),
            ]
            tower = struct.pack("<H", len(floors))
            for lhs, rhs in floors:
                tower += struct.pack("<H", len(lhs)) + lhs + struct.pack("<H", len(rhs)) + rhs
            stub = b"\0" * 20 + struct.pack("<IIII", 1, 4, 0, 1) + struct.pack("<I", 0x20000)
            stub += struct.pack("<II", len(tower), len(tower)) + tower
            stub += b"\0" * ((4 - len(stub) % 4) % 4) + struct.pack("<I", 0)
            conn.sendall(plain_response(p.call_id, stub))
        else:
            return


def serve_icpr(conn, ca, creds, icpr_port):
    ctx = None
    for p in pdus(conn):
        raw = p.raw
        if p.type == BIND:
            if syntax_of_bind(raw) != ICPR_UUID or p.auth_len == 0:
                conn.sendall(header(BIND_NAK, 3, 18, 0, p.call_id) + struct.pack("<H", 0))
                return
            ctx = gssapi.SecurityContext(creds=creds, usage="accept")
            out = ctx.step(p.token)
            conn.sendall(bind_ack(p.call_id, str(icpr_port), out or b""))
        elif p.type == AUTH3:
            ctx.step(p.token)
        elif p.type == REQUEST and ctx is not None and ctx.complete:
            stub_padded = raw[24:p.body_end]
            iov = ext_dce.IOV((T.header, False, p.token), (T.data, False, stub_padded),
                              std_layout=False)
            ext_dce.unwrap_iov(ctx, iov)
            stub = iov[1].value[:len(stub_padded) - p.pad]
            conn.sendall(answer(ca, ctx, p.call_id, stub))
        else:
            return


def answer(ca, ctx, call_id, stub):
    mode = ca.control("mode", "issue")
    if mode == "fault":
        return fault(call_id, 0x1C010003)
    request = icpr_ndr.decode_request(stub)
    template = ""
    for pair in request["attribs"].rstrip("\0").split("\n"):
        if pair.startswith("CertificateTemplate:"):
            template = pair[len("CertificateTemplate:"):]
    with ca.lock, open(ca.path("requests"), "a") as f:
        f.write("%s %s\n" % (template, signature_algorithm(bytes.fromhex(request["request"]))))
    if mode == "pending":
        reply = icpr_ndr.encode_reply(7, 5, message="Taken Under Submission")
    elif mode == "denied":
        reply = icpr_ndr.encode_reply(8, 2, message="Denied by Policy Module", status=0x80094012)
    elif mode == "garbage":
        reply = icpr_ndr.encode_reply(9, 3, b"\x30\x03\x02\x01\x01", b"not a certificate")
    else:
        der, chain = ca.issue(bytes.fromhex(request["request"]), str(ctx.initiator_name))
        reply = icpr_ndr.encode_reply(10, 3, chain, der, "Issued")
        if mode == "lying":
            # The certificate's count says more bytes than follow.
            reply = reply[:8] + struct.pack("<I", len(chain) + 4096) + reply[12:]
    if mode == "cut":
        reply = reply[:len(reply) // 2]
    pad = (16 - len(reply) % 16) % 16
    data = reply + b"\0" * pad
    iov = ext_dce.IOV((T.header, True, None), (T.data, False, data), std_layout=False)
    ext_dce.wrap_iov(ctx, iov, confidential=True)
    token, sealed = iov[0].value, iov[1].value
    body = struct.pack("<IHBB", len(reply), 0, 0, 0) + sealed
    trailer = struct.pack("<BBBBI", AUTH_KERBEROS, LEVEL_PRIVACY, pad, 0, 0)
    total = 16 + len(body) + len(trailer) + len(token)
    return header(RESPONSE, 3, total, len(token), call_id) + body + trailer + token


def listen(address, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, port))
    s.listen(8)
    return s


def accept_loop(sock, handler):
    while True:
        conn, _ = sock.accept()
        conn.settimeout(TIMEOUT)

        def run_one(c=conn):
            try:
                handler(c)
            except Exception as e:  # one bad connection never ends the server
                sys.stderr.write("ca_server: %r\n" % (e,))
            finally:
                c.close()
        threading.Thread(target=run_one, daemon=True).start()


def main():
    root, address, keytab = sys.argv[1], sys.argv[2], sys.argv[3]
    ca = Ca(os.path.abspath(root), address)
    ca.make()
    creds = gssapi.Credentials(usage="accept", store={"keytab": keytab})
    epm = listen(address, 135)
    icpr = listen(address, 0)
    icpr_port = icpr.getsockname()[1]
    probe = listen(address, 0)
    ca.ocsp_port = probe.getsockname()[1]
    probe.close()
    ca.restart_ocsp()
    threading.Thread(target=ca.watch_reload, daemon=True).start()
    threading.Thread(target=accept_loop, args=(epm, lambda c: serve_epm(c, icpr_port)),
                     daemon=True).start()
    with open(ca.path("ready.tmp"), "w") as f:
        f.write("%d %d\n" % (icpr_port, ca.ocsp_port))
    os.rename(ca.path("ready.tmp"), ca.path("ready"))
    try:
        accept_loop(icpr, lambda c: serve_icpr(c, ca, creds, icpr_port))
    finally:
        if ca.ocsp is not None:
            ca.ocsp.kill()


if __name__ == "__main__":
    main()
