#!/bin/sh
# linkstat_extra.sh [path...] report: packs the support report, the log, the
# directory client's settings and state and the extra paths into one
# compressed bundle beside the report. Each argument is one path as given;
# the names go to tar NUL-separated, so no character of them is special.
if [ "$#" -lt 1 ]; then
  echo "usage: $0 [path...] report" >&2
  exit 1
fi
eval "report=\${$#}"
bundle=$(dirname -- "$report")/linkstat_support.tar.gz
names=$(mktemp) || exit 1
trap 'rm -f "$names"' EXIT
for p in "$@" /var/log/ostrel.log /etc/ostrel /var/ostrel; do
  [ -e "$p" ] && printf '%s\0' "$p" >> "$names"
done
umask 077
tar -czf "$bundle" --null --files-from="$names" 2>/dev/null
echo "Support bundle: $bundle"
