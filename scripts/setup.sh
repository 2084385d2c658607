#!/usr/bin/env bash
# Installs, with apt-get, whatever of the build and test tools is missing on a Debian machine:
# the native toolchain, GoogleTest, mingw-w64 for the Windows DLL, Wine to run its tests, the
# header-only libraries of the command-line host, bindfs, whose FUSE mirror of a folder stands
# for a shared folder that cannot show other computers' locks, clang with libFuzzer for the fuzz
# targets, gcc, pkg-config and python3 for the tests of the C interface and of the installed
# package, groff-base to check the manual page, xfsprogs and btrfs-progs for the file
# systems that clone, made in loop-mounted images by the copy tests and the benchmark, ntfs-3g
# for an NTFS image that ignores letter case under FUSE (mkntfs, lowntfs-3g), dpkg-dev for the
# distribution's build flags (scripts/distribution.sh), and faketime, which sets a process's
# clock ahead or behind for the heartbeat's tests. Not devscripts: its
# hardening-check comes with some forty packages; scripts/hardening-check.sh reads the same.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev googletest
          g++-mingw-w64-x86-64-posix wine64 libcli11-dev nlohmann-json3-dev bindfs
          clang libclang-rt-14-dev gcc pkg-config python3 groff-base
          xfsprogs btrfs-progs ntfs-3g dpkg-dev faketime)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
echo "setup: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# Two runs on one machine may both install: the second waits for dpkg's lock instead of failing.
$sudo apt-get -o DPkg::Lock::Timeout=600 update -q
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
