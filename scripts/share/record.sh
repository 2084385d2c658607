# What the test bed started, recorded as it starts, so that `share.sh down` (and the trap of
# `share.sh test`) stops exactly that and nothing else.
#   $TB/run/pids     NAME PID, one a line, in the order they started
#   $TB/run/mounts   COMPUTER-PID MOUNT-POINT, FUSE mounts inside a computer's namespaces
#   $TB/run/wine     WINEPREFIX, one a line

record_pid() { echo "$1 $2" >> "$TB/run/pids"; }
record_mount() { echo "$1 $2" >> "$TB/run/mounts"; }
pid_of() { awk -v n="$1" '$1 == n { p = $2 } END { print p }' "$TB/run/pids" 2>/dev/null; }

# Waits up to $2 seconds for the command after it to succeed.
wait_for() {
    local what=$1 seconds=$2
    shift 2
    local end=$((SECONDS + seconds))
    until "$@" > /dev/null 2>&1; do
        if [ $SECONDS -ge $end ]; then
            echo "share: $what did not come up within ${seconds}s" >&2
            return 1
        fi
        sleep 0.1
    done
}

port_open() { timeout 1 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2> /dev/null; }

# Stops a process and waits for it to end, with SIGKILL after a few seconds.
stop_pid() {
    local pid=$1 i
    kill "$pid" 2> /dev/null || return 0
    for i in $(seq 50); do
        kill -0 "$pid" 2> /dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2> /dev/null || true
}

teardown() {
    [ -d "$TB/run" ] || return 0
    local prefix pc mnt name pid
    if [ -f "$TB/run/wine" ]; then
        while read -r prefix; do
            WINEPREFIX=$prefix timeout 20 /usr/lib/wine/wineserver -k > /dev/null 2>&1 || true
        done < "$TB/run/wine"
    fi
    if [ -f "$TB/run/mounts" ]; then
        while read -r pc mnt; do
            timeout 10 nsenter -t "$pc" -m fusermount -u -z "$mnt" > /dev/null 2>&1 || true
        done < <(tac "$TB/run/mounts")
    fi
    if [ -f "$TB/run/pids" ]; then
        while read -r name pid; do
            stop_pid "$pid"
        done < <(tac "$TB/run/pids")
    fi
    rm -rf "$TB/run"
    if grep -q " $TB" /proc/mounts; then
        echo "share: still mounted:" >&2
        grep " $TB" /proc/mounts >&2
        return 1
    fi
}
