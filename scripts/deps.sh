#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with, and those
# its programs need on a host. "deps.sh --runtime" prints the run-time ones,
# one a line, without installing anything: they are the package's
# dependencies (scripts/package.sh).
set -euo pipefail
# What the installed programs load or run on a host: the libraries they link,
# the SASL GSSAPI module of the directory binds, the SQLite shell of the
# watchdog's cache check and nsupdate of the host's DNS records.
RUNTIME=(
  libc6 libgcc-s1 libstdc++6
  libssl3 libxxhash0 libuuid1 libcrypt1 libpam0g libsqlite3-0 libtirpc3
  libkrb5-3 libk5crypto3 libgssapi-krb5-2 libcom-err2
  libldap-2.5-0 libsasl2-modules-gssapi-mit
  libcurl4 libsmbclient libtcl8.6 libedit2 libbsd0
  sqlite3 bind9-dnsutils
)
if [ "${1:-}" = --runtime ]; then
  printf '%s\n' "${RUNTIME[@]}"
  exit 0
fi
# What building, testing and packaging take.
BUILD=(
  build-essential cmake ninja-build ccache pkg-config python3
  clang libclang-rt-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libxxhash-dev libssl-dev uuid-dev
  rapidjson-dev libcurl4-openssl-dev tinyproxy faketime openssh-server
  util-linux
  samba samba-dsdb-modules samba-vfs-modules samba-ad-provision winbind smbclient
  krb5-user ldap-utils libsasl2-modules-gssapi-mit
  bind9-host bind9-dnsutils openssl python3-samba python3-gssapi python3-impacket
  libkrb5-dev comerr-dev krb5-user krb5-kdc krb5-admin-server
  libpam0g-dev libpam-modules
  libsqlite3-dev libcrypt-dev
  libldap2-dev libsasl2-dev
  libtirpc-dev rpcbind ypserv libgdbm-dev
  yp-tools ypbind-mt libnss-nis libnsl-dev rpcsvc-proto
  libsmbclient-dev
  tcl8.6-dev libedit-dev libbsd-dev ldb-tools faketime sudo
  dpkg-dev lintian systemd
  adcli
)
missing=()
for p in "${BUILD[@]}" "${RUNTIME[@]}"; do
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
