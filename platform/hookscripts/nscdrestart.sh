#!/bin/sh
# Asks the name-service cache daemon to restart and/or to forget its passwd
# and group entries: nscdrestart.sh restart|flush|restartandflush
# Does nothing (and succeeds) where nscd is not installed or not running.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
case "$1" in
  restart|flush|restartandflush) ;;
  *) echo "usage: $0 restart|flush|restartandflush" >&2; exit 1 ;;
esac
[ -x /usr/sbin/nscd ] || exit 0
restart() {
  if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet nscd; then
    systemctl restart nscd
  elif [ -x /etc/init.d/nscd ]; then
    /etc/init.d/nscd restart
  fi
}
flush() {
  /usr/sbin/nscd -i passwd 2>/dev/null
  /usr/sbin/nscd -i group 2>/dev/null
  return 0
}
case "$1" in
  restart) restart ;;
  flush) flush ;;
  restartandflush) restart; flush ;;
esac
exit 0
