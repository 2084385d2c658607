#!/usr/bin/env bash
# Sourced by the scripts that run the Windows build: prepares the build folder's Wine prefix once
# (its first start prints messages that would spoil GoogleTest's test discovery) and keeps a
# wine server running for it, so that each process start costs milliseconds, not seconds.
# wine_session_end stops the server; the caller traps it.
WINE_BIN=/usr/lib/wine
wine_session_begin() {
    local build=$1
    export WINEPREFIX="$build/wineprefix"
    export WINEDEBUG=-all
    mkdir -p "$build"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "wine: preparing the prefix $WINEPREFIX"
        "$WINE_BIN/wine64" wineboot -i > "$build/wineboot.log" 2>&1 || true
    fi
    "$WINE_BIN/wineserver" -p > "$build/wineserver.log" 2>&1 || true
    # One throw-away start finishes whatever the prefix still wants to do at start-up, so that
    # the tests' own starts, several at once, find it settled.
    "$WINE_BIN/wine64" cmd.exe /c exit > "$build/winestart.log" 2>&1 || true
}
wine_session_end() {
    if [ -n "${WINEPREFIX:-}" ]; then
        "$WINE_BIN/wineserver" -k > /dev/null 2>&1 || true
    fi
}
