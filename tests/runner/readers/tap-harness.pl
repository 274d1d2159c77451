#!/usr/bin/perl
# Reads a TAP stream with Test::Harness's parser, the one prove uses, and
# prints what it read as JSON: each point with its YAML, the bail-out, the
# parse errors.
use strict;
use warnings;
use Encode qw(decode);
use JSON::PP;
use TAP::Parser;

open my $in, '<:raw', $ARGV[0] or die "$ARGV[0]: $!\n";
my $tap = decode('UTF-8', do { local $/; <$in> }, Encode::FB_CROAK);
my $parser = TAP::Parser->new({ tap => $tap });
my (@points, $bailout);
while (my $result = $parser->next) {
    if ($result->is_test) {
        (my $description = $result->description) =~ s/^- //;
        push @points, {
            ok          => $result->is_actual_ok ? JSON::PP::true : JSON::PP::false,
            number      => $result->number + 0,
            description => $description,
            yaml        => {},
        };
    } elsif ($result->is_yaml && @points) {
        $points[-1]{yaml} = $result->data;
    } elsif ($result->is_bailout) {
        $bailout = $result->explanation;
    }
}
print JSON::PP->new->ascii->canonical->encode({
    version      => $parser->version + 0,
    points       => \@points,
    bailout      => $bailout,
    parse_errors => [ $parser->parse_errors ],
}), "\n";
