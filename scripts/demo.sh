#!/usr/bin/env bash
# The main job, as far as the system exists so far:
#  1. the local test domain controller is started (realm EXAMPLE.TEST on 127.0.0.1);
#     a directory user is looked up over LDAP with Kerberos and logs in (kinit);
#  2. the directory-client daemon idlinkd is started against it in a private
#     mount namespace, answers pings on both sockets, looks alice up and checks
#     her password over its current-protocol socket (as the name-service and PAM
#     modules will ask), and stops with "idlinkd -x"; its login services then
#     validate alice's password and resolve a group in-process;
#  3. a terminal session's records go to the test audit collector over the
#     collector link: Kerberos-authenticated with the host's machine ticket,
#     sealed, each record acknowledged;
#  4. an audited session: on a host joined to the domain (idlinkd running) the
#     audit daemon auditsvcd finds the test collector through the directory;
#     alice logs in through the login-shell wrapper sesswrap on a terminal and
#     types a few commands; the collector's records of her session are shown
#     (start with user and first argument, her input and the terminal's output
#     with a number masked, the window sizes, end), each acknowledged;
#  5. a client built from the local RPC library talks to a stand-in of the audit
#     daemon's socket over signed version-5 sessions: ping and user look-ups.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build"
run=$(cat "$build/dc-run-dir")
dc="$top/tests/dc/dc.py"

echo "== test domain controller, running in $run =="
"$dc" start --run-dir "$run"
trap '"$dc" stop --run-dir "$run" >/dev/null 2>&1 || true' EXIT
"$dc" exec --run-dir "$run" -- bash -c '
  set -euo pipefail
  export KRB5CCNAME=FILE:$(mktemp -u /tmp/demo-cc.XXXXXX)
  pw=$(awk "\$1 == \"user\" && \$2 == \"alice\" { print \$3; exit }" "$DC_FIXTURES")
  echo "login: kinit alice@$DC_REALM"
  printf "%s\n" "$pw" | kinit alice >/dev/null
  klist | sed -n "s/^Default principal: /  ticket for /p"
  echo "lookup: alice in $DC_BASE_DN (LDAP, SASL GSSAPI)"
  ldapsearch -LLL -Q -o ldif-wrap=no "(sAMAccountName=alice)" uidNumber gidNumber loginShell unixHomeDirectory |
    sed -n "s/^\(uidNumber\|gidNumber\|loginShell\|unixHomeDirectory\): /  &/p"
  kdestroy'

echo "== idlinkd against the test domain controller =="
OSTREL_DC_RUN_DIR="$run" "$build/idlinkdemo"

echo "== collector link: a session's records, sealed, to the test collector =="
"$dc" exec --run-dir "$run" -- env TOP="$top" BUILD="$build" bash -c '
  set -euo pipefail
  d=$(mktemp -d)
  col=""
  # The collector ends with this step, also when the step fails.
  trap '\''[ -n "$col" ] && kill "$col" 2>/dev/null; rm -rf "$d"'\'' EXIT
  /usr/bin/python3 "$TOP/tests/servers/test_collector.py" --keytab "$DC_COLLECTOR_KEYTAB" \
    --listen 127.0.0.1:0 --port-file "$d/port" --log "$d/log" --digest-only &
  col=$!
  for _ in $(seq 100); do [ -s "$d/port" ] && break; sleep 0.1; done
  target="127.0.0.1:$(cat "$d/port"):auditcollector/$DC_COLLECTOR_HOST"
  rec="\"session\":\"NULL\",\"time\":[1700000000,5],\"stream\":1"
  printf "%s\n" \
    "{\"op\":\"start\",\"seq\":1,\"user\":\"alice\",\"terminal\":\"/dev/pts/0\",\"host\":\"testhost.example.test\"}" \
    "{\"op\":\"termdata\",\"seq\":2,\"data\":\"id\\r\\n\",$rec}" \
    "{\"op\":\"termdata\",\"seq\":3,\"data\":\"uid=10001(alice)\\r\\n\",$rec}" \
    "{\"op\":\"end\",\"seq\":4}" |
    "$BUILD/tests/collector_driver" --creds="$DC_MACHINE_CREDS" --host=testhost.example.test \
      --zone=NULL "$target" | sed "s/^/  driver: /"
  kill "$col"; wait "$col" 2>/dev/null || true
  col=""
  /usr/bin/python3 - "$d/log" <<"PY"
import json, sys
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e["event"] == "auth":
        print("  collector: authenticated %s" % e["principal"])
    elif e["event"] == "options":
        print("  collector: options %d (signed and sealed)" % e["options"])
    elif e["event"] == "message":
        print("  collector: %s%s" % (e["type_name"], ", acknowledged" if e["acked"] else ""))
PY
  rm -rf "$d"'

echo "== an audited session: sesswrap, auditsvcd, the collector it found =="
OSTREL_DC_RUN_DIR="$run" "$build/auditdemo"

echo "== local RPC: signed version-5 sessions to the audit daemon socket =="
tmp=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$tmp"
  "$dc" stop --run-dir "$run" >/dev/null 2>&1 || true
}
trap cleanup EXIT
printf 'root:x:0:0:root:/root:/bin/bash\nalice:x:1001:1001:Alice:/home/alice:/bin/bash\n' >"$tmp/passwd"
python3 "$top/tests/servers/audit_test_server.py" "$tmp/audit" --passwd "$tmp/passwd" \
  --record "$tmp/record.jsonl" --signing allowed &
server=$!
for _ in $(seq 50); do [ -S "$tmp/audit" ] && break; sleep 0.1; done
"$build/rpcdemo" "$tmp/audit"
