echo a; echo b & c
a && b || c
! ! true
! true
( a ) >f &
{ a; } >f &
{ ( a ) >x ; } >y
a | b | c &
f() { echo; }
f () echo
{ } >f
{ } &
