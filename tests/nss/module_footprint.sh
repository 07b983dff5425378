#!/bin/sh
# module_footprint.sh LIBRARY COPY LIMIT: the library needs neither the C++
# runtime nor libgcc_s nor a crypto library (ldd), and a stripped copy of it,
# written to COPY, is smaller than LIMIT bytes (0: the size is not checked).
set -eu
library=$1 copy=$2 limit=$3
deps=$(ldd "$library")
printf '%s\n' "$deps"
if ! printf '%s\n' "$deps" | grep -q 'libc\.so'; then
  echo "ldd lists no libc for $library" >&2
  exit 1
fi
if printf '%s\n' "$deps" | grep -E 'libstdc\+\+|libgcc_s|libcrypto'; then
  echo "$library needs a library that it must not carry"
  exit 1
fi
strip -o "$copy" "$library"
size=$(stat -c %s "$copy")
echo "stripped: $size bytes (limit: $limit)"
[ "$limit" -eq 0 ] || [ "$size" -lt "$limit" ]
