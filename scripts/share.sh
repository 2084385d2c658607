#!/usr/bin/env bash
# A real shared folder between two computers on this one machine, and the suite that measures
# what the library gets from it.
#
#   share.sh up     servers (Samba, sshd with SFTP, nfs-ganesha) on 127.0.0.1 over one folder;
#                   two computers, pca and pcb, that mount it through sshfs and smbnetfs, each
#                   with its own Wine prefix; prints the bed's folder
#   share.sh test   up, the suite (with a QEMU guest for the kernel's own SMB client), down;
#                   exits 0 with a reason where it cannot run (not root, no FUSE)
#   share.sh down   stops everything that up started in the folder $TANDREL_SHARE_DIR, by the
#                   processes and mounts it recorded there
#
# TANDREL_SHARE_ONLY=guest runs only the QEMU guest's part (Samba and nfs-ganesha, no computers
# pca and pcb), for work on that part alone.
#
# Every bed is a folder of its own, made with mktemp under /tmp, or $TANDREL_SHARE_DIR when it is
# given; all that the bed makes lives there, server state included, and its servers listen on
# ports picked free at the start, so any number of beds run side by side. `test` removes the
# folder it made once it passed. Only Debian's packages are used; whatever is missing is
# installed first. Nothing waits without a time limit.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
TB=''
MADE_TB=no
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
    # Another bed may be installing at the same moment: wait for dpkg's lock, do not fail on it.
    timeout 600 apt-get -o DPkg::Lock::Timeout=300 update -q > "$TB/apt.log" 2>&1 || true
    timeout 900 apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends \
        "${missing[@]}" >> "$TB/apt.log" 2>&1
}

can_run() {
    [ "$(id -u)" -eq 0 ] || skip "needs root (namespaces, FUSE mounts, servers on its own ports)"
    [ -c /dev/fuse ] || skip "no /dev/fuse, so no FUSE client can mount the share"
    unshare -u -m true 2> /dev/null || skip "no UTS and mount namespaces can be made here"
}

# The suite runs the native and the Windows builds' programs; a build that is up to date costs
# nothing here. Two beds of one work tree build one at a time.
build() {
    local preset lock
    mkdir -p "$ROOT/build"
    exec {lock}> "$ROOT/build/.share-build.lock"
    flock -w 3600 "$lock"
    for preset in native-debug windows; do
        cmake --preset "$preset" > /dev/null
        cmake --build --preset "$preset" -j "$(nproc)" > /dev/null
    done
    exec {lock}>&-
}

# The bed's folder: $TANDREL_SHARE_DIR, or a new one. Its path goes into the servers'
# configurations and into sed expressions, so it is kept to plain characters.
bed_folder() {
    if [ -n "${TANDREL_SHARE_DIR:-}" ]; then
        TB=$(realpath -m "$TANDREL_SHARE_DIR")
        mkdir -p "$TB"
    else
        TB=$(mktemp -d /tmp/tandrel-share.XXXXXX)
        chmod 755 "$TB"
        MADE_TB=yes
    fi
    case $TB in
    / | *[!A-Za-z0-9._/-]*)
        echo "share: the bed's folder must be a path of letters, digits, '.', '_', '-': $TB" >&2
        exit 2
        ;;
    esac
}

# Processes of the suite that run on this machine itself (not on pca or pcb) keep their settings
# and journal in the bed too.
host_home() {
    mkdir -p "$TB/host/home"
    export HOME=$TB/host/home VIZUVOR_STORE=$TB/host/vizuvor.conf
    unset XDG_CONFIG_HOME XDG_STATE_HOME XDG_DATA_HOME XDG_CACHE_HOME
}

up() {
    if [ -d "$TB/run" ]; then
        echo "share: $TB is up already; bringing it down first"
        teardown
    fi
    rm -rf "$TB/export" "$TB/pca" "$TB/pcb" "$TB/ssh" "$TB/samba" "$TB/ganesha" "$TB/results" \
        "$TB/host" "$TB/guest"
    mkdir -p "$TB/run" "$TB/export" "$TB/results"
    install_missing
    host_home
    local start=$SECONDS
    samba_up
    [ "$ONLY" = guest ] || sshd_up
    ganesha_up
    echo "share: servers up in $((SECONDS - start)) s"
    echo "share: ports on 127.0.0.1: $(awk '{ printf "%s%s %s", n++ ? ", " : "", $1, $2 }' \
        "$TB/run/ports")"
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

# After a test: the bed is down; a folder that the test made goes once the suite passed and
# nothing of the bed is mounted any more, and stays, named, for a look at what failed.
finish_test() {
    local status=$?
    teardown || status=1
    if [ "$MADE_TB" = yes ]; then
        if [ "$status" -eq 0 ]; then
            rm -rf --one-file-system "$TB"
        else
            echo "share: the bed's folder stays for a look: $TB"
        fi
    fi
    exit "$status"
}

case ${1:-} in
up)
    can_run
    bed_folder
    trap teardown EXIT # a bed that did not come up whole is not left half up
    up
    trap - EXIT
    echo "share: the bed is up in $TB; stop it with TANDREL_SHARE_DIR=$TB bash scripts/share.sh down"
    ;;
down)
    if [ -z "${TANDREL_SHARE_DIR:-}" ]; then
        echo "share: down needs the bed's folder: TANDREL_SHARE_DIR=FOLDER bash scripts/share.sh down" >&2
        exit 2
    fi
    TB=$(realpath -m "$TANDREL_SHARE_DIR")
    teardown
    ;;
test)
    can_run
    bed_folder
    echo "share: the bed's folder is $TB"
    trap finish_test EXIT
    bash "$ROOT/scripts/setup.sh"
    build
    up
    suite
    ;;
*)
    echo "usage: share.sh up | test | down" >&2
    exit 2
    ;;
esac
