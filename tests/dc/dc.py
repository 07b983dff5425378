#!/usr/bin/python3
"""Test domain controller: a Samba AD DC on 127.0.0.1 for the test suite.

  dc.py start --run-dir DIR     start a DC and wait until it answers
  dc.py stop --run-dir DIR      stop it
  dc.py exec --run-dir DIR -- COMMAND...
                                run COMMAND with the client environment, in a
                                private mount namespace where /etc/hosts,
                                /etc/krb5.conf and /etc/resolv.conf are the
                                run directory's copies
  dc.py status --run-dir DIR    print the state ("ready", "unavailable: ...")

The provisioned domain, with the accounts of fixtures.conf and the LDIF
entries it names, is built once and kept under $OSTREL_DC_CACHE (default
/tmp/ostrel-dc-cache), keyed by a hash of this script, the fixture and LDIF
files and the Samba version; each start copies it into
DIR/samba. OSTREL_DC_FIXTURES names another fixture file (a benchmark's own
data set). Samba runs in its own mount namespace with tmpfs over its system
directories, so the host's /etc and /var stay untouched.

When the DC cannot start, "start" records the reason and succeeds, and the
tests that need the DC skip (exit code 77); with CI=true both fail instead.
Only one DC can own the ports: a lock held by the running DC serialises
starts from different build trees.
"""

import argparse
import errno
import fcntl
import hashlib
import json
import os
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

REALM = "EXAMPLE.TEST"
DOMAIN = "EXAMPLE"
DNS_DOMAIN = "example.test"
HOST = "dc1"
FQDN = "dc1.example.test"
ADDR = "127.0.0.1"
BASE_DN = "DC=example,DC=test"
SKIP = 77

HERE = os.path.dirname(os.path.abspath(__file__))
# A benchmark may bring a data set of its own (its tree is cached apart).
FIXTURES = os.environ.get("OSTREL_DC_FIXTURES") or os.path.join(HERE, "fixtures.conf")


def net_namespace():
    """The inode of this process's network namespace (0 when unknown)."""
    try:
        return os.stat("/proc/self/ns/net").st_ino
    except OSError:
        return 0


# Where the build trees keep their run directories (tests/dc/CMakeLists.txt).
SHARED_RUN_ROOT = "/var/lib/ostrel-test-dc"
# Ports belong to a network namespace: DCs in different ones do not meet.
LOCK_PATH = "/tmp/ostrel-dc.%d.lock" % net_namespace()
TCP_PORTS = (53, 88, 135, 389, 445, 464, 636, 3268, 3269)
UDP_PORTS = (53, 88, 389, 464)
# Directories Samba writes to whatever its configuration says.
SAMBA_SYSTEM_DIRS = ("/var/lib/samba", "/var/log/samba", "/var/cache/samba",
                     "/run/samba")
START_TIMEOUT = 90
LOCK_WAIT = 500  # below the start test's timeout
# The service of the audit collector's account; its keytab and the host's
# machine cache are the Kerberos fixtures of the collector tests.
COLLECTOR_SERVICE = "auditcollector"
MACHINE_CCACHE = "machine.ccache"
AUDIT_CONF = "pellum.conf"


class Unavailable(Exception):
    """The DC cannot run here; the message says why."""


class FixtureError(Exception):
    """fixtures.conf is wrong: a fault of the test suite, never skipped."""


def log(msg):
    print("dc: " + msg, flush=True)


def under_ci():
    return os.environ.get("CI", "").lower() == "true"


# --------------------------------------------------------------- fixtures

# Properties a zone line may set (NAME=VALUE); each becomes a "NAME:VALUE"
# value of the zone container's description.
ZONE_PROPERTIES = ("nisdomain",)


def parse_fixtures(path=FIXTURES):
    """Returns {"admin": pw, "users": [...], "groups": [...], "computers": [...]}."""
    try:
        fx = read_fixtures(path)
    except (OSError, ValueError) as e:
        raise FixtureError(str(e)) from None
    if not fx["admin"] or not fx["computers"]:
        raise FixtureError("%s: needs an admin and a computer line" % path)
    return fx


def group_members(words, prefixes, where):
    """Account names of MEMBER words; PREFIX* stands for a users line's."""
    members = []
    for m in words:
        if m.endswith("*"):
            if m[:-1] not in prefixes:
                raise ValueError("%s: no users line for %s" % (where, m))
            members.extend(prefixes[m[:-1]])
        else:
            members.append(m)
    return members


def read_fixtures(path):
    fx = {"admin": None, "users": [], "groups": [], "computers": [], "zones": [], "ous": [],
          "ldif": [], "hosts": [], "classiczones": []}
    prefixes = {}
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            words = raw.split("#", 1)[0].split()
            if not words:
                continue
            kind, args = words[0], words[1:]
            where = "%s:%d" % (path, lineno)
            if kind == "admin" and len(args) == 1:
                fx["admin"] = args[0]
            elif kind == "user" and len(args) >= 6:
                name, pw, uid, gid, shell, home = args[:6]
                flags = set(args[6:])
                bad = {f for f in flags if not user_flag_known(f)}
                if bad:
                    raise ValueError("%s: unknown flag %s" % (where, sorted(bad)[0]))
                fx["users"].append(dict(name=name, password=pw, uid=int(uid),
                                        gid=int(gid), shell=shell, home=home,
                                        flags=flags))
            elif kind == "users" and len(args) == 7:
                prefix, count, pw, first, gid, shell, base = args
                names = []
                for i in range(int(count)):
                    name = "%s%03d" % (prefix, i + 1)
                    names.append(name)
                    fx["users"].append(dict(name=name, password=pw,
                                            uid=int(first) + i, gid=int(gid),
                                            shell=shell, home=base + "/" + name,
                                            flags=set()))
                prefixes[prefix] = names
            elif kind == "group" and len(args) >= 2:
                fx["groups"].append(dict(name=args[0], gid=int(args[1]),
                                         members=group_members(args[2:], prefixes, where)))
            elif kind == "groups" and len(args) >= 3:
                prefix, count, first = args[0], int(args[1]), int(args[2])
                members = group_members(args[3:], prefixes, where)
                width = max(2, len(str(count)))
                for i in range(count):
                    fx["groups"].append(dict(name="%s%0*d" % (prefix, width, i + 1),
                                             gid=first + i, members=members))
            elif kind == "zone" and len(args) >= 1:
                props = {}
                for w in args[1:]:
                    k, eq, v = w.partition("=")
                    if not eq or k not in ZONE_PROPERTIES:
                        raise ValueError("%s: unknown zone property %r" % (where, w))
                    props[k] = v
                fx["zones"].append(dict(name=args[0], maps={}, props=props))
            elif kind in ("localuser", "localgroup") and fx["zones"] and \
                    len(args) >= (7 if kind == "localuser" else 3):
                profiles = fx["zones"][-1].setdefault(kind + "s", [])
                if kind == "localuser":
                    layout, name, flag, uid, gid, shell, home = args[:7]
                    if layout not in ("keywords", "rfc"):
                        raise ValueError("%s: unknown layout %s" % (where, layout))
                    profiles.append(dict(layout=layout, name=name, flag=flag, uid=uid, gid=gid,
                                         shell=shell, home=home, gecos=" ".join(args[7:])))
                else:
                    profiles.append(dict(name=args[0], flag=args[1], gid=args[2],
                                         members=args[3:]))
            elif kind == "nismap" and len(args) >= 3:
                if not fx["zones"]:
                    raise ValueError("%s: nismap before any zone line" % where)
                key, spare = args[1], args[1].startswith("!")
                if spare:
                    key = key[1:]
                entries = fx["zones"][-1]["maps"].setdefault(args[0], [])
                entries.append(dict(key=key, record=" ".join(args[2:]), spare=spare))
            elif kind == "nishosts" and len(args) == 2:
                # COUNT generated hosts entries: PREFIX00001 at 10.0.0.1 on.
                if not fx["zones"]:
                    raise ValueError("%s: nishosts before any zone line" % where)
                prefix, count = args[0], int(args[1])
                entries = fx["zones"][-1]["maps"].setdefault("hosts", [])
                for i in range(1, count + 1):
                    name = "%s%05d" % (prefix, i)
                    addr = "10.%d.%d.%d" % (i >> 16 & 255, i >> 8 & 255, i & 255)
                    entries.append(dict(key=name, record="%s %s" % (addr, name), spare=False))
            elif kind == "ou" and len(args) == 1:
                parent = args[0].rpartition("/")[0]
                if parent and parent not in fx["ous"]:
                    raise ValueError("%s: no ou line for %s" % (where, parent))
                fx["ous"].append(args[0])
            elif kind == "computer" and len(args) >= 2:
                ou = [w[3:] for w in args[2:] if w.startswith("ou=")]
                if ou and ou[-1] not in fx["ous"]:
                    raise ValueError("%s: no ou line for %s" % (where, ou[-1]))
                fx["computers"].append(dict(name=args[0], password=args[1],
                                            services=[w for w in args[2:]
                                                      if not w.startswith("ou=")],
                                            ou=ou[-1] if ou else None))
            elif kind.startswith("az") and kind in AZ_KINDS:
                if not fx["zones"]:
                    raise ValueError("%s: %s before any zone line" % (where, kind))
                zone = fx["zones"][-1]
                if kind == "azstore":
                    words = shlex.split(raw)[1:]
                    if len(words) < 2 or words[0] != zone["name"] or \
                            not words[1].isdigit() or set(words[2:]) - {"disabled"}:
                        raise ValueError("%s: cannot read %r" % (where, raw.strip()))
                    zone["az"] = dict(version=int(words[1]), disabled="disabled" in words[2:],
                                      lines=[])
                elif "az" not in zone:
                    raise ValueError("%s: %s before the zone's azstore line" % (where, kind))
                else:
                    zone["az"]["lines"].append((kind, az_words(raw, where), where))
            elif kind == "classiczone" and len(args) >= 1:
                props, users, groups = {}, [], []
                for w in args[1:]:
                    k, eq, v = w.partition("=")
                    if not eq:
                        raise ValueError("%s: cannot read %r" % (where, w))
                    if k == "users":
                        users = v.split(",")
                    elif k == "groups":
                        groups = v.split(",")
                    else:
                        props[k] = v
                fx["classiczones"].append(dict(name=args[0], props=props, users=users,
                                               groups=groups))
            elif kind == "ldif" and len(args) == 1:
                fx["ldif"].append(os.path.join(os.path.dirname(os.path.abspath(path)), args[0]))
            elif kind == "host" and len(args) == 2:
                fx["hosts"].append(dict(name=args[0], addr=args[1]))
            else:
                raise ValueError("%s: cannot read %r" % (where, raw.strip()))
    return fx


AZ_KINDS = ("azstore", "azscope", "azenv", "azright", "azrole", "azassign", "azbulk")


def az_words(raw, where):
    """The words of an az line (shell quoting): positional words, then
    key=value options. Returns (positional, options)."""
    pos, opts = [], {}
    for w in shlex.split(raw)[1:]:
        k, eq, v = w.partition("=")
        if eq:
            opts[k] = v
        elif opts:
            raise ValueError("%s: %r after the options" % (where, w))
        else:
            pos.append(w)
    if not pos:
        raise ValueError("%s: no name" % where)
    return pos, opts


# User flags of account policy, and those with a value ("name=value").
POLICY_FLAGS = {"nologonhours", "lockout"}
VALUE_FLAGS = {"workstations", "maxage"}


def user_flag_known(flag):
    name, sep, value = flag.partition("=")
    if sep:
        return name in VALUE_FLAGS and value != ""
    return flag in {"disabled", "mustchange", "expired"} | POLICY_FLAGS


def user_flag_value(flags, name):
    """The value of a "name=value" flag, None when it is not given."""
    for f in flags:
        key, sep, value = f.partition("=")
        if sep and key == name:
            return value
    return None


def machine_principal(computer):
    return "%s$@%s" % (computer["name"].upper(), REALM)


def computer_fqdn(computer):
    return "%s.%s" % (computer["name"], DNS_DOMAIN)


def service_principals(computer):
    """Its own service names "SERVICE/<fqdn>@REALM" (the fixture line's)."""
    return ["%s/%s@%s" % (svc, computer_fqdn(computer), REALM)
            for svc in computer["services"]]


def keytab_name(computer):
    return computer["name"] + ".keytab"


def ou_rdns(path):
    """"a/b" -> "OU=b,OU=a", the DN of the unit below the domain head."""
    return ",".join("OU=" + p for p in reversed(path.split("/")))


def keytab_computers(fx):
    """Computers with service names of their own or an OU: each gets a keytab."""
    return [c for c in fx["computers"] if c["services"] or c["ou"]]


def collector_computer(fx):
    for c in fx["computers"]:
        if COLLECTOR_SERVICE in c["services"]:
            return c
    return None


# --------------------------------------------------------------- files

def smb_conf(tree):
    """Configuration with every directory Samba uses inside `tree`."""
    return """[global]
\tnetbios name = DC1
\tworkgroup = {domain}
\trealm = {realm}
\tserver role = active directory domain controller
\tidmap_ldb:use rfc2307 = yes
\tinterfaces = lo
\tbind interfaces only = yes
\tdisable netbios = yes
\tsmb ports = 445
\tdns forwarder =
\tdns update command = /bin/true
\tspn update command = /bin/true
\tserver services = -kcc -nbt -ntp_signd -drepl
\ttls enabled = yes
\tldap server require strong auth = allow_sasl_over_tls
\tntlm auth = ntlmv1-permitted
\tprivate dir = {t}/private
\tbinddns dir = {t}/bind-dns
\tlock directory = {t}
\tstate directory = {t}/state
\tcache directory = {t}/cache
\tpid directory = {t}/run
\tncalrpc dir = {t}/run/ncalrpc
\tntp signd socket directory = {t}/run/ntp_signd
\tusershare path = {t}/usershares
\tlog file = {t}/log/log.%m
\tlogging = file
\tlog level = {level}
\tmax log size = 0
\tpanic action =
\tload printers = no
\tprinting = bsd
\tprintcap name = /dev/null

[sysvol]
\tpath = {t}/state/sysvol
\tread only = No

[netlogon]
\tpath = {t}/state/sysvol/{dns}/scripts
\tread only = No

[files]
\tpath = {t}/shares/files
\tread only = No

[printq]
\tpath = {t}/shares/spool
\tprintable = Yes
\tprint command = /bin/cp %s {t}/shares/printed/
\tlpq command = /bin/true
\tlprm command = /bin/true
""".format(domain=DOMAIN, realm=REALM, dns=DNS_DOMAIN, t=tree,
           level=int(os.environ.get("OSTREL_DC_LOG_LEVEL", "1")))


def write_file(path, text, mode=0o644):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.chmod(tmp, mode)
    os.replace(tmp, path)


def write_tree_conf(tree):
    for d in ("etc", "run", "log", "cache", "usershares"):
        os.makedirs(os.path.join(tree, d), exist_ok=True)
    # The writable share, the printer's spool and where its jobs land:
    # every user may write there.
    for d, mode in (("files", 0o777), ("spool", 0o1777), ("printed", 0o1777)):
        os.makedirs(os.path.join(tree, "shares", d), exist_ok=True)
        os.chmod(os.path.join(tree, "shares", d), mode)
    conf = os.path.join(tree, "etc", "smb.conf")
    write_file(conf, smb_conf(tree))
    return conf


def client_files(run_dir, fx):
    """Files clients use; krb5.conf names the KDC so no DNS is needed."""
    krb5 = """[libdefaults]
\tdefault_realm = {realm}
\tdns_lookup_realm = false
\tdns_lookup_kdc = false
\trdns = false
\tdns_canonicalize_hostname = false

[realms]
\t{realm} = {{
\t\tkdc = {addr}
\t\tadmin_server = {addr}
\t\tkpasswd_server = {addr}
\t\tdefault_domain = {dns}
\t}}

[domain_realm]
\t.{dns} = {realm}
\t{dns} = {realm}
""".format(realm=REALM, addr=ADDR, dns=DNS_DOMAIN)
    hosts = """{addr}\t{fqdn} {host}
127.0.0.1\tlocalhost
127.0.1.1\ttesthost.{dns} testhost
::1\tlocalhost ip6-localhost ip6-loopback
""".format(addr=ADDR, fqdn=FQDN, host=HOST, dns=DNS_DOMAIN)
    hosts += "".join("%s\t%s\n" % (h["addr"], h["name"]) for h in fx["hosts"])
    resolv = "nameserver %s\nsearch %s\n" % (ADDR, DNS_DOMAIN)
    ldap = """URI ldap://{fqdn}
BASE {base}
SASL_MECH GSSAPI
SASL_NOCANON on
TLS_CACERT {run}/ca.pem
TLS_REQCERT demand
""".format(fqdn=FQDN, base=BASE_DN, run=run_dir)
    return {"krb5.conf": krb5, "hosts": hosts, "resolv.conf": resolv,
            "ldap.conf": ldap}


def env_vars(run_dir, fx, zones):
    comp = fx["computers"][0]
    j = lambda name: os.path.join(run_dir, name)
    zone = zones[0] if zones else dict(name="", dn="", guid="")
    coll = collector_computer(fx)
    collector = []
    if coll:
        collector = [
            ("DC_COLLECTOR_HOST", computer_fqdn(coll)),
            ("DC_COLLECTOR_SPN", "%s/%s@%s" % (COLLECTOR_SERVICE, computer_fqdn(coll), REALM)),
            ("DC_COLLECTOR_KEYTAB", j(keytab_name(coll))),
        ]
    # Every zone by name: DC_ZONE_<NAME>_DN and DC_ZONE_<NAME>_GUID.
    named = []
    for z in zones:
        key = "DC_ZONE_" + z["name"].upper()
        named += [(key + "_DN", z["dn"]), (key + "_GUID", z["guid"])]
    return collector + named + [
        ("DC_MACHINE_CREDS", j(MACHINE_CCACHE)),
        ("DC_AUDIT_CONF", j(AUDIT_CONF)),
        ("DC_ZONE", zone["name"]),
        ("DC_ZONE_DN", zone["dn"]),
        ("DC_ZONE_GUID", zone["guid"]),
        ("DC_RUN_DIR", run_dir),
        ("DC_REALM", REALM),
        ("DC_DOMAIN", DOMAIN),
        ("DC_DNS_DOMAIN", DNS_DOMAIN),
        ("DC_HOST", FQDN),
        ("DC_ADDR", ADDR),
        ("DC_BASE_DN", BASE_DN),
        ("DC_URI", "ldap://" + FQDN),
        ("DC_KRB5_CONF", j("krb5.conf")),
        ("DC_HOSTS", j("hosts")),
        ("DC_RESOLV_CONF", j("resolv.conf")),
        ("DC_LDAP_CONF", j("ldap.conf")),
        ("DC_CA_CERT", j("ca.pem")),
        ("DC_KEYTAB", j("testhost.keytab")),
        ("DC_FILES_SHARE", "files"),
        ("DC_FILES_DIR", j("samba/shares/files")),
        ("DC_PRINTER", "printq"),
        ("DC_PRINTED_DIR", j("samba/shares/printed")),
        ("DC_MACHINE", comp["name"]),
        ("DC_MACHINE_PRINCIPAL", machine_principal(comp)),
        ("DC_FIXTURES", FIXTURES),
        ("KRB5_CONFIG", j("krb5.conf")),
        ("LDAPCONF", j("ldap.conf")),
    ]


# --------------------------------------------------------------- cache

def cache_key(fx):
    h = hashlib.sha256()
    for path in [os.path.abspath(__file__), FIXTURES] + fx["ldif"]:
        with open(path, "rb") as f:
            h.update(f.read())
    h.update(run(["samba", "-V"]).encode())
    return h.hexdigest()[:24]


def run(argv, env=None, timeout=300, check=True):
    p = subprocess.run(argv, env=env, timeout=timeout, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       universal_newlines=True)
    if check and p.returncode != 0:
        raise Unavailable("%s failed (exit %d):\n%s" % (argv[0], p.returncode,
                                                        p.stdout[-4000:]))
    return p.stdout


def make_tls(tls_dir):
    """A CA and a server certificate for dc1, made ahead of time: Samba's own
    key generation at first start costs seconds on every run."""
    os.makedirs(tls_dir, exist_ok=True)
    j = lambda name: os.path.join(tls_dir, name)
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "36500",
         "-subj", "/CN=EXAMPLE.TEST test CA", "-keyout", j("ca-key.pem"),
         "-out", j("ca.pem")])
    with open(j("ext.cnf"), "w") as f:
        f.write("subjectAltName=DNS:%s,DNS:%s,IP:%s\n"
                "extendedKeyUsage=serverAuth\n" % (FQDN, HOST, ADDR))
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + FQDN,
         "-keyout", j("key.pem"), "-out", j("req.pem")])
    run(["openssl", "x509", "-req", "-in", j("req.pem"), "-CA", j("ca.pem"),
         "-CAkey", j("ca-key.pem"), "-CAcreateserial", "-days", "36500",
         "-extfile", j("ext.cnf"), "-out", j("cert.pem")])
    for name in ("req.pem", "ext.cnf", "ca.srl", "ca-key.pem"):
        if os.path.exists(j(name)):
            os.unlink(j(name))
    os.chmod(j("key.pem"), 0o600)


def nt_time(unix_seconds):
    return (int(unix_seconds) + 11644473600) * 10000000


def add_fixtures(tree, fx):
    """Creates the accounts directly in the database (the DC is not running)."""
    import ldb
    from samba.auth import system_session
    from samba.param import LoadParm
    from samba.samdb import SamDB

    lp = LoadParm()
    lp.load(os.path.join(tree, "etc", "smb.conf"))
    db = SamDB(url=os.path.join(tree, "private", "sam.ldb"),
               session_info=system_session(), lp=lp)
    domain_dn = str(db.domain_dn())

    # Fixture passwords must not age out of a cached tree; tests may change
    # them freely.
    m = ldb.Message(ldb.Dn(db, domain_dn))
    m["maxPwdAge"] = ldb.MessageElement("-9223372036854775808", ldb.FLAG_MOD_REPLACE, "maxPwdAge")
    m["minPwdAge"] = ldb.MessageElement("0", ldb.FLAG_MOD_REPLACE, "minPwdAge")
    db.modify(m)

    db.transaction_start()
    try:
        add_dc_address(db, domain_dn)
        for u in fx["users"]:
            db.newuser(u["name"], u["password"], useusernameascn=True,
                       force_password_change_at_next_login_req="mustchange" in u["flags"],
                       uidnumber=u["uid"], gidnumber=u["gid"], loginshell=u["shell"],
                       unixhome=u["home"], gecos=u["name"], uid=u["name"],
                       nisdomain=DOMAIN.lower())
            filt = "(sAMAccountName=%s)" % u["name"]
            if "disabled" in u["flags"]:
                db.disable_account(filt)
            if "expired" in u["flags"]:
                dn = db.search(base=domain_dn, expression=filt, attrs=[])[0].dn
                m = ldb.Message(dn)
                m["accountExpires"] = ldb.MessageElement(
                    str(nt_time(time.mktime((2020, 1, 1, 0, 0, 0, 0, 0, 0)))),
                    ldb.FLAG_MOD_REPLACE, "accountExpires")
                db.modify(m)
        add_account_policies(db, domain_dn, fx["users"])
        for g in fx["groups"]:
            db.newgroup(g["name"], gidnumber=g["gid"], nisdomain=DOMAIN.lower())
            if g["members"]:
                db.add_remove_group_members(g["name"], g["members"],
                                            add_members_operation=True)
        zones = add_zones(db, domain_dn, fx["zones"])
        for ou in fx["ous"]:
            db.create_ou("%s,%s" % (ou_rdns(ou), domain_dn))
        for c in fx["computers"]:
            name = c["name"]
            fqdn = "%s.%s" % (name, DNS_DOMAIN)
            db.newcomputer(name, computerou=ou_rdns(c["ou"]) if c["ou"] else None,
                           service_principal_name_list=[
                               "HOST/" + fqdn, "HOST/" + name.upper()] +
                           ["%s/%s" % (svc, fqdn) for svc in c["services"]])
            dn = db.search(base=domain_dn, expression="(sAMAccountName=%s$)" % name,
                           attrs=[])[0].dn
            m = ldb.Message(dn)
            m["dNSHostName"] = ldb.MessageElement(fqdn, ldb.FLAG_MOD_REPLACE, "dNSHostName")
            db.modify(m)
            db.setpassword("(sAMAccountName=%s$)" % name, c["password"])
        add_auth_stores(db, domain_dn, zones, fx)
        zones += add_classic_zones(db, domain_dn, fx)
        for path in fx["ldif"]:
            add_ldif(db, path)
        db.transaction_commit()
    except BaseException:
        db.transaction_cancel()
        raise
    return zones


def add_ldif(db, path):
    """Adds the entries of an LDIF file, after the accounts (its entries may
    sit below them or name them). The relax control lets an entry bring its
    own objectGUID, so that tests and data can name it."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    try:
        db.add_ldif(text, controls=["relax:0"])
    except Exception as e:
        raise FixtureError("%s: %s" % (path, e)) from None


def ldb_add(db, dn, cls, **attrs):
    """Adds the entry `dn` of object class `cls` with the attributes."""
    import ldb
    m = ldb.Message(ldb.Dn(db, dn))
    m["objectClass"] = cls
    for k, v in attrs.items():
        m[k] = ldb.MessageElement(v, ldb.FLAG_MOD_ADD, k)
    db.add(m)


def add_zones(db, domain_dn, zones):
    """Zone containers below CN=Program Data, each with its NisMaps container,
    a container per map and a classStore object per entry (cn "KEY_N",
    description the key, adminDescription the record). A spare entry's cn is
    the byte 0x01 and a GUID. Returns [{"name", "dn", "guid"}], the GUID as
    the 32 hex digits of objectGUID's bytes."""
    import uuid
    import ldb

    def add(dn, cls, **attrs):
        ldb_add(db, dn, cls, **attrs)

    out = []
    for z in zones:
        zone_dn = "CN=%s,CN=Program Data,%s" % (z["name"], domain_dn)
        props = ["%s:%s" % kv for kv in sorted(z.get("props", {}).items())]
        if props:
            add(zone_dn, "container", description=props)
        else:
            add(zone_dn, "container")
        maps_dn = "CN=NisMaps," + zone_dn
        add(maps_dn, "container")
        for name, entries in z["maps"].items():
            map_dn = "CN=%s,%s" % (name, maps_dn)
            add(map_dn, "container")
            for n, e in enumerate(entries, 1):
                cn = ("\\01" + uuid.uuid4().hex) if e["spare"] else "%s_%d" % (e["key"], n)
                add("CN=%s,%s" % (cn, map_dn), "classStore", description=e["key"],
                    adminDescription=e["record"])
        add_local_profiles(add, zone_dn, z)
        guid = db.search(base=zone_dn, scope=ldb.SCOPE_BASE, attrs=["objectGUID"])[0]
        out.append(dict(name=z["name"], dn=zone_dn, guid=bytes(guid["objectGUID"][0]).hex()))
    return out


def az_encode(value):
    """A value of an authorization data string: "%", ";", "=" and bytes
    below 0x20 as "%XX"."""
    out = []
    for ch in str(value):
        out.append("%%%02X" % ord(ch) if ch in "%;=" or ord(ch) < 0x20 else ch)
    return "".join(out)


def az_data(*pairs):
    return ";".join("%s=%s" % (k, v if raw else az_encode(v)) for k, v, raw in
                    ((p[0], p[1], len(p) > 2) for p in pairs))


def az_hours(text):
    """21 bytes of an hour map as 42 hex digits: "" (every hour), "none",
    "DAY-DAY/HH-HH" (Monday is 1) or "hex:DIGITS" as written."""
    if not text:
        return ""
    if text.startswith("hex:"):
        return text[4:]
    box = bytearray(21)
    if text != "none":
        days, _, hours = text.partition("/")
        names = ["sun", "mon", "tue", "wed", "thu", "fri", "sat"]
        d0, _, d1 = days.partition("-")
        h0, _, h1 = hours.partition("-")
        for d in range(names.index(d0), names.index(d1 or d0) + 1):
            for h in range(int(h0), int(h1)):
                box[(3 * d + 1 + h // 8) % 21] |= 1 << (h % 8)
    return box.hex().upper()


def az_time(text):
    if not text:
        return 0
    return int(time.mktime(time.strptime(text, "%Y-%m-%d")))


def add_auth_stores(db, domain_dn, zones, fx):
    """Each zone's authorization store (azstore and the az lines after it),
    laid out as the directory editor writes it: the store object, the
    SystemAuthorization application and its containers, scopes, rights,
    restricted environments, roles and role assignments."""
    import uuid
    import ldb

    def add(dn, cls, **attrs):
        m = ldb.Message(ldb.Dn(db, dn))
        m["objectClass"] = cls
        for k, v in attrs.items():
            if v is None or v == []:
                continue
            m[k] = ldb.MessageElement(v if isinstance(v, list) else str(v), ldb.FLAG_MOD_ADD, k)
        db.add(m)
        return dn

    def account_dn(name, where):
        found = db.search(base=domain_dn, expression="(sAMAccountName=%s)" % name, attrs=[])
        if not found:
            raise FixtureError("%s: no account %s" % (where, name))
        return str(found[0].dn)

    stamp = str(nt_time(time.time()))
    for z, made in zip(fx["zones"], zones):
        az = z.get("az")
        if not az:
            continue
        v1 = az["version"] == 1
        store = "CN=Authorization," + made["dn"]
        if v1:
            add(store, "msDS-AzAdminManager", wbemPath="smartrefresh:" + stamp,
                **{"msDS-AzMajorVersion": "1", "msDS-AzMinorVersion": "0"})
        else:
            add(store, "msDS-AzAdminManager",
                **{"msDS-AzApplicationData": az_data(("asg", stamp), ("role", stamp),
                                                     ("right", stamp))})
        add("CN=AzGroupObjectContainer-Authorization," + store, "container")
        g = str(uuid.uuid4()).upper()
        app = "CN=%s,%s" % (g, store)
        attrs = {"msDS-AzApplicationName": "SystemAuthorization",
                 "msDS-AzApplicationVersion": "$TorvicPJContainerVersion%d" % az["version"]}
        if v1:
            attrs["msDS-AzApplicationData"] = az_data(("enabled", 0 if az["disabled"] else 1))
        add(app, "msDS-AzApplication", **attrs)
        scopes = {"": (app, g)}

        def containers(parent, cn):
            for kind in ("AzGroupObjectContainer-", "AzOpObjectContainer-",
                         "AzRoleObjectContainer-", "AzTaskObjectContainer-"):
                if kind == "AzOpObjectContainer-" and parent != app:
                    continue
                add("CN=%s%s,%s" % (kind, cn, parent), "container")
        containers(app, g)
        ops = "CN=AzOpObjectContainer-%s,%s" % (g, app)
        envs, rights, roles, made_envs = {}, {}, {}, set()
        for kind, (pos, o), where in az["lines"]:
            name = pos[0]
            if kind == "azscope":
                s = str(uuid.uuid4()).upper()
                dn = "CN=%s,%s" % (s, app)
                data = None
                if o.get("group"):
                    grp = o["group"]
                    if not db.search(base=domain_dn, expression="(sAMAccountName=%s)" % grp,
                                     attrs=[]):
                        db.newgroup(grp)
                    members = [m + "$" for m in o.get("members", "").split(",") if m]
                    if members:
                        db.add_remove_group_members(grp, members, add_members_operation=True)
                    data = az_data(("group", account_dn(grp, where)), ("custom", ""))
                add(dn, "msDS-AzScope", displayName=None if v1 else "$TorvicComputerZone1",
                    **{"msDS-AzScopeName": name, "msDS-AzApplicationData": data})
                containers(dn, s)
                scopes[name] = (dn, s)
            elif kind == "azright":
                rname = pos[1] if len(pos) > 1 else None
                if name == "pam" and rname:
                    dn = "CN=pam-%s,%s" % (rname, ops)
                    add(dn, "msDS-AzOperation", description=o.get("description"),
                        **{"msDS-AzOperationID": str(0x2000001),
                           "msDS-AzApplicationData": az_data(("app", o.get("app", "*")))})
                elif name == "cmd" and rname:
                    env = o.get("env")
                    flags, umask = o.get("flags", "16"), o.get("umask", "63")
                    runas, prio = o.get("runas", ""), o.get("priority", "0")
                    if env:
                        kindbits, cn = 0x4000000, "rs-%s-%s" % (env, rname)
                        data = az_data(("cmd", o["cmd"]), ("form", 0), ("runas", runas),
                                       ("priority", prio), ("umask", umask), ("keep", ""),
                                       ("del", ""), ("path", ""), ("add", ""), ("flags", flags))
                    elif v1:
                        kindbits, cn = 0x1000000, "pc-" + rname
                        data = az_data(("cmd", o["cmd"]), ("form", 0), ("runas", runas),
                                       ("priority", prio), ("umask", umask), ("keep", ""),
                                       ("del", ""), ("path", ""), ("add", ""), ("flags", flags))
                    else:
                        kindbits, cn = int(o.get("type", "5")) << 24, "pc-" + rname
                        data = az_data(("cmd", o["cmd"]), ("form", 0), ("runas", runas),
                                       ("shellrunas", o.get("shellrunas", "")),
                                       ("priority", prio), ("umask", umask), ("keep", ""),
                                       ("del", ""), ("path", ""), ("add", ""), ("flags", flags),
                                       ("serole", ""), ("setype", ""), ("digest", ""))
                    dn = add("CN=%s,%s" % (cn, ops), "msDS-AzOperation",
                             **{"msDS-AzOperationID": str(kindbits | 1),
                                "msDS-AzApplicationData": data})
                    if env:
                        envs.setdefault(env, []).append(dn)
                else:
                    raise FixtureError("%s: azright pam|cmd NAME ..." % where)
                rights[rname] = dn
            elif kind == "azenv":
                envs.setdefault(name, [])
            elif kind == "azrole":
                parent, cn = scopes[o.get("scope", "")]
                dn = "CN=role-%s,CN=AzTaskObjectContainer-%s,%s" % (name, cn, parent)
                hours = az_hours(o.get("hours", ""))
                if v1:
                    data = az_data(("timebox", hours, True))
                else:
                    data = az_data(("timebox", hours, True),
                                   ("sysrights", int(o.get("sysrights", "0"), 0)),
                                   ("local", o.get("local", "0")),
                                   ("visible", o.get("visible", "1")), ("custom", ""))
                env_dn = None
                if o.get("env"):
                    env = o["env"]
                    env_dn = "CN=rs-%s,CN=AzTaskObjectContainer-%s,%s" % (env, g, app)
                    if env not in made_envs:
                        add(env_dn, "msDS-AzTask",
                            **{"msDS-AzTaskIsRoleDefinition": "FALSE",
                               "msDS-OperationsForAzTask": envs.get(env, [])})
                        made_envs.add(env)
                ops_of = [rights[r] for r in o.get("rights", "").split(",") if r]
                add(dn, "msDS-AzTask", description="role " + name,
                    **{"msDS-AzTaskIsRoleDefinition": "TRUE",
                       "msDS-OperationsForAzTask": ops_of,
                       "msDS-TasksForAzTask": env_dn,
                       "msDS-AzApplicationData": data})
                roles[name] = dn
            elif kind == "azbulk":
                # ROLES roles "bulkNN" sharing RIGHTS command rights
                # "bulkNNNN" in turn, each role assigned to user=NAME.
                nroles, nrights = int(pos[0]), int(pos[1])
                member = account_dn(o["user"], where)
                made = []
                for i in range(nrights):
                    data = az_data(("cmd", "/usr/bin/bulk%04d" % i), ("form", 0),
                                   ("runas", "root"), ("shellrunas", ""), ("priority", 0),
                                   ("umask", 63), ("keep", ""), ("del", ""), ("path", ""),
                                   ("add", ""), ("flags", 16), ("serole", ""), ("setype", ""),
                                   ("digest", ""))
                    made.append(add("CN=pc-bulk%04d,%s" % (i, ops), "msDS-AzOperation",
                                    **{"msDS-AzOperationID": str(0x5000001),
                                       "msDS-AzApplicationData": data}))
                for r in range(nroles):
                    dn = "CN=role-bulk%02d,CN=AzTaskObjectContainer-%s,%s" % (r, g, app)
                    add(dn, "msDS-AzTask",
                        **{"msDS-AzTaskIsRoleDefinition": "TRUE",
                           "msDS-OperationsForAzTask": made[r::nroles],
                           "msDS-AzApplicationData": az_data(("timebox", "", True),
                                                             ("sysrights", 11))})
                    add("CN=CRA_%s,CN=AzRoleObjectContainer-%s,%s" % (
                        str(uuid.uuid4()).upper(), g, app), "msDS-AzRole",
                        **{"msDS-TasksForAzRole": dn, "msDS-MembersForAzRole": member,
                           "msDS-AzApplicationData": az_data(("from", 0), ("to", 0),
                                                             ("ptype", "u", True),
                                                             ("custom", ""))})
            elif kind == "azassign":
                parent, cn = scopes[o.get("scope", "")]
                dn = "CN=CRA_%s,CN=AzRoleObjectContainer-%s,%s" % (
                    str(uuid.uuid4()).upper(), cn, parent)
                member, display, ptype = None, None, None
                if "user" in o:
                    member, ptype = account_dn(o["user"], where), "u"
                elif "group" in o:
                    member, ptype = account_dn(o["group"], where), "g"
                elif o.get("all") == "ad":
                    display, ptype = "allAD", "a"
                elif o.get("all") == "unix":
                    display, ptype = "allUnix", "x"
                elif "local" in o:
                    display, ptype = o["local"], "#"
                elif "localgroup" in o:
                    display, ptype = o["localgroup"], "%"
                else:
                    raise FixtureError("%s: azassign ROLE user=|group=|all=|local=" % where)
                start, end = az_time(o.get("start")), az_time(o.get("end"))
                if v1:
                    data = az_data(("from", start), ("to", end))
                else:
                    data = az_data(("from", start), ("to", end), ("ptype", ptype, True),
                                   ("custom", ""))
                add(dn, "msDS-AzRole", displayName=None if v1 else display,
                    **{"msDS-TasksForAzRole": roles[name],
                       "msDS-MembersForAzRole": member,
                       "msDS-AzApplicationData": data})


def add_classic_zones(db, domain_dn, fx):
    """Classic zones in the stored form the directory editor writes (zone
    version 4, the dynamic layout): the zone container with its version
    marker and its properties (schema and the "classiczone" line's NAME=VALUE
    pairs) in "description", its Users, Groups, Computers and NisMaps
    containers, and a profile per listed user and group with the ids, shell
    and home of its "user" or "group" line. Returns the zones as add_zones
    does."""
    import ldb

    def add(dn, cls, **attrs):
        ldb_add(db, dn, cls, **attrs)

    def sid_of(name, where):
        found = db.search(base=domain_dn, expression="(sAMAccountName=%s)" % name,
                          attrs=["objectSid"])
        if len(found) != 1:
            raise FixtureError("classiczone %s: no account %s" % (where, name))
        return str(ndr_sid(found[0]["objectSid"][0]))

    users = {u["name"]: u for u in fx["users"]}
    groups = {g["name"]: g for g in fx["groups"]}
    out = []
    for z in fx["classiczones"]:
        zone_dn = "CN=%s,CN=Program Data,%s" % (z["name"], domain_dn)
        props = dict(schema="Dynamic_Schema_2_0")
        props.update(z["props"])
        add(zone_dn, "container", displayName="$TorvicZoneVersion4",
            description=["%s:%s" % kv for kv in sorted(props.items())])
        for cn in ("Computers", "Groups", "Users", "NisMaps"):
            add("CN=%s,%s" % (cn, zone_dn), "container")
        for name in z["users"]:
            if name not in users:
                raise FixtureError("classiczone %s: no user line for %s" % (z["name"], name))
            u = users[name]
            add("CN=%s,CN=Users,%s" % (name, zone_dn), "serviceConnectionPoint",
                displayName="$TorvicUserVersion2",
                keywords=["unix_enabled:True", "parentLink:" + sid_of(name, z["name"]),
                          "uid:%d" % u["uid"], "gid:%d" % u["gid"], "shell:" + u["shell"],
                          "home:" + u["home"]])
        for name in z["groups"]:
            if name not in groups:
                raise FixtureError("classiczone %s: no group line for %s" % (z["name"], name))
            add("CN=%s,CN=Groups,%s" % (name, zone_dn), "serviceConnectionPoint",
                displayName="$TorvicGroupVersion2",
                keywords=["parentLink:" + sid_of(name, z["name"]), "required:False",
                          "gid:%d" % groups[name]["gid"]])
        guid = db.search(base=zone_dn, scope=ldb.SCOPE_BASE, attrs=["objectGUID"])[0]
        out.append(dict(name=z["name"], dn=zone_dn, guid=bytes(guid["objectGUID"][0]).hex()))
    return out


def ndr_sid(raw):
    from samba.dcerpc import security
    from samba.ndr import ndr_unpack
    return ndr_unpack(security.dom_sid, bytes(raw))


def add_local_profiles(add, zone_dn, zone):
    """The zone's local user and group profiles: serviceConnectionPoints
    below its LocalUsers and LocalGroups containers (made when the zone has
    profiles of that kind), fields in "keywords" pairs; a user of the "rfc"
    layout keeps its Unix fields in the RFC 2307 attributes instead. A
    state "-" writes no profileflag; each group member is a value of its
    own."""
    users, groups = zone.get("localusers", []), zone.get("localgroups", [])
    if users:
        add("CN=LocalUsers," + zone_dn, "container")
    for u in users:
        words = [] if u["flag"] == "-" else ["profileflag:" + u["flag"]]
        attrs = {}
        if u["layout"] == "rfc":
            cls = ["serviceConnectionPoint", "posixAccount"]
            attrs = dict(uid=u["name"], uidNumber=u["uid"], gidNumber=u["gid"],
                         loginShell=u["shell"], unixHomeDirectory=u["home"], gecos=u["gecos"])
        else:
            cls = "serviceConnectionPoint"
            words += ["login:" + u["name"], "uid:" + u["uid"], "gid:" + u["gid"],
                      "shell:" + u["shell"], "home:" + u["home"], "gecos:" + u["gecos"]]
        if words:
            attrs["keywords"] = words
        add("CN=%s,CN=LocalUsers,%s" % (u["name"], zone_dn), cls,
            displayName="$TorvicLocalUserVersion1", **attrs)
    if groups:
        add("CN=LocalGroups," + zone_dn, "container")
    for g in groups:
        words = ([] if g["flag"] == "-" else ["profileflag:" + g["flag"]]) + \
            ["gid:" + g["gid"]] + ["member:" + m for m in g["members"]]
        add("CN=%s,CN=LocalGroups,%s" % (g["name"], zone_dn), "serviceConnectionPoint",
            displayName="$TorvicLocalGroupVersion1", keywords=words)


DAY = 864000000000  # 100-ns intervals


def add_account_policies(db, domain_dn, users):
    """The users' workstation lists, logon hours, and password settings of
    their own (lockout after three wrong passwords, a maximum password age)."""
    import ldb

    for u in users:
        flags = u["flags"]
        workstations = user_flag_value(flags, "workstations")
        maxage = user_flag_value(flags, "maxage")
        if not (workstations or maxage or flags & POLICY_FLAGS):
            continue
        dn = db.search(base=domain_dn, expression="(sAMAccountName=%s)" % u["name"],
                       attrs=[])[0].dn
        m = ldb.Message(dn)
        if workstations:
            m["userWorkstations"] = ldb.MessageElement(workstations, ldb.FLAG_MOD_REPLACE,
                                                       "userWorkstations")
        if "nologonhours" in flags:
            m["logonHours"] = ldb.MessageElement(bytes(21), ldb.FLAG_MOD_REPLACE, "logonHours")
        if len(m) > 0:
            db.modify(m)
        if "lockout" not in flags and not maxage:
            continue
        pso = ldb.Message(ldb.Dn(db, "CN=pso-%s,CN=Password Settings Container,CN=System,%s"
                                 % (u["name"], domain_dn)))
        pso["objectClass"] = "msDS-PasswordSettings"
        values = {
            "msDS-PasswordSettingsPrecedence": "10",
            "msDS-PasswordReversibleEncryptionEnabled": "FALSE",
            "msDS-PasswordHistoryLength": "0",
            "msDS-PasswordComplexityEnabled": "FALSE",
            "msDS-MinimumPasswordLength": "0",
            "msDS-MinimumPasswordAge": "0",
            "msDS-MaximumPasswordAge": str(-int(maxage) * DAY) if maxage
                                       else "-9223372036854775808",
            "msDS-LockoutThreshold": "3" if "lockout" in flags else "0",
            "msDS-LockoutObservationWindow": str(-DAY // 48),
            "msDS-LockoutDuration": str(-DAY // 48),
            "msDS-PSOAppliesTo": str(dn),
        }
        for k, v in values.items():
            pso[k] = v
        db.add(pso)


def add_dc_address(db, domain_dn):
    """A records for the DC: the provision leaves them out for a loopback
    address, and the SRV records point at the name."""
    import ldb
    from samba.ndr import ndr_pack
    from samba.provision.sambadns import ARecord

    zone = "DC=%s,CN=MicrosoftDNS,DC=DomainDnsZones,%s" % (DNS_DOMAIN, domain_dn)
    m = ldb.Message(ldb.Dn(db, "DC=%s,%s" % (HOST, zone)))
    m["objectClass"] = ["top", "dnsNode"]
    m["dnsRecord"] = ldb.MessageElement([ndr_pack(ARecord(ADDR))], ldb.FLAG_MOD_ADD, "dnsRecord")
    db.add(m)
    m = ldb.Message(ldb.Dn(db, "DC=@,%s" % zone))
    m["dnsRecord"] = ldb.MessageElement([ndr_pack(ARecord(ADDR))], ldb.FLAG_MOD_ADD, "dnsRecord")
    db.modify(m)


def build_cache(dest, fx):
    """Provisions the domain with its fixtures into `dest` (which must not exist)."""
    parent = os.path.dirname(dest)
    work = tempfile.mkdtemp(prefix="build.", dir=parent)
    try:
        tree = os.path.join(work, "tree")
        os.mkdir(tree)
        t0 = time.monotonic()
        run(["samba-tool", "domain", "provision", "--targetdir=" + tree,
             "--realm=" + REALM, "--domain=" + DOMAIN, "--host-name=" + HOST,
             "--host-ip=" + ADDR, "--server-role=dc", "--use-rfc2307",
             "--dns-backend=SAMBA_INTERNAL", "--adminpass=" + fx["admin"],
             "--option=interfaces=lo", "--option=bind interfaces only=yes"],
            timeout=600)
        # The provision's own configuration and Kerberos file name the build
        # directory; every run writes its own.
        os.unlink(os.path.join(tree, "private", "krb5.conf"))
        conf = write_tree_conf(tree)
        make_tls(os.path.join(tree, "private", "tls"))
        zones = add_fixtures(tree, fx)
        with open(os.path.join(work, "zones.json"), "w", encoding="utf-8") as f:
            json.dump(zones, f)
        # Service names of the DC itself (ldap/..., GC/...); a running DC adds
        # them at start, which is disabled to keep starts quick and offline.
        run(["samba_spnupdate", "-s", conf])
        keytab = os.path.join(work, "testhost.keytab")
        for comp in fx["computers"][:1]:
            fqdn = "%s.%s" % (comp["name"], DNS_DOMAIN)
            for principal in (machine_principal(comp),
                              "host/%s@%s" % (fqdn, REALM)):
                run(["samba-tool", "domain", "exportkeytab", keytab,
                     "--principal=" + principal, "-s", conf])
        for comp in keytab_computers(fx):
            for principal in [machine_principal(comp)] + service_principals(comp):
                run(["samba-tool", "domain", "exportkeytab",
                     os.path.join(work, keytab_name(comp)),
                     "--principal=" + principal, "-s", conf])
        log("provisioned in %.1f s" % (time.monotonic() - t0))
        os.rename(work, dest)
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)
        raise


CACHE_KEEP_DAYS = 3


def copy_cached_tree(fx, run_dir):
    """Copies the provisioned tree into `run_dir`, provisioning it first when
    no tree of this key exists. Returns the cache entry. Trees of other keys
    (other versions of this script, in other worktrees) stay until unused for
    CACHE_KEEP_DAYS."""
    root = os.environ.get("OSTREL_DC_CACHE", "/tmp/ostrel-dc-cache")
    os.makedirs(root, mode=0o700, exist_ok=True)
    key = cache_key(fx)
    dest = os.path.join(root, key)
    # One lock per key: a long build of another data set keeps nobody waiting.
    with open(os.path.join(root, ".lock." + key), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.isdir(dest):
            log("provisioning the domain into " + dest)
            build_cache(dest, fx)
        os.utime(dest)
        for name in os.listdir(root):
            old = os.path.join(root, name)
            if (name != key and not name.startswith(".") and os.path.isdir(old)
                    and time.time() - os.path.getmtime(old) > CACHE_KEEP_DAYS * 86400):
                shutil.rmtree(old, ignore_errors=True)
        tree = os.path.join(run_dir, "samba")
        if os.path.exists(tree):
            shutil.rmtree(tree)
        run(["cp", "-a", os.path.join(dest, "tree"), tree])
    return dest


# --------------------------------------------------------------- probes

def tcp_open(port, timeout=0.5):
    try:
        with socket.create_connection((ADDR, port), timeout=timeout):
            return True
    except OSError:
        return False


def busy_ports():
    busy = []
    for kind, ports in ((socket.SOCK_STREAM, TCP_PORTS), (socket.SOCK_DGRAM, UDP_PORTS)):
        for port in ports:
            s = socket.socket(socket.AF_INET, kind)
            # Connections of an earlier DC in TIME_WAIT do not block Samba.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind((ADDR, port))
            except OSError as e:
                if e.errno == errno.EADDRINUSE:
                    busy.append("%s/%d" % ("tcp" if kind == socket.SOCK_STREAM else "udp", port))
            finally:
                s.close()
    return busy


def dns_srv_answers(name="_ldap._tcp." + DNS_DOMAIN, timeout=1.0):
    """Number of answers to an SRV query sent to the DC's DNS server."""
    qid = int.from_bytes(os.urandom(2), "big")
    q = struct.pack(">HHHHHH", qid, 0x0100, 1, 0, 0, 0)
    for label in name.split("."):
        q += bytes([len(label)]) + label.encode()
    q += b"\0" + struct.pack(">HH", 33, 1)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        s.sendto(q, (ADDR, 53))
        data = s.recv(4096)
    rid, flags, _, ancount = struct.unpack(">HHHH", data[:8])
    if rid != qid or flags & 0x000F:
        return 0
    return ancount


def ready_checks(run_dir, env):
    """True when LDAP, Kerberos and DNS all answer."""
    if not all(tcp_open(p) for p in (389, 88, 53, 445, 636, 3268)):
        return False
    p = subprocess.run(["ldapsearch", "-LLL", "-x", "-H", "ldap://" + ADDR, "-s", "base",
                        "-b", "", "dnsHostName"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                       universal_newlines=True, timeout=10)
    if p.returncode != 0 or FQDN.lower() not in p.stdout.lower():
        return False
    try:
        if dns_srv_answers() < 1:
            return False
    except (OSError, struct.error):
        return False
    with tempfile.TemporaryDirectory() as tmp:
        kenv = dict(env, KRB5CCNAME="FILE:" + os.path.join(tmp, "cc"))
        p = subprocess.run(["kinit", "-k", "-t", os.path.join(run_dir, "testhost.keytab"),
                            env_dict(run_dir)["DC_MACHINE_PRINCIPAL"]], env=kenv,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=10)
        return p.returncode == 0


# --------------------------------------------------------------- state

def status_path(run_dir):
    return os.path.join(run_dir, "status")


def read_status(run_dir):
    try:
        with open(status_path(run_dir), encoding="utf-8") as f:
            return f.read().strip()
    except FileNotFoundError:
        return "unavailable: not started"


def env_dict(run_dir):
    env = {}
    with open(os.path.join(run_dir, "dc.env"), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#") and "=" in line:
                k, v = line.split("=", 1)
                env[k] = v.strip("'")
    return env


def read_pid(run_dir):
    try:
        with open(os.path.join(run_dir, "samba.pid")) as f:
            return int(f.read().strip())
    except (FileNotFoundError, ValueError):
        return None


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def is_samba(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return b"samba" in f.read()
    except OSError:
        return False


def kill_dc(pid, grace=15):
    """Stops the DC whose root process is `pid` (a session leader)."""
    if pid is None or not alive(pid) or not is_samba(pid):
        return
    try:
        os.killpg(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        try:
            os.killpg(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.1)
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def run_dir_processes(run_dir):
    """The processes whose arguments name a file below `run_dir`."""
    mark = (run_dir.rstrip("/") + "/").encode()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                args = f.read()
        except OSError:
            continue
        if mark in args:
            found.append(int(name))
    return found


def kill_run_dir_processes(run_dir, grace=5):
    """Ends what a DC of `run_dir` left outside its process group: smbd
    starts its named-pipe helper (samba-dcerpcd, with its rpcd_* workers and
    samba-bgqd) as a session of its own, which outlives the group."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        left = run_dir_processes(run_dir)
        if not left:
            return
        for p in left:
            try:
                os.kill(p, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline and any(alive(p) and not zombie(p) for p in left):
            time.sleep(0.1)


def zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):
        return False


def process_start(pid):
    """Start time of a process (tells a live process from a reused pid)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError):
        return None


def starter_alive(owner):
    """Whether the program that started a DC (ctest, a shell) still runs."""
    starter = owner.get("starter")
    if not starter:
        return True  # unknown: assume it does
    return process_start(starter[0]) == starter[1]


def acquire_port_lock(run_dir):
    """The lock that stays held while a DC runs (its processes inherit it)."""
    fd = os.open(LOCK_PATH, os.O_RDWR | os.O_CREAT, 0o644)
    deadline = time.monotonic() + LOCK_WAIT
    said = False
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return fd
        except BlockingIOError:
            pass
        owner = lock_owner(fd)
        if owner.get("run_dir") == run_dir or not starter_alive(owner):
            # Left over from an earlier run of this build tree, or from a
            # test run that ended without stopping it.
            log("stopping a DC left running in %s (pid %s)"
                % (owner.get("run_dir", "?"), owner.get("pid", "?")))
            kill_dc(owner.get("pid"))
            if owner.get("run_dir"):
                kill_run_dir_processes(owner["run_dir"])
            deadline = max(deadline, time.monotonic() + 20)
        elif not said:
            log("waiting for the DC of %s (pid %s) to stop"
                % (owner.get("run_dir", "?"), owner.get("pid", "?")))
            said = True
        if time.monotonic() > deadline:
            os.close(fd)
            raise Unavailable("ports held by the test DC of %s (pid %s)"
                              % (owner.get("run_dir", "?"), owner.get("pid", "?")))
        time.sleep(0.2)


def spawn_samba(run_dir, tree, lock_fd):
    """Starts samba in its own session and mount namespace; returns its pid."""
    etc = os.path.join(tree, "etc")
    mounts = ["set -e"]
    # smbd reaches winbindd through the built-in /run/samba/winbindd whatever
    # the configuration says; /run is a boot-time tmpfs, so creating the
    # directory there leaves nothing behind.
    if not os.path.isdir("/run/samba"):
        os.makedirs("/run/samba", mode=0o755)
    for d in SAMBA_SYSTEM_DIRS:
        if os.path.isdir(d):
            mounts.append("mount -t tmpfs -o mode=0755 tmpfs %s" % d)
    binds = [(etc, "/etc/samba"), (os.path.join(run_dir, "hosts"), "/etc/hosts"),
             (os.path.join(run_dir, "resolv.conf"), "/etc/resolv.conf"),
             (os.path.join(run_dir, "krb5.conf"), "/etc/krb5.conf")]
    for src, dst in binds:
        if os.path.exists(dst):
            mounts.append("mount --bind '%s' %s" % (src, dst))
    mounts.append('exec "$@"')
    out = open(os.path.join(run_dir, "samba.out"), "wb")
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8",
           "KRB5_CONFIG": os.path.join(run_dir, "krb5.conf")}
    p = subprocess.Popen(
        ["unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
         "\n".join(mounts), "sh", "samba", "-F", "--no-process-group",
         "-s", os.path.join(etc, "smb.conf")],
        stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
        start_new_session=True, pass_fds=(lock_fd,), env=env, cwd=run_dir)
    out.close()
    return p


# --------------------------------------------------------------- commands

def check_run_dir(run_dir):
    if any(c in run_dir for c in " \t\n'\"\\$`"):
        raise SystemExit("dc: run directory must not contain blanks or quotes: " + run_dir)


def make_run_dir(run_dir):
    """Creates the run directory and whatever is missing above it, each
    passable by every uid: the file server reads SYSVOL there as the users
    it switches to, whatever the umask."""
    missing = []
    d = run_dir
    while not os.path.isdir(d):
        missing.append(d)
        d = os.path.dirname(d)
    for d in reversed(missing):
        os.makedirs(d, exist_ok=True)
        os.chmod(d, 0o755)


def start(run_dir, fx):
    t0 = time.monotonic()
    make_run_dir(run_dir)
    write_file(status_path(run_dir), "unavailable: starting\n")
    for tool in ("samba", "samba-tool", "kinit", "ldapsearch", "unshare", "openssl"):
        if shutil.which(tool) is None:
            raise Unavailable("%s is not installed (scripts/deps.sh installs it)" % tool)
    if os.geteuid() != 0:
        raise Unavailable("needs root")
    lock_fd = acquire_port_lock(run_dir)
    try:
        busy = busy_ports()
        if busy:
            raise Unavailable("ports in use on %s by another program: %s"
                              % (ADDR, " ".join(busy)))
        cache = copy_cached_tree(fx, run_dir)
        tree = os.path.join(run_dir, "samba")
        write_tree_conf(tree)
        for name, text in client_files(run_dir, fx).items():
            write_file(os.path.join(run_dir, name), text)
        for name in ["testhost.keytab"] + [keytab_name(c) for c in keytab_computers(fx)]:
            shutil.copyfile(os.path.join(cache, name), os.path.join(run_dir, name))
            os.chmod(os.path.join(run_dir, name), 0o600)
        shutil.copyfile(os.path.join(tree, "private", "tls", "ca.pem"),
                        os.path.join(run_dir, "ca.pem"))
        with open(os.path.join(cache, "zones.json"), encoding="utf-8") as f:
            zones = json.load(f)
        write_file(os.path.join(run_dir, "dc.env"),
                   "".join("%s='%s'\n" % kv for kv in env_vars(run_dir, fx, zones)))
        t_spawn = time.monotonic()
        proc = spawn_samba(run_dir, tree, lock_fd)
        write_file(os.path.join(run_dir, "samba.pid"), "%d\n" % proc.pid)
        os.ftruncate(lock_fd, 0)
        starter = [os.getppid(), process_start(os.getppid())]
        os.pwrite(lock_fd, json.dumps({"run_dir": run_dir, "pid": proc.pid,
                                       "starter": starter}).encode(), 0)
    finally:
        os.close(lock_fd)

    env = dict(os.environ, **env_dict(run_dir))
    deadline = time.monotonic() + START_TIMEOUT
    try:
        while True:
            if proc.poll() is not None:
                raise Unavailable("samba exited with status %s; see %s/samba.out and %s/log"
                                  % (proc.returncode, run_dir, tree))
            if ready_checks(run_dir, env):
                break
            if time.monotonic() > deadline:
                raise Unavailable("samba did not answer within %d s; see %s/log"
                                  % (START_TIMEOUT, tree))
            time.sleep(0.1)
    except BaseException:
        kill_dc(proc.pid)
        kill_run_dir_processes(run_dir)
        raise
    try:
        write_machine_creds(run_dir, env, zones)
    except BaseException:
        kill_dc(proc.pid)
        kill_run_dir_processes(run_dir)
        raise
    now = time.monotonic()
    timing = "prepare %.1f s, samba up %.1f s, total %.1f s" % (
        t_spawn - t0, now - t_spawn, now - t0)
    write_file(status_path(run_dir), "ready\n")
    write_file(os.path.join(run_dir, "timing"), timing + "\n")
    log("ready (pid %d): %s" % (proc.pid, timing))
    log("client environment: " + os.path.join(run_dir, "dc.env"))


def write_machine_creds(run_dir, env, zones):
    """The host's machine cache (a TGT from the testhost keytab) and the
    audit configuration that names it, with the host and zone settings."""
    denv = env_dict(run_dir)
    cache = os.path.join(run_dir, MACHINE_CCACHE)
    tmp = cache + ".tmp"
    run(["kinit", "-k", "-t", denv["DC_KEYTAB"], "-c", "FILE:" + tmp,
         denv["DC_MACHINE_PRINCIPAL"]], env=env, timeout=30)
    os.chmod(tmp, 0o600)
    os.replace(tmp, cache)
    zone = zones[0]["guid"] if zones else ""
    write_file(os.path.join(run_dir, AUDIT_CONF),
               "machine.creds: %s\nkset.host: testhost.%s\nkset.zone: %s\n"
               % (cache, DNS_DOMAIN, zone))


def lock_owner(fd):
    try:
        return json.loads(os.pread(fd, 4096, 0).decode() or "{}")
    except ValueError:
        return {}


def stop(run_dir):
    fd = os.open(LOCK_PATH, os.O_RDWR | os.O_CREAT, 0o644)
    try:
        pid = read_pid(run_dir)
        if pid is None and lock_owner(fd).get("run_dir") == run_dir:
            pid = lock_owner(fd).get("pid")
        kill_dc(pid)
        kill_run_dir_processes(run_dir)
        # The port lock is released when the last DC process has gone.
        deadline = time.monotonic() + 20
        while True:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if lock_owner(fd).get("run_dir") != run_dir or time.monotonic() > deadline:
                    break
                time.sleep(0.1)
    finally:
        os.close(fd)
    for name in ("samba.pid", "dc.env", MACHINE_CCACHE):
        try:
            os.unlink(os.path.join(run_dir, name))
        except FileNotFoundError:
            pass
    if os.path.dirname(run_dir) == SHARED_RUN_ROOT:
        # Outside the build tree: nothing of the run is left behind.
        shutil.rmtree(run_dir, ignore_errors=True)
    elif os.path.isdir(run_dir):
        write_file(status_path(run_dir), "unavailable: stopped\n")
    log("stopped")


def unavailable_exit(run_dir, reason):
    msg = "test domain controller unavailable: %s" % reason
    if under_ci():
        print("dc: " + msg + " (CI=true: failing)", file=sys.stderr, flush=True)
        return 1
    print("dc: " + msg + " (skipping)", flush=True)
    return SKIP


def exec_in(run_dir, argv):
    state = read_status(run_dir)
    if state != "ready":
        return unavailable_exit(run_dir, state.split(":", 1)[-1].strip())
    env = dict(os.environ, **env_dict(run_dir))
    binds = []
    for name, dst in (("hosts", "/etc/hosts"), ("krb5.conf", "/etc/krb5.conf"),
                      ("resolv.conf", "/etc/resolv.conf")):
        if os.path.exists(dst):
            binds.append("mount --bind '%s' %s" % (os.path.join(run_dir, name), dst))
    # Samba's client tools keep caches there.
    for d in SAMBA_SYSTEM_DIRS:
        if os.path.isdir(d):
            binds.append("mount -t tmpfs -o mode=0755 tmpfs %s" % d)
    script = "set -e\n" + "\n".join(binds) + '\nexec "$@"'
    os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", "--",
                           "/bin/sh", "-c", script, "sh"] + argv, env)


def main():
    ap = argparse.ArgumentParser(description="test domain controller")
    ap.add_argument("command", choices=("start", "stop", "exec", "status"))
    ap.add_argument("--run-dir", required=True)
    args = sys.argv[1:]
    argv = []
    if "--" in args:
        i = args.index("--")
        args, argv = args[:i], args[i + 1:]
    a = ap.parse_args(args)
    run_dir = os.path.abspath(a.run_dir)
    check_run_dir(run_dir)
    if a.command == "start":
        try:
            fx = parse_fixtures()
        except FixtureError as e:
            print("dc: bad fixture file: %s" % e, file=sys.stderr, flush=True)
            return 1
        try:
            start(run_dir, fx)
        except (Unavailable, OSError, subprocess.SubprocessError, ValueError) as e:
            write_file(status_path(run_dir), "unavailable: %s\n" % str(e).splitlines()[0])
            print("dc: cannot start the test domain controller: %s" % e, flush=True)
            if under_ci():
                return 1
            print("dc: tests that need it will be skipped", flush=True)
        return 0
    if a.command == "stop":
        stop(run_dir)
        return 0
    if a.command == "status":
        print(read_status(run_dir))
        return 0 if read_status(run_dir) == "ready" else 1
    if not argv:
        ap.error("exec needs a command")
    return exec_in(run_dir, argv)


if __name__ == "__main__":
    sys.exit(main())
