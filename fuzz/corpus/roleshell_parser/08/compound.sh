for i do echo $i; done
for i in a b; { echo $i; }
if true; then a; elif b; then c; else d; fi
while a; do b; done
until a
do b
done
case x in a|b) y;; (c) z;; esac
case x in esac
case $x in
  *.c | *.h ) cc ;;
  done) :
esac
