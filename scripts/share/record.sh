# What the test bed started, recorded as it starts, so that `share.sh down` (and the trap of
# `share.sh test`) stops exactly that and nothing else, even with other beds running beside it.
#   $TB/run/pids     NAME PID START CMDLINE, one a line, in the order they started: START is the
#                    process's start time (field 22 of /proc/PID/stat), CMDLINE its command line
#                    (arguments joined by spaces) in base64; together they tell the process from
#                    a later one with its PID, and from any other bed's
#   $TB/run/mounts   COMPUTER MOUNT-POINT, FUSE mounts inside a computer's namespaces
#   $TB/run/wine     WINEPREFIX, one a line
#   $TB/run/ports    NAME PORT, the ports on 127.0.0.1 that this bed's servers listen on

# The start time of a process, in clock ticks since boot. The command name in /proc/PID/stat may
# hold spaces and parentheses, so the fields are counted from the last ")".
proc_start() {
    local stat
    stat=$(cat "/proc/$1/stat" 2> /dev/null) || return 1
    stat=${stat##*) }
    set -- $stat
    echo "${20}"
}
# The command line, its arguments joined by spaces: a server that retitles itself (sshd:
# "sshd: ARGUMENTS [listener] 0 of 10-100 startups") writes one string over them.
proc_cmdline() {
    local text
    text=$(tr '\0' ' ' < "/proc/$1/cmdline" 2> /dev/null)
    echo "${text% }"
}
proc_program() { # the base name of argv[0]
    local argv0
    argv0=$(tr '\0' '\n' < "/proc/$1/cmdline" 2> /dev/null | head -1)
    echo "${argv0##*/}"
}

# record_pid NAME PID PROGRAM [COMMAND-LINE]: PID was just started in the background. Its command
# line is taken once it has become PROGRAM (a launcher such as nsenter, env or unshare may still
# be on its way to exec it); a server that retitles itself gives the command line it was started
# with instead, which its title keeps.
record_pid() {
    local name=$1 pid=$2 program=$3 given=${4:-} start cmdline i
    start=$(proc_start "$pid") || start=gone
    for i in $(seq 100); do
        [ -e "/proc/$pid" ] || break
        if [ -n "$given" ]; then
            case $(proc_cmdline "$pid") in *"$given"*) break ;; esac
        else
            [ "$(proc_program "$pid")" = "$program" ] && break
        fi
        sleep 0.05
    done
    [ ! -e "/proc/$pid" ] || [ -n "$given" ] || [ "$(proc_program "$pid")" = "$program" ] ||
        echo "share: $name ($pid) is not $program; it may not stop with the bed" >&2
    cmdline=${given:-$(proc_cmdline "$pid")}
    [ -n "$cmdline" ] && cmdline=$(printf '%s' "$cmdline" | base64 -w 0)
    echo "$name $pid $start ${cmdline:--}" >> "$TB/run/pids"
}
record_mount() { echo "$1 $2" >> "$TB/run/mounts"; }
pid_of() { awk -v n="$1" '$1 == n { p = $2 } END { print p }' "$TB/run/pids" 2>/dev/null; }
record_of() { awk -v n="$1" '$1 == n { r = $2 " " $3 " " $4 } END { print r }' "$TB/run/pids" \
                  2>/dev/null; }

# still_ours PID START CMDLINE: PID is still the process that was recorded, not a later one that
# got its number, nor any other bed's: the same start time (which no later process with that PID
# can have) and a command line that still holds the recorded one.
still_ours() {
    [ "$2" != gone ] && [ "$3" != - ] || return 1
    [ "$(proc_start "$1")" = "$2" ] || return 1
    local recorded now
    recorded=$(base64 -d <<< "$3" 2> /dev/null) || return 1
    now=$(proc_cmdline "$1")
    [ -n "$recorded" ] && [ "${now#*"$recorded"}" != "$now" ]
}
is_running() { # is_running NAME: the process recorded as NAME runs
    local record
    record=$(record_of "$1")
    [ -n "$record" ] && still_ours $record
}

# signal_recorded NAME SIGNAL: signals the process recorded as NAME, if it still is that process.
signal_recorded() {
    local record
    record=$(record_of "$1")
    [ -n "$record" ] || return 0
    set -- $record "$2"
    still_ours "$1" "$2" "$3" && kill "-$4" "$1" 2> /dev/null || true
}

# ended PID START: the process that started at START has ended (a zombie has: only its parent's
# wait is left).
ended() {
    local stat
    stat=$(cat "/proc/$1/stat" 2> /dev/null) || return 0
    stat=${stat##*) }
    set -- "$2" $stat
    [ "${21}" != "$1" ] || [ "$2" = Z ] || [ "$2" = X ]
}

# stop_process PID START CMDLINE: stops it and waits for it to end, with SIGKILL after a few
# seconds; each signal only while it is still the recorded process.
stop_process() {
    local i
    still_ours "$@" || return 0
    kill "$1" 2> /dev/null || return 0
    for i in $(seq 50); do
        ended "$1" "$2" && return 0
        sleep 0.1
    done
    still_ours "$@" && kill -KILL "$1" 2> /dev/null || true
    for i in $(seq 50); do
        ended "$1" "$2" && return 0
        sleep 0.1
    done
}
stop_recorded() { # stop_recorded NAME
    local record
    record=$(record_of "$1")
    [ -n "$record" ] && stop_process $record || true
}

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

# A port on 127.0.0.1 that nothing listens on or is bound to now, picked at random below the
# kernel's range for outgoing connections (so an outgoing connection is unlikely to take it
# before the server binds it) and tried with a bind of its own.
free_port() {
    python3 - <<'PY'
import random, socket, sys
for _ in range(200):
    port = random.randint(20000, 32000)
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    sys.exit(0)
sys.exit("no free port found")
PY
}
record_port() { echo "$1 $2" >> "$TB/run/ports"; }

# listening_as PORT NAME: the process recorded as NAME, and no other, listens on 127.0.0.1:PORT.
listening_as() {
    local pid
    pid=$(pid_of "$2")
    is_running "$2" && ss -ltnpH "sport = :$1" | grep -q "pid=$pid,"
}

# start_server NAME PORT-VARIABLE SECONDS START-FUNCTION: picks a free port into the variable,
# runs START-FUNCTION (which writes the configuration with that port, starts the server and
# records it as NAME) and waits until that very process listens there. A server that lost the
# port to someone else between the pick and its bind ends or never listens; it is stopped and
# started again on another port.
start_server() {
    local name=$1 var=$2 seconds=$3 start=$4 attempt end
    for attempt in 1 2 3 4 5; do
        printf -v "$var" '%s' "$(free_port)"
        "$start"
        end=$((SECONDS + seconds))
        while [ $SECONDS -lt $end ]; do
            if listening_as "${!var}" "$name"; then
                record_port "$name" "${!var}"
                return 0
            fi
            is_running "$name" || break
            sleep 0.1
        done
        echo "share: $name did not listen on port ${!var} (try $attempt)" >&2
        stop_recorded "$name"
    done
    echo "share: $name did not come up" >&2
    return 1
}

# under_bed PATH: PATH lies inside this bed's folder.
under_bed() {
    local path
    path=$(realpath -m "$1")
    [ "${path#"$TB"/}" != "$path" ]
}

# Wine keeps a prefix's server socket in a folder of its own under /tmp, named in the prefix's
# file "wineserver"; it stays when the server ends, so the bed removes it once its servers ended.
remove_wine_socket_dir() {
    local name
    name=$(cat "$1/wineserver" 2> /dev/null) || return 0
    [[ $name =~ ^wine-[A-Za-z0-9]+$ ]] && [ -d "/tmp/$name" ] || return 0
    rm -f "/tmp/$name"/server-*/lock "/tmp/$name"/server-*/socket
    rmdir "/tmp/$name"/server-* "/tmp/$name" 2> /dev/null || true
}

teardown() {
    [ -d "$TB/run" ] || return 0
    local prefix pc mnt name pid start cmdline computer
    if [ -f "$TB/run/wine" ]; then
        while read -r prefix; do
            under_bed "$prefix" || continue
            WINEPREFIX=$prefix timeout 20 /usr/lib/wine/wineserver -k > /dev/null 2>&1 || true
        done < "$TB/run/wine"
    fi
    if [ -f "$TB/run/mounts" ]; then
        while read -r pc mnt; do
            under_bed "$mnt" || continue
            computer=$(record_of "computer-$pc")
            [ -n "$computer" ] && still_ours $computer || continue
            timeout 10 nsenter -t "${computer%% *}" -m fusermount -u -z "$mnt" > /dev/null 2>&1 ||
                true
        done < <(tac "$TB/run/mounts")
    fi
    if [ -f "$TB/run/pids" ]; then
        while read -r name pid start cmdline; do
            stop_process "$pid" "$start" "$cmdline"
        done < <(tac "$TB/run/pids")
    fi
    if [ -f "$TB/run/wine" ]; then
        while read -r prefix; do
            under_bed "$prefix" && remove_wine_socket_dir "$prefix"
        done < "$TB/run/wine"
    fi
    rm -rf "$TB/run"
    if awk -v tb="$TB/" 'index($2, tb) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
        echo "share: still mounted:" >&2
        awk -v tb="$TB/" 'index($2, tb) == 1' /proc/mounts >&2
        return 1
    fi
}
