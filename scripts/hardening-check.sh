#!/usr/bin/env bash
# Checks that each ELF file given was built with the distribution's hardening: position
# independent (programs), stack protector, fortified calls, read-only relocations and immediate
# binding, as Debian's hardening-check (devscripts) reads them. It uses hardening-check where that
# is installed, else the same reading with readelf and nm: devscripts brings some forty packages
# with it, a new perl among them, too much for a build machine's setup.
#
#   bash scripts/hardening-check.sh build/x/bin/libtandrel.so build/x/bin/tandrel
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: hardening-check.sh ELF..." >&2; exit 2; }

if command -v hardening-check > /dev/null; then
    exec hardening-check "$@"
fi

failed=0
for file in "$@"; do
    headers=$(readelf -hW "$file")
    programs=$(readelf -lW "$file")
    dynamic=$(readelf -dW "$file")
    imports=$(nm -D --undefined-only "$file")
    problems=()
    if grep -q "Position-Independent Executable\|EXEC (Executable" <<< "$headers"; then
        grep -q "Position-Independent Executable" <<< "$headers" || problems+=("not position independent")
    fi
    grep -q " __stack_chk_fail@" <<< "$imports" || problems+=("no stack protector")
    grep -Eq " __[a-z0-9_]+_chk@" <<< "$imports" || problems+=("no fortified function")
    grep -q "GNU_RELRO" <<< "$programs" || problems+=("no read-only relocations")
    grep -Eq "\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW" <<< "$dynamic" || problems+=("no immediate binding")
    if [ ${#problems[@]} -eq 0 ]; then
        echo "$file: hardened"
    else
        printf '%s: %s\n' "$file" "$(IFS=,; echo "${problems[*]}")"
        failed=1
    fi
done
exit $failed
