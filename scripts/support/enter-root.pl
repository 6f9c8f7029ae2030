# Runs COMMAND with ROOT, a mount point, as its root, entered by pivot_root
# in the mount namespace it was started in, which must be its own and
# private (unshare --mount --propagation private). The old root is detached,
# so nothing of this machine's shows in ROOT; and unlike a chroot's process,
# COMMAND may make user namespaces (rootless engines, unshare) there. Both
# calls are made from this one process, since ROOT need not have umount.
#   unshare --mount --propagation private perl scripts/support/enter-root.pl ROOT COMMAND...
use strict;
use warnings;
require 'syscall.ph';

my ($root, @command) = @ARGV;
@command or die "usage: enter-root.pl ROOT COMMAND...\n";
my $detach = 2;    # MNT_DETACH
my $here = '.';    # syscall takes a variable, whose buffer it may write
chdir $root or die "enter-root: $root: $!\n";
# The old root goes on top of the new one, and is detached from there.
syscall(SYS_pivot_root(), $here, $here) == 0 or die "enter-root: pivot_root into $root: $!\n";
syscall(SYS_umount2(), $here, $detach) == 0 or die "enter-root: detaching the old root: $!\n";
chdir '/' or die "enter-root: /: $!\n";
exec { $command[0] } @command or die "enter-root: $command[0]: $!\n";
