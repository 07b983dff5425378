#!/bin/bash
# Checks of the gp fixture, seen as the computers that read it:
#   dc.py exec --run-dir DIR -- check_fixture.sh CHECK
# Runs inside dc.py's namespace with DC_* set; GP_* come from DIR/gp.env.
set -uo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export KRB5CCNAME="FILE:$tmp/cc"
[ -s "$DC_RUN_DIR/gp.env" ] || fail "no $DC_RUN_DIR/gp.env (gp.setup did not run)"
. "$DC_RUN_DIR/gp.env"

as_computer() {
  kinit -k -t "$DC_RUN_DIR/$1.keytab" "${1^^}\$@$DC_REALM" || fail "kinit as $1 from its keytab"
}
attr() {  # attr DN ATTRIBUTE: its value (empty when absent)
  ldapsearch -LLL -Q -o ldif-wrap=no -b "$1" -s base "(objectClass=*)" "$2" |
    sed -n "s/^$2: //p"
}
has_link() {  # has_link CONTAINER GPO-DN OPTIONS
  attr "$1" gPLink | grep -qiF "[LDAP://$2;$3]" || fail "$1: no link [$2;$3] in $(attr "$1" gPLink)"
}

check_links() {
  as_computer gphost
  local sub="OU=gpsub,OU=gp,$DC_BASE_DN"
  [ "$GP_GPHOST_DN" = "CN=gphost,$sub" ] || fail "gphost is $GP_GPHOST_DN"
  has_link "$DC_BASE_DN" "$GP_ENFORCED_DN" 2
  has_link "$DC_BASE_DN" "$GP_DOMAIN_DN" 0
  has_link "$GP_SITE_CONTAINER" "$GP_SITE_DN" 0
  has_link "OU=gp,$DC_BASE_DN" "$GP_OU_DN" 0
  has_link "$sub" "$GP_SUB_DN" 0
  has_link "$sub" "$GP_DISABLED_DN" 1
  has_link "$sub" "$GP_DENIED_DN" 0
  [ "$(attr "$GP_SUB_DN" gPCFileSysPath)" = "\\\\$DC_DNS_DOMAIN\\sysvol\\$DC_DNS_DOMAIN\\Policies\\$GP_SUB_GUID" ] ||
    fail "gPCFileSysPath of gp-sub: $(attr "$GP_SUB_DN" gPCFileSysPath)"
}

check_blocked() {
  as_computer gpblk
  [ "$(attr "OU=gpblock,OU=gp,$DC_BASE_DN" gPOptions)" = 1 ] || fail "gp/gpblock does not block"
  [ -z "$(attr "OU=gpsub,OU=gp,$DC_BASE_DN" gPOptions)" ] || fail "gp/gpsub blocks"
  has_link "OU=gpblock,OU=gp,$DC_BASE_DN" "$GP_BLOCK_DN" 0
}

gp_denies() {  # gp_denies GPO-DN COMPUTER-DN: its DACL denies the computer "Apply Group Policy"
  local sid sddl
  sid=$(/usr/bin/python3 -c '
import base64, sys
from samba.dcerpc import security
from samba.ndr import ndr_unpack
print(ndr_unpack(security.dom_sid, base64.b64decode(sys.argv[1])))' \
    "$(ldapsearch -LLL -Q -o ldif-wrap=no -b "$2" -s base objectSid | sed -n 's/^objectSid:: //p')")
  # The descriptor as the machine reads it: the DACL only (SD flags 4).
  sddl=$(ldapsearch -LLL -Q -o ldif-wrap=no -E '!1.2.840.113556.1.4.801=::MAMCAQQ=' \
    -b "$1" -s base nTSecurityDescriptor | sed -n 's/^nTSecurityDescriptor:: //p' |
    /usr/bin/python3 -c '
import base64, sys
from samba.dcerpc import security
from samba.ndr import ndr_unpack
print(ndr_unpack(security.descriptor, base64.b64decode(sys.stdin.read())).as_sddl())')
  grep -qiF "(OD;;CR;edacfd8f-ffb3-11d1-b41d-00a0c968f939;;$sid)" <<<"$sddl" ||
    fail "$1 does not deny Apply Group Policy to $sid: $sddl"
}

check_denied() {
  as_computer gphost
  gp_denies "$GP_DENIED_DN" "$GP_GPHOST_DN"
}

# The benchmark's chain: gpdeep blocks inheritance, each of its ten units
# links two bench objects, and gp-enforced denies gpdeep.
check_deep() {
  as_computer gpdeep
  local dn="OU=gpdeep,$DC_BASE_DN" n
  [ "$(attr "$dn" gPOptions)" = 1 ] || fail "gpdeep does not block"
  for n in $(seq 1 20); do
    local var="GP_BENCH$(printf %02d "$n")_DN"
    [ $n -gt 2 ] && [ $((n % 2)) = 1 ] && dn="OU=d$(((n + 1) / 2)),$dn"
    has_link "$dn" "${!var}" 0
  done
  [ "$dn" = "$(sed 's/^CN=gpdeep,//' <<<"$GP_GPDEEP_DN")" ] || fail "gpdeep is $GP_GPDEEP_DN, not in $dn"
  gp_denies "$GP_ENFORCED_DN" "$GP_GPDEEP_DN"
}

check_sysvol_kerberos() {
  as_computer gphost
  local base="$DC_DNS_DOMAIN/Policies/$GP_SUB_GUID/Machine"
  smbclient --use-kerberos=required --client-protection=sign //$DC_HOST/sysvol \
    -c "get $base/Registry.pol $tmp/reg.pol" >"$tmp/out" 2>&1 || fail "smbclient: $(cat "$tmp/out")"
  [ "$(head -c 4 "$tmp/reg.pol")" = PReg ] || fail "Registry.pol of gp-sub does not start with PReg"
  /usr/bin/python3 -c 'import sys; sys.exit("GroupPolicyRefreshTime".encode("utf-16-le")
                 not in open(sys.argv[1], "rb").read())' "$tmp/reg.pol" ||
    fail "Registry.pol of gp-sub holds no GroupPolicyRefreshTime"
  smbclient --use-kerberos=required //$DC_HOST/sysvol \
    -c "get \"$DC_DNS_DOMAIN/Policies/$GP_OU_GUID/MACHINE/Microsoft/Windows NT/SecEdit/GptTmpl.inf\" $tmp/t.inf" \
    >"$tmp/out" 2>&1 || fail "smbclient GptTmpl.inf: $(cat "$tmp/out")"
  grep -q "MinimumPasswordLength = 12" "$tmp/t.inf" || fail "GptTmpl.inf of gp-ou: $(cat "$tmp/t.inf")"
  kdestroy
  smbclient -N //$DC_HOST/sysvol -c "get $base/Registry.pol $tmp/anon.pol" >"$tmp/out" 2>&1 &&
    fail "SYSVOL readable without credentials"
  true
}

"check_$1"
