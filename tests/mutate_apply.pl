# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Makes one mistake of tests/mutants.txt in a file, for tests/mutate.sh:
# replaces the text FROM by TO, at its one place in the file, or, with
# AFTER, at its first place after the one place of AFTER. Byte for byte.
#
# Usage: perl tests/mutate_apply.pl FILE NAME AFTER FROM TO
#   NAME   the file's name in the tree, for the messages; AFTER may be empty
# Exit status 0 when made; otherwise one line on stderr saying why (the text
# is missing, or is there more than once) and a status other than 0.
use strict;
use warnings;

die "usage: perl tests/mutate_apply.pl FILE NAME AFTER FROM TO\n" unless @ARGV == 5;
my ($file, $name, $after, $from, $to) = @ARGV;
open(my $in, "<:raw", $file) or die "cannot read $file: $!\n";
my $text = do { local $/; <$in> };
close $in;
my $start = 0;
if (length $after) {
  my $at = index($text, $after);
  die "the text after which to look is not in $name\n" if $at < 0;
  die "the text after which to look is in $name more than once\n" if index($text, $after, $at + 1) >= 0;
  $start = $at + length $after;
} elsif (index($text, $from) >= 0 && index($text, $from, index($text, $from) + 1) >= 0) {
  die "the text is in $name more than once\n";
}
my $at = index($text, $from, $start);
die "the text is not in $name\n" if $at < 0;
substr($text, $at, length $from) = $to;
open(my $out, ">:raw", $file) or die "cannot write $file: $!\n";
print $out $text;
close $out or die "cannot write $file: $!\n";
