#!/bin/bash
# Checks of the test domain controller, one per ctest test:
#   dc.py exec --run-dir DIR -- smoke.sh CHECK
# Runs inside dc.py's namespace: /etc/hosts, /etc/krb5.conf and
# /etc/resolv.conf are the run directory's, DC_* variables are set.
set -uo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null || fail "$1 is not installed"; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export KRB5CCNAME="FILE:$tmp/cc"

# fixture FIELD-NUMBER KIND NAME: one field of an account in the fixture file
fixture() {
  awk -v f="$1" -v k="$2" -v n="$3" '$1 == k && $2 == n { print $f; exit }' "$DC_FIXTURES"
}
password() { fixture 3 user "$1"; }

# kinit_as NAME PASSWORD: prints kinit's output, returns its status
kinit_as() { printf '%s\n' "$2" | kinit "$1" 2>&1; }

ldap() { ldapsearch -LLL -Q -o ldif-wrap=no "$@"; }

check_kinit_password() {
  local out
  out=$(kinit_as alice "$(password alice)") || fail "kinit alice with the right password: $out"
  klist | grep -q "Default principal: alice@$DC_REALM" || fail "no ticket for alice"
  kdestroy
  out=$(kinit_as alice "wrong-$(password alice)") && fail "kinit alice with a wrong password worked"
  grep -qi "password incorrect" <<<"$out" || fail "wrong password, unexpected message: $out"
  out=$(kinit_as nosuchuser "whatever") && fail "kinit of an unknown user worked"
  grep -qi "not found in Kerberos database" <<<"$out" || fail "unknown user: $out"
}

check_kinit_refused() {
  local out
  # Password expired: the KDC asks for a change, which cannot be read here.
  out=$(kinit_as mike "$(password mike)" </dev/null) && fail "kinit mike (password expired) worked"
  grep -qi "password expired" <<<"$out" || fail "mike: no expiry reported: $out"
  out=$(kinit_as eve "$(password eve)") && fail "kinit eve (account expired) worked"
  grep -qiE "revoked|expired" <<<"$out" || fail "eve: $out"
  out=$(kinit_as dora "$(password dora)") && fail "kinit dora (disabled) worked"
  grep -qiE "revoked|disabled" <<<"$out" || fail "dora: $out"
  [ ! -s "$tmp/cc" ] || ! klist -s || fail "a refused login left a ticket"
}

check_kinit_keytab() {
  kinit -k -t "$DC_KEYTAB" "$DC_MACHINE_PRINCIPAL" || fail "kinit from the keytab"
  klist | grep -qF "Default principal: $DC_MACHINE_PRINCIPAL" || fail "no machine ticket"
  kvno "ldap/$DC_HOST" >/dev/null || fail "no service ticket for ldap/$DC_HOST"
  # The keytab's host/ key opens a ticket the KDC issues for that name.
  kvno -k "$DC_KEYTAB" "host/$DC_MACHINE.$DC_DNS_DOMAIN" || fail "host/ key does not match"
}

check_ldap_user() {
  local out user attr want got
  kinit_as alice "$(password alice)" >/dev/null || fail "kinit alice"
  for user in alice bob; do
    out=$(ldap "(sAMAccountName=$user)" uidNumber gidNumber loginShell unixHomeDirectory) \
      || fail "GSSAPI search: $out"
    for attr in uidNumber:4 gidNumber:5 loginShell:6 unixHomeDirectory:7; do
      want=$(fixture "${attr#*:}" user "$user")
      got=$(sed -n "s/^${attr%:*}: //p" <<<"$out")
      [ "$got" = "$want" ] || fail "$user ${attr%:*}: got '$got', want '$want'"
    done
  done
  # The machine's ticket reads the directory too.
  kinit -k -t "$DC_KEYTAB" "$DC_MACHINE_PRINCIPAL" || fail "kinit from the keytab"
  out=$(ldap "(&(objectClass=user)(uid=alice))" uidNumber) || fail "machine search: $out"
  grep -qx "uidNumber: $(fixture 4 user alice)" <<<"$out" || fail "machine search: $out"
}

check_ldap_group_paged() {
  local out n pages
  kinit -k -t "$DC_KEYTAB" "$DC_MACHINE_PRINCIPAL" || fail "kinit from the keytab"
  out=$(ldap -E pr=100/noprompt "(&(objectClass=group)(cn=bigteam))" member gidNumber) \
    || fail "group search"
  n=$(grep -c '^member: CN=member[0-9]*,' <<<"$out")
  [ "$n" = 150 ] || fail "bigteam has $n members, want 150"
  grep -qx "gidNumber: $(fixture 3 group bigteam)" <<<"$out" || fail "bigteam gidNumber"
  # 150 member accounts take two pages of 100.
  out=$(ldapsearch -LLL -Q -E pr=100/noprompt "(&(objectClass=user)(gidNumber=10100))" uid) \
    || fail "paged user search"
  n=$(grep -c '^uid: member' <<<"$out")
  pages=$(grep -c '^# pagedresults:.* cookie=' <<<"$out")
  [ "$n" = 150 ] || fail "paged search found $n accounts, want 150"
  [ "$pages" -ge 2 ] || fail "paged search came back in $pages page(s)"
}

check_ldaps() {
  local out
  # Anonymous root DSE over LDAPS and StartTLS, certificate checked by ca.pem.
  out=$(ldapsearch -LLL -x -H "ldaps://$DC_HOST" -s base -b "" dnsHostName) || fail "ldaps: $out"
  grep -qi "dnsHostName: $DC_HOST" <<<"$out" || fail "ldaps: $out"
  ldapsearch -LLL -x -ZZ -H "ldap://$DC_HOST" -s base -b "" dnsHostName >/dev/null || fail "starttls"
  # GSSAPI over TLS: the DC refuses a second protection layer.
  kinit_as alice "$(password alice)" >/dev/null || fail "kinit alice"
  out=$(ldap -H "ldaps://$DC_HOST" -O maxssf=0 "(sAMAccountName=alice)" uidNumber) || fail "$out"
  grep -q "uidNumber: " <<<"$out" || fail "GSSAPI over ldaps: $out"
  # Global catalog.
  out=$(ldap -H "ldap://$DC_HOST:3268" -b "" "(sAMAccountName=alice)" dn) || fail "GC: $out"
  grep -q "^dn: CN=alice," <<<"$out" || fail "GC: $out"
}

check_dns_srv() {
  local out name
  need host
  for name in _ldap._tcp _kerberos._tcp _kerberos._udp _kpasswd._tcp _ldap._tcp.dc._msdcs _gc._tcp; do
    out=$(host -t SRV "$name.$DC_DNS_DOMAIN" "$DC_ADDR") || fail "SRV $name: $out"
    grep -q "has SRV record .* $DC_HOST\.$" <<<"$out" || fail "SRV $name: $out"
  done
  # Through the resolver configuration clients get.
  out=$(host -t SRV "_ldap._tcp.$DC_DNS_DOMAIN") || fail "SRV via resolv.conf: $out"
  grep -q "$DC_HOST" <<<"$out" || fail "SRV via resolv.conf: $out"
  out=$(host -t A "$DC_HOST" "$DC_ADDR") || fail "A $DC_HOST: $out"
  grep -q "has address $DC_ADDR" <<<"$out" || fail "A $DC_HOST: $out"
}

check_smb_sysvol() {
  local out
  need smbclient
  kinit_as alice "$(password alice)" >/dev/null || fail "kinit alice"
  out=$(smbclient --use-kerberos=required --use-krb5-ccache="${KRB5CCNAME#FILE:}" \
        "//$DC_HOST/sysvol" -c ls 2>&1) || fail "sysvol: $out"
  grep -q "$DC_DNS_DOMAIN" <<<"$out" || fail "sysvol listing: $out"
}

case "${1:-}" in
  kinit_password|kinit_refused|kinit_keytab|ldap_user|ldap_group_paged|ldaps|dns_srv|smb_sysvol)
    need kinit; need ldapsearch
    "check_$1"
    echo "ok: $1" ;;
  *) echo "usage: $0 CHECK" >&2; exit 2 ;;
esac
