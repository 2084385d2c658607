#!/usr/bin/env bash
# Makes the packages and checks them as their users meet them:
#   - the Debian packages libtandrelN (runtime), libtandrel-dev (development) and tandrel (tool),
#     checked by lintian and installed into a clean Debian root, where the tool runs and a
#     consumer project builds against the development package;
#   - the Windows zip, unpacked into a fresh Wine prefix, where tandrel.exe runs and a mingw
#     consumer project links and runs.
# The packages land in build/packages/. The clean root (a minimal Debian with a compiler and
# CMake, made by debootstrap) is cached in build/package-root/<release>; every check runs in a
# fresh copy of it (a second or two), so that what one run installed is gone in the next.
# Usage: bash scripts/package.sh [deb|zip]... (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
bash scripts/setup.sh

kinds=("$@")
if [ ${#kinds[@]} -eq 0 ]; then kinds=(deb zip); fi
jobs=${JOBS:-$(nproc)} # JOBS=4 on a machine that others build on too
out=$source/build/packages
mkdir -p "$out"
# The packages' dates (changelog) are the last commit's, so that two runs make the same files.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2> /dev/null || date +%s)
export SOURCE_DATE_EPOCH

need() {
    local missing=()
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -ne 0 ]; then
        echo "package: installing ${missing[*]}"
        apt-get update -q
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
}

# A minimal Debian of the host's own release with what a consumer project needs to build; made
# once and kept.
clean_root() {
    local suite
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    local base=$source/build/package-root/$suite
    if [ ! -f "$base/.complete" ]; then
        need debootstrap >&2
        rm -rf "$base"
        mkdir -p "$base"
        echo "package: making a clean $suite root in $base (once)" >&2
        # The mirror that this machine's apt uses (debootstrap's own default without one).
        local mirror
        mirror=$(apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' 2> /dev/null |
            grep -v -- -security | head -1 || true)
        debootstrap --variant=minbase --include=cmake,g++,make "$suite" "$base" $mirror \
            > "$source/build/package-root/debootstrap.log" 2>&1 || {
            tail -20 "$source/build/package-root/debootstrap.log" >&2
            return 1
        }
        touch "$base/.complete"
    fi
    echo "$base"
}

# Runs a script as root inside a fresh copy of the clean root, in mount and PID namespaces of its
# own; the copy is removed afterwards. $1: a folder copied to /check.
in_clean_root() {
    local payload=$1 script=$2 base run
    base=$(clean_root) || return 1
    run=$(mktemp -d "$source/build/package-root/run.XXXXXX")
    cp -a "$base" "$run/root" || { rm -rf "$run"; return 1; }
    local status=0
    unshare --mount --pid --fork bash -euo pipefail -c '
        run=$1 payload=$2 script=$3
        mount -t proc proc "$run/root/proc"
        mount --rbind /dev "$run/root/dev"
        mount --rbind /sys "$run/root/sys"
        cp -r "$payload" "$run/root/check"
        env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
            chroot "$run/root" /bin/bash -euo pipefail -c "$script"
    ' - "$run" "$payload" "$script" || status=$?
    rm -rf "$run"
    return $status
}

debs() {
    need lintian dpkg-dev file
    local build=$source/build/package-linux
    echo "== Debian packages"
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DTANDREL_BUILD_TESTS=OFF -DTANDREL_BUILD_BENCHMARKS=OFF -DTANDREL_DEBIAN_PACKAGE=ON > /dev/null
    cmake --build "$build" -j "$jobs" > /dev/null
    rm -f "$build"/*.deb
    (cd "$build" && cpack -G DEB > cpack.log 2>&1) || { cat "$build/cpack.log"; return 1; }
    rm -f "$out"/*.deb
    cp "$build"/*.deb "$out/"
    for deb in "$out"/*.deb; do
        echo "-- $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
    done
    # Errors fail the run; warnings are shown.
    local lint lint_status=0
    lint=$(lintian --fail-on error --tag-display-limit 0 "$out"/*.deb 2>&1) || lint_status=$?
    grep -v "running with root" <<< "$lint" || true
    if [ $lint_status -ne 0 ]; then
        echo "package: lintian reports errors"
        return 1
    fi

    local payload
    payload=$(mktemp -d)
    cp "$out"/*.deb "$payload/"
    cp -r "$source/tests/install/consumer" "$payload/consumer"
    echo "-- installed into a clean root"
    in_clean_root "$payload" '
        cd /check
        # The tool alone does not install: it needs the runtime package.
        if dpkg -i tandrel_*.deb > /dev/null 2>&1; then echo "tandrel installed without its library"; exit 1; fi
        dpkg -r tandrel > /dev/null 2>&1 || true
        # Runtime and tool, without the development package: the tool runs.
        dpkg -i libtandrel[0-9]*_*.deb tandrel_*.deb > /dev/null
        tandrel --version
        tandrel whoami
        tandrel kind qrx
        man_page=$(dpkg -L tandrel | grep "/man1/tandrel.1")
        test -f "$man_page"
        test -f /usr/share/doc/tandrel/README.md
        # The development package: a CMake project finds and links the library.
        dpkg -i libtandrel-dev_*.deb > /dev/null
        cmake -S consumer -B /tmp/consumer > /dev/null
        cmake --build /tmp/consumer > /dev/null
        /tmp/consumer/consumer
        # Removing everything leaves nothing of ours behind.
        dpkg --purge tandrel libtandrel-dev $(dpkg-deb -f libtandrel[0-9]*_*.deb Package) > /dev/null
        if ls /usr/lib/*/libtandrel* /usr/lib/*/tandrel-stand-ins /usr/include/tandrel 2> /dev/null; then
            echo "files left behind after purge"; exit 1
        fi
    ' || { rm -rf "$payload"; return 1; }
    rm -rf "$payload"
}

windows_zip() {
    local build=$source/build/package-windows
    echo "== Windows zip"
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64.toolchain.cmake" \
        -DTANDREL_BUILD_TESTS=OFF -DTANDREL_BUILD_BENCHMARKS=OFF > /dev/null
    cmake --build "$build" -j "$jobs" > /dev/null
    rm -f "$build"/*.zip
    (cd "$build" && cpack -G ZIP > cpack.log 2>&1) || { cat "$build/cpack.log"; return 1; }
    rm -f "$out"/*.zip
    cp "$build"/*.zip "$out/"
    local zip
    zip=$(ls "$out"/*.zip)
    echo "-- $(basename "$zip")"
    # A fresh prefix each time: the zip must not lean on anything an earlier run left there.
    local check=$build/zip-check
    rm -rf "$check"
    mkdir -p "$check"
    source scripts/wine-session.sh
    wine_session_begin "$check"
    local status=0
    cmake -DZIP="$zip" -DWORK="$check" -DSOURCE="$source" -DWINE="$source/cmake/wine-run.sh" \
        -P "$source/tests/install/check_zip.cmake" || status=$?
    wine_session_end
    return $status
}

for kind in "${kinds[@]}"; do
    case $kind in
        deb) debs ;;
        zip) windows_zip ;;
        *) echo "usage: bash scripts/package.sh [deb|zip]..." >&2; exit 2 ;;
    esac
done
echo "package: done; the packages are in build/packages"
