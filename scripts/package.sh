#!/usr/bin/env bash
# Builds the Debian package of a built tree and prints its path:
#   scripts/package.sh [BUILD_TREE [OUTPUT_DIR]]    (build/, BUILD_TREE/package)
# The package holds what the install rules put on a host (install/paths.txt),
# stripped, and depends on the run-time packages of scripts/deps.sh; it is
# refused when a shipped program or library needs a library package that
# list lacks. Build the tree first (scripts/build.sh release).
set -euo pipefail
# The directories staged for the package get the modes Debian's tools give.
umask 022
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
out=${2:-$build/package}
die() { echo "package.sh: $*" >&2; exit 1; }

cache=$build/CMakeCache.txt
[ -f "$cache" ] && [ -f "$build/CPackConfig.cmake" ] || die "$build is not a configured build tree"
# The sanitizer runtimes are not on a host: only a plain build is packaged.
if grep -Eq '^OSTREL_(SANITIZE|FUZZ):BOOL=ON$' "$cache"; then
  die "$build is a sanitizer or fuzzing build; package a release tree (scripts/build.sh release)"
fi
mapfile -t runtime < <("$top/scripts/deps.sh" --runtime)
depends=$(printf '%s, ' "${runtime[@]}")
depends=${depends%, }

name=$(sed -n 's/^set(CPACK_PACKAGE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$out/${name}_${version}_$(dpkg --print-architecture).deb
mkdir -p "$out"
rm -f "$deb"
log=$out/cpack.log
if ! timeout 900 cpack --config "$build/CPackConfig.cmake" -B "$out" \
       -D "CPACK_DEBIAN_PACKAGE_DEPENDS=$depends" >"$log" 2>&1 || [ ! -f "$deb" ]; then
  cat "$log" >&2
  die "cpack failed"
fi

# Every library package that the shipped ELF files need must be a run-time
# dependency: dpkg-shlibdeps names them from the files themselves.
tmp=$(mktemp -d)
trap 'cd / && rm -rf "$tmp"' EXIT
mkdir -p "$tmp/debian/$name"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" >"$tmp/debian/control"
dpkg-deb -R "$deb" "$tmp/debian/$name"
cd "$tmp"
elf=()
while IFS= read -r -d '' f; do
  [ "$(od -An -N4 -tx1 "$f")" = " 7f 45 4c 46" ] && elf+=("$f")
done < <(find "debian/$name" -type f -print0)
[ ${#elf[@]} -gt 0 ] || die "$deb holds no program"
needed=$(timeout 300 dpkg-shlibdeps -O "${elf[@]}" | sed -n 's/^shlibs:Depends=//p' |
         tr ',' '\n' | sed 's/^ *//; s/ .*//')
declare -A listed=()
for p in "${runtime[@]}"; do listed[$p]=1; done
missing=()
for p in $needed; do
  [ -n "${listed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  rm -f "$deb"
  die "the programs need ${missing[*]}: add them to RUNTIME in scripts/deps.sh"
fi
echo "$deb"
