#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh [release|asan|fuzz]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
targets=()
case "$kind" in
  release) dir="$top/build"; extra=() ;;
  asan) dir="$top/build-asan"; extra=(-DOSTREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DOSTREL_BUILD_BENCH=OFF) ;;
  # The libFuzzer harnesses of fuzz/ and the libraries they test, by clang.
  fuzz) dir="$top/build-fuzz"
    extra=(-DOSTREL_FUZZ=ON -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=OFF
           -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    targets=(--target fuzzers) ;;
  *) echo "usage: $0 [release|asan|fuzz]" >&2; exit 1 ;;
esac
export CCACHE_DIR=${CCACHE_DIR:-/root/.ccache}
cmake -S "$top" -B "$dir" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
