#!/usr/bin/env bash
# The library's main job, as its users meet it through the command-line host: a short scripted
# session on a sample file in a temporary folder, with the Linux build. Installs what is missing
# and builds first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset native-debug > /dev/null
cmake --build --preset native-debug -j "$(nproc)" > /dev/null

tandrel=$PWD/build/native-debug/bin/tandrel
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VIZUVOR_STORE=$work/settings/vizuvor.conf # the settings stand-in keeps its values here
cd "$work"
echo "first draft" > report.txt

say() { printf '\n== %s\n' "$*"; }
run() { printf '$ %s\n' "$*"; "$@" || printf '(exit status %d)\n' "$?"; }

say "Who am I? A lock records the holder name: user name, \$ and computer name."
run "$tandrel" whoami

say "An edit whose command changes the file and then fails: the change is rolled back."
run "$tandrel" edit report.txt -- sh -c 'echo "a broken change" > report.txt; exit 3'
run cat report.txt

say "While an edit holds the lock, a second process asks who holds the file."
"$tandrel" edit report.txt -- sh -c 'echo "second draft" > report.txt; sleep 2' &
editing=$!
sleep 0.5
run "$tandrel" status report.txt
wait "$editing" || true

say "An edit that succeeds: the change stays and the backup is removed."
run "$tandrel" edit report.txt -- sh -c 'echo "final text" > report.txt'
run cat report.txt
run ls settings/copies

say "A session killed while it holds the lock leaves the lock behind..."
setsid "$tandrel" edit report.txt -- sleep 60 &
crashed=$!
sleep 0.5
kill -9 -- "-$crashed" 2> /dev/null || kill -9 "$crashed"
wait "$crashed" 2> /dev/null || true
run "$tandrel" status report.txt
run "$tandrel" edit report.txt -- true

say "...which release removes, since the lock names this user on this computer."
run "$tandrel" release report.txt
run "$tandrel" status --json report.txt
