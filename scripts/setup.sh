#!/usr/bin/env bash
# Fresh Debian 12 machine: installs the dependencies, builds, and runs the main job.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
echo "== build in $top/build =="
"$top/scripts/build.sh" release
"$top/scripts/demo.sh"
