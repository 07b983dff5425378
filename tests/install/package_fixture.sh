#!/bin/sh
# The package tests' fixture:
#   package_fixture.sh build BUILD_TREE DIR   the tree's package, made afresh in
#                                             DIR, its path in DIR/deb
#   package_fixture.sh lintian DIR            lintian's checks of it: no error
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
case "$1" in
  build)
    rm -rf "$3"
    mkdir -p "$3"
    deb=$("$top/scripts/package.sh" "$2" "$3")
    echo "$deb" >"$3/deb"
    echo "built $deb" ;;
  lintian)
    deb=$(cat "$2/deb")
    # Errors fail; the rest is shown.
    exec timeout 600 lintian --fail-on error --display-level ">=warning" --no-tag-display-limit "$deb" ;;
  *)
    echo "usage: $0 build BUILD_TREE DIR | lintian DIR" >&2
    exit 2 ;;
esac
