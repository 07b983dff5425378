#!/bin/sh
# Stand-in of the name-service switch edit script: adds the source named by
# --lib_name to the passwd line of /etc/nsswitch.conf, removes it with
# --do_revert, and answers --is_nss_active with 0 when it is there.
lib=pellum
action=add
while [ $# -gt 0 ]; do
  case "$1" in
    --lib_name) lib=$2; shift ;;
    --do_revert) action=remove ;;
    --is_nss_active) action=query ;;
    --is_nss_normal) exit 0 ;;
  esac
  shift
done
conf=/etc/nsswitch.conf
case $action in
  query) grep -q "^passwd:.* $lib\( \|\$\)" "$conf" ;;
  add) sed -i "s/^passwd:\(.*\)\$/passwd:\1 $lib/" "$conf" ;;
  remove) sed -i "s/^passwd:\(.*\) $lib\( \|\$\)/passwd:\1\2/" "$conf" ;;
esac
