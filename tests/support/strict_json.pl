#!/usr/bin/env perl
# SPDX-License-Identifier: Apache-2.0
# strict_json.pl [--lines] [--array] FILE
#
# Reads FILE as JSON with JSON::PP in its strict form (neither relaxed nor
# loose: no trailing comma, no comment, no raw control byte, no ill-formed
# UTF-8, and no lone surrogate escape such as \udcff, which it refuses as
# "missing high surrogate"). With --lines every line is one JSON text, as
# the probe's --json writes them; with --array the whole must be one array,
# as the in-app report is. Prints the first refusal and exits 1.
use strict;
use warnings;
use JSON::PP;

my ($lines, $array) = (0, 0);
while (@ARGV && $ARGV[0] =~ /^--/) {
  my $option = shift @ARGV;
  if ($option eq '--lines') { $lines = 1 }
  elsif ($option eq '--array') { $array = 1 }
  else { die "strict_json.pl: unknown option $option\n" }
}
@ARGV == 1 or die "usage: strict_json.pl [--lines] [--array] FILE\n";
open(my $in, '<:raw', $ARGV[0]) or die "strict_json.pl: $ARGV[0]: $!\n";
my $text = do { local $/; <$in> };
close $in;

my $reader = JSON::PP->new->utf8;
my @texts = $lines ? split(/\n/, $text) : ($text);
my $n = 0;
for my $one (@texts) {
  ++$n;
  my $value = eval { $reader->decode($one) };
  if (!defined $value && $@) {
    print "refused" . ($lines ? " line $n" : "") . ": $@";
    exit 1;
  }
  if ($array && ref($value) ne 'ARRAY') {
    print "not one JSON array\n";
    exit 1;
  }
}
exit 0;
