#!/usr/bin/perl
# Adds a name-service source to the passwd database of /etc/nsswitch.conf,
# removes it, or reports on it.
#
#   autoedit_default_nss.pl --lib_name SOURCE               add SOURCE first
#   autoedit_default_nss.pl --lib_name SOURCE --do_revert   remove it
#   autoedit_default_nss.pl --lib_name SOURCE --is_nss_active
#       exit 0 when the passwd line lists SOURCE
#   autoedit_default_nss.pl --lib_name SOURCE --is_nss_normal [--not_joined]
#       exit 0 when the passwd line exists and resolves local users first
#       ("files" or "compat" is its first source other than SOURCE)
#
# Exit 1 on an error, 2 when the file is empty. The file is replaced through
# a synced temporary file beside it, keeping its mode and owner.
use strict;
use warnings;
use Fcntl qw(O_WRONLY O_CREAT O_EXCL);
use IO::Handle;
use Cwd qw(abs_path);

my $conf = "/etc/nsswitch.conf";
my ($source, $mode) = (undef, "add");
while (@ARGV) {
    my $a = shift @ARGV;
    if ($a eq "--lib_name") { $source = shift @ARGV; }
    elsif ($a eq "--do_revert") { $mode = "revert"; }
    elsif ($a eq "--is_nss_active") { $mode = "active"; }
    elsif ($a eq "--is_nss_normal") { $mode = "normal"; }
    elsif ($a eq "--not_joined") { }
    else { print STDERR "unknown argument $a\n"; exit 1; }
}
exit 1 unless defined $source && $source =~ /^[A-Za-z0-9_.-]+$/;

my $real = abs_path($conf) // $conf;
open(my $in, "<", $real) or exit 1;
my @lines = <$in>;
close($in);
exit 2 unless @lines;

my $seps = qr/[ \t:]/;
sub is_passwd { my ($l) = @_; return $l !~ /^\s*#/ && $l =~ /^[ \t:]*passwd:/; }
sub lists { my ($l) = @_; my $body = $l; $body =~ s/#.*//; return $body =~ /(?:^|$seps)\Q$source\E(?:$seps|$)/m; }

my @idx = grep { is_passwd($lines[$_]) } 0 .. $#lines;
if ($mode eq "active") { exit((@idx && lists($lines[$idx[0]])) ? 0 : 1); }
if ($mode eq "normal") {
    exit 1 unless @idx;
    my ($body) = $lines[$idx[0]] =~ /passwd:(.*)/;
    $body =~ s/#.*//;
    my @words = grep { $_ ne $source && $_ !~ /^\[/ } split ' ', $body;
    exit((@words && ($words[0] eq "files" || $words[0] eq "compat")) ? 0 : 1);
}

if ($mode eq "add") {
    if (@idx) {
        exit 0 if lists($lines[$idx[0]]);
        $lines[$idx[0]] =~ s/^([ \t:]*passwd:[ \t]*)/$1$source /;
    } else {
        push @lines, "\n" if $lines[-1] !~ /\n$/;
        push @lines, "passwd: $source files\n";
    }
} else {
    exit 0 unless @idx && lists($lines[$idx[0]]);
    my ($head, $body, $tail) = $lines[$idx[0]] =~ /^([ \t:]*passwd:)([^#\n]*)(.*\n?)$/s;
    $body =~ s/(^|[ \t])\Q$source\E(?:[ \t]+|$)/$1/g;
    $lines[$idx[0]] = $head . $body . $tail;
}

my @st = stat($real) or exit 1;
my $tmp = "$real.nssedit$$";
unlink $tmp;
sysopen(my $out, $tmp, O_WRONLY | O_CREAT | O_EXCL, 0600) or exit 1;
print $out @lines or do { unlink $tmp; exit 1; };
$out->flush; $out->sync;
chmod($st[2] & 07777, $tmp); chown($st[4], $st[5], $tmp);
close($out) or do { unlink $tmp; exit 1; };
rename($tmp, $real) or do { unlink $tmp; exit 1; };
exit 0;
