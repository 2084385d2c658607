#!/usr/bin/env bash
# A 1 GiB working copy on a file system that clones, beside `cp --reflink=always` and fsync: an
# XFS with reflink=1 (or btrfs, with --fs btrfs) made in a sparse image file and loop-mounted for
# this run alone. Everything it starts (the image, the loop device, the mount) is recorded and
# taken down again on the way out, however the run ends. Needs root and loop devices, and skips
# with its reason without them.
#
#   scripts/bench/reflink.sh [--fs xfs|btrfs] [--quick]
set -euo pipefail
cd "$(dirname "$0")/../.."
source=$PWD
arguments=("$@")

fs=xfs
quick=()
while [ $# -gt 0 ]; do
    case "$1" in
    --fs) fs=$2; shift 2 ;;
    --quick) quick=(--quick); shift ;;
    *) echo "usage: $0 [--fs xfs|btrfs] [--quick]" >&2; exit 2 ;;
    esac
done

skip() {
    echo
    echo "The reflink table was skipped: $*."
    exit 0
}

case "$fs" in
xfs) mkfs=(mkfs.xfs -q -f -m reflink=1) ;;
btrfs) mkfs=(mkfs.btrfs -q -f) ;;
*) echo "$0: --fs is xfs or btrfs" >&2; exit 2 ;;
esac
[ "$(id -u)" -eq 0 ] || skip "loop mounts need root"
# In a mount namespace of its own, the mount goes with the run even if the run is killed, and the
# loop device with it (mount -o loop lets it go once unmounted).
if [ -z "${TANDREL_REFLINK_NAMESPACE:-}" ]; then
    unshare --mount --propagation private true 2> /dev/null || skip "no mount namespace of its own"
    TANDREL_REFLINK_NAMESPACE=1 exec unshare --mount --propagation private "$0" "${arguments[@]}"
fi
command -v "${mkfs[0]}" > /dev/null || skip "${mkfs[0]} is not installed (apt-get install ${fs}progs)"
command -v losetup > /dev/null || skip "losetup is not installed"
grep -qw "$fs" /proc/filesystems || modprobe "$fs" 2> /dev/null ||
    skip "this kernel has no $fs"

bench=build/release/bin/tandrel_bench
if [ ! -x "$bench" ]; then
    cmake --preset release > /dev/null
    cmake --build --preset release --target tandrel_bench > /dev/null
fi

# What this run started, taken down in the opposite order.
work= loop= mounted=
finish() {
    local status=$?
    trap - EXIT INT TERM HUP
    [ -n "$mounted" ] && { umount "$mounted" 2> /dev/null || umount -l "$mounted"; }
    # The unmount has let the device go already; it is detached here only while it still reads
    # this image, never once another run may have taken its number.
    if [ -n "$loop" ] && [ "$(losetup -n -O BACK-FILE "$loop" 2> /dev/null)" = "$work/image" ]; then
        losetup -d "$loop"
    fi
    [ -n "$work" ] && rm -rf "$work"
    exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# The image lies on a disk (a tmpfs would hold the original and the peer's copies in memory).
work=$(mktemp -d "${TMPDIR:-/var/tmp}/tandrel-reflink.XXXXXX")
truncate -s 4G "$work/image"
"${mkfs[@]}" "$work/image" > /dev/null
mkdir "$work/mnt"
mount -t "$fs" -o loop "$work/image" "$work/mnt" 2> /dev/null ||
    skip "the image cannot be loop-mounted as $fs"
mounted=$work/mnt
loop=$(findmnt -n -o SOURCE "$work/mnt")

cd "$work/mnt"
"$source/$bench" "${quick[@]}" --folder "$work/mnt" reflink over
