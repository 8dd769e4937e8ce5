#!/bin/sh
# Inside a machine booted with systemd as PID 1 (check_systemd.sh): the .deb
# at $1 installed, then skirmish@1234 as an operator runs it, through the
# docs' own steps: its admin token in a file only root can read, handed over
# as a credential; a ban made through the admin API, on disk in the
# instance's folder and in force again after a restart; a ban written into
# the file by hand, in force after `systemctl reload` without a restart; a
# recording in the instance's folder that replays; a clean stop; and a token
# file gone, which leaves the unit down.
set -eu
deb=$1
unit=skirmish@1234
state=/var/lib/skirmish/1234
token=/etc/skirmish/1234.admin-token

# skirmish-cli's admin commands, as root, with the token's own file.
admin() { skirmish-cli --admin 127.0.0.1:8081 --admin-token-file "$token" "$@"; }
banned() { admin bans | grep -q "^$1 "; }

fail() {
    echo "systemd: FAILED: $*"
    systemctl status "$unit" --no-pager 2>&1 | head -20 || true
    journalctl -u "$unit" --no-pager 2>&1 | tail -40
    exit 1
}

# Runs "$@" until it succeeds, 60 s at most: a loaded machine may be slow to
# start the unit or write its file. Its last output is in $out.
eventually() {
    for _ in $(seq 120); do
        out=$("$@" 2>&1) && return 0
        sleep 0.5
    done
    return 1
}

main_pid() { systemctl show -p MainPID --value "$unit"; }

# Started, and its admin API answers with the token it was handed (60 s at
# most). A unit that failed (exit status 2 leaves it down) ends the wait at once.
wait_serving() {
    for _ in $(seq 120); do
        out=$(admin bans 2>&1) && return 0
        systemctl is-failed --quiet "$unit" &&
            fail "$unit failed: $(systemctl show -p Result,ExecMainStatus "$unit" | tr '\n' ' ')"
        sleep 0.5
    done
    fail "$unit: no answer from its admin API in 60 s: $out"
}

dpkg -i "$deb" >/dev/null
[ -f /usr/share/doc/skirmish/tokens.conf ] || fail "no /usr/share/doc/skirmish/tokens.conf"

# The token as the docs make it: root's, mode 600, which the unit's user could
# not read by itself.
install -m 600 /dev/null "$token"
head -c 24 /dev/urandom | base64 >"$token"
[ "$(stat -c '%U %a' "$token")" = "root 600" ] || fail "$token is $(stat -c '%U %a' "$token")"
mkdir -p "/etc/systemd/system/$unit.service.d"
cp /usr/share/doc/skirmish/tokens.conf "/etc/systemd/system/$unit.service.d/"
cat >/etc/skirmish/1234.env <<EOF
SKIRMISH_ADMIN=127.0.0.1:8081
SKIRMISH_RECORD=$state/match.pcap
SKIRMISH_LOG_LEVEL=info
EOF
systemctl daemon-reload

echo "== start"
systemctl start "$unit" || fail "systemctl start $unit"
wait_serving
pid=$(main_pid)
uid=$(sed -n 's/^Uid:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$pid/status")
[ "$uid" -ne 0 ] || fail "$unit runs as root"
# The token is the one in the file: any other is refused.
printf 'not-the-token\n' >/root/wrong-token
status=0
wrong=$(skirmish-cli --admin 127.0.0.1:8081 --admin-token-file /root/wrong-token bans 2>&1) || status=$?
[ "$status" -eq 1 ] && echo "$wrong" | grep -q '^refused (401)' ||
    fail "a wrong admin token: skirmish-cli exited $status: $wrong"
echo "$unit: up as uid $uid with the token of $token (root's, mode 600), a wrong token refused"

echo "== a ban on disk lasts a restart"
admin ban 203.0.113.0/24 0 deploy-check || fail "ban 203.0.113.0/24"
eventually grep -qxF '203.0.113.0/24 0 deploy-check' "$state/bans" ||
    fail "the ban is not in $state/bans: $(cat "$state/bans" 2>&1)"
systemctl restart "$unit" || fail "systemctl restart $unit"
wait_serving
[ "$(main_pid)" != "$pid" ] || fail "systemctl restart kept process $pid"
pid=$(main_pid)
banned 203.0.113.0/24 || fail "after a restart, the bans in force are: $(admin bans 2>&1)"
echo "$unit: the ban in $state/bans, in force again after a restart"

echo "== systemctl reload"
echo '198.51.100.0/24 0 added-by-hand' >>"$state/bans"
systemctl reload "$unit" || fail "systemctl reload $unit"
eventually banned 198.51.100.0/24 && banned 203.0.113.0/24 ||
    fail "after systemctl reload, the bans in force are: $(admin bans 2>&1)"
systemctl is-active --quiet "$unit" || fail "$unit is not active after systemctl reload"
[ "$(main_pid)" = "$pid" ] || fail "systemctl reload restarted the server ($pid, now $(main_pid))"
echo "$unit: the ban written by hand in force beside the first after systemctl reload, same process $pid"

echo "== a recording written"
skirmish-cli --port 1234 ping || fail "no pong from $unit"

echo "== stop"
systemctl stop "$unit" || fail "systemctl stop $unit"
result=$(systemctl show -p Result --value "$unit")
code=$(systemctl show -p ExecMainStatus --value "$unit")
[ "$result" = success ] && [ "$code" -eq 0 ] || fail "stopped with result $result, exit status $code"
journalctl -u "$unit" --no-pager -o cat | grep -q '^Server stopped$' || fail "no 'Server stopped' in the journal"
[ -s "$state/match.pcap" ] && [ -s "$state/match.pcap.meta" ] ||
    fail "no recording in $state: $(ls -la "$state/" 2>&1)"
check=$(skirmish-replay "$state/match.pcap" --check 2>&1) || fail "skirmish-replay --check: $check"
echo "$check" | grep -q '^replayed [1-9][0-9]* requests: ' || fail "the recording holds no request: $check"
echo "$unit: stopped with status 0; $state/match.pcap: $check"
echo "== a token file that is not there"
# The start fails, and the unit stays down at once instead of trying again
# every 2 s: the file is missing until the operator makes it.
rm "$token"
systemctl start "$unit" 2>/dev/null && fail "$unit started without $token"
state=$(systemctl show -p ActiveState,SubState,ExecMainStatus "$unit" | sort | tr '\n' ' ')
[ "$state" = "ActiveState=failed ExecMainStatus=243 SubState=failed " ] || fail "without $token: $state"
echo "$unit: without $token it fails with status 243 and stays down"
echo "systemd: passed"
