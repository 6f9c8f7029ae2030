# Runs COMMAND with its standard output on a pipe that makes hiya in it
# take another path than a plain run's:
#   full             full and non-blocking, so that hiya waits for room,
#                    which it gets once hiya sleeps in poll
#   full-terminal    a terminal whose other side is not read, full and
#                    non-blocking: room comes as with full
#   full-no-files    as full, and once hiya sleeps in poll, a file-count
#                    limit of 0, under which poll refuses: room comes once
#                    it sleeps in select instead
#   broken           its reader gone, so that the first write meets a
#                    broken pipe
# hiya is the process COMMAND starts, or COMMAND's first child where it has
# one (a tracer's). The status is COMMAND's. perl-base is in every Debian
# system.
#   perl scripts/support/output-cases.pl CASE COMMAND...
use strict;
use warnings;
use Fcntl;
use POSIX qw(WNOHANG);

my $case = shift @ARGV // '';
$case =~ /^(full|full-terminal|full-no-files|broken)$/ && @ARGV
    or die "usage: perl scripts/support/output-cases.pl full|full-terminal|full-no-files|broken COMMAND...\n";

# A pseudo-terminal: its master, unlocked (TIOCSPTLCK), and its other side,
# by the number the master gives (TIOCGPTN); the request numbers are
# Linux's generic ones, which x86 and arm share.
sub terminal {
    sysopen(my $master, '/dev/ptmx', O_RDWR | O_NOCTTY) or die "output-cases: /dev/ptmx: $!\n";
    my $unlocked = pack('i', 0);
    ioctl($master, 0x40045431, $unlocked) or die "output-cases: TIOCSPTLCK: $!\n";
    my $number = pack('i', 0);
    ioctl($master, 0x80045430, $number) or die "output-cases: TIOCGPTN: $!\n";
    my $path = '/dev/pts/' . unpack('i', $number);
    sysopen(my $terminal, $path, O_WRONLY | O_NOCTTY) or die "output-cases: $path: $!\n";
    return ($master, $terminal);
}

my ($reader, $writer);
if ($case eq 'full-terminal') {
    ($reader, $writer) = terminal();
} else {
    pipe($reader, $writer) or die "output-cases: pipe: $!\n";
}
if ($case eq 'broken') {
    close $reader;
} else {
    fcntl($writer, F_SETFL, fcntl($writer, F_GETFL, 0) | O_NONBLOCK) or die "output-cases: fcntl: $!\n";
    # A terminal moves bytes on to its master in the background and then
    # takes more: full means full after a pause too.
    do {
        1 while defined syswrite($writer, 'x' x 4096) || defined syswrite($writer, 'x');
        select(undef, undef, undef, 0.01);
    } while (defined syswrite($writer, 'x'));
}
my $command = fork() // die "output-cases: fork: $!\n";
if ($command == 0) {
    POSIX::dup2(fileno($writer), 1);
    exec @ARGV or POSIX::_exit(127);
}
close $writer;

sub contents { open(my $file, '<', $_[0]) or return ''; local $/; return <$file> // '' }

# The number of the system call that process PID is in ("running" when it
# runs).
sub system_call { my ($number) = split ' ', contents("/proc/$_[0]/syscall"); return $number // '' }

# hiya, once it sleeps in a kernel function that PATTERN matches, and in a
# system call other than OTHER_THAN where that is given; nothing once
# COMMAND has ended (hiya failed its lines without a wait, say); within 20
# s, or the run is stopped.
sub sleeping_in {
    my ($pattern, $other_than) = @_;
    for (1 .. 2000) {
        return undef if waitpid($command, WNOHANG) == $command;
        my ($child) = split ' ', contents("/proc/$command/task/$command/children");
        my $hiya = $child // $command;
        my $call = system_call($hiya);
        return $hiya if contents("/proc/$hiya/wchan") =~ $pattern
            && $call ne 'running' && (!defined $other_than || $call ne $other_than);
        select(undef, undef, undef, 0.01);
    }
    kill 'KILL', $command;
    die "output-cases: hiya did not wait in $pattern within 20 s\n";
}

my $ended;
if ($case ne 'broken') {
    my $hiya = sleeping_in(qr/poll/);
    if ($hiya && $case eq 'full-no-files') {
        my $poll = system_call($hiya);
        system('prlimit', "--pid=$hiya", '--nofile=0') == 0 or die "output-cases: prlimit failed\n";
        # The wait it sleeps in ends after its time-out; the next is in
        # select, a call other than poll's, whose sleep some kernels name
        # poll_schedule_timeout too.
        $hiya = sleeping_in(qr/select|poll/, $poll);
    }
    $ended = !$hiya;
    my $text;
    1 while sysread($reader, $text, 65536);
}
waitpid($command, 0) unless $ended;
exit($? & 127 ? 128 + ($? & 127) : $? >> 8);
