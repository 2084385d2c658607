#!/usr/bin/env bash
# The benchmark suite, one command: builds the Linux release and the Windows release, runs the
# library beside its floors and outside peers (locking, locking by folder size, letter-case
# lookups in big folders and the memory of their indexes, copies, the
# peak RSS of Lock/Unlock cycles), outside peers of the locking table (liblockfile, flock(2),
# Python filelock, proper-lockfile: installed here where missing), the copy on a reflink file system in a loop-mounted image
# (needs root; skipped with its reason otherwise), and the Windows DLL under Wine beside a
# Win32 floor. Prints the tables as Markdown and keeps them in build/bench.md.
#
#     bash scripts/bench.sh [--quick]
#
# --quick runs few rounds of small files: it shows that the suite works, not figures to quote.
# The files live below build/, on the disk that holds the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=()
if [ "${1:-}" = "--quick" ]; then
    quick=(--quick)
fi
bash scripts/setup.sh
# The outside peers of the lock tables; each one that cannot be had is left out of its table with
# the reason (tandrel_bench says which).
peers=()
dpkg -s liblockfile-dev > /dev/null 2>&1 || peers+=(liblockfile-dev)
dpkg -s python3-filelock > /dev/null 2>&1 || peers+=(python3-filelock)
if [ ${#peers[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        apt-get install -y "${peers[@]}" > /dev/null 2>&1 ||
            echo "bench: apt-get install ${peers[*]} failed; those peers are left out" >&2
    else
        echo "bench: ${peers[*]} missing and not root; those peers are left out" >&2
    fi
fi
if [ ! -d build/bench-peers/node_modules/proper-lockfile ]; then
    if command -v npm > /dev/null; then
        timeout 120 npm install --prefix build/bench-peers --no-audit --no-fund proper-lockfile \
            > /dev/null 2>&1 || echo "bench: npm install proper-lockfile failed (no network?)" >&2
    else
        echo "bench: no npm; proper-lockfile is left out" >&2
    fi
fi
jobs=$(nproc)
for preset in release windows-release; do
    cmake --preset "$preset" > /dev/null
    cmake --build --preset "$preset" -j "$jobs" --target tandrel_bench > /dev/null
done

out="$PWD/build/bench.md"
folder=$(df -T "$PWD/build" | awk 'NR == 2 { print $2 }')
{
    echo "### Benchmarks, $(date -u +%Y-%m-%d)"
    echo
    echo "Linux $(uname -r), $(nproc) CPUs ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')),"
    echo "files on $folder. Paired ratio: the median over the rounds of this case's time over the"
    echo "named case's time in the same round; below 1 is faster."
} > "$out"
# The share section, and the heartbeat's tables on a share, measure only where
# TANDREL_BENCH_SHARE names a folder on a mounted share.
# The peak resident size is the process's whole life: the memory section runs in a process of
# its own, so that the copies' buffers do not hide what the cycles use; so does the index
# section, whose memory figures would hide in room that earlier sections freed.
(cd build/release && bin/tandrel_bench "${quick[@]}" lock copies over &&
    bin/tandrel_bench "${quick[@]}" index && bin/tandrel_bench "${quick[@]}" memory &&
    bin/tandrel_bench "${quick[@]}" share && bin/tandrel_bench "${quick[@]}" heartbeat) |
    tee -a "$out"
if [ -f scripts/bench/reflink.sh ]; then
    bash scripts/bench/reflink.sh "${quick[@]}" | tee -a "$out"
fi

source scripts/wine-session.sh
trap wine_session_end EXIT
wine_session_begin "$PWD/build/windows-release"
(cd build/windows-release && "$WINE_BIN/wine64" bin/tandrel_bench.exe "${quick[@]}") |
    tr -d '\r' | tee -a "$out"
echo
echo "bench: the tables are in $out"
