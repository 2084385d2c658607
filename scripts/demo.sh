#!/usr/bin/env bash
# The library's main job, shown by its example host: builds both targets, then shows what a
# CzuTandrel makes of a sample multipart file, with the Linux build and with the Windows DLL
# under Wine. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/wine-session.sh
trap 'wine_session_end; rm -rf "$sample"' EXIT
sample=$(mktemp -d)

for preset in native-debug windows; do
    cmake --preset "$preset" > /dev/null
    cmake --build --preset "$preset" -j "$(nproc)" > /dev/null
done

for i in 1 2 3 4 5; do
    echo "member $i" > "$sample/proj.d0$i"
done
echo "== Linux: a multipart file whose five members exist"
build/native-debug/bin/tandrel_show "$sample/proj.D03"
rm "$sample/proj.d04"
echo "== Linux: the same with member 4 gone"
build/native-debug/bin/tandrel_show "$sample/proj.D03"

echo "== Windows DLL under Wine: the same file"
wine_session_begin "$PWD/build/windows"
echo "member 4" > "$sample/proj.d04"
"$WINE_BIN/wine64" build/windows/bin/tandrel_show.exe "Z:${sample//\//\\}\\proj.D03"
