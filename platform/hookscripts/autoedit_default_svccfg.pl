#!/usr/bin/perl
# Service-configuration counterpart of the name-service editor. This
# platform keeps the name-service switch in /etc/nsswitch.conf alone, so
# there is nothing to change; the arguments are checked and accepted.
use strict;
use warnings;
my $source;
while (@ARGV) {
    my $a = shift @ARGV;
    if ($a eq "--lib_name") { $source = shift @ARGV; }
    elsif ($a =~ /^--(do_revert|is_nss_active|is_nss_normal|not_joined)$/) { }
    else { exit 1; }
}
exit(defined $source ? 0 : 1);
