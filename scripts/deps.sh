#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config python3
  clang libclang-rt-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libxxhash-dev libssl-dev uuid-dev
  rapidjson-dev libcurl4-openssl-dev tinyproxy
  util-linux
  samba samba-dsdb-modules samba-vfs-modules samba-ad-provision winbind smbclient
  krb5-user ldap-utils libsasl2-modules-gssapi-mit
  bind9-host bind9-dnsutils openssl python3-samba python3-gssapi python3-impacket
  libkrb5-dev comerr-dev krb5-user krb5-kdc krb5-admin-server
  libpam0g-dev libpam-modules
  libsqlite3-dev libcrypt-dev
  libldap2-dev libsasl2-dev
  libtirpc-dev rpcbind ypserv
  libsmbclient-dev
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  # Packages such as samba and winbind start system services on install; the
  # tests run their own domain controller on the same ports, so keep them off.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy"
    trap 'rm -f "$policy"' EXIT
  fi
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi
