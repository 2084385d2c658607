#!/usr/bin/env bash
# A real shared folder between two computers on this one machine, and the suite that measures
# what the library gets from it.
#
#   share.sh up     servers (Samba, sshd with SFTP, nfs-ganesha) on 127.0.0.1 over one folder;
#                   two computers, pca and pcb, that mount it through sshfs and smbnetfs, each
#                   with its own Wine prefix
#   share.sh test   up, the suite (with a QEMU guest for the kernel's own SMB client), down;
#                   exits 0 with a reason where it cannot run (not root, no FUSE)
#   share.sh down   stops everything that up started, by the PIDs and mounts it recorded
#
# TANDREL_SHARE_ONLY=guest runs only the QEMU guest's part (Samba and nfs-ganesha, no computers
# pca and pcb), for work on that part alone.
#
# Everything lives in $TANDREL_SHARE_DIR (default /tmp/tandrel-share). Only Debian's packages
# are used; whatever is missing is installed first. Nothing waits without a time limit.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
TB=${TANDREL_SHARE_DIR:-/tmp/tandrel-share}
BUILD=$ROOT/build/native-debug
WINBUILD=$ROOT/build/windows
ONLY=${TANDREL_SHARE_ONLY:-}
for part in record servers computers guest suite; do
    source "$ROOT/scripts/share/$part.sh"
done

skip() {
    echo "share: skipped: $*"
    exit 0
}

install_missing() {
    local packages=(samba smbnetfs sshfs openssh-server openssh-client nfs-ganesha
                    nfs-ganesha-vfs libnfs-dev fuse3 util-linux qemu-system-x86 busybox-static
                    socat kmod cifs-utils nfs-common cpio) missing=() p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "share: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    timeout 600 apt-get update -q > "$TB/apt.log" 2>&1 || true
    timeout 900 apt-get install -y -q --no-install-recommends "${missing[@]}" >> "$TB/apt.log" 2>&1
}

can_run() {
    [ "$(id -u)" -eq 0 ] || skip "needs root (namespaces, FUSE mounts, servers on its own ports)"
    [ -c /dev/fuse ] || skip "no /dev/fuse, so no FUSE client can mount the share"
    unshare -u -m true 2> /dev/null || skip "no UTS and mount namespaces can be made here"
}

# The suite runs the native and the Windows builds' programs; a build that is up to date costs
# nothing here.
build() {
    local preset
    for preset in native-debug windows; do
        cmake --preset "$preset" > /dev/null
        cmake --build --preset "$preset" -j "$(nproc)" > /dev/null
    done
}

up() {
    if [ -d "$TB/run" ]; then
        echo "share: $TB is up already; bringing it down first"
        teardown
    fi
    rm -rf "$TB/export" "$TB/pca" "$TB/pcb" "$TB/ssh" "$TB/samba" "$TB/ganesha" "$TB/results"
    mkdir -p "$TB/run" "$TB/export" "$TB/results"
    install_missing
    local start=$SECONDS
    samba_up
    [ "$ONLY" = guest ] || sshd_up
    ganesha_up
    echo "share: servers up in $((SECONDS - start)) s"
    [ "$ONLY" = guest ] && return 0
    for pc in "${COMPUTERS[@]}"; do
        computer_up "$pc"
    done
    echo "share: computers pca and pcb up, with sshfs and smbnetfs mounts"
    local booting=()
    for pc in "${COMPUTERS[@]}"; do
        wine_up "$pc" &
        booting+=($!)
    done
    wait "${booting[@]}"
    echo "share: Wine prefixes up in $((SECONDS - start)) s from the start"
}

case ${1:-} in
up)
    can_run
    mkdir -p "$TB"
    trap teardown EXIT # a bed that did not come up whole is not left half up
    up
    trap - EXIT
    ;;
down)
    teardown
    ;;
test)
    can_run
    mkdir -p "$TB"
    bash "$ROOT/scripts/setup.sh"
    build
    trap teardown EXIT
    up
    suite
    ;;
*)
    echo "usage: share.sh up | test | down" >&2
    exit 2
    ;;
esac
