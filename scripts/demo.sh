#!/usr/bin/env bash
# The main job, as far as the system exists so far:
#  1. the local test domain controller is started (realm EXAMPLE.TEST on 127.0.0.1);
#     a directory user is looked up over LDAP with Kerberos and logs in (kinit);
#  2. the directory-client daemon idlinkd is started against it in a private
#     mount namespace, answers pings on both sockets, looks alice up and checks
#     her password over its current-protocol socket (as the name-service and PAM
#     modules will ask), and stops with "idlinkd -x"; its login services then
#     validate alice's password and resolve a group in-process;
#  3. a client built from the local RPC library talks to a stand-in of the audit
#     daemon's socket over signed version-5 sessions: ping and user look-ups.
# The audit daemon and the audited session come with later work.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build"
run="$build/dc-run"
dc="$top/tests/dc/dc.py"

echo "== test domain controller =="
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
