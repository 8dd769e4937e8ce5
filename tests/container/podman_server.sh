#!/bin/sh
# The server in its container, as one process the end-to-end tests can start
# and signal: SKIRMISH_SERVER="sh tests/container/podman_server.sh IMAGE".
# SIGINT and SIGTERM go to the server through `podman kill`, since `podman run`
# drops a signal that comes while it is still setting up its own forwarding.
# SKIRMISH_PODMAN_LABEL, when set, labels the container (to find leftovers).
# usage: podman_server.sh IMAGE [SERVER OPTION...]
set -u
image=$1
shift
name=skirmish-e2e-$$
# The tests expect the standard server, every console line: the image's quiet
# default is turned off (an option the tests pass still wins).
podman run --rm --sig-proxy=false --network host --name "$name" --env SKIRMISH_QUIET=0 \
    ${SKIRMISH_PODMAN_LABEL:+--label "$SKIRMISH_PODMAN_LABEL"} "$image" "$@" &
child=$!
forward() { podman kill --signal "$1" "$name" >/dev/null 2>&1 || kill -"$1" "$child" 2>/dev/null; }
trap 'forward INT' INT
trap 'forward TERM' TERM
# A trapped signal ends `wait` early: wait again until podman itself has ended.
while :; do
    wait "$child"
    status=$?
    kill -0 "$child" 2>/dev/null || exit "$status"
done
