# The shared-folder suite: what the library gets from each client of the test bed, measured
# between the two computers (and, in guest.sh, between two kernel SMB clients). Every run of a
# helper has a time limit. Each table goes to $TB/results/ and is printed at the end.
HELPER=$BUILD/bin/tandrel_helper
TANDREL=$BUILD/bin/tandrel
WINHELPER=$WINBUILD/bin/tandrel_helper.exe
RACE_ROUNDS=${TANDREL_RACE_ROUNDS:-300}
passed=0
failed=0
skipped=0

expect() { # expect WHAT CONDITION...
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "  ok: $what"
    else
        failed=$((failed + 1))
        echo "  FAILED: $what"
    fi
}
skip_case() {
    skipped=$((skipped + 1))
    echo "  skipped: $*"
}
table() { # table NAME: appends standard input to the results table NAME
    cat >> "$TB/results/$1.md"
}
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
contains() { grep -q -- "$2" <<< "$1"; }
equals() { [ "$1" = "$2" ]; }
state_within() { # state_within LOCK STATE SECONDS: LOCK's state once it is STATE, or the last seen
    local i s=""
    for i in $(seq $(($3 * 10))); do
        s=$(timeout 20 "$HELPER" state "$1")
        [ "$s" = "state $2" ] && break
        sleep 0.1
    done
    echo "${s#state }"
}
guarded() { # guarded FILE: a file to guard, made on the server's own folder
    head -c 64 /dev/urandom > "$TB/export/$1"
}

# A race across the two computers on one client: 3 Linux and 1 Windows racer on each, every
# holder proving that it is alone with an exclusive witness on the server's own folder.
race() {
    local client=$1 name=race-$1 pc i out=$TB/results/race-$1
    guarded "$name.dat"
    mkdir -p "$out"
    rm -f "$TB/export/$name.witness"
    local racers=()
    for pc in "${COMPUTERS[@]}"; do
        local dir
        dir=$(share_dir "$pc" "$client")
        for i in 1 2 3; do
            on "$pc" timeout 300 "$HELPER" race "$dir/$name.dat" "$RACE_ROUNDS" \
                "$TB/export/$name.witness" > "$out/$pc-linux-$i" 2>&1 &
            racers+=($!)
        done
        wine_on "$pc" "$WINHELPER" race "$(winpath "$dir/$name.dat")" "$RACE_ROUNDS" \
            "$(winpath "$TB/export/$name.witness")" > "$out/$pc-windows" 2>&1 &
        racers+=($!)
    done
    local start=$SECONDS
    wait "${racers[@]}" || true
    local held=0 overlaps=0 unlocks=0 reported=0 held_by=() line
    for f in "$out"/*; do
        line=$(tr -d '\r' < "$f" | grep '^done' || true)
        [ -n "$line" ] || continue
        reported=$((reported + 1))
        set -- $line
        held=$((held + $2))
        overlaps=$((overlaps + $3))
        unlocks=$((unlocks + $4))
        held_by+=("$(basename "$f"):$2")
    done
    echo "| $client | 8 (4 per computer, 1 of them Windows) × $RACE_ROUNDS | $held | $overlaps |" \
         "$unlocks | $((SECONDS - start)) s |" | table race
    echo "  race on $client: $held held, $overlaps overlaps, $unlocks failed unlocks (${held_by[*]})"
    expect "all 8 racers on $client report" equals "$reported" 8
    RACE_HELD=$held
    RACE_OVERLAPS=$overlaps
}

# Rounds in which pca and pcb create the same lock file at the same moment, as Lock does but
# without looking first; a round with two "created" is a double win.
double_wins() {
    local client=$1 rounds=$2 r a b doubles=0 singles=0
    a=$(share_dir pca "$client")/double.lck
    b=$(share_dir pcb "$client")/double.lck
    for r in $(seq "$rounds"); do
        rm -f "$TB/export/double.lck"
        on pca timeout 30 "$HELPER" create-new "$a" 300 > "$TB/results/double.a" 2>&1 &
        local first=$!
        on pcb timeout 30 "$HELPER" create-new "$b" 300 > "$TB/results/double.b" 2>&1
        wait "$first"
        # Two winners count only when both held the file at the same time: a start delayed
        # past the other's whole hold is a fair second win.
        local won
        won=$(cat "$TB/results/double.a" "$TB/results/double.b" | awk '
            $1 == "created" { n++; from[n] = $2; to[n] = $3 }
            END { if (n == 2 && !(from[1] < to[2] && from[2] < to[1])) n = 1; print n + 0 }')
        [ "$won" -eq 2 ] && doubles=$((doubles + 1))
        [ "$won" -eq 1 ] && singles=$((singles + 1))
    done
    rm -f "$TB/export/double.lck"
    echo "| $client | $rounds | $doubles | $singles |" | table double
    echo "  $client: $doubles of $rounds rounds had two winners"
    DOUBLES=$doubles
}

# After an Unlock on pca, how long until a Lock on pcb succeeds.
visibility() {
    local client=$1 rounds=$2 name=seen-$1 r
    guarded "$name.dat"
    local a b waits=()
    a=$(share_dir pca "$client")/$name.dat
    b=$(share_dir pcb "$client")/$name.dat
    for r in $(seq "$rounds"); do
        on pca timeout 60 "$HELPER" lock-for "$a" 500 > "$TB/results/$name.a" 2>&1 &
        local holder=$!
        wait_for "the holder on pca" 20 grep -q "^locked 1" "$TB/results/$name.a" || break
        on pcb timeout 60 "$HELPER" lock-poll "$b" 40000 > "$TB/results/$name.b" 2>&1 || true
        wait "$holder" || true
        local unlocked locked
        unlocked=$(awk '/^unlocked/ { print $2 }' "$TB/results/$name.a")
        locked=$(awk '/^locked [0-9]/ { print $2 }' "$TB/results/$name.b")
        [ -n "$unlocked" ] && [ -n "$locked" ] || continue
        waits+=($(((locked - unlocked) / 1000)))
    done
    local sorted
    sorted=$(printf '%s\n' "${waits[@]}" | sort -n | tr '\n' ' ')
    echo "| $client | ${#waits[@]} | ${sorted% } |" | table visibility
    echo "  visibility on $client: ${sorted}ms"
    expect "a Lock on pcb succeeds after an Unlock on pca over $client" \
        test "${#waits[@]}" -eq "$rounds"
}

losers_errors() {
    echo "== the losers' errors"
    local dir_a dir_b
    dir_a=$(share_dir pca sshfs)
    dir_b=$(share_dir pcb sshfs)
    guarded lost.dat
    on pca timeout 30 "$HELPER" lock-for "$dir_a/lost.dat" 8000 > "$TB/results/lost.a" 2>&1 &
    local holder=$!
    wait_for "the holder on pca" 20 grep -q "^locked 1" "$TB/results/lost.a"
    local made lock edit
    made=$(on pcb timeout 20 "$HELPER" create-new "$dir_b/lost.lck" 0 2>&1)
    lock=$(on pcb timeout 20 "$HELPER" lock-hold "$dir_b/lost.dat" 0 2>&1)
    edit=$(on pcb timeout 20 "$TANDREL" edit "$dir_b/lost.dat" -- true 2>&1; echo "exit $?")
    wait "$holder" || true
    expect "the loser's exclusive create on pcb meets an existing file" equals "$made" exists
    expect "Lock on pcb reports the holder on pca" contains "$lock" "locked by root\$PCA"
    expect "tandrel edit on pcb is refused with 75" contains "$edit" "^exit 75"
    expect "  ... naming the holder" contains "$edit" "locked by root\$PCA"
    echo "| sshfs | $made | \"The file is currently locked by root\$PCA ...\" |" \
         "75, \"locked by root\$PCA\" |" | table losers
}

# A holder on pca, seen through the same client from pcb and on the server's own folder. Its mark
# stays on pca, so the others go by its heartbeat: live, and release refuses it, with --force
# too. Then the holders of both clients are killed at one moment, and the server's folder, where
# the mark is free and the file's birth time shows the heartbeat's sign, reads them left behind
# once the stamps have stopped for the window (65 s); pcb reads what its client lets it: sshfs
# keeps no birth time, so a stopped heartbeat cannot be told there from a file left alone.
#
# smbnetfs is recorded, not counted: the server sets the modification time of a file written
# through it two seconds after the write, over the holder's sign, and keeps the renewals from
# landing, so its holders show no heartbeat (README, "Where the shared folder can live"). The
# release --force on the server's folder is tried only on a lock that the folder reads live, so
# that the lock is still there to be measured after the SIGKILL.
counted() { # counted CLIENT WHAT CONDITION...: expect for sshfs, a recorded line for smbnetfs
    local client=$1 what=$2
    shift 2
    if [ "$client" != smbnetfs ]; then
        expect "$what" "$@"
    elif "$@"; then
        echo "  recorded: $what: yes"
    else
        echo "  recorded: $what: no (recorded, not a failure)"
    fi
}
LIVE_HOLDERS=()
liveness_fuse_held() {
    local client=$1 dir_a dir_b name=live-$1
    dir_a=$(share_dir pca "$client")
    dir_b=$(share_dir pcb "$client")
    guarded "$name.dat"
    # exec, so that $! is the timeout that runs the helper, and the helper its only child.
    (on_exec pca timeout 300 "$HELPER" lock-hold "$dir_a/$name.dat" 280000) \
        > "$TB/results/$name.a" 2>&1 &
    local wrapper=$!
    wait_for "the holder on pca" 20 grep -q "^locked 1" "$TB/results/$name.a"
    local holder
    holder=$(pgrep -P "$wrapper" | head -n 1)
    LIVE_HOLDERS+=("$client:$wrapper:$holder")
    local here there server status release forced
    here=$(on pca timeout 20 "$HELPER" state "$dir_a/$name.lck")
    there=$(on pcb timeout 20 "$TANDREL" status "$dir_b/$name.dat" --json |
            awk -F'"' '/"state"/ { print $4 }')
    server=$(timeout 20 "$HELPER" state "$TB/export/$name.lck")
    status=$(timeout 20 "$TANDREL" status "$TB/export/$name.dat" --json |
             awk -F'"' '/"state"/ { print $4 }')
    release=$(on pcb timeout 20 "$TANDREL" release "$dir_b/$name.dat" > /dev/null 2>&1; echo $?)
    local forced="not tried" stays=stays
    if [ "$client" != smbnetfs ] || [ "$server" = "state live" ]; then
        forced=$(timeout 20 "$TANDREL" release "$TB/export/$name.dat" --force > /dev/null 2>&1
                 echo $?)
        stays=$(test -e "$TB/export/$name.lck" && echo stays || echo gone)
    fi
    echo "| $client | ${here#state } | $there | ${server#state }; status: $status |" \
         "$release; $forced, the lock file $stays |" > "$TB/results/$name.row"
    expect "$client: the holder's own computer sees it live" equals "$here" "state live"
    counted "$client" "$client: the other computer's status says live" equals "$there" live
    counted "$client" "$client: release on the other computer refuses a live holder with 75" \
        equals "$release" 75
    counted "$client" "$client: the server's folder reads it live" equals "$server/$status" \
        "state live/live"
    counted "$client" "$client: release --force on the server's folder refuses it with 75, and the lock file stays" \
        equals "$forced/$stays" 75/stays
}

# Kills the holders that liveness_fuse_held started, all at one moment, and reads their lock files
# once a second, on the server's folder and from pcb, until the server's folder reads each left
# behind and pcb has left live (90 s at most): one wait for every client.
liveness_fuse_killed() {
    local entry client wrapper holder pids=()
    for entry in "${LIVE_HOLDERS[@]}"; do
        IFS=: read -r client wrapper holder <<< "$entry"
        [ -n "$holder" ] && pids+=("$holder")
    done
    [ ${#pids[@]} -gt 0 ] && on pca kill -9 "${pids[@]}"
    local killed=$SECONDS
    declare -A server_at other_seen other_last other_left
    local done_all=no
    while [ "$done_all" = no ] && [ $((SECONDS - killed)) -lt 90 ]; do
        sleep 1
        done_all=yes
        for entry in "${LIVE_HOLDERS[@]}"; do
            IFS=: read -r client wrapper holder <<< "$entry"
            local name=live-$client s o
            if [ -z "${server_at[$client]:-}" ]; then
                s=$(timeout 20 "$HELPER" state "$TB/export/$name.lck")
                [ "$s" = "state left-behind" ] && server_at[$client]=$((SECONDS - killed))
            fi
            o=$(on pcb timeout 20 "$HELPER" state "$(share_dir pcb "$client")/$name.lck")
            o=${o#state }
            # pcb's readings as they changed: "live from 1 s, unknown from 58 s".
            if [ "$o" != "${other_last[$client]:-}" ]; then
                other_seen[$client]="${other_seen[$client]:+${other_seen[$client]}, }$o from $((SECONDS - killed)) s"
                other_last[$client]=$o
            fi
            [ "$o" != live ] && [ -z "${other_left[$client]:-}" ] &&
                other_left[$client]=$((SECONDS - killed))
            { [ -n "${server_at[$client]:-}" ] && [ "$o" != live ]; } || done_all=no
        done
    done
    for entry in "${LIVE_HOLDERS[@]}"; do
        IFS=: read -r client wrapper holder <<< "$entry"
        wait "$wrapper" 2> /dev/null
        local name=live-$client dir_b refused forced
        dir_b=$(share_dir pcb "$client")
        refused=$(on pcb timeout 20 "$TANDREL" release "$dir_b/$name.dat" > /dev/null 2>&1; echo $?)
        forced=$(on pcb timeout 20 "$TANDREL" release "$dir_b/$name.dat" --force > /dev/null 2>&1
                 echo $?)
        local server=${server_at[$client]:-} read_server="not left behind within 90 s"
        [ -n "$server" ] && read_server="left behind after $server s"
        echo "$(cat "$TB/results/$name.row") $read_server |" \
             "${other_seen[$client]:-} (watched $((SECONDS - killed)) s); release $refused, with --force $forced |" |
            table liveness
        counted "$client" "$client: after a SIGKILL on pca, the server's folder reads the lock left behind within 90 s" \
            test -n "$server"
        counted "$client" "$client: ... and not before the heartbeat's window" \
            test "${server:-0}" -ge 50
        counted "$client" "$client: pcb reads it live for the heartbeat's window" \
            test "${other_left[$client]:-90}" -ge 50
        counted "$client" "$client: release on pcb then refuses without --force" \
            equals "$refused" 1
        expect "$client: ... and removes it with --force" equals "$forced/$(test -e \
            "$TB/export/$name.lck" && echo stays || echo gone)" 0/gone
    done
    LIVE_HOLDERS=()
}

case_blind_share() {
    echo "== letter case on the case-insensitive share"
    local win nix
    win=$(share_dir pca smbnetfs-nocase)
    nix=$(share_dir pcb smbnetfs-nocase)
    local part
    for part in D01 D02 D03 D04 D05; do
        wine_on pca "$WINHELPER" write-file "$(winpath "$win/PROJ.$part")" "member $part" 0 \
            > /dev/null 2>&1 || true
    done
    local status made_on_windows
    made_on_windows=$(ls "$TB/export" | grep -c '^PROJ\.D0[1-5]$' || true)
    status=$(on pcb timeout 20 "$TANDREL" status "$nix/proj.d01" --json 2>&1 || true)
    on pcb timeout 30 "$HELPER" lock-for "$nix/proj.d01" 5000 > "$TB/results/case.b" 2>&1 &
    local holder=$!
    wait_for "the holder on pcb" 20 grep -q "^locked 1" "$TB/results/case.b"
    local other
    other=$(wine_on pca "$WINHELPER" lock-hold "$(winpath "$win/PROJ.D01")" 0 2>&1 | tr -d '\r')
    wait "$holder" || true
    local sensitive insensitive
    sensitive=$(on pca timeout 20 "$TANDREL" check "$(share_dir pca smbnetfs)" --json 2>/dev/null |
                awk -F'"' '/letter_case/ { print $4 }')
    insensitive=$(on pca timeout 20 "$TANDREL" check "$win" --json 2>/dev/null |
                  awk -F'"' '/letter_case/ { print $4 }')
    expect "Windows made the five members as PROJ.D0n" equals "$made_on_windows" 5
    expect "Linux finds the set as proj.d01" contains "$status" '"kind": "multipart"'
    expect "a lock taken as proj.d01 refuses PROJ.D01" contains "$other" "locked 0"
    expect "  ... and names its holder" contains "$other" "locked by root\$PCB"
    expect "tandrel check tells the two shares apart" equals "$sensitive/$insensitive" \
        "distinguished/ignored"
    echo "| smbnetfs, \`nocase\` share | PROJ.D01–D05 from Windows on pca | found as proj.d01 |" \
         "held as proj.d01 on pcb, PROJ.D01 on pca: $(grep -o 'locked [01]' <<< "$other") |" \
         "check: $sensitive / $insensitive |" | table case
}

# CreateCopy, Rollback and Commit of 100 MiB whose guarded file lies on the share and whose copy
# on pca's own disk. With "recorded", a failure is shown in the table, not counted.
copies_through() {
    local client=$1 mode=${2:-checked} dir
    dir=$(share_dir pca "$client")
    head -c $((100 << 20)) /dev/urandom > "$TB/export/big-$client.dat"
    cp "$TB/export/big-$client.dat" "$TB/results/big.original"
    mkdir -p "$TB/pca/copies"
    local out same=no gone=no
    out=$(on pca timeout 240 "$HELPER" copies "$dir/big-$client.dat" \
          "$TB/pca/copies/big-$client.bak" 2>&1 || true)
    cmp -s "$TB/export/big-$client.dat" "$TB/results/big.original" && same=yes
    [ -e "$TB/pca/copies/big-$client.bak" ] || gone=yes
    rm -f "$TB/export/big-$client.dat" "$TB/results/big.original" "$TB/pca/copies/big-$client.bak"
    rm -f "$TB/export/big-$client.lck"
    if [ "$mode" = checked ]; then
        expect "$client: CreateCopy, Rollback and Commit of 100 MiB all succeed" contains "$out" \
            "^copies"
        expect "$client: the rolled-back file is the original, byte for byte" equals "$same" yes
        expect "$client: the commit removed the copy" equals "$gone" yes
    fi
    set -- $out
    if [ "${1:-}" != copies ]; then
        echo "  $client: $out"
        echo "| $client | $out | | | byte for byte: $same |" | table copies
        return 0
    fi
    mib_s() { awk -v ms="$1" 'BEGIN { printf "%.0f MiB/s (%.2f s)", 100000 / (ms > 0 ? ms : 1), ms / 1000 }'; }
    echo "| $client | $(mib_s "$2") | $(mib_s "$3") | $4 ms | byte for byte: $same |" |
        table copies
}

folder_checks() {
    echo "== tandrel check on each mount"
    local client pc=pca row
    for client in sshfs sshfs-cached smbnetfs; do
        local dir json status
        dir=$(share_dir "$pc" "$client")
        json=$(on "$pc" timeout 20 "$TANDREL" check "$dir" --json 2> /dev/null; echo "exit $?")
        status=${json##*exit }
        # The JSON's keys come sorted: byte_range_locks, exclusive_create, letter_case.
        row=$(awk -F'"' '/"(exclusive_create|byte_range_locks|letter_case)"/ { printf "%s | ", $4 }' <<< "$json")
        local heartbeat
        heartbeat=$(awk -F'"' '/"(server_time|birth_times|stopped)"/ { v[$2] = $4 }
            END { printf "server time %s, birth times %s: a stopped one reads %s", v["server_time"],
                         v["birth_times"], v["stopped"] }' <<< "$json")
        echo "| $client | $row $heartbeat | $status |" | table check
        case $client in
        smbnetfs) ;;
        *) expect "tandrel check says that $client shows the file server's time and keeps no birth times" \
               contains "$heartbeat" "server time yes, birth times no: a stopped one reads unknown" ;;
        esac
        case $client in
        smbnetfs) expect "tandrel check warns about smbnetfs and exits 1" equals "$status" 1 ;;
        *) expect "tandrel check vouches for $client" equals "$status" 0 ;;
        esac
    done
    local edit
    guarded warned.dat
    edit=$(on pca timeout 20 "$TANDREL" edit "$(share_dir pca smbnetfs)/warned.dat" -- true 2>&1)
    expect "tandrel edit on smbnetfs warns once" test "$(grep -c 'smbnetfs does not create' <<< "$edit")" -eq 1
}

print_tables() {
    local r=$TB/results
    {
        echo "### Race across computers"
        echo "| client | racers × tries | held | overlaps | failed unlocks | time |"
        echo "|---|---|---|---|---|---|"
        cat "$r/race.md" 2> /dev/null
        echo
        echo "### Both computers create the same lock file at one moment"
        echo "| client | rounds | two winners | one winner |"
        echo "|---|---|---|---|"
        cat "$r/double.md" 2> /dev/null
        echo
        echo "### Visibility: from an Unlock on one computer to a Lock on the other (ms)"
        echo "| client | rounds | waits, sorted |"
        echo "|---|---|---|"
        cat "$r/visibility.md" 2> /dev/null
        echo
        echo "### Losers' errors"
        echo "| client | the loser's create | Lock's message | tandrel edit |"
        echo "|---|---|---|---|"
        cat "$r/losers.md" 2> /dev/null
        echo
        echo "### Liveness of a holder on another computer"
        echo "Holders on pca renew their heartbeat every 10 s; after they were killed (SIGKILL), the server's folder and pcb were read once a second."
        echo
        echo "| client | holder's computer | other computer (status) | server's folder, while held (state; status) | release on the other; release --force on the server's folder (exit) | server's folder after SIGKILL | other computer after SIGKILL |"
        echo "|---|---|---|---|---|---|---|"
        cat "$r/liveness.md" 2> /dev/null
        echo
        echo "### Liveness between two kernel SMB clients (cifs, nosharesock, in a QEMU guest)"
        echo "| client | other client, while held | release --force on the other (exit) | other client, after SIGKILL | release then (exit) |"
        echo "|---|---|---|---|---|"
        cat "$r/liveness-kernel.md" 2> /dev/null
        echo
        echo "### Liveness of a guest's holder, seen on the server's own folder"
        echo "| client | while held | after SIGKILL |"
        echo "|---|---|---|"
        cat "$r/liveness-server.md" 2> /dev/null
        echo
        echo "### This computer"
        echo "Every holder is \"mine\" by name: the guest is $GUEST_HOST, and the host reads and holds as $GUEST_TWIN, both TANDREL-GUEST-0. \"listed\" is what the reader's kernel lists in /proc/locks on the mark's byte (DEV:INODE as it writes them)."
        echo
        echo "| holder | reader | reader's lock file | exclusive locks listed on the mark's byte | state | mine | this_computer |"
        echo "|---|---|---|---|---|---|---|"
        cat "$r/this-computer.md" 2> /dev/null
        echo
        echo "### Letter case"
        echo "| share | made | found | lock | check |"
        echo "|---|---|---|---|---|"
        cat "$r/case.md" 2> /dev/null
        echo
        echo "### Copies of 100 MiB through the share (guarded file on the share, copy on a local disk)"
        echo "| client | CreateCopy | Rollback | Commit | after the rollback |"
        echo "|---|---|---|---|---|"
        cat "$r/copies.md" 2> /dev/null
        echo
        echo "### tandrel check"
        echo "| client | byte-range locks | exclusive create | letter case | heartbeat | exit |"
        echo "|---|---|---|---|---|---|"
        cat "$r/check.md" 2> /dev/null
    } | tee "$r/report.md"
}

suite() {
    set +e # a failed case is counted, and the suite goes on
    if [ "$ONLY" != guest ]; then
        echo "== race across computers, $RACE_ROUNDS tries per racer"
        race sshfs
        expect "sshfs: no two holders at once" equals "$RACE_OVERLAPS" 0
        expect "sshfs: the lock was held" test "$RACE_HELD" -gt 0
        race smbnetfs
        echo "  smbnetfs: $RACE_OVERLAPS overlaps (recorded, not a failure)"
        echo "== both computers creating the same lock file at once, 30 rounds"
        double_wins sshfs 30
        expect "sshfs: never two winners" equals "$DOUBLES" 0
        double_wins smbnetfs 30
        echo "  smbnetfs: the double wins are the client's (recorded, not a failure)"
        folder_checks
        losers_errors
        echo "== visibility"
        visibility sshfs 5
        visibility smbnetfs 5
        visibility sshfs-cached 1
        echo "== liveness on FUSE mounts"
        liveness_fuse_held sshfs
        liveness_fuse_held smbnetfs
        echo "  both holders killed at one moment; waiting for the heartbeat's window"
        liveness_fuse_killed
        case_blind_share
        echo "== copies through the share"
        copies_through sshfs
        copies_through smbnetfs recorded
    fi
    guest_suite
    print_tables
    echo
    echo "share: $passed passed, $failed failed, $skipped skipped"
    [ "$failed" -eq 0 ]
}
