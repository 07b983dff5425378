#!/bin/sh
# linkstat_pkgverify.sh [list]: the package's files that differ from what
# the package database holds, or with "list" every file of the package.
if [ "$1" = "list" ]; then
  exec dpkg-query -L ostrel
fi
dpkg --verify ostrel && echo "No differences found"
