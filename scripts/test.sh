#!/usr/bin/env bash
# Builds every configuration (native, native under ASan and UBSan, the Windows DLL) and runs all
# their tests, the Windows ones under Wine, each fuzz target for 20 s, the distribution builds
# (scripts/distribution.sh: Debian's flags, clang, reproducibility), the shared-folder suite
# (scripts/share.sh), and makes and checks the packages (scripts/package.sh). Installs what is
# missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/wine-session.sh
trap wine_session_end EXIT

jobs=$(nproc)
failed=()
for preset in native-debug native-asan windows; do
    echo "== $preset: configure and build"
    cmake --preset "$preset" > /dev/null
    cmake --build --preset "$preset" -j "$jobs"
done
for preset in native-debug native-asan windows; do
    echo "== $preset: tests"
    if [ "$preset" = windows ]; then
        wine_session_begin "$PWD/build/windows"
        # Linux and Windows holders of one folder are tested against each other.
        export TANDREL_NATIVE_HELPER="$PWD/build/native-debug/bin/tandrel_helper"
    fi
    # Under Wine a test program now and then fails to start at all (no output, in 0.01 s, with
    # every other test of the machine starting beside it); a test that fails is run once more
    # there, so a real failure still fails twice.
    repeat=()
    if [ "$preset" = windows ]; then repeat=(--repeat until-pass:2); fi
    if ! ctest --preset "$preset" -j "$jobs" "${repeat[@]}"; then
        failed+=("$preset")
    fi
done
echo "== fuzz targets"
if ! bash scripts/fuzz.sh 20; then
    failed+=(fuzz)
fi
# The build as a distribution meets it: Debian's flags and clang, built whole and with a few
# short tests each, and the release build reproduced from a second folder.
for mode in dpkg clang reproducible; do
    echo "== distribution: $mode"
    if ! JOBS="$jobs" bash scripts/distribution.sh "$mode"; then
        failed+=("distribution-$mode")
    fi
done
# The shared folder between two computers (servers, namespaces, a QEMU guest): it needs root and
# FUSE, and skips with its reason where it cannot have them.
echo "== the shared-folder suite"
if ! bash scripts/share.sh test; then
    failed+=("share")
fi
# The Debian packages and the Windows zip, checked as their users meet them.
echo "== packages"
if ! bash scripts/package.sh; then
    failed+=(packages)
fi
if [ ${#failed[@]} -ne 0 ]; then
    echo "tests failed in: ${failed[*]}"
    exit 1
fi
