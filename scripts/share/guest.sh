# The real kernel clients: a QEMU guest (TCG; KVM guests hang here) that boots Debian's own
# kernel package, mounts the Samba share twice with cifs (SMB 3.1.1, nosharesock: two separate
# SMB clients, two "computers") and the NFSv4 export with the kernel's nfs client, and runs the
# host's own test binaries from the host's root, shared read-only over 9p. $TB is shared
# writable, so the guest's results land beside the host's, and the host and the guest can wait
# for each other through files in $TB/guest.
GUEST_CACHE=$ROOT/build/share-guest
# The guest's host name, and the twin under which the host reads and holds: computer names are
# cut to 15 characters, so both are TANDREL-GUEST-0 and every holder is "mine" by name alone.
GUEST_HOST=tandrel-guest-01a
GUEST_TWIN=tandrel-guest-01b
GUEST_MODULES=(cifs nfsv4 9p 9pnet_virtio virtio_net virtio_pci cmac ccm gcm ghash-generic ctr seqiv
               sha512_generic ecb des_generic nls_utf8)

guest_kernel() { # fetches and unpacks the kernel that linux-image-amd64 names, once
    local package version status=0
    # Beds of one work tree share the unpacked kernel; one of them fetches it while the others
    # wait.
    mkdir -p "$GUEST_CACHE"
    exec {GUEST_CACHE_LOCK}> "$GUEST_CACHE/.lock"
    flock -w 900 "$GUEST_CACHE_LOCK" && guest_kernel_locked || status=$?
    exec {GUEST_CACHE_LOCK}>&-
    return $status
}
guest_kernel_locked() {
    local package version
    package=$(apt-cache depends linux-image-amd64 2> /dev/null |
              awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
    [ -n "$package" ] || { echo "no kernel package is known to apt" >&2; return 1; }
    version=${package#linux-image-}
    GUEST_KERNEL_DIR=$GUEST_CACHE/$version
    GUEST_VERSION=$version
    [ -f "$GUEST_KERNEL_DIR/boot/vmlinuz-$version" ] && return 0
    mkdir -p "$GUEST_CACHE/debs"
    (cd "$GUEST_CACHE/debs" && timeout 600 apt-get download "$package") > "$TB/guest-apt.log" 2>&1 ||
        { echo "apt-get download $package failed" >&2; return 1; }
    rm -rf "$GUEST_KERNEL_DIR.part"
    dpkg-deb -x "$GUEST_CACHE/debs/${package}"_*.deb "$GUEST_KERNEL_DIR.part"
    depmod -b "$GUEST_KERNEL_DIR.part" "$version"
    mv "$GUEST_KERNEL_DIR.part" "$GUEST_KERNEL_DIR"
}

# A busybox initramfs with the modules, in load order, and an init that mounts the host's root,
# brings up the network and runs $TB/guest/run.sh in the host's root.
guest_initramfs() {
    local root=$TB/guest/initramfs m line
    rm -rf "$root"
    mkdir -p "$root"/{bin,proc,sys,dev,host,modules}
    cp /bin/busybox "$root/bin/busybox"
    : > "$root/modules/order"
    for m in "${GUEST_MODULES[@]}"; do
        modprobe -d "$GUEST_KERNEL_DIR" -S "$GUEST_VERSION" --show-depends "$m" |
            while read -r line; do
                set -- $line
                [ "$1" = insmod ] || continue
                local name
                name=$(basename "$2")
                grep -qx "$name" "$root/modules/order" && continue
                cp "$2" "$root/modules/"
                echo "$name" >> "$root/modules/order"
            done
    done
    cat > "$root/init" <<INIT
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in \$(cat /modules/order); do insmod /modules/\$m 2> /dev/null; done
mount -t 9p -o trans=virtio,version=9p2000.L,ro host /host
mount -t tmpfs tmp /host/tmp
mkdir -p /host$TB
mount -t 9p -o trans=virtio,version=9p2000.L,cache=none bed /host$TB
# The build has a mount of its own: a checkout below /tmp would be hidden by the tmpfs above.
mkdir -p /host$BUILD 2> /dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,ro build /host$BUILD
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
mount -t devtmpfs dev /host/dev
mkdir -p /host/dev/shm
mount -t tmpfs shm /host/dev/shm
mount -t tmpfs run /host/run
ip link set lo up
ip link set eth0 up
ip addr add 10.0.2.15/24 dev eth0
ip route add default via 10.0.2.2
hostname \$(sed -n 's/.*guest_host=\([^ ]*\).*/\1/p' /proc/cmdline)
chroot /host /bin/bash $TB/guest/run.sh > /host$TB/guest/run.log 2>&1
echo "guest: done \$?"
poweroff -f
INIT
    chmod +x "$root/init"
    (cd "$root" && find . | cpio -o -H newc 2> /dev/null | gzip -1) > "$TB/guest/initramfs.gz"
}

# Boots the guest in the background; guestfwd gives it 10.0.2.100:445 and :2049, each
# connection a socat of its own to the host's servers (a plain forward takes one connection).
guest_boot() {
    local host=$1
    qemu-system-x86_64 -accel tcg -cpu max -m 2048 -smp 4 -nographic -no-reboot \
        -kernel "$GUEST_KERNEL_DIR/boot/vmlinuz-$GUEST_VERSION" -initrd "$TB/guest/initramfs.gz" \
        -append "console=ttyS0 quiet panic=-1 guest_host=$host" \
        -fsdev local,id=host,path=/,security_model=passthrough,readonly=on \
        -device virtio-9p-pci,fsdev=host,mount_tag=host \
        -fsdev local,id=bed,path="$TB",security_model=passthrough \
        -device virtio-9p-pci,fsdev=bed,mount_tag=bed \
        -fsdev local,id=build,path="$BUILD",security_model=passthrough,readonly=on \
        -device virtio-9p-pci,fsdev=build,mount_tag=build \
        -netdev "user,id=n0,restrict=on,guestfwd=tcp:10.0.2.100:445-cmd:socat STDIO TCP:127.0.0.1:$SMB_PORT,guestfwd=tcp:10.0.2.100:2049-cmd:socat STDIO TCP:127.0.0.1:$NFS_PORT" \
        -device virtio-net-pci,netdev=n0 < /dev/null > "$TB/guest/console.log" 2>&1 &
    record_pid qemu $! qemu-system-x86_64
}

guest_suite() {
    echo "== the kernel's own clients, in a QEMU guest"
    if ! command -v qemu-system-x86_64 > /dev/null; then
        skip_case "no qemu-system-x86_64"
        return 0
    fi
    mkdir -p "$TB/guest"
    if ! guest_kernel; then
        skip_case "Debian's kernel package could not be had"
        return 0
    fi
    guest_initramfs
    sed -e "s|@TB@|$TB|g" -e "s|@BUILD@|$BUILD|g" -e "s|@SMB_PASSWORD@|$SMB_PASSWORD|g" \
        -e "s|@RACE_ROUNDS@|$RACE_ROUNDS|g" -e "s|@GUEST_TWIN@|$GUEST_TWIN|g" "$ROOT/scripts/share/guest_run.sh" > "$TB/guest/run.sh"
    rm -rf "$TB/guest/out"
    mkdir -p "$TB/guest/out"
    local name
    for name in race live seen server nfs lease hosted; do
        guarded "guest-$name.dat"
    done
    as_twin_exec "$HELPER" lock-for "$TB/export/guest-hosted.dat" 1200000 > "$TB/guest/hosted.a" 2>&1 &
    record_pid hosted $! tandrel_helper
    if wait_for "the host's holder" 20 grep -q "^locked 1" "$TB/guest/hosted.a"; then
        touch "$TB/guest/out/hosted-holding"
        seen_on_host "the host ($GUEST_TWIN), on the server's folder" guest-hosted
        expect "this computer: a holder on the server's own folder, read there: null while this computer serves it" \
            equals "$SEEN_HERE" null
    fi
    local start=$SECONDS
    guest_boot "$GUEST_HOST"
    guest_server_side server 75
    guest_server_side nfs 30
    if ! wait_for "the guest's run" 900 test -f "$TB/guest/out/finished"; then
        tail -20 "$TB/guest/console.log"
    fi
    guest_lease
    stop_recorded qemu
    stop_recorded hosted
    echo "  guest: $((SECONDS - start)) s from boot to its end"
    guest_results
}

as_twin() { unshare -u sh -c 'hostname "$0" && exec "$@"' "$GUEST_TWIN" "$@"; }
# as as_twin, but in place of the calling (sub)shell, so that $! is the command's PID and stopping
# it stops the command, not a subshell that would leave it running
as_twin_exec() { exec unshare -u sh -c 'hostname "$0" && exec "$@"' "$GUEST_TWIN" "$@"; }

# What the host's status says of a lock on the server's folder, read as the guest's twin, with
# the lock file's DEV:INODE and the host's listed locks on the mark's byte of that file (others
# only counted: colleagues' runs may hold marks here too). One row of the table.
SEEN_MINE='' SEEN_HERE=''
seen_on_host() { # seen_on_host HOLDER BASE
    local lock=$TB/export/$2.lck id json listed others
    id=$(printf '%02x:%02x:%s' $(stat -c '%Hd %Ld %i' "$lock"))
    read -r listed others < <(awk -v id="$id" '!/->/ && $4 == "WRITE" && $7 <= 1099511627776 &&
        ($8 == "EOF" || $8 >= 1099511627776) { if ($6 == id) own = own (own ? "," : "") $2; else n++ }
        END { print (own ? own "@" id : "-"), n + 0 }' /proc/locks)
    json=$(as_twin timeout 30 "$TANDREL" status "$TB/export/$2.dat" --json 2> /dev/null)
    SEEN_MINE=$(awk -F': ' '$1 ~ /"mine"/ { sub(/,$/, "", $2); print $2; exit }' <<< "$json")
    SEEN_HERE=$(awk -F': ' '$1 ~ /"this_computer"/ { sub(/,$/, "", $2); print $2; exit }' <<< "$json")
    local state
    state=$(awk -F'"' '$2 == "state" { print $4; exit }' <<< "$json")
    local servers
    servers=$(cat /proc/[0-9]*/comm 2> /dev/null | grep -E '^(smbd|nfsd|ksmbd|ganesha)' | sort -u |
              tr '\n' ' ')
    echo "| $1 | the host, on the server's folder (serving: ${servers% }) | $id |" \
         "${listed/#-/none} (and $others on other files) | $state | $SEEN_MINE | $SEEN_HERE |" \
         >> "$TB/guest/out/this-computer-host.md"
}

# The server's folder side of a holder in the guest (guest_run.sh, hold_for_server): live while
# it holds, left behind once it is killed. NAME-side gets "LIVE SECONDS LEFT". A client may stamp
# a file's modification time by its own clock, in whole seconds, as it closes the file (the
# guest's cifs client does, its clock seconds off the server's), which a reader on the server's
# folder may take for a heartbeat's sign: the killed cifs holder may then read live there for up
# to the heartbeat's window (65 s), and then left behind.
guest_server_side() { # guest_server_side NAME SECONDS-TO-WAIT-FOR-LEFT-BEHIND
    local name=$1 out=$TB/guest/out lock=$TB/export/guest-$1.lck
    # Counted from the boot, with the race first: two beds' guests at once under TCG take twice
    # as long as one.
    if ! wait_for "the guest's $name holder" 900 \
        test -f "$out/$name-holding" -o -f "$out/$name-skipped" -o -f "$out/finished"; then
        return 0
    fi
    [ -f "$out/$name-holding" ] || return 0
    local live
    live=$(timeout 20 "$HELPER" state "$lock")
    local holder="the guest, through cifs mount c"
    [ "$name" = nfs ] && holder="the guest, through nfs4"
    seen_on_host "$holder" "guest-$name"
    expect "this computer: $holder, read on the server's folder: mine by name, never true" \
        equals "$SEEN_MINE/$([ "$SEEN_HERE" = true ] && echo true || echo not)" true/not
    touch "$out/$name-seen"
    wait_for "the guest's kill" 120 test -f "$out/$name-killed"
    local killed=$SECONDS left
    left=$(state_within "$lock" left-behind "$2")
    echo "${live#state } $((SECONDS - killed)) $left" > "$out/$name-side"
}

# The guest's last NFS holder, the whole client killed: the server's folder shows it live until
# the lease ends (Lease_Lifetime = 10), then left behind.
guest_lease() {
    local out=$TB/guest/out lock=$TB/export/guest-lease.lck
    [ -f "$out/lease-holding" ] || return 0
    local live left killed
    live=$(timeout 20 "$HELPER" state "$lock")
    signal_recorded qemu KILL
    killed=$SECONDS
    left=$(state_within "$lock" left-behind 60)
    echo "${live#state } $left $((SECONDS - killed))" > "$out/lease-side"
}

guest_results() {
    local out=$TB/guest/out
    if [ ! -f "$out/finished" ]; then
        expect "the guest ran its part" false
        tail -30 "$TB/guest/run.log" 2> /dev/null
        return 0
    fi
    cat "$out/summary" 2> /dev/null
    local line what result
    while read -r result what; do
        case $result in
        ok) expect "guest: $what" true ;;
        FAILED) expect "guest: $what" false ;;
        skipped) skip_case "guest: $what" ;;
        esac
    done < "$out/verdicts"
    local name side
    for name in server nfs; do
        [ -f "$out/$name-skipped" ] && continue
        side=$(cat "$out/$name-side" 2> /dev/null)
        local client=cifs
        [ $name = nfs ] && client="NFSv4 (kernel nfs)"
        expect "server's folder: a $client holder in the guest is live" equals "${side%% *}" live
        set -- $side
        expect "server's folder: after its SIGKILL, left behind" equals "${3:-}" left-behind
        echo "| $client in the guest | ${1:-} | ${3:-}, ${2:-?} s after the kill |" |
            table liveness-server
    done
    if [ -f "$out/lease-side" ]; then
        set -- $(cat "$out/lease-side")
        expect "server's folder: an NFS holder whose client is killed is live" equals "$1" live
        expect "  ... and left behind once the lease ended (after ${3:-?} s)" equals "${2:-}" \
            left-behind
        echo "| NFSv4 in the guest, the whole guest killed | $1 | $2, ${3:-?} s after the kill |" |
            table liveness-server
    else
        skip_case "no NFS holder outlived its client"
    fi
    cat "$out/this-computer-host.md" 2> /dev/null | table this-computer
    for t in race visibility liveness-kernel check this-computer; do
        [ -f "$out/$t.md" ] && cat "$out/$t.md" | table "$t"
    done
}
