#!/usr/bin/python3
"""Group policy objects of the test domain, made on the running test DC.

  gpo_fixture.py --run-dir DIR

Runs as Administrator against ldap://dc1.example.test with the client files
of DIR (the test DC's run directory), inside `dc.py exec`'s namespace. It
creates the policy objects of GPOS below, links them to the domain head, the
units of fixtures.conf and the site, denies "Apply Group Policy" where a
policy says so, and puts its files into SYSVOL over SMB (never onto the DC's
disk). Running it again changes nothing. It writes DIR/gp.env, KEY='value'
lines: GP_<NAME>_GUID ("{...}", upper case) and GP_<NAME>_DN for every policy
object (NAME its name without "gp-", upper case, "-" as "_"), GP_<COMPUTER>_DN
for the computers in units, GP_SITE_CONTAINER (the site's DN) and
GP_DEFAULT_GUID (the Default Domain Policy).
"""

import argparse
import contextlib
import io
import os
import struct
import subprocess
import sys
import tempfile

REALM = "EXAMPLE.TEST"
DNS_DOMAIN = "example.test"
BASE_DN = "DC=example,DC=test"
URL = "ldap://dc1.example.test"
SITE_DN = "CN=Default-First-Site-Name,CN=Sites,CN=Configuration," + BASE_DN
DEFAULT_GUID = "{31B2F340-016D-11D2-945F-00C04FB984F9}"
# The "Apply Group Policy" control-access right, as the schema publishes it.
APPLY_GROUP_POLICY = "edacfd8f-ffb3-11d1-b41d-00a0c968f939"

REG_SZ, REG_DWORD = 1, 4
OSTREL = "Software\\Policies\\Ostrel"
TEST_KEY = OSTREL + "\\GPTest"
RUN_KEY = OSTREL + "\\runcommand"
SYSTEM_KEY = "Software\\Policies\\Microsoft\\Windows\\System"

# Each policy object: where it is linked (container, options), the records of
# its machine and user Registry.pol (key, name, type, value), security
# settings of its GptTmpl.inf (samba-tool gpo manage security set), an
# uploaded GptTmpl.inf of its own, and the computers denied "Apply Group
# Policy" on it.
GPOS = [
    dict(name="gp-enforced", links=[("domain", "enforce")], deny=["gpdeep"],
         machine=[(TEST_KEY, "winner", REG_SZ, "domain"),
                  (TEST_KEY, "enforced", REG_SZ, "yes"),
                  (RUN_KEY, "command1", REG_SZ, "/bin/echo domain")],
         user=[(TEST_KEY, "userwinner", REG_SZ, "domain")],
         security=[("MaxTicketAge", "10")]),
    dict(name="gp-domain", links=[("domain", None)],
         machine=[(TEST_KEY, "domain", REG_SZ, "yes")],
         user=[(TEST_KEY, "userdomain", REG_SZ, "yes")]),
    dict(name="gp-site", links=[("site", None)],
         machine=[(TEST_KEY, "site", REG_SZ, "yes")]),
    dict(name="gp-ou", links=[("gp", None)],
         machine=[(TEST_KEY, "winner", REG_SZ, "ou"),
                  (TEST_KEY, "ou", REG_SZ, "yes"),
                  (RUN_KEY, "command1", REG_SZ, "/bin/echo ou")],
         user=[(TEST_KEY, "userwinner", REG_SZ, "ou"),
               (TEST_KEY, "userou", REG_SZ, "yes")],
         security=[("MinimumPasswordLength", "12")]),
    dict(name="gp-sub", links=[("gp/gpsub", None)],
         machine=[(TEST_KEY, "sub", REG_SZ, "yes"),
                  (RUN_KEY, "command1", REG_SZ, "/bin/echo sub"),
                  (SYSTEM_KEY, "GroupPolicyRefreshTime", REG_DWORD, 5),
                  (SYSTEM_KEY, "UserPolicyMode", REG_DWORD, 1)],
         user=[(TEST_KEY, "usersub", REG_SZ, "yes")]),
    dict(name="gp-disabled", links=[("gp/gpsub", "disable")],
         machine=[(TEST_KEY, "disabled", REG_SZ, "yes")]),
    dict(name="gp-denied", links=[("gp/gpsub", None)], deny=["gphost"],
         machine=[(TEST_KEY, "denied", REG_SZ, "yes")]),
    dict(name="gp-block", links=[("gp/gpblock", None)],
         machine=[(TEST_KEY, "block", REG_SZ, "yes"),
                  (SYSTEM_KEY, "UserPolicyMode", REG_DWORD, 2)],
         user=[(TEST_KEY, "userblock", REG_SZ, "yes")]),
    # Hostile files for the computer of gp/gpbad: key paths and names that
    # climb out of the applied-policy tree, line feeds and ";" that would
    # forge records, and an offset of 0xFFFFFFFF minutes.
    dict(name="gp-traversal", links=[("gp/gpbad", None)],
         machine=[(OSTREL + "\\..\\..\\..\\..\\..\\..\\tmp\\gp-escape", "escaped", REG_SZ, "yes"),
                  ("..", "dotdot", REG_SZ, "yes"),
                  (OSTREL + "\\.\\dot", "dot", REG_SZ, "yes"),
                  (OSTREL + "\\\\empty", "empty", REG_SZ, "yes"),
                  (OSTREL + "\\Bad/Slash", "slash", REG_SZ, "yes"),
                  (TEST_KEY, "traversalok", REG_SZ, "yes")],
         gpttmpl="traversal"),
    dict(name="gp-linefeed", links=[("gp/gpbad", None)],
         machine=[(RUN_KEY, "command1", REG_SZ, "/bin/true\ncommand9;1;9;/bin/forged"),
                  (RUN_KEY, "command2\r\ncommand8", REG_SZ, "/bin/true"),
                  (RUN_KEY, "command3;1;9;/bin/forged", REG_SZ, "/bin/true"),
                  (TEST_KEY, "linefeedok", REG_SZ, "yes")]),
    dict(name="gp-offset", links=[("gp/gpbad", None)],
         machine=[(SYSTEM_KEY, "GroupPolicyRefreshTime", REG_DWORD, 5),
                  (SYSTEM_KEY, "GroupPolicyRefreshTimeOffset", REG_DWORD, 0xFFFFFFFF)]),
]

# The benchmark's objects: two on each unit of the gpdeep chain, each with a
# machine Registry.pol of 50 values (half of them shared, so that later
# objects overwrite earlier ones) and a security template of 50 values.
# gpdeep blocks inheritance and is denied gp-enforced, so its computer
# applies exactly these 20.
BENCH_KEY = OSTREL + "\\Bench"
DEEP_CHAIN = ["gpdeep" + "".join("/d%d" % j for j in range(2, i + 1)) for i in range(1, 11)]


def bench_gpo(n):
    records = []
    for j in range(50):
        if j < 25:
            key, name = BENCH_KEY + "\\Shared", "value%02d" % j
        else:
            key, name = BENCH_KEY + "\\Gpo%02d" % n, "value%02d" % j
        records.append((key, name, REG_DWORD, n * 100 + j) if j % 2 else
                       (key, name, REG_SZ, "gpo %02d value %02d" % (n, j)))
    return dict(name="gp-bench%02d" % n, links=[(DEEP_CHAIN[(n - 1) // 2], None)],
                machine=records, gpttmpl="bench%02d" % n)


GPOS += [bench_gpo(n) for n in range(1, 21)]
BLOCKED = ["gp/gpblock", "gpdeep"]

# Ill-formed security templates, uploaded as they stand (UTF-16LE with BOM):
# a section header without "]", a line of three pieces, section names that
# climb out of the tree, and one good value after them.
GPTTMPL = {
    "traversal": ("[Unicode]\r\nUnicode=yes\r\n"
                  "[System Access\r\nMinimumPasswordAge = 1\r\n"
                  "[Kerberos Policy]\r\nMaxTicketAge = 10 = 11\r\n"
                  "[../../../../../../tmp/gp-escape]\r\nEscaped = 1\r\n"
                  "[..]\r\nDotDot = 1\r\n"
                  "[Event Audit]\r\nAuditSystemEvents = 1\r\n"),
}
for _n in range(1, 21):
    GPTTMPL["bench%02d" % _n] = (
        "[Unicode]\r\nUnicode=yes\r\n[System Access]\r\n" +
        "".join("BenchAccess%02d = %d\r\n" % (j, _n * 100 + j) for j in range(25)) +
        "[Event Audit]\r\n" +
        "".join("BenchAudit%02d = %d\r\n" % (j, j % 3) for j in range(25)))


# --------------------------------------------------------------- Registry.pol

def u16(text):
    return text.encode("utf-16-le")


def registry_pol(records):
    """A Registry.pol: "PReg", version 1, then per record
    "[" key NUL ";" name NUL ";" type ";" size ";" data "]" with the
    delimiters and texts in UTF-16LE and type and size little-endian 32-bit."""
    out = b"PReg" + struct.pack("<I", 1)
    for key, name, rtype, value in records:
        if rtype == REG_DWORD:
            data = struct.pack("<I", value)
        else:
            data = u16(value) + b"\0\0"
        out += (u16("[") + u16(key) + b"\0\0" + u16(";") + u16(name) + b"\0\0" + u16(";") +
                struct.pack("<I", rtype) + u16(";") + struct.pack("<I", len(data)) + u16(";") +
                data + u16("]"))
    return out


def check_registry_pol(data, records):
    """Reads the file back with Samba's own parser (samba.dcerpc.preg)."""
    from samba.dcerpc import preg
    from samba.ndr import ndr_unpack

    pf = ndr_unpack(preg.file, data)
    got = [(e.keyname, e.valuename, e.type, e.data) for e in pf.entries]
    want = [(k, n, t, v) for k, n, t, v in records]
    if len(got) != len(want):
        raise RuntimeError("Registry.pol: %d records read back, %d written" % (len(got), len(want)))
    for g, w in zip(got, want):
        if g[:3] != w[:3] or (w[2] == REG_DWORD and g[3] != w[3]) or \
                (w[2] == REG_SZ and g[3] != w[3]):
            raise RuntimeError("Registry.pol: read back %r for %r" % (g, w))


# --------------------------------------------------------------- directory

def fixture_admin_password():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "dc", "fixtures.conf"), encoding="utf-8") as f:
        for raw in f:
            words = raw.split("#", 1)[0].split()
            if len(words) == 2 and words[0] == "admin":
                return words[1]
    raise RuntimeError("fixtures.conf has no admin line")


def fixture_units():
    """(ous, {computer: ou}) of fixtures.conf."""
    here = os.path.dirname(os.path.abspath(__file__))
    ous, computers = [], {}
    with open(os.path.join(here, "..", "dc", "fixtures.conf"), encoding="utf-8") as f:
        for raw in f:
            words = raw.split("#", 1)[0].split()
            if len(words) == 2 and words[0] == "ou":
                ous.append(words[1])
            elif len(words) >= 3 and words[0] == "computer":
                for w in words[3:]:
                    if w.startswith("ou="):
                        computers[words[1]] = w[3:]
    return ous, computers


def ou_dn(path):
    return ",".join("OU=" + p for p in reversed(path.split("/"))) + "," + BASE_DN


def container_dn(where):
    if where == "domain":
        return BASE_DN
    if where == "site":
        return SITE_DN
    return ou_dn(where)


def env_name(name):
    if name.startswith("gp-"):
        name = name[3:]
    return name.upper().replace("-", "_")


class Domain:
    def __init__(self, password, work):
        from samba import credentials, param
        from samba.samdb import SamDB

        self.password = password
        # samba-tool takes the realm of the SYSVOL paths from the
        # configuration, never from the DC.
        self.conf = os.path.join(work, "smb.conf")
        with open(self.conf, "w", encoding="utf-8") as f:
            f.write("[global]\n\tworkgroup = EXAMPLE\n\trealm = %s\n" % REALM)
        self.lp = param.LoadParm()
        self.lp.load(self.conf)
        self.creds = credentials.Credentials()
        self.creds.guess(self.lp)
        self.creds.set_username("Administrator")
        self.creds.set_domain("EXAMPLE")
        self.creds.set_password(password)
        self.db = SamDB(url=URL, credentials=self.creds, lp=self.lp)

    def tool(self, *args):
        """samba-tool ARGS as Administrator on the DC, in this process (each
        start of samba-tool costs a second)."""
        from samba.netcmd.main import cmd_sambatool

        out = io.StringIO()
        argv = list(args) + ["-H", URL, "-U", "Administrator%" + self.password, "-s", self.conf]
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
            rc = cmd_sambatool()._run("samba-tool", *argv)
        if rc not in (None, 0):
            raise RuntimeError("samba-tool %s: %s" % (" ".join(args[:3]), out.getvalue()))
        return out.getvalue()

    def search(self, base, expression, attrs, scope=None):
        import ldb
        return self.db.search(base=base, expression=expression, attrs=attrs,
                              scope=ldb.SCOPE_SUBTREE if scope is None else scope)

    def gpo_guid(self, name):
        res = self.search("CN=Policies,CN=System," + BASE_DN,
                          "(&(objectClass=groupPolicyContainer)(displayName=%s))" % name, ["cn"])
        return str(res[0]["cn"][0]).upper() if res else None

    def sid_of(self, computer):
        from samba.dcerpc import security
        from samba.ndr import ndr_unpack

        res = self.search(BASE_DN, "(sAMAccountName=%s$)" % computer, ["objectSid"])
        return str(ndr_unpack(security.dom_sid, res[0]["objectSid"][0]))

    def dn_of(self, computer):
        return str(self.search(BASE_DN, "(sAMAccountName=%s$)" % computer, [])[0].dn)

    def sddl_of(self, dn):
        import ldb
        from samba.dcerpc import security
        from samba.ndr import ndr_unpack

        res = self.db.search(base=dn, scope=ldb.SCOPE_BASE, attrs=["nTSecurityDescriptor"],
                             controls=["sd_flags:1:4"])
        sd = ndr_unpack(security.descriptor, res[0]["nTSecurityDescriptor"][0])
        return sd.as_sddl()

    def gplink(self, dn):
        import ldb
        msg = self.db.search(base=dn, scope=ldb.SCOPE_BASE, attrs=["gPLink", "gPOptions"])[0]
        link = str(msg["gPLink"][0]) if "gPLink" in msg else ""
        return link, int(str(msg["gPOptions"][0])) if "gPOptions" in msg else 0


def link_options(option):
    return {None: 0, "disable": 1, "enforce": 2}[option]


def ensure_gpos(dom):
    """Creates what is missing; returns {name: guid}."""
    guids = {}
    for g in GPOS:
        guid = dom.gpo_guid(g["name"])
        if guid is None:
            dom.tool("gpo", "create", g["name"])
            guid = dom.gpo_guid(g["name"])
        guids[g["name"]] = guid
        for where, option in g["links"]:
            dn = container_dn(where)
            gpo_dn = "CN=%s,CN=Policies,CN=System,%s" % (guid, BASE_DN)
            link = "[LDAP://%s;%d]" % (gpo_dn, link_options(option))
            if link.lower() not in dom.gplink(dn)[0].lower():
                dom.tool("gpo", "setlink", dn, guid, *(["--" + option] if option else []))
        for computer in g.get("deny", []):
            gpo_dn = "CN=%s,CN=Policies,CN=System,%s" % (guid, BASE_DN)
            ace = "(OD;;CR;%s;;%s)" % (APPLY_GROUP_POLICY, dom.sid_of(computer))
            if ace.lower() not in dom.sddl_of(gpo_dn).lower():
                dom.tool("dsacl", "set", "--objectdn=" + gpo_dn, "--sddl=" + ace)
        for name, value in g.get("security", []):
            dom.tool("gpo", "manage", "security", "set", guid, name, value)
    for ou in BLOCKED:
        if dom.gplink(ou_dn(ou))[1] != 1:
            dom.tool("gpo", "setinheritance", ou_dn(ou), "block")
    return guids


def put_files(dom, guids, work):
    """One smbclient session puts every Registry.pol and uploaded template."""
    cmds = []
    for g in GPOS:
        base = "%s/Policies/%s" % (DNS_DOMAIN, guids[g["name"]])
        for half in ("machine", "user"):
            records = g.get(half)
            if not records:
                continue
            data = registry_pol(records)
            check_registry_pol(data, records)
            local = os.path.join(work, "%s.%s.pol" % (g["name"], half))
            with open(local, "wb") as f:
                f.write(data)
            cmds.append('put "%s" "%s/%s/Registry.pol"' % (local, base, half.capitalize()))
        if g.get("gpttmpl"):
            local = os.path.join(work, "%s.inf" % g["name"])
            with open(local, "wb") as f:
                f.write(b"\xff\xfe" + u16(GPTTMPL[g["gpttmpl"]]))
            remote = base + "/Machine/Microsoft/Windows NT/SecEdit"
            parts = remote.split("/")
            for i in range(len(parts) - 3, len(parts)):
                cmds.append('mkdir "%s"' % "/".join(parts[:i + 1]))
            cmds.append('put "%s" "%s/GptTmpl.inf"' % (local, remote))
    auth = os.path.join(work, "auth")
    with open(auth, "w", encoding="utf-8") as f:
        f.write("username = Administrator\npassword = %s\ndomain = EXAMPLE\n" % dom.password)
    # mkdir of an existing folder fails without ending the session.
    proc = subprocess.run(["smbclient", "//dc1.example.test/sysvol", "-A", auth,
                           "-c", "; ".join(cmds)], capture_output=True, text=True, timeout=120)
    failed = [line for line in proc.stdout.splitlines() + proc.stderr.splitlines()
              if "NT_STATUS" in line and "OBJECT_NAME_COLLISION" not in line]
    if proc.returncode not in (0, 1) or failed:
        raise RuntimeError("smbclient: %s" % (failed or proc.stderr))


def write_env(dom, guids, run_dir):
    _, computers = fixture_units()
    lines = [("GP_SITE_CONTAINER", SITE_DN), ("GP_DEFAULT_GUID", DEFAULT_GUID)]
    for g in GPOS:
        guid = guids[g["name"]]
        lines.append(("GP_%s_GUID" % env_name(g["name"]), guid))
        lines.append(("GP_%s_DN" % env_name(g["name"]),
                      "CN=%s,CN=Policies,CN=System,%s" % (guid, BASE_DN)))
    for c in sorted(computers):
        lines.append(("GP_%s_DN" % env_name(c), dom.dn_of(c)))
    path = os.path.join(run_dir, "gp.env")
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write("".join("%s='%s'\n" % kv for kv in lines))
        f.flush()
        os.fsync(f.fileno())
    os.replace(path + ".tmp", path)


def main():
    ap = argparse.ArgumentParser(description="group policy objects of the test DC")
    ap.add_argument("--run-dir", required=True)
    a = ap.parse_args()
    run_dir = os.path.abspath(a.run_dir)
    with tempfile.TemporaryDirectory(prefix="gpo-fixture.") as work:
        dom = Domain(fixture_admin_password(), work)
        guids = ensure_gpos(dom)
        put_files(dom, guids, work)
        write_env(dom, guids, run_dir)
    print("gp: %d policy objects ready; %s" % (len(GPOS), os.path.join(run_dir, "gp.env")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
