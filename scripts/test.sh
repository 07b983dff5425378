#!/usr/bin/env bash
# Runs every test: the check that no class name is defined twice in one
# namespace (it stops the run before any build), the plain build and the
# AddressSanitizer/UBSan build, then each libFuzzer harness for a bounded time
# (fuzz/run.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
echo "== one definition per class name =="
python3 "$top/scripts/odr_check.py"
jobs=$(nproc)
rc=0
for kind in release asan; do
  dir="$top/build"; [ "$kind" = asan ] && dir="$top/build-asan"
  echo "== build ($kind) in $dir =="
  "$top/scripts/build.sh" "$kind"
  echo "== tests ($kind); the test domain controller runs in $(cat "$dir/dc-run-dir") =="
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 || rc=1
done
"$top/scripts/build.sh" fuzz
"$top/fuzz/run.sh" 30 || rc=1
exit $rc
