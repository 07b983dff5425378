#!/bin/sh
# After the test DC's stop: no process names a file below its run directory
# (a DC process that outlived the stop would keep running after the tests).
run_dir=${1%/}
left=0
for f in /proc/[0-9]*/cmdline; do
  pid=${f#/proc/}; pid=${pid%/cmdline}
  [ "$pid" = "$$" ] && continue
  args=$(tr '\0' ' ' < "$f" 2>/dev/null) || continue
  case "$args" in
    *"$run_dir/"*) echo "left running: $pid $args"; left=1 ;;
  esac
done
exit $left
