# shellcheck shell=bash
# Sourced by the scripts that run tests in roots that mmdebstrap makes:
# pts_of_its_own is a customize hook that mounts on the root's /dev/pts a
# devpts of its own, as a system mounts it. mmdebstrap's own makes every new
# terminal user 5's (it passes uid=5 where gid=5 is meant), and only root
# can open one there; the hook after the tests unmounts it again.
# shellcheck disable=SC2016,SC2034
pts_of_its_own='mount -t devpts -o noexec,nosuid,newinstance,gid=5,mode=620,ptmxmode=666 devpts "$1/dev/pts"'
