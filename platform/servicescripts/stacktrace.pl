#!/usr/bin/perl
# stacktrace.pl file: the stack traces of the running directory-client
# daemon's threads (gdb in batch mode) into `file`.
use strict;
use warnings;

my $out = shift @ARGV or die "usage: $0 file\n";
open(my $fh, '>', $out) or die "Cannot write $out: $!\n";
my @pids = grep { /^\d+$/ } split /\s+/, `pidof idlinkd 2>/dev/null`;
if (!@pids) {
    print $fh "idlinkd is not running\n";
    print "idlinkd is not running\n";
    exit 0;
}
my $gdb = -x '/usr/bin/gdb' ? '/usr/bin/gdb' : undef;
for my $pid (@pids) {
    print $fh "Process $pid:\n";
    if ($gdb) {
        open(my $g, '-|', $gdb, '-batch', '-p', $pid, '-ex', 'thread apply all bt') or next;
        print $fh $_ while <$g>;
        close $g;
    } else {
        print $fh "gdb not found\n";
    }
}
close $fh;
print "Stack traces written to $out\n";
