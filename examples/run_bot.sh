#!/bin/sh
# Installs a build into a fresh prefix, builds an example bot against the
# installed header and library as a game's own build would, and runs it
# against the server on a loopback port the OS picks, with one other player
# (held by skirmish-cli, beside SERVER) standing at 1.5 -2.25 3.
#   run_bot.sh BUILD_DIR SERVER CC [RUNNER]
# CC is gcc (bot.c, linked through the installed pkg-config file), a mingw-w64
# gcc (bot.c, linked with the DLL's import library; the DLL is put beside the
# .exe and RUNNER, e.g. wine, runs it) or mcs (csharp/, P/Invoke into the
# installed libskirmish_client.so; RUNNER defaults to mono). Exit 77 when mcs
# or mono is missing.
set -eu
if [ $# -lt 3 ]; then
    echo "usage: run_bot.sh BUILD_DIR SERVER CC [RUNNER]" >&2
    echo "  e.g. examples/run_bot.sh build build/skirmish-server gcc (or mcs for the C# bot)" >&2
    exit 2
fi
build=$1 server=$2 cc=$3 runner=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
cli=$(dirname "$server")/skirmish-cli
case "$cc" in
    mcs)
        runner=${runner:-mono}
        for tool in mcs "$runner"; do
            command -v "$tool" >/dev/null 2>&1 || { echo "run_bot.sh: skipped: no $tool (Debian: mono-mcs, mono-runtime)"; exit 77; }
        done
        # The client authors' page quotes the binding whole: the quote is this file.
        # shellcheck disable=SC2016  # the backquotes are the page's own
        sed -n '/^```csharp$/,/^```$/p' "$here/../docs/clients.md" | sed '1d;$d' | cmp -s - "$here/csharp/Skirmish.cs" \
            || { echo "run_bot.sh: the C# block of docs/clients.md differs from examples/csharp/Skirmish.cs" >&2; exit 1; } ;;
esac
work=$(mktemp -d "${TMPDIR:-/tmp}/skirmish-example.XXXXXX")
server_pid=""
# A server stopped before it took SIGINT over (a background job starts with
# SIGINT ignored) would never end: after 10 s it is killed.
cleanup() {
    if [ -n "$server_pid" ]; then
        kill -INT "$server_pid" 2>/dev/null || true
        for _ in $(seq 100); do
            kill -0 "$server_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
flags="-std=c99 -Wall -Wextra -Werror -pedantic"
case "$cc" in
    *mingw32*)
        # shellcheck disable=SC2046,SC2086
        $cc $flags "$here/bot.c" -I"$work/prefix/include" -L"$work/prefix/lib" -lskirmish_client -o "$work/bot.exe"
        cp "$work/prefix/bin/skirmish_client.dll" "$work/"
        bot="$work/bot.exe" ;;
    mcs)
        mcs -warnaserror -out:"$work/bot.exe" "$here/csharp/Skirmish.cs" "$here/csharp/Bot.cs"
        # The library is found as an engine's would be: on the loader's path.
        LD_LIBRARY_PATH=$(dirname "$(find "$work/prefix" -name libskirmish_client.so)")
        export LD_LIBRARY_PATH
        bot="$work/bot.exe" ;;
    *)
        libdir=$(find "$work/prefix" -name skirmish_client.pc -exec dirname {} \;)
        pc="env PKG_CONFIG_PATH=$libdir pkg-config"
        # shellcheck disable=SC2046,SC2086
        $cc $flags "$here/bot.c" $($pc --cflags skirmish_client) $($pc --libs skirmish_client) \
            -Wl,-rpath,"$($pc --variable=libdir skirmish_client)" -o "$work/bot"
        bot="$work/bot" ;;
esac

# The file exists before the server starts: a background job opens its
# redirection only once it runs, which on a loaded machine may be after the
# first look below.
: >"$work/console"
"$server" --port 0 --quiet >"$work/console" &
server_pid=$!
port=""
# Up to 30 s: a loaded machine may be slow to start it.
for _ in $(seq 300); do
    port=$(sed -n 's/^Socket bound to port \([0-9]*\)$/\1/p' "$work/console")
    [ -z "$port" ] || break
    sleep 0.1
done
[ -n "$port" ] || { echo "run_bot.sh: the server printed no bound port" >&2; exit 1; }

# Player 1, from one local port: joined, alive and standing still.
local_port=$("$cli" --port "$port" join | sed -n 's/^joined as player 1, bound to local port \([0-9]*\)$/\1/p')
[ -n "$local_port" ] || { echo "run_bot.sh: skirmish-cli did not join as player 1" >&2; exit 1; }
"$cli" --port "$port" --local-port "$local_port" respawn 1 0 >/dev/null
"$cli" --port "$port" --local-port "$local_port" report 1 w 1.5 -2.25 3 >/dev/null

# shellcheck disable=SC2086
timeout 60 $runner "$bot" 127.0.0.1 "$port" 60 >"$work/bot.out"
cat "$work/bot.out"
for line in '^joined as player 2$' '^health 100$' '^player 1 at 1.50 -2.25 3.00$' '^round trip '; do
    grep -q "$line" "$work/bot.out" || { echo "run_bot.sh: the bot printed no line matching $line" >&2; exit 1; }
done
