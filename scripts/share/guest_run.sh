#!/bin/bash
# The guest's part of the shared-folder suite, run by the guest's init in the host's root (so it
# runs the host's own test binaries). share/guest.sh fills in the @NAMES@. Two cifs mounts with
# nosharesock are two separate SMB clients: the two computers of this part. Each verdict goes to
# $OUT/verdicts, each table row to $OUT/*.md; $OUT/finished says that the part ended.
TB=@TB@
BUILD=@BUILD@
RACE_ROUNDS=@RACE_ROUNDS@
TWIN=@GUEST_TWIN@
H=$BUILD/bin/tandrel_helper
T=$BUILD/bin/tandrel
OUT=$TB/guest/out
export VIZUVOR_STORE=/tmp/vizuvor.conf
trap 'touch "$OUT/finished"' EXIT

verdict() { echo "$1 $2" >> "$OUT/verdicts"; }
expect() {
    local what=$1
    shift
    if "$@"; then verdict ok "$what"; else verdict FAILED "$what"; fi
}
equals() { [ "$1" = "$2" ]; }
wait_line() { # wait_line FILE PATTERN SECONDS
    local i
    for i in $(seq $(($3 * 10))); do
        grep -q "$2" "$1" 2> /dev/null && return 0
        sleep 0.1
    done
    return 1
}
wait_file() { # wait_file FILE SECONDS
    local i
    for i in $(seq $(($2 * 10))); do
        [ -f "$1" ] && return 0
        sleep 0.1
    done
    return 1
}
poll_state() { # poll_state LOCK STATE SECONDS: the state once it is STATE, or the last seen
    local i s
    for i in $(seq $(($3 * 10))); do
        s=$(timeout 20 "$H" state "$1")
        [ "$s" = "state $2" ] && break
        sleep 0.1
    done
    echo "${s#state }"
}

# Whether the library calls a lock this computer's: the lock file's DEV:INODE as /proc/locks writes
# it, the exclusive locks on the mark's byte (2^40) that this kernel lists, and what status says.
file_id() { printf '%02x:%02x:%s' $(stat -c '%Hd %Ld %i' "$1"); }
marks_listed() {
    awk '!/->/ && $4 == "WRITE" && $7 <= 1099511627776 && ($8 == "EOF" || $8 >= 1099511627776) {
        printf "%s%s %s", n++ ? ", " : "", $2, $6 }' /proc/locks
}
json_field() { awk -F': ' -v key="\"$1\"" '$1 ~ key { sub(/,$/, "", $2); print $2; exit }'; }
through() { # through MOUNT: what the mount is
    case $1 in /tmp/n*) echo "nfs4" ;; /tmp/c*) echo "cifs mount c" ;; /tmp/d*) echo "cifs mount d" ;;
    /tmp/a*) echo "cifs mount a" ;; esac
}
SEEN_MINE='' SEEN_HERE='' SEEN_STATE='' SEEN_OWN=''
seen_here() { # seen_here HOLDER BASE: reads BASE.lck through the guest's mount; one table row
    local id listed json
    id=$(file_id "$2.lck")
    listed=$(marks_listed)
    json=$(timeout 30 "$T" status "$2.dat" --json 2> /dev/null)
    SEEN_MINE=$(json_field mine <<< "$json")
    SEEN_HERE=$(json_field this_computer <<< "$json")
    SEEN_STATE=$(json_field state <<< "$json")
    SEEN_OWN=no
    grep -q "$id" <<< "$listed" && SEEN_OWN=yes
    echo "| $1 | the guest, through $(through "$2") | $id | ${listed:-none} |" \
         "${SEEN_STATE//\"/} | $SEEN_MINE | $SEEN_HERE |" >> "$OUT/this-computer.md"
}

options=port=445,username=root,password=@SMB_PASSWORD@,vers=3.1.1,nosharesock
mkdir -p /tmp/a /tmp/b /tmp/c /tmp/d /tmp/n
mounted=yes
for m in a b; do
    timeout 60 mount -t cifs //10.0.2.100/share /tmp/$m -o "$options" || mounted=no
done
for m in c d; do
    timeout 60 mount -t cifs //10.0.2.100/share /tmp/$m -o "$options,actimeo=0" || mounted=no
done
expect "four cifs mounts (SMB 3.1.1, nosharesock)" equals "$mounted" yes
nfs=yes
timeout 60 mount -t nfs4 -o vers=4.1,port=2049,proto=tcp,clientaddr=10.0.2.15 \
    10.0.2.100:/export /tmp/n || nfs=no
grep -E " /tmp/[abcdn] " /proc/mounts > "$OUT/mounts"
[ "$mounted" = yes ] || exit 1

# The host's holder, named as the host's twin whose computer name is this one's in its first 15
# characters: the guest holds nothing yet, so its clients can tell that the mark is not theirs.
if [ -f "$OUT/hosted-holding" ]; then
    for m in a n; do
        mountpoint -q /tmp/$m || continue
        seen_here "the host ($TWIN), on the server's folder" /tmp/$m/guest-hosted
        expect "this computer: the host's holder through $(through /tmp/$m) is mine by name" \
            equals "$SEEN_MINE" true
        expect "  ... never this computer's" test "$SEEN_HERE" != true
        # This kernel lists no mark, so a mark that cifs finds held is another computer's.
        [ $m = a ] && expect "  ... and, through cifs, another computer's" equals "$SEEN_HERE" false
    done
fi

# The race between the two clients: 4 racers on each, the witness on the guest's own disk.
start=$SECONDS
racers=()
for m in a b; do
    for i in 1 2 3 4; do
        timeout 600 "$H" race /tmp/$m/guest-race.dat "$RACE_ROUNDS" /tmp/guest-race.witness \
            > "$OUT/race-$m-$i" 2>&1 &
        racers+=($!)
    done
done
wait "${racers[@]}"
held=0 overlaps=0 unlocks=0 reported=0
for f in "$OUT"/race-*; do
    line=$(grep '^done' "$f") || continue
    set -- $line
    reported=$((reported + 1))
    held=$((held + $2))
    overlaps=$((overlaps + $3))
    unlocks=$((unlocks + $4))
done
echo "| cifs, two kernel clients | 8 (4 per client) × $RACE_ROUNDS | $held | $overlaps |" \
     "$unlocks | $((SECONDS - start)) s |" > "$OUT/race.md"
expect "all 8 racers over cifs report" equals "$reported" 8
expect "cifs: no two holders at once" equals "$overlaps" 0
expect "cifs: the lock was held" test "$held" -gt 0

# Visibility between the two clients, with the attribute cache and without it.
for pair in "a b default" "c d actimeo=0"; do
    set -- $pair
    waits=()
    for r in 1 2 3; do
        "$H" lock-for /tmp/$1/guest-seen.dat 300 > "$OUT/seen.a" 2>&1 &
        holder=$!
        wait_line "$OUT/seen.a" "^locked 1" 60 || break
        timeout 60 "$H" lock-poll /tmp/$2/guest-seen.dat 30000 > "$OUT/seen.b" 2>&1
        wait "$holder"
        unlocked=$(awk '/^unlocked/ { print $2 }' "$OUT/seen.a")
        locked=$(awk '/^locked [0-9]/ { print $2 }' "$OUT/seen.b")
        [ -n "$unlocked" ] && [ -n "$locked" ] && waits+=($(((locked - unlocked) / 1000)))
    done
    sorted=$(printf '%s\n' "${waits[@]}" | sort -n | tr '\n' ' ')
    echo "| cifs, $3 | ${#waits[@]} | ${sorted% } |" >> "$OUT/visibility.md"
    expect "cifs ($3): a Lock on one client succeeds after an Unlock on the other" \
        equals "${#waits[@]}" 3
done

# Liveness between the two clients: live while held; left behind once the holder is killed.
"$H" lock-for /tmp/a/guest-live.dat 120000 > "$OUT/live.a" 2>&1 &
holder=$!
wait_line "$OUT/live.a" "^locked 1" 60
live=$(timeout 20 "$H" state /tmp/b/guest-live.lck)
release=$(timeout 20 "$T" release /tmp/b/guest-live.dat --force > /dev/null 2>&1; echo $?)
expect "cifs: release refuses a live lock, --force or not" equals "$release" 75
kill -KILL "$holder"
wait "$holder" 2> /dev/null
left=$(poll_state /tmp/b/guest-live.lck left-behind 10)
expect "cifs: a holder on the other client is live" equals "$live" "state live"
expect "cifs: after its SIGKILL, left behind" equals "$left" left-behind
released=$(timeout 20 "$T" release /tmp/b/guest-live.dat > /dev/null 2>&1; echo $?)
expect "cifs: release removes one's own left-behind lock" equals \
    "$released/$(test -e /tmp/a/guest-live.lck && echo stays || echo gone)" 0/gone
echo "| cifs, two kernel clients | ${live#state } | $release | $left | $released |" \
    > "$OUT/liveness-kernel.md"

# A holder here, seen from the server's own folder by the host (share/guest.sh waits for these
# files): once through cifs, once through the kernel's NFSv4 client.
# Readers in the guest first: through the holder's own mount, then through OTHERS.
hold_for_server() { # hold_for_server NAME MOUNT OTHERS...
    local name=$1 mount=$2 m
    shift 2
    "$H" lock-for "$mount/guest-$name.dat" 240000 > "$OUT/$name.a" 2>&1 &
    local holder=$! who="the guest, through $(through "$mount")"
    wait_line "$OUT/$name.a" "^locked 1" 60
    seen_here "$who" "$mount/guest-$name"
    expect "this computer: $who, read through its own mount: true where this kernel lists it" \
        equals "$SEEN_HERE" "$([ $SEEN_OWN = yes ] && echo true || echo null)"
    for m in "$@"; do
        mountpoint -q "$m" || continue
        seen_here "$who" "$m/guest-$name"
        expect "this computer: $who, read through $(through "$m"): mine by name, never true" \
            equals "$SEEN_MINE/$([ "$SEEN_HERE" = true ] && echo true || echo not)" true/not
    done
    touch "$OUT/$name-holding"
    # The host reads the last holder's lock file left behind first.
    wait_file "$OUT/$name-seen" 150
    kill -KILL "$holder"
    wait "$holder" 2> /dev/null
    touch "$OUT/$name-killed"
}
hold_for_server server /tmp/c /tmp/d /tmp/n
if [ "$nfs" = yes ]; then
    hold_for_server nfs /tmp/n /tmp/c
else
    touch "$OUT/nfs-skipped"
    verdict skipped "the kernel's nfs client could not mount the NFSv4 export"
fi

for m in a c n; do
    [ -d /tmp/$m ] && mountpoint -q /tmp/$m || continue
    json=$(timeout 20 "$T" check /tmp/$m --json 2> /dev/null; echo "exit $?")
    row=$(awk -F'"' '/"(exclusive_create|byte_range_locks|letter_case)"/ { printf "%s | ", $4 }' <<< "$json")
    type=$(awk -F'"' '/"file_system"/ { print $4 }' <<< "$json")
    needed=$(awk -F'"' '/"needed"/ { print $4 }' <<< "$json")
    heartbeat="needed: $needed"
    [ "$needed" = no ] && heartbeat="not needed"
    echo "| $type (guest, $(grep " /tmp/$m " /proc/mounts | grep -o 'actimeo=[0-9]*\|vers=[0-9.]*' | head -1)) | $row $heartbeat | ${json##*exit } |" >> "$OUT/check.md"
    expect "tandrel check vouches for $type" equals "${json##*exit }" 0
    expect "tandrel check needs no heartbeat on $type" equals "$heartbeat" "not needed"
done
umount /tmp/a /tmp/b /tmp/c /tmp/d 2> /dev/null
# Last, a holder through NFS that stays until the host kills the whole guest: its lock then
# lasts until the server ends the client's lease.
if [ "$nfs" = yes ]; then
    "$H" lock-for /tmp/n/guest-lease.dat 600000 > "$OUT/lease.a" 2>&1 &
    wait_line "$OUT/lease.a" "^locked 1" 60 && touch "$OUT/lease-holding"
fi
touch "$OUT/finished"
sleep 600
