#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh [release|asan]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
case "$kind" in
  release) dir="$top/build"; extra=() ;;
  asan) dir="$top/build-asan"; extra=(-DOSTREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DOSTREL_BUILD_BENCH=OFF) ;;
  *) echo "usage: $0 [release|asan]" >&2; exit 1 ;;
esac
export CCACHE_DIR=${CCACHE_DIR:-/root/.ccache}
cmake -S "$top" -B "$dir" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
