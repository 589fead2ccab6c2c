#!/usr/bin/perl
# Reads a tmux pane captured with `capture-pane -p -e` on standard input
# and answers one question about its styles:
#
#   screen_style.pl style TEXT FILTER N [PREFIX]
#       the style of the first character of the N-th occurrence of TEXT
#       (right after PREFIX, when given) in the rows containing FILTER (any
#       row when FILTER is empty)
#   screen_style.pl rows-on COLOUR
#       every row showing a cell on that background: "ROW<TAB>text"
#
# A style prints as "FG[ on BG][ bold]", colours by their names among the
# 16 terminal colours and "default" for the terminal's own colour.
use strict;
use warnings;
use utf8;
use open qw(:std :encoding(UTF-8));
use Encode qw(decode);

@ARGV = map { decode('UTF-8', $_) } @ARGV;

my @names = qw(Black Red Green Yellow Blue Magenta Cyan Gray
  DarkGray LightRed LightGreen LightYellow LightBlue LightMagenta LightCyan White);

sub colour_name {
  my ($number) = @_;
  return defined $number ? ($names[$number] // "colour$number") : "default";
}

# Applies one SGR parameter list to the state {fg, bg, bold}.
sub apply_sgr {
  my ($state, $text) = @_;
  my @params = $text eq '' ? (0) : split /;/, $text, -1;
  while (@params) {
    my $p = shift @params;
    $p = 0 if $p eq '';
    if ($p == 0) { %$state = (fg => undef, bg => undef, bold => 0) }
    elsif ($p == 1) { $state->{bold} = 1 }
    elsif ($p == 22) { $state->{bold} = 0 }
    elsif ($p >= 30 && $p <= 37) { $state->{fg} = $p - 30 }
    elsif ($p == 39) { $state->{fg} = undef }
    elsif ($p >= 40 && $p <= 47) { $state->{bg} = $p - 40 }
    elsif ($p == 49) { $state->{bg} = undef }
    elsif ($p >= 90 && $p <= 97) { $state->{fg} = $p - 90 + 8 }
    elsif ($p >= 100 && $p <= 107) { $state->{bg} = $p - 100 + 8 }
    elsif (($p == 38 || $p == 48) && @params >= 2 && $params[0] == 5) {
      shift @params;
      $state->{$p == 38 ? 'fg' : 'bg'} = shift @params;
    }
  }
}

sub describe {
  my ($style) = @_;
  my $text = colour_name($style->{fg});
  $text .= ' on ' . colour_name($style->{bg}) if defined $style->{bg};
  $text .= ' bold' if $style->{bold};
  return $text;
}

# Each row as (plain text, list of per-character styles).
my @rows;
my %state = (fg => undef, bg => undef, bold => 0);
while (my $line = <STDIN>) {
  chomp $line;
  my ($plain, @styles) = ('');
  while ($line =~ /\G(?:\e\[([0-9;]*)m|\e[^\[]|(.))/gcs) {
    if (defined $1) {
      apply_sgr(\%state, $1);
    } elsif (defined $2) {
      $plain .= $2;
      push @styles, describe(\%state);
    }
  }
  push @rows, [$plain, \@styles];
}

my ($mode, $text, $filter, $occurrence, $prefix) = @ARGV;
if ($mode eq 'style') {
  $prefix //= '';
  my $needle = $prefix . $text;
  my $seen = 0;
  for my $row (@rows) {
    my ($plain, $styles) = @$row;
    next if $filter ne '' && index($plain, $filter) < 0;
    for (my $at = index($plain, $needle); $at >= 0; $at = index($plain, $needle, $at + 1)) {
      if (++$seen == $occurrence) {
        print $styles->[$at + length $prefix], "\n";
        exit 0;
      }
    }
  }
  print "(not on the screen)\n";
} elsif ($mode eq 'rows-on') {
  for my $index (0 .. $#rows) {
    my ($plain, $styles) = @{ $rows[$index] };
    print "$index\t$plain\n" if grep { / on \Q$text\E(?: |$)/ } @$styles;
  }
} else {
  die "usage: screen_style.pl style TEXT FILTER N [PREFIX] | rows-on COLOUR\n";
}
