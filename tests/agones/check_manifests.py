#!/usr/bin/env python3
"""Checks deploy/agones/*.yaml against the server they run: the game port is
the UDP port the server is told to bind, the status port the one --status
names, the health period leaves room for the Agones client's health interval,
every option and SKIRMISH_ variable is one the server's usage text lists, the
GameServer and the Fleet's template agree, and the GameServerAllocation of
allocation.yaml selects the fleet and writes the metadata keys the server reads
(server/allocation.h).

usage: check_manifests.py DEPLOY_AGONES_DIR SERVER_BINARY
"""
import os
import re
import subprocess
import sys

import yaml

# A Kubernetes object (or a pod template) holds its desired state under its
# one top-level key besides the type and the names.
def desired_state(obj):
    keys = [key for key in obj if key not in ("apiVersion", "kind", "metadata", "status")]
    if len(keys) != 1:
        raise SystemExit("check_manifests: expected one desired-state key, found %s" % keys)
    return obj[keys[0]]

# Options the host gains as the status endpoint and the Agones client are wired
# in; until this build's usage text lists them they are reported, not failed.
COMING_OPTIONS = set()
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def health_interval_seconds():
    header = open(os.path.join(ROOT, "agones", "agones_options.h"), encoding="utf-8").read()
    match = re.search(r"healthInterval\{(\d+)\}", header)
    check(match is not None, "no healthInterval{MS} in agones/agones_options.h")
    return int(match.group(1)) / 1000 if match else 2


def option_values(args):
    """--name VALUE and --name=VALUE pairs, and bare flags (value None)."""
    values, i = {}, 0
    while i < len(args):
        name, _, value = args[i].partition("=")
        if not value and i + 1 < len(args) and not args[i + 1].startswith("--"):
            value, i = args[i + 1], i + 1
        values[name] = value or None
        i += 1
    return values


def check_game_server(label, desired, usage, ping):
    ports = desired.get("ports", [])
    udp = [p for p in ports if p.get("protocol") == "UDP"]
    tcp = [p for p in ports if p.get("protocol", "TCP") == "TCP"]
    check(len(udp) == 1, f"{label}: expected one UDP port, got {udp}")
    containers = desired_state(desired["template"])["containers"]
    check(len(containers) == 1, f"{label}: expected one container")
    container = containers[0]
    args = [str(a) for a in container.get("args", [])]
    options = option_values(args)
    if udp:
        game_port = udp[0].get("containerPort")
        check(str(game_port) == options.get("--port", "1234"),
              f"{label}: game containerPort {game_port} but the server binds --port {options.get('--port')}")
    status = options.get("--status")
    check(status is not None, f"{label}: no --status ADDR:PORT in the args {args}")
    if status:
        status_port = int(status.rsplit(":", 1)[1])
        check(any(p.get("containerPort") == status_port for p in tcp),
              f"{label}: --status {status} but no TCP containerPort {status_port} in {tcp}")
    for name in options:
        if name in usage:
            continue
        if name in COMING_OPTIONS:
            print(f"{label}: {name} is not in this server's usage text yet; not checked")
            continue
        check(False, f"{label}: the server does not take {name}")
    for variable in container.get("env", []):
        name = variable["name"]
        option = "--" + name.removeprefix("SKIRMISH_").lower().replace("_", "-")
        check(name.startswith("SKIRMISH_") and option in usage,
              f"{label}: environment variable {name} names no server option ({option})")
        check(isinstance(variable.get("value"), str), f"{label}: {name} needs a string value")

    health = desired.get("health", {})
    check(not health.get("disabled", False), f"{label}: health checks are disabled")
    period = health.get("periodSeconds", 5)
    check(period >= 2 * ping,
          f"{label}: health periodSeconds {period} leaves no room for a late ping every {ping} s")
    check(health.get("failureThreshold", 3) >= 1, f"{label}: failureThreshold below 1")
    check(health.get("initialDelaySeconds", 5) >= ping,
          f"{label}: initialDelaySeconds {health.get('initialDelaySeconds')} shorter than one ping interval")
    grace = desired_state(desired["template"]).get("terminationGracePeriodSeconds")
    check(isinstance(grace, int) and grace >= 5, f"{label}: terminationGracePeriodSeconds {grace} below 5 s")
    return {"ports": ports, "health": health, "args": args, "env": container.get("env"), "grace": grace}


def check_allocation(allocation, fleet):
    header = open(os.path.join(ROOT, "server", "allocation.h"), encoding="utf-8").read()
    keys = dict(re.findall(r'constexpr const char\* (MATCH_\w+_KEY) = "([^"]+)"', header))
    check(allocation.get("kind") == "GameServerAllocation", "allocation.yaml is not a GameServerAllocation")
    wanted = desired_state(allocation)
    selectors = wanted.get("selectors", [])
    check(any(s.get("matchLabels", {}).get("agones.dev/fleet") == fleet["metadata"]["name"] for s in selectors),
          f"the allocation's selectors {selectors} do not select the fleet {fleet['metadata']['name']}")
    metadata = wanted.get("metadata", {})
    named = {**metadata.get("labels", {}), **metadata.get("annotations", {})}
    check(keys.get("MATCH_ID_KEY") in named, f"the allocation writes no {keys.get('MATCH_ID_KEY')}: {metadata}")
    seconds = metadata.get("annotations", {}).get(keys.get("MATCH_SECONDS_KEY"))
    check(isinstance(seconds, str) and seconds.isdigit(),
          f"the allocation's {keys.get('MATCH_SECONDS_KEY')} annotation {seconds!r} is not whole seconds as a string")


def main():
    deploy, server = sys.argv[1], sys.argv[2]
    usage = subprocess.run([server, "--help"], capture_output=True, text=True, timeout=10, check=False)
    usage_text = usage.stdout + usage.stderr
    known = set(re.findall(r"--[a-z][a-z-]*", usage_text))
    check("--port" in known, f"no --port in the usage text of {server}")
    ping = health_interval_seconds()

    with open(os.path.join(deploy, "gameserver.yaml"), encoding="utf-8") as f:
        game_server = yaml.safe_load(f)
    with open(os.path.join(deploy, "fleet.yaml"), encoding="utf-8") as f:
        fleet = yaml.safe_load(f)
    with open(os.path.join(deploy, "allocation.yaml"), encoding="utf-8") as f:
        allocation = yaml.safe_load(f)
    check(game_server.get("kind") == "GameServer", "gameserver.yaml is not a GameServer")
    check(fleet.get("kind") == "Fleet", "fleet.yaml is not a Fleet")
    alone = check_game_server("gameserver.yaml", desired_state(game_server), known, ping)
    in_fleet = check_game_server("fleet.yaml", desired_state(desired_state(fleet)["template"]), known, ping)
    for key in alone:
        check(alone[key] == in_fleet[key], f"gameserver.yaml and fleet.yaml differ in {key}")

    check_allocation(allocation, fleet)

    for failure in failures:
        print("FAILED:", failure)
    print(f"manifests: {len(failures)} failed checks")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
