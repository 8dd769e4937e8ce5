#!/bin/sh
# Installs a build into a fresh prefix, builds examples/bot.c against the
# installed header and library as a game's own build would, and runs it
# against the server on a loopback port the OS picks.
#   run_bot.sh BUILD_DIR SERVER CC [RUNNER]
# CC is gcc (linked through the installed pkg-config file) or a mingw-w64 gcc
# (linked with the DLL's import library; the DLL is put beside the .exe and
# RUNNER, e.g. wine, runs it).
set -eu
build=$1 server=$2 cc=$3 runner=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/skirmish-example.XXXXXX")
server_pid=""
cleanup() {
    [ -z "$server_pid" ] || kill -INT "$server_pid" 2>/dev/null || true
    [ -z "$server_pid" ] || wait "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
flags="-std=c99 -Wall -Wextra -Werror -pedantic"
case "$cc" in
    *mingw32*)
        # shellcheck disable=SC2086
        $cc $flags "$here/bot.c" -I"$work/prefix/include" -L"$work/prefix/lib" -lskirmish_client -o "$work/bot.exe"
        cp "$work/prefix/bin/skirmish_client.dll" "$work/"
        bot="$work/bot.exe" ;;
    *)
        libdir=$(find "$work/prefix" -name skirmish_client.pc -exec dirname {} \;)
        pc="env PKG_CONFIG_PATH=$libdir pkg-config"
        # shellcheck disable=SC2086
        $cc $flags "$here/bot.c" $($pc --cflags skirmish_client) $($pc --libs skirmish_client) -lm \
            -Wl,-rpath,"$($pc --variable=libdir skirmish_client)" -o "$work/bot"
        bot="$work/bot" ;;
esac

"$server" --port 0 --quiet >"$work/console" &
server_pid=$!
port=""
for _ in $(seq 50); do
    port=$(sed -n 's/^Socket bound to port \([0-9]*\)$/\1/p' "$work/console")
    [ -z "$port" ] || break
    sleep 0.1
done
[ -n "$port" ] || { echo "run_bot.sh: the server printed no bound port" >&2; exit 1; }

# shellcheck disable=SC2086
timeout 60 $runner "$bot" 127.0.0.1 "$port" 60 >"$work/bot.out"
cat "$work/bot.out"
grep -q '^joined as player [0-9]*$' "$work/bot.out"
grep -q '^health 100$' "$work/bot.out"
grep -q '^round trip ' "$work/bot.out"
