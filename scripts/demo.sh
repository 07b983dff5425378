#!/usr/bin/env bash
# The main job, as far as it exists: a signed version-5 exchange over a real
# local socket between a test server and a client built from the RPC library.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -x "$top/build/rpcdemo" ]; then
  "$top/build/rpcdemo"
else
  echo "nothing to demonstrate yet"
fi
