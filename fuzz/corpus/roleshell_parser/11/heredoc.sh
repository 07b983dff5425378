cat <<E; cat <<-'F'
hello $x * "q" \$y
E
	world $y
	F
cat <<"M" <<N
$a
M
$b
N
cat <<E
EE
 E
E
