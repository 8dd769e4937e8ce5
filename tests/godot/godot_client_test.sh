#!/bin/sh
# The Godot example client (examples/godot, run headless by godot3-server)
# against a real server: a match beside a swarm of bots, a full server, and a
# server that goes away. Exit 77 without godot3-server.
#   godot_client_test.sh SERVER BOTS [GODOT]
set -eu
server=$1 bots=$2 godot=${3:-godot3-server}
here=$(cd "$(dirname "$0")" && pwd)
project="$here/../../examples/godot"
command -v "$godot" >/dev/null 2>&1 || { echo "godot_client_test: skipped: no $godot (Debian: godot3-server)"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/skirmish-godot.XXXXXX")
# The engine keeps its user data under HOME: a folder of the test's own.
export HOME="$work"
server_pid=""

fail() { echo "godot_client_test: FAILED: $*" >&2; exit 1; }

# The client authors' page quotes the two reusable files whole: the quotes are these files.
for file in connection wire; do
    awk -v want="\`skirmish/$file.gd\`" 'index($0, want) == 1 { found = 1; next }
        found && /^```gdscript$/ { inside = 1; next }
        inside && /^```$/ { exit }
        inside { print }' "$here/../../docs/clients.md" | cmp -s - "$project/skirmish/$file.gd" \
        || fail "the block of docs/clients.md under skirmish/$file.gd differs from examples/godot/skirmish/$file.gd"
done

stop_server() {
    [ -n "$server_pid" ] || return 0
    kill -INT "$server_pid" 2>/dev/null || true
    for _ in $(seq 100); do
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
}
cleanup() { stop_server; rm -rf "$work"; }
trap cleanup EXIT

# Starts a server on a port the OS picks, its console in $work/console.
start_server() {
    : >"$work/console"
    "$server" --port 0 >"$work/console" &
    server_pid=$!
    port=""
    # Up to 30 s: a loaded machine may be slow to start it.
    for _ in $(seq 300); do
        port=$(sed -n 's/^Socket bound to port \([0-9]*\)$/\1/p' "$work/console")
        [ -z "$port" ] || return 0
        sleep 0.1
    done
    fail "the server printed no bound port"
}

# Waits up to 30 s for a line matching $2 in file $1.
wait_for() {
    for _ in $(seq 300); do
        grep -q "$2" "$1" && return 0
        sleep 0.1
    done
    fail "no line matching '$2' in $1: $(cat "$1")"
}

# Runs the headless client in the background for $1 seconds against $port.
start_client() {
    : >"$work/client.out"
    SKIRMISH_PORT=$port SKIRMISH_SECONDS=$1 timeout 120 "$godot" --path "$project" -s headless.gd \
        >"$work/client.out" 2>"$work/client.err" &
    client_pid=$!
}

# Waits for the client and checks its exit status against $1.
expect_client_exit() {
    status=0
    wait "$client_pid" || status=$?
    [ "$status" -eq "$1" ] || fail "the client exited $status, not $1: $(cat "$work/client.out" "$work/client.err")"
}

echo "godot_client_test: a match beside six bots"
start_server
start_client 10
wait_for "$work/client.out" '^joined as '
me=$(sed -n 's/^joined as \([0-9]*\)$/\1/p' "$work/client.out")
"$bots" --port "$port" --bots 6 --duration 5 --shoot-every 0.25 --shared --seed 3 --json \
    >"$work/bots.json" 2>"$work/bots.err" || fail "the bots failed: $(cat "$work/bots.err")"
expect_client_exit 0
stop_server
cat "$work/client.out"
grep -q '"violations":0[,}]' "$work/bots.json" || fail "the bots saw violations: $(cat "$work/bots.json")"
# Every bot that joined moved in the client's view and was seen shooting by it.
bot_ids=$(sed -n 's/^New player: \([0-9]*\)$/\1/p' "$work/console" | grep -vx "$me" | sort -un)
[ "$(echo "$bot_ids" | wc -w)" -eq 6 ] || fail "six bots did not join: $bot_ids"
for id in $bot_ids; do
    grep -qx "player $id moved" "$work/client.out" || fail "the client never saw bot $id move"
done
grep -q '^bullet from ' "$work/client.out" || fail "the client saw no bot's bullet"
# The bots hit it: a health below 100 after its respawn's 100.
grep -q '^health 100$' "$work/client.out" || fail "the client's respawn was never answered with health 100"
grep -Eq '^health (-[0-9]+|[0-9]|[1-9][0-9])$' "$work/client.out" || fail "the client was never hit"
grep -qx quit "$work/client.out" || fail "the client did not quit"
# The server's console: its join, reports (relayed to the bots), shots and quit.
grep -qx "New player: $me" "$work/console" || fail "no join line for $me"
grep -q "^$me,w," "$work/console" || fail "none of $me's reports was relayed"
grep -q "^bullet>$me," "$work/console" || fail "no shot from $me"
grep -qx "Player quit: $me" "$work/console" || fail "no quit line for $me"

echo "godot_client_test: a full server answers 127"
start_server
"$bots" --port "$port" --bots 126 --duration 1 --no-quit >"$work/bots.out" 2>&1 || fail "the bots failed: $(cat "$work/bots.out")"
start_client 10
expect_client_exit 2
grep -q 'server full (127)' "$work/client.err" || fail "the client did not say the server is full: $(cat "$work/client.err")"
stop_server

echo "godot_client_test: the server goes away"
start_server
start_client 60
wait_for "$work/client.out" '^joined as '
stop_server
expect_client_exit 1
grep -q "stopped answering" "$work/client.err" || fail "the client did not say the server went away: $(cat "$work/client.err")"
# Nothing listening at all: the join is given up after its tries.
start_client 10
expect_client_exit 1
grep -q "no answer to join from 127.0.0.1:$port" "$work/client.err" || fail "the client did not give up its join: $(cat "$work/client.err")"
echo "godot_client_test: passed"
