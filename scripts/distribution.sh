#!/usr/bin/env bash
# The build as a distribution meets it, in folders of its own under build/:
#
#   distribution.sh dpkg          a plain configuration (no preset) with Debian's dpkg-buildflags,
#                                 hardening=+all, and no $ORIGIN RUNPATH; the library and the tool
#                                 checked for hardening
#   distribution.sh clang         the same plain configuration with clang
#   distribution.sh reproducible  the release preset built in two folders, installed with DESTDIR;
#                                 every installed file the same in both, none naming a build path
#
# dpkg and clang build everything, tests included, with warnings as errors, and run the header,
# symbol and installation tests and the tool; the whole suite runs in the presets.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-4}
short_tests='^(headers\.|api\.exported_symbols|install\.|c_api\.|PublicApi\.)'

smoke() { # build folder
    ctest --test-dir "$1" -j "$jobs" -R "$short_tests" --output-on-failure
    # Without a RUNPATH the tool finds the build's libraries as the tests do.
    LD_LIBRARY_PATH="$1/bin" "$1/bin/tandrel" whoami > /dev/null
    LD_LIBRARY_PATH="$1/bin" "$1/bin/tandrel" --version > /dev/null
}

case "${1:-}" in
dpkg)
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    # debhelper passes CPPFLAGS inside CFLAGS and CXXFLAGS; CMake knows no CPPFLAGS.
    cppflags=$(dpkg-buildflags --get CPPFLAGS)
    CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
        LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
        cmake -S . -B build/dpkg -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
              -DTANDREL_ORIGIN_RUNPATH=OFF -DTANDREL_BUILD_TESTS=ON -DTANDREL_WERROR=ON > /dev/null
    cmake --build build/dpkg -j "$jobs"
    bash scripts/hardening-check.sh build/dpkg/bin/libtandrel.so build/dpkg/bin/tandrel
    smoke build/dpkg
    ;;
clang)
    CC=clang CXX=clang++ cmake -S . -B build/clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTANDREL_BUILD_TESTS=ON -DTANDREL_WERROR=ON > /dev/null
    cmake --build build/clang -j "$jobs"
    smoke build/clang
    ;;
reproducible)
    # Two folders whose paths differ in name and in length.
    work=$(mktemp -d "${TMPDIR:-/tmp}/tandrel-reproducible.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    for build in "$work/one" "$work/the-second-build"; do
        cmake --preset release -B "$build" > /dev/null
        cmake --build "$build" -j "$jobs" > /dev/null
        DESTDIR="$build/installed" cmake --install "$build" --prefix /usr > /dev/null
    done
    first="$work/one/installed"
    second="$work/the-second-build/installed"
    different=0
    # The two trees hold the same names...
    if ! diff <(cd "$first" && find . | sort) <(cd "$second" && find . | sort); then
        different=1
    fi
    # ...with the same bytes, and none of them names where it was built.
    while IFS= read -r -d '' file; do
        name=${file#"$first"/}
        if [ -f "$second/$name" ] && ! cmp -s "$file" "$second/$name"; then
            echo "differs: $name"
            different=1
        fi
        if grep -qF -e "$work" -e "$PWD" "$file"; then
            echo "names a build path: $name"
            different=1
        fi
    done < <(find "$first" -type f -print0)
    count=$(find "$first" -type f | wc -l)
    if [ $different -ne 0 ]; then
        echo "reproducible: the two builds differ"
        exit 1
    fi
    echo "reproducible: $count installed files, the same from both folders"
    ;;
*)
    echo "usage: distribution.sh dpkg | clang | reproducible" >&2
    exit 2
    ;;
esac
