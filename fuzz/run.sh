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
# a run leaves the tree as it was (a test run never edits the sources).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
shift || true

# The harnesses CI runs: all of them.
CI_HARNESSES=(msg session_server legacy_message client_properties cldap_netlogon spool setting
              gp_policy security_descriptor pac ntlm_message rpc_pdu smb2_message collector_link
              cloud_reply nis_cache nis_snapshot)

harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=("${CI_HARNESSES[@]}")

bin="$top/build-fuzz/fuzz"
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
      before=$(ls "$top/fuzz/corpus/$h" | wc -l)
      if ! TMPDIR="$work" "$bin/fuzz_$h" -merge=1 -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
          -artifact_prefix="$artifacts/" "$top/fuzz/corpus/$h" "$work" >"$work.log" 2>&1; then
        tail -n 60 "$work.log"
        echo "fuzz $h: FAILED while merging the corpus (input kept in $artifacts/)"
        rc=1
      fi
      echo "corpus $h: $before -> $(ls "$top/fuzz/corpus/$h" | wc -l) inputs"
    fi
  fi
  rm -rf "$work" "$work.log"
done
exit $rc
