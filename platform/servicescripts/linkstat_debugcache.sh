#!/bin/sh
# linkstat_debugcache.sh: packs the directory client's cache and NIS map
# files into one compressed file in root's temporary directory.
out=/tmp/ostrel_debugcache.tar.gz
umask 077
set --
for d in /var/ostrel/cache /var/ostrel/nis; do
  [ -e "$d" ] && set -- "$@" "$d"
done
if [ "$#" -eq 0 ]; then
  echo "No cache files found"
  exit 0
fi
tar -czf "$out" "$@" 2>/dev/null
echo "Cache bundle: $out"
