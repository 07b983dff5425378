echo "$x" 'a*' ${x:-y} ${#x} ${#} ${} ${x:z} ${x##*/} ${x%%.c} ${10} $10 "${x:+a b}"
echo "\a" \* a\
b $ "$" x$
echo $(( 1 + $((2)) )) "$((x*2))" `echo q` $(echo r) "$(echo s)"
echo a#b c #d
12>x "2">x 2>x 2>&1 <&- >&$f >>a >|b <>c <d
