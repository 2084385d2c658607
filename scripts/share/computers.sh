# The two computers of the test bed, pca and pcb. Each is a UTS and mount namespace with its own
# host name and its own /dev/shm (where the library keeps its per-machine mutexes and copy
# counter), kept alive by one sleeping process; what runs "on" a computer enters both. Each
# mounts the share through sshfs, with and without caches, and through smbnetfs, and has a Wine
# prefix whose server started inside it, so that Wine takes its computer name from there.
COMPUTERS=(pca pcb)
SSHFS_NO_CACHE=dir_cache=no,attr_timeout=0,entry_timeout=0,negative_timeout=0

on() { # on COMPUTER COMMAND...: runs COMMAND on that computer
    local pc=$1
    shift
    nsenter -t "$(pid_of "computer-$pc")" -u -m -- env VIZUVOR_STORE="$TB/$pc/vizuvor.conf" \
        HOME="$TB/$pc/home" "$@"
}
on_exec() { # as on, but in place of the calling (sub)shell, so that $! is the command's PID
    local pc=$1
    shift
    exec nsenter -t "$(pid_of "computer-$pc")" -u -m -- env VIZUVOR_STORE="$TB/$pc/vizuvor.conf" \
        HOME="$TB/$pc/home" "$@"
}
wine_on() { # wine_on COMPUTER PROGRAM ARG...: a Windows program on that computer
    local pc=$1
    shift
    on "$pc" env WINEPREFIX="$TB/$pc/wine" WINEDEBUG=-all /usr/lib/wine/wine64 "$@"
}

# Where each computer sees the share through each client.
share_dir() { # share_dir COMPUTER CLIENT
    case $2 in
    sshfs) echo "$TB/$1/sshfs" ;;
    sshfs-cached) echo "$TB/$1/sshfs-cached" ;;
    smbnetfs) echo "$TB/$1/smb" ;;
    smbnetfs-nocase) echo "$TB/$1/smb-nocase" ;;
    esac
}

is_fuse_mount() { on "$1" grep -q " $2 fuse" /proc/self/mounts; }

mount_fuse() { # mount_fuse COMPUTER MOUNT-POINT COMMAND...: a FUSE client in the foreground
    local pc=$1 mnt=$2
    shift 2
    mkdir -p "$mnt"
    on_exec "$pc" "$@" < /dev/null > "$mnt.log" 2>&1 &
    record_pid "fuse-$pc-$(basename "$mnt")" $! "$1"
    record_mount "$pc" "$mnt"
    wait_for "the $(basename "$mnt") mount of $pc" 20 is_fuse_mount "$pc" "$mnt"
}

computer_up() {
    local pc=$1 d=$TB/$1
    mkdir -p "$d/home/.smb"
    unshare -u -m --propagation private sleep infinity < /dev/null > /dev/null 2>&1 &
    record_pid "computer-$pc" $! sleep
    wait_for "the namespaces of $pc" 5 nsenter -t "$(pid_of "computer-$pc")" -m true
    on "$pc" hostname "$pc"
    on "$pc" mount -t tmpfs -o size=16m "tandrel-shm-$pc" /dev/shm

    local ssh_options=IdentityFile=$TB/ssh/client_key,StrictHostKeyChecking=no
    ssh_options+=,UserKnownHostsFile=/dev/null,LogLevel=ERROR
    mount_fuse "$pc" "$d/sshfs" sshfs -f "root@127.0.0.1:$TB/export" "$d/sshfs" -p $SSH_PORT \
        -o "$ssh_options,$SSHFS_NO_CACHE"
    mount_fuse "$pc" "$d/sshfs-cached" sshfs -f "root@127.0.0.1:$TB/export" "$d/sshfs-cached" \
        -p $SSH_PORT -o "$ssh_options"

    # smbnetfs and the libsmbclient under it read their settings from ~/.smb; the server's port
    # goes into the path, as HOST:PORT.
    cat > "$d/home/.smb/smb.conf" <<CONF
[global]
    disable netbios = yes
    client min protocol = SMB2_10
CONF
    cat > "$d/home/.smb/smbnetfs.conf" <<CONF
auth "root" "$SMB_PASSWORD"
smb_query_browsers "false"
use_libsecret "false"
CONF
    chmod 600 "$d/home/.smb/smbnetfs.conf"
    mount_fuse "$pc" "$d/smbnetfs" smbnetfs -f "$d/smbnetfs"
    # smbnetfs names a server's folder HOST:PORT, which no Windows path can hold; Wine follows
    # these links instead.
    ln -s "$d/smbnetfs/127.0.0.1:$SMB_PORT/share" "$d/smb"
    ln -s "$d/smbnetfs/127.0.0.1:$SMB_PORT/nocase" "$d/smb-nocase"
    wait_for "the smbnetfs share of $pc" 20 on "$pc" test -d "$(share_dir "$pc" smbnetfs)"
}

# A Wine prefix per computer, its server started first and inside the computer.
wine_up() {
    local pc=$1 prefix=$TB/$1/wine
    mkdir -p "$prefix"
    echo "$prefix" >> "$TB/run/wine"
    on_exec "$pc" env WINEPREFIX="$prefix" /usr/lib/wine/wineserver -f -p < /dev/null \
        > "$TB/$pc/wineserver.log" 2>&1 &
    record_pid "wineserver-$pc" $! wineserver64
    wine_on "$pc" wineboot -i > "$TB/$pc/wineboot.log" 2>&1 || true
    wine_on "$pc" cmd.exe /c exit > /dev/null 2>&1 || true
}
