#!/bin/sh
# Runs a Windows program of the cross build under Wine, in the build folder's own prefix
# (<build>/wineprefix, beside the bin folder that holds the program) unless WINEPREFIX is set.
program=$1
if [ -z "${WINEPREFIX:-}" ]; then
    WINEPREFIX=$(cd "$(dirname "$program")/.." && pwd)/wineprefix
fi
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
exec /usr/lib/wine/wine64 "$@"
