#!/usr/bin/env bash
# Runs libFuzzer harnesses of the build-fuzz tree (scripts/build.sh fuzz), each
# for a bounded time from its corpus: fuzz/run.sh [seconds] [harness...].
# Without harness names, runs the CI list below. Fails when any harness finds a
# crash, a leak, a slow input (-timeout) or a memory blow-up (-rss_limit_mb);
# the input that did it is kept in build-fuzz/artifacts/<harness>/.
#
# Each harness's corpus is kept in the tree, in fuzz/corpus/<harness>/. With
# FUZZ_KEEP_CORPUS=1, the inputs a clean run found that reach new code are
# merged into it, so the next run starts where this one stopped; by default
# a run leaves the tree as it was (a test run never edits the sources). A
# corpus is kept in numbered sub-folders of at most 40 inputs each once it is
# larger (libFuzzer reads a corpus folder with its sub-folders).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
shift || true

# The harnesses CI runs: all of them.
CI_HARNESSES=(msg session_server legacy_message client_properties cldap_netlogon spool setting
              gp_policy security_descriptor pac ntlm_message rpc_pdu smb2_message collector_link
              cloud_reply nis_cache nis_snapshot roleshell_parser roleshell_expand account_line
              change_log sddl brulo_parser logmask_rules dns_message dns_records ra_policies
              cert_template_ext cert_server_reply props_lines)

harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=("${CI_HARNESSES[@]}")

bin="$top/build-fuzz/fuzz"

# Moves the inputs at the top of corpus folder $1 into its sub-folders 00, 01,
# ..., filling each to 40.
shard() {
  local dir=$1 f sub i=0
  for f in "$dir"/*; do
    [ -f "$f" ] || continue
    while :; do
      sub=$(printf '%s/%02d' "$dir" "$i")
      mkdir -p "$sub"
      [ "$(find "$sub" -maxdepth 1 -type f | wc -l)" -lt 40 ] && break
      i=$((i + 1))
    done
    mv "$f" "$sub/"
  done
}
count() { find "$1" -type f | wc -l; }

rc=0
for h in "${harnesses[@]}"; do
  work=$(mktemp -d)
  artifacts="$top/build-fuzz/artifacts/$h"
  mkdir -p "$artifacts"
  echo "== fuzz $h (${seconds}s) =="
  # New inputs go to the scratch corpus (first directory), to be merged into
  # the kept one afterwards.
  if ! TMPDIR="$work" "$bin/fuzz_$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=8192 -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "$work" "$top/fuzz/corpus/$h" >"$work.log" 2>&1; then
    tail -n 60 "$work.log"
    echo "fuzz $h: FAILED (input kept in $artifacts/)"
    rc=1
  else
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$work.log" || true
    if [ "${FUZZ_KEEP_CORPUS:-0}" = 1 ]; then
      mkdir -p "$top/fuzz/corpus/$h"
      before=$(count "$top/fuzz/corpus/$h")
      if ! TMPDIR="$work" "$bin/fuzz_$h" -merge=1 -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
          -artifact_prefix="$artifacts/" "$top/fuzz/corpus/$h" "$work" >"$work.log" 2>&1; then
        tail -n 60 "$work.log"
        echo "fuzz $h: FAILED while merging the corpus (input kept in $artifacts/)"
        rc=1
      fi
      [ "$(count "$top/fuzz/corpus/$h")" -le 40 ] && [ "$(find "$top/fuzz/corpus/$h" -mindepth 1 -type d | wc -l)" = 0 ] ||
        shard "$top/fuzz/corpus/$h"
      echo "corpus $h: $before -> $(count "$top/fuzz/corpus/$h") inputs"
    fi
  fi
  rm -rf "$work" "$work.log"
done
exit $rc
