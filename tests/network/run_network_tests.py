#!/usr/bin/env python3
"""A match over a network of test hosts: one server host and three client
hosts in namespaces of their own, with loss, delay and a partition on their
links. Each test prints its figures; the last line counts the tests.

  run_network_tests.py [--build DIR]

Skips (status 0, with the reason) when not root or without `ip netns`,
nftables, vde_switch, wirefilter or tshark.
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netlab  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "udp_peer.py")
# Every player's entry fits in each reply (at most 21 beside the notices): with
# more players reporting at the receivers' own rate, the entries that miss a
# reply are superseded before their turn, and a picture can lag for seconds.
BOTS_PER_HOST = 6
RATE_HZ = 20
IDLE_TIMEOUT = 2
# Per host, all its bots together: six at 20 Hz with their pings stay well
# under it, the rate run's fast pingers at three times it far over.
MAX_RATE = 200
FAULT_SECONDS = 6
# Standing still after a fault, the bots' pictures must stop changing at least
# a second before they are compared with the server's.
HOLD_SECONDS = 3
# How long a wait for what a test checks may last; it ends when the event comes,
# so a slow, busy machine is never the reason a test fails.
EVENT_WAIT = 15


def skip_reason():
    if os.geteuid() != 0:
        return "not root: network namespaces need it"
    for tool in ("ip", "nft", "vde_switch", "wirefilter", "tshark"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    probe = netlab.PREFIX + "probe"
    if netlab.run(["ip", "netns", "add", probe], check=False).returncode != 0:
        return "`ip netns add` does not work here"
    netlab.run(["ip", "netns", "delete", probe], check=False)
    return None


def server_takes_ipv6(server):
    """Whether the server accepts --bind :: (started for a moment on loopback)."""
    proc = subprocess.Popen([server, "--bind", "::", "--port", "0"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        line = ""
        deadline = time.monotonic() + EVENT_WAIT
        while time.monotonic() < deadline and proc.poll() is None and "bound" not in line:
            line = proc.stdout.readline()
        return "bound" in line
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGINT)
        proc.wait(timeout=5)


class Server:
    """The server in its host, its console in a file."""

    def __init__(self, lab, build, extra=()):
        self.log = os.path.join(lab.dir, "server.log")
        self.out = open(self.log, "w")
        self.proc = subprocess.Popen(lab.server.argv(
            [os.path.join(build, "skirmish-server"), "--port", "0", "--quiet", "--idle-timeout", str(IDLE_TIMEOUT),
             "--max-rate", str(MAX_RATE)] + list(extra)), stdout=self.out, stderr=subprocess.STDOUT)
        self.port = None
        deadline = time.monotonic() + EVENT_WAIT
        while self.port is None and time.monotonic() < deadline:
            m = re.search(r"Socket bound to port (\d+)", self.console())
            if m:
                self.port = int(m.group(1))
            time.sleep(0.05)
        if self.port is None:
            raise RuntimeError("the server printed no bound line: " + self.console())

    def console(self):
        with open(self.log) as f:
            return f.read()

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(timeout=5)
        self.out.close()


class Swarm:
    """skirmish-bots on one client host, its progress lines read as they come."""

    def __init__(self, lab, host, build, port, seed, duration=60, extra=()):
        self.host = host
        self.lines = []  # (arrival time, progress line)
        argv = [os.path.join(build, "skirmish-bots"), "--host", lab.server.ip, "--port", str(port), "--bots",
                str(BOTS_PER_HOST), "--rate", str(RATE_HZ), "--duration", str(duration), "--seed", str(seed),
                "--shoot-every", "1", "--shared", "--quit-at-end", "--json"] + list(extra)
        self.proc = subprocess.Popen(host.argv(argv), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.result = None

    def _read(self):
        for line in self.proc.stderr:
            self.lines.append((time.monotonic(), line))

    def signal(self, sig):
        self.proc.send_signal(sig)

    def playing(self):
        """Whether the swarm has printed the status line of its first second of play."""
        return any("reports" in line for _, line in self.lines)

    def finish(self, timeout=2 * EVENT_WAIT):
        out, _ = self.proc.communicate(timeout=timeout)
        self.reader.join(timeout=2)
        self.result = json.loads(out)
        return self.result

    def loss_before(self, when):
        """Reports sent and replies missing in the whole seconds of play before
        `when`, from the status lines. (Answers are matched to reports oldest
        first, so a lost one is written off only when no answer comes for a
        second: the swarm's own lost count hides loss under a steady rate.)"""
        seconds = [line for t, line in self.lines if t <= when and "reports" in line]
        reports = sum(float(re.search(r"reports\s+([\d.]+)/s", line).group(1)) for line in seconds)
        replies = sum(float(re.search(r"replies\s+([\d.]+)/s", line).group(1)) for line in seconds)
        return max(0.0, reports - replies), reports


class Pinger:
    def __init__(self, host, target_ip, port, count, rate, local_port=0, timeout=0.5, connect=False,
                 broadcast=False):
        self.proc = subprocess.Popen(host.argv(
            [sys.executable, PEER, "ping", target_ip, str(port), "--count", str(count), "--rate", str(rate),
             "--local-port", str(local_port), "--timeout", str(timeout)] + (["--connect"] if connect else []) +
            (["--broadcast"] if broadcast else [])),
            stdout=subprocess.PIPE, text=True)

    def result(self):
        out, _ = self.proc.communicate(timeout=60)
        return json.loads(out)


class Observer:
    def __init__(self, lab, port):
        self.file = os.path.join(lab.dir, "observer.json")
        self.proc = subprocess.Popen(lab.server.argv(
            [sys.executable, PEER, "observe", "127.0.0.1", str(port), "--out", self.file, "--seconds", "600"]))
        deadline = time.monotonic() + EVENT_WAIT
        while not os.path.exists(self.file) and time.monotonic() < deadline:
            time.sleep(0.05)

    def picture(self):
        """The server's picture: every player heard from in the last second."""
        with open(self.file) as f:
            seen = json.load(f)
        fresh = {int(pid): tuple(v[:4]) for pid, v in seen["players"].items() if seen["time"] - v[4] <= 1.0}
        return seen["id"], fresh

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=5)


def float32(value):
    import struct
    return struct.unpack("<f", struct.pack("<f", value))[0]


def disagreements(results, server_picture, observer_id):
    """Each (bot, player) whose picture differs from the server's."""
    wrong = []
    for result in results:
        for picture in result["pictures"]:
            mine = {p[0]: (p[1], float32(p[2]), float32(p[3]), float32(p[4])) for p in picture["players"]}
            for pid, truth in server_picture.items():
                if pid in (picture["id"], observer_id):
                    continue
                if mine.get(pid) != tuple(float32(v) if i else v for i, v in enumerate(truth)):
                    wrong.append(f"bot {picture['id']} sees {pid} as {mine.get(pid)}, the server {truth}")
    return wrong


class Checks:
    def __init__(self):
        self.passed = self.failed = 0

    def test(self, name, failures):
        if failures:
            self.failed += 1
            print(f"FAIL {name}")
            for f in failures[:10]:
                print(f"     {f}")
        else:
            self.passed += 1
            print(f"ok   {name}")
        sys.stdout.flush()


def swarm_failures(swarms, results):
    failures = []
    for swarm, r in zip(swarms, results):
        if r["violations"] or r["error"] or r["joined"] != BOTS_PER_HOST:
            failures.append(f"{swarm.host.ns}: joined {r['joined']}, violations {r['violations']} "
                            f"{r['violation_examples'][:3]}, error {r['error']}")
    return failures


def process_failures(server, observer):
    failures = []
    if server.proc.poll() is not None:
        failures.append(f"the server ended with status {server.proc.returncode}: {server.console()[-500:]}")
    if observer.proc.poll() is not None:
        failures.append(f"the observer ended with status {observer.proc.returncode}")
    return failures


def timed_out_ids(console):
    return [int(m) for m in re.findall(r"Player timed out: (\d+)", console)]


def fault_run(lab, build, server, observer, checks, name, set_fault, clear_fault, expected_loss, seed):
    """Swarms on every client host share the match under a fault, which is then
    cleared; the bots stand still and their pictures must agree with the server's."""
    for host in lab.clients:
        set_fault(host)
    timeouts_before = len(timed_out_ids(server.console()))
    swarms = [Swarm(lab, host, build, server.port, seed + i) for i, host in enumerate(lab.clients)]
    pingers = [Pinger(host, lab.server.ip, server.port, count=5 * FAULT_SECONDS, rate=5, timeout=1.0)
               for host in lab.clients]
    time.sleep(FAULT_SECONDS + 0.5)  # joining, then whole seconds of play under the fault
    cleared = time.monotonic()
    for host in lab.clients:
        clear_fault(host)
    for swarm in swarms:
        swarm.signal(signal.SIGUSR1)  # stand still: the pictures settle
    time.sleep(HOLD_SECONDS)
    observer_id, truth = observer.picture()
    for swarm in swarms:
        swarm.signal(signal.SIGINT)
    results = [swarm.finish() for swarm in swarms]
    pings = [p.result() for p in pingers]
    failures = swarm_failures(swarms, results)

    print(f"  {name}: {len(lab.clients)} hosts x {BOTS_PER_HOST} bots at {RATE_HZ} Hz, {FAULT_SECONDS} s under the fault")
    for swarm, r, p in zip(swarms, results, pings):
        lost, reports = swarm.loss_before(cleared)
        rate = lost / reports if reports else 0.0
        slowest = max(p["rtt_ms"]) if p["rtt_ms"] else 0.0
        print(f"  {swarm.host.ns} ({swarm.host.ip}): replies lost {lost:.0f} of {reports:.0f} ({100 * rate:.1f} %, "
              f"expected {100 * expected_loss:.1f} %), rtt p50 {r['rtt_p50_us'] / 1000:.1f} ms "
              f"p99 {r['rtt_p99_us'] / 1000:.1f} ms, pings answered {p['answered']} of {p['sent']} "
              f"(slowest {slowest:.1f} ms), violations {r['violations']}")
        low, high = expected_loss * 0.7 - 0.03, expected_loss * 1.3 + 0.03
        if not low <= rate <= high:
            failures.append(f"{swarm.host.ns}: lost {100 * rate:.1f} %, outside {100 * low:.1f} to {100 * high:.1f} %")
    settle = max(r["settle_seconds"] for r in results)
    wrong = disagreements(results, truth, observer_id)
    print(f"  pictures: {sum(len(r['pictures']) for r in results)} bots agree with the server on "
          f"{len(truth) - 1} players: {'yes' if not wrong else 'NO'}; "
          f"settled {1000 * settle:.0f} ms after the faults ended")
    failures += wrong
    if settle > HOLD_SECONDS - 1:
        failures.append(f"pictures settled {settle:.3f} s after the faults ended, over {HOLD_SECONDS - 1} s")
    ids = {p["id"] for r in results for p in r["pictures"]}
    missing = ids - set(truth)
    if missing:
        failures.append(f"the server no longer has players {sorted(missing)}")
    late_timeouts = timed_out_ids(server.console())[timeouts_before:]
    if set(late_timeouts) & ids:
        failures.append(f"players timed out during play: {late_timeouts}")
    failures += process_failures(server, observer)
    checks.test(f"{name}: no violation, ids kept, loss as set, pictures agree", failures)
    return results, pings


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds  # bounded
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def partition_run(lab, build, server, checks):
    """One host cut off: its players time out, their ids come back, and its
    bots join again once it is back; the other hosts play on untouched."""
    cut = lab.clients[-1]
    others = [Swarm(lab, host, build, server.port, 40 + i, duration=8) for i, host in enumerate(lab.clients[:-1])]
    victim = Swarm(lab, cut, build, server.port, 50, duration=3)
    # Cut while its bots play (joining takes longer on a busy machine).
    wait_for(victim.playing, EVENT_WAIT)
    before = len(timed_out_ids(server.console()))
    cut_at = time.monotonic()
    lab.partition(cut)
    first = victim.finish()  # its play ends while cut off; its quits are lost
    first_ids = sorted(p["id"] for p in first["pictures"])
    gone = wait_for(lambda: set(first_ids) <= set(timed_out_ids(server.console())[before:]), IDLE_TIMEOUT + EVENT_WAIT)
    gone_after = time.monotonic() - cut_at
    lab.heal(cut)
    back = Swarm(lab, cut, build, server.port, 60, duration=2)
    second = back.finish()
    second_ids = sorted(p["id"] for p in second["pictures"])
    rest = [s.finish() for s in others]
    failures = swarm_failures(others + [back], rest + [second])
    if first["violations"] or first["error"]:
        failures.append(f"the cut host's bots saw violations {first['violation_examples'][:3]} or {first['error']}")
    if not gone:
        failures.append(f"players {first_ids} did not all time out: {timed_out_ids(server.console())[before:]}")
    if second_ids != first_ids:
        failures.append(f"the host's bots came back as {second_ids}, not {first_ids}")
    kept = {p["id"] for r in rest for p in r["pictures"]} & set(timed_out_ids(server.console())[before:])
    if kept:
        failures.append(f"players of the hosts not cut off timed out: {sorted(kept)}")
    print(f"  partition of {cut.ns}: its {len(first_ids)} players timed out {gone_after:.1f} s after the cut "
          f"(idle timeout {IDLE_TIMEOUT} s); lost {first['lost']} of {first['reports_sent']} reports while cut; "
          f"rejoined as {second_ids} (before {first_ids}); other hosts' violations "
          f"{sum(r['violations'] for r in rest)}, lost {sum(r['lost'] for r in rest)} of "
          f"{sum(r['reports_sent'] for r in rest)}")
    checks.test("partition: timed out, ids back, the host's bots join again", failures)


def cli(host, build, port, lab, *words, local_port):
    argv = host.argv([os.path.join(build, "skirmish-cli"), "--host", lab.server.ip, "--port", str(port),
                      "--timeout", "500", "--local-port", str(local_port)] + [str(w) for w in words])
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=10)


def ownership_run(lab, build, server, checks):
    """A host can't act for another host's player, even from the same port."""
    owner, other = lab.clients[0], lab.clients[1]
    port = 40001
    joined = cli(owner, build, server.port, lab, "join", local_port=port)
    m = re.search(r"player (\d+)", joined.stdout)
    failures = [] if m else [f"join from {owner.ns} failed: {joined.stdout} {joined.stderr}"]
    if m:
        pid = int(m.group(1))
        cli(owner, build, server.port, lab, "respawn", pid, 0, local_port=port)
        stolen = cli(other, build, server.port, lab, "report", pid, "w", 1, 0, 1, local_port=port)
        cli(other, build, server.port, lab, "quit", pid, local_port=port)
        mine = cli(owner, build, server.port, lab, "report", pid, "w", 2, 0, 2, local_port=port)
        cli(owner, build, server.port, lab, "quit", pid, local_port=port)
        if stolen.returncode != 1:
            failures.append(f"a report for player {pid} from {other.ip}:{port} got an answer: {stolen.stdout}")
        if mine.returncode != 0:
            failures.append(f"the owner's report after the other host's quit got no answer: {mine.stdout}")
        console = server.console()
        for request in ("report", "quit"):
            line = f"Rejected {request} from {other.ip}:{port}: player {pid} belongs to {owner.ip}:{port}"
            if line not in console:
                failures.append(f"no console line '{line}'")
        print(f"  player {pid} of {owner.ip}:{port}: report and quit from {other.ip}:{port} refused, "
              f"the owner still answered")
    checks.test("ownership between hosts, same port number", failures)


def rate_run(lab, build, server, checks):
    """--max-rate counts each host on its own: two fast hosts on the same port
    number are each held to the limit, a slow third is never refused."""
    fast = [Pinger(h, lab.server.ip, server.port, count=3 * MAX_RATE, rate=3 * MAX_RATE, local_port=40002)
            for h in lab.clients[:2]]
    slow = Pinger(lab.clients[2], lab.server.ip, server.port, count=MAX_RATE // 2, rate=MAX_RATE // 2,
                  local_port=40002, timeout=EVENT_WAIT)
    results = [p.result() for p in fast]
    slow_result = slow.result()
    failures = []
    for host, r in zip(lab.clients[:2], results):
        if not 0.8 * MAX_RATE <= r["answered"] <= 2 * MAX_RATE:
            failures.append(f"{host.ns}: {r['answered']} of {r['sent']} pings answered in 1 s, limit {MAX_RATE}")
    if slow_result["answered"] != slow_result["sent"]:
        failures.append(f"the slow host: {slow_result['answered']} of {slow_result['sent']} answered")
    print(f"  --max-rate {MAX_RATE}: fast hosts answered " +
          ", ".join(f"{r['answered']} of {r['sent']}" for r in results) +
          f"; slow host {slow_result['answered']} of {slow_result['sent']}")
    checks.test("--max-rate per host", failures)


def host_share_run(lab, build, checks):
    """One host's 126 sockets join, fill every id left with hits and keep
    pinging: with --max-players-per-host it holds only its share, and another
    host's bots still join (on ids that nobody owns, taken by the join or freed
    by the idle time-out, whichever comes first) and play."""
    server = Server(lab, build, ["--max-players-per-host", "8"])
    try:
        hog = subprocess.Popen(lab.clients[0].argv([sys.executable, PEER, "hog", lab.server.ip, str(server.port),
                                                    "--count", "126", "--seconds", "6"]),
                               stdout=subprocess.PIPE, text=True)
        wait_for(lambda: "its host already holds 8 players" in server.console(), EVENT_WAIT)
        time.sleep(1.5)  # the hits
        swarm = Swarm(lab, lab.clients[1], build, server.port, 70, duration=2)
        result = swarm.finish()
        answers = json.loads(hog.communicate(timeout=EVENT_WAIT)[0])["answers"]
    finally:
        server.stop()
    failures = swarm_failures([swarm], [result])
    held = [a for a in answers if a is not None and a != 127]
    if len(held) != 8:
        failures.append(f"the hog's host holds {len(held)} ids, not 8: {held}")
    bot_ids = sorted(p["id"] for p in result["pictures"])
    if set(bot_ids) & set(held):
        failures.append(f"the bots {bot_ids} were handed ids the hog's host still holds: {held}")
    print(f"  --max-players-per-host 8: one host's 126 joins got {len(held)} ids and {answers.count(127)} times 127; "
          f"after its hits on every other id, another host's bots joined as {bot_ids}, lost {result['lost']} of "
          f"{result['reports_sent']} reports, violations {result['violations']}")
    checks.test("players per host: one host holds its share, another still plays", failures)


def ipv6_run(lab, build, checks):
    server = Server(lab, build, ["--bind", "::"])
    try:
        results = [Pinger(h, lab.server.ip6, server.port, count=10, rate=10, timeout=EVENT_WAIT).result()
                   for h in lab.clients]
    finally:
        server.stop()
    failures = [f"{h.ns}: {r['answered']} of {r['sent']}" for h, r in zip(lab.clients, results)
                if r["answered"] != r["sent"]]
    print("  IPv6 pings answered: " + ", ".join(f"{h.ip6} {r['answered']}/{r['sent']}"
                                                  for h, r in zip(lab.clients, results)))
    checks.test("IPv6 between hosts", failures)


# The server host's second address on its link, for the reply source run,
# and the link's broadcast address.
SECOND_IP, SECOND_IP6 = "10.77.0.2", "fd77::2"
BROADCAST_IP = "10.77.0.255"


class Capture:
    """tshark on the server host's link: every datagram to and from the port."""

    def __init__(self, lab, port):
        self.file = os.path.join(lab.dir, f"link-{port}.pcap")
        self.log = os.path.join(lab.dir, f"capture-{port}.log")
        with open(self.log, "w") as log:
            self.proc = subprocess.Popen(lab.server.argv(["tshark", "-i", "eth0", "-f", f"udp port {port}", "-w",
                                                          self.file, "-q"]),
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
        self.port = port
        if not wait_for(lambda: "Capturing on" in open(self.log).read(), EVENT_WAIT):
            raise RuntimeError("tshark did not start: " + open(self.log).read())

    def stop(self):
        time.sleep(0.5)  # the last replies written out
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(timeout=EVENT_WAIT)

    def conversations(self):
        """For each client socket: the server addresses its requests went to,
        and those its replies came from."""
        done = subprocess.run(["tshark", "-r", self.file, "-T", "fields", "-E", "separator=|", "-e", "ip.src", "-e",
                               "ipv6.src", "-e", "udp.srcport", "-e", "ip.dst", "-e", "ipv6.dst", "-e", "udp.dstport"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        if done.returncode != 0:
            raise RuntimeError("tshark could not read the capture: " + done.stderr)
        sent_to, answered_from = {}, {}
        for line in done.stdout.splitlines():
            src4, src6, sport, dst4, dst6, dport = line.split("|")
            src, dst = src4 or src6, dst4 or dst6
            if int(dport) == self.port:
                sent_to.setdefault((src, sport), set()).add(dst)
            elif int(sport) == self.port:
                answered_from.setdefault((dst, dport), set()).add(src)
        return sent_to, answered_from


def reply_source_run(lab, build, checks, bind, targets):
    """The server bound to a wildcard address on a host with two addresses:
    clients on the other hosts, each socket connected to one of them, get
    every answer (their sockets take none from another address), and the
    capture on the server's link shows each reply leave from the address its
    request went to. A ping to the link's broadcast address is answered from
    one of the host's own addresses (no datagram can leave from a broadcast one)."""
    server = Server(lab, build, ["--bind", bind])
    try:
        capture = Capture(lab, server.port)
        pingers = [(h, t, Pinger(h, t, server.port, count=10, rate=10, timeout=EVENT_WAIT, connect=True))
                   for h in lab.clients for t in targets]
        broadcast = Pinger(lab.clients[0], BROADCAST_IP, server.port, count=5, rate=10, timeout=EVENT_WAIT,
                           broadcast=True)
        results = [(h, t, p.result()) for h, t, p in pingers] + [(lab.clients[0], BROADCAST_IP, broadcast.result())]
        capture.stop()
    finally:
        server.stop()
    failures = [f"{h.ns} to {t}: {r['answered']} of {r['sent']} answered" for h, t, r in results
                if r["answered"] != r["sent"]]
    sent_to, answered_from = capture.conversations()
    for client, sources in sorted(answered_from.items()):
        if sent_to.get(client) == {BROADCAST_IP}:
            if not sources <= {lab.server.ip, SECOND_IP}:
                failures.append(f"the broadcast ping of {client[0]}:{client[1]} was answered from {sorted(sources)}")
        elif sources != sent_to.get(client):
            failures.append(f"{client[0]}:{client[1]} sent to {sorted(sent_to.get(client, []))}, "
                            f"was answered from {sorted(sources)}")
    # The capture sees each server address answer, or the run shows nothing.
    for target in targets:
        if not any(target in sources for sources in answered_from.values()):
            failures.append(f"no reply from {target} in the capture")
    print(f"  --bind {bind} on a host with addresses {', '.join(targets)}: " +
          ", ".join(f"{h.ns} to {t} {r['answered']}/{r['sent']}" for h, t, r in results) +
          f"; {len(answered_from)} client sockets in the capture, each answered from the address it used: "
          f"{'yes' if not failures else 'NO'}")
    checks.test(f"replies from the address each request reached (--bind {bind})", failures)


def interrupted(*_):
    raise KeyboardInterrupt()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    reason = skip_reason()
    if reason:
        print(f"network tests skipped: {reason}")
        return 0
    ipv6 = server_takes_ipv6(os.path.join(build, "skirmish-server"))
    print(f"IPv6: {'on' if ipv6 else 'off (the server does not take --bind ::)'}")
    lab = netlab.Lab(clients=3, ipv6=ipv6)
    checks = Checks()
    signal.signal(signal.SIGTERM, interrupted)  # cleaned up as after Ctrl+C
    try:
        lab.up()
        print("hosts: " + ", ".join(f"{h.ns} {h.ip}" + (f" {h.ip6}" if h.ip6 else "") for h in lab.hosts))
        server = Server(lab, build)
        observer = Observer(lab, server.port)
        try:
            for percent, seed in ((5, 10), (20, 20)):
                fault_run(lab, build, server, observer, checks, f"loss {percent} % each way",
                          lambda h, p=percent: lab.set_loss(h, p), lab.clear_loss,
                          1 - (1 - percent / 100) ** 2, seed)
            fault_run(lab, build, server, observer, checks, "delay 40 ms +- 10 ms each way",
                      lambda h: lab.set_delay(h, 40, 10), lab.clear_delay, 0.0, 30)
            time.sleep(IDLE_TIMEOUT + 0.5)  # players whose quit was lost have timed out
            partition_run(lab, build, server, checks)
            ownership_run(lab, build, server, checks)
            rate_run(lab, build, server, checks)
        finally:
            observer.stop()
            server.stop()
        host_share_run(lab, build, checks)
        if ipv6:
            ipv6_run(lab, build, checks)
        lab.add_address(lab.server, SECOND_IP, SECOND_IP6 if ipv6 else None)
        reply_source_run(lab, build, checks, "0.0.0.0", [lab.server.ip, SECOND_IP])
        if ipv6:
            # The IPv4 clients of a dual-stack socket too.
            reply_source_run(lab, build, checks, "::", [lab.server.ip6, SECOND_IP6, SECOND_IP])
    except KeyboardInterrupt:
        print("interrupted")
        checks.failed += 1
    finally:
        lab.down()
    print(f"network: {checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
