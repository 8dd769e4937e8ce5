"""Test hosts in network namespaces joined by a bridge, and faults on their links.

Everything made here is named with PREFIX: the namespaces, and a work folder
under /tmp. The bridge, the veth ends, the taps and the delay processes live in
the lab's own namespace, so nothing is added to the machine's own network.
Addresses are private test addresses on that bridge only.
"""
import os
import shutil
import signal
import subprocess
import tempfile
import time

PREFIX = "skn-"
NET_NS = PREFIX + "net"  # holds the bridge, the hosts' far veth ends, taps and delay processes
SUBNET4 = "10.77.0.0/24"
SUBNET6 = "fd77::/64"


def run(argv, check=True):
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
    if check and done.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed with status {done.returncode}: {done.stderr.strip()}")
    return done


def namespaces():
    out = run(["ip", "netns", "list"], check=False).stdout
    return [line.split()[0] for line in out.splitlines() if line.strip()]


def kill_namespace_processes(ns):
    out = run(["ip", "netns", "pids", ns], check=False).stdout
    for pid in out.split():
        try:
            os.kill(int(pid), signal.SIGKILL)
        except (ProcessLookupError, ValueError):
            pass


def remove_leftovers():
    """Removes whatever an earlier run with the same prefix left behind."""
    for ns in namespaces():
        if ns.startswith(PREFIX):
            kill_namespace_processes(ns)
            run(["ip", "netns", "delete", ns], check=False)
    for name in os.listdir(tempfile.gettempdir()):
        if name.startswith(PREFIX):
            shutil.rmtree(os.path.join(tempfile.gettempdir(), name), ignore_errors=True)


class Host:
    def __init__(self, name, link, number, ipv6):
        self.ns = PREFIX + name
        self.link = link  # its veth end on the lab's bridge
        self.ip = f"10.77.0.{number}"
        self.ip6 = f"fd77::{number}" if ipv6 else None
        self.delay = None  # the folder of its delay processes while a delay is set

    def argv(self, argv):
        return ["ip", "netns", "exec", self.ns] + list(argv)


class Lab:
    def __init__(self, clients=3, ipv6=False):
        self.ipv6 = ipv6
        self.server = Host("srv", "srv", 1, ipv6)
        self.clients = [Host(f"c{i}", f"c{i}", 10 + i, ipv6) for i in range(1, clients + 1)]
        self.hosts = [self.server] + self.clients
        self.dir = None

    def up(self):
        remove_leftovers()
        self.dir = tempfile.mkdtemp(prefix=PREFIX)
        run(["ip", "netns", "add", NET_NS])
        run(["ip", "-n", NET_NS, "link", "add", "br0", "type", "bridge"])
        run(["ip", "-n", NET_NS, "link", "set", "br0", "up"])
        for host in self.hosts:
            run(["ip", "netns", "add", host.ns])
            run(["ip", "-n", NET_NS, "link", "add", host.link, "type", "veth", "peer", "name", "eth0",
                 "netns", host.ns])
            run(["ip", "-n", NET_NS, "link", "set", host.link, "master", "br0", "up"])
            run(["ip", "-n", host.ns, "addr", "add", host.ip + "/24", "dev", "eth0"])
            if host.ip6:
                run(["ip", "-n", host.ns, "addr", "add", host.ip6 + "/64", "dev", "eth0", "nodad"])
            run(["ip", "-n", host.ns, "link", "set", "lo", "up"])
            run(["ip", "-n", host.ns, "link", "set", "eth0", "up"])
        self._static_neighbours()

    def _static_neighbours(self):
        # Fixed entries: no address resolution to lose, delay or time out under faults.
        macs = {}
        for host in self.hosts:
            out = run(["ip", "-n", host.ns, "-o", "link", "show", "eth0"]).stdout
            macs[host.ns] = out.split("link/ether")[1].split()[0]
        for host in self.hosts:
            for other in self.hosts:
                if other is host:
                    continue
                run(["ip", "-n", host.ns, "neigh", "replace", other.ip, "lladdr", macs[other.ns], "dev", "eth0",
                     "nud", "permanent"])
                if other.ip6:
                    run(["ip", "-n", host.ns, "neigh", "replace", other.ip6, "lladdr", macs[other.ns], "dev",
                         "eth0", "nud", "permanent"])

    def add_address(self, host, ip, ip6=None):
        """A second address of the host on its link, known to every other host."""
        run(["ip", "-n", host.ns, "addr", "add", ip + "/24", "dev", "eth0"])
        if ip6:
            run(["ip", "-n", host.ns, "addr", "add", ip6 + "/64", "dev", "eth0", "nodad"])
        out = run(["ip", "-n", host.ns, "-o", "link", "show", "eth0"]).stdout
        mac = out.split("link/ether")[1].split()[0]
        for other in self.hosts:
            if other is host:
                continue
            for address in [ip] + ([ip6] if ip6 else []):
                run(["ip", "-n", other.ns, "neigh", "replace", address, "lladdr", mac, "dev", "eth0", "nud",
                     "permanent"])

    def down(self):
        for host in self.hosts:
            if host.delay:
                self.clear_delay(host)
        for ns in [NET_NS] + [h.ns for h in self.hosts]:
            kill_namespace_processes(ns)
            run(["ip", "netns", "delete", ns], check=False)
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    # --- loss and partitions: nftables on the lab's bridges, per host link ---
    # Dropped in the lab's namespace rather than in the host's, where a dropped
    # send would fail with EPERM instead of vanishing on the wire.

    def _nft(self, script):
        done = subprocess.run(["ip", "netns", "exec", NET_NS, "nft", "-f", "-"], input=script, text=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        if done.returncode != 0:
            raise RuntimeError(f"nft in {NET_NS} failed: {done.stderr.strip()}")

    def _drop_table(self, table, host, match):
        # The host's veth end, and the tap that stands for it while a delay is set.
        ports = f'{{ "{host.link}", "b{host.link}" }}'
        rules = "".join(f"    {way} {ports} {proto} {match} drop\n" for way in ("iifname", "oifname")
                        for proto in ("ip protocol udp", "ip6 nexthdr udp"))
        self._nft(f"table bridge {table} {{\n  chain links {{\n    type filter hook forward priority 0;\n{rules}  }}\n}}\n")

    def set_loss(self, host, percent):
        """Drops `percent` of the host's datagrams at random, each way."""
        self.clear_loss(host)
        self._drop_table(f"skn_loss_{host.link}", host, f"numgen random mod 100 < {int(percent)}")

    def clear_loss(self, host):
        run(["ip", "netns", "exec", NET_NS, "nft", "delete", "table", "bridge", f"skn_loss_{host.link}"], check=False)

    def partition(self, host):
        """Cuts the host off from every other host."""
        self._drop_table(f"skn_cut_{host.link}", host, "")

    def heal(self, host):
        run(["ip", "netns", "exec", NET_NS, "nft", "delete", "table", "bridge", f"skn_cut_{host.link}"], check=False)

    # --- delay and jitter: the host's link through a hub and a wire filter ---

    def set_delay(self, host, ms, jitter_ms):
        """Delays both directions of the host's link by ms plus or minus jitter_ms."""
        n = host.link
        a, b, side = f"a{n}", f"b{n}", f"d{n}"
        folder = os.path.join(self.dir, "delay-" + n)
        os.makedirs(folder, exist_ok=True)
        net = ["ip", "-n", NET_NS]
        run(net + ["link", "add", side, "type", "bridge"])
        run(net + ["tuntap", "add", "dev", a, "mode", "tap"])
        run(net + ["tuntap", "add", "dev", b, "mode", "tap"])
        run(net + ["link", "set", n, "nomaster"])
        run(net + ["link", "set", n, "master", side])
        run(net + ["link", "set", a, "master", side])
        run(net + ["link", "set", b, "master", "br0"])
        for dev in (side, a, b):
            run(net + ["link", "set", dev, "up"])
        sock = os.path.join(folder, "switch")
        in_net = ["ip", "netns", "exec", NET_NS]
        with open(os.path.join(folder, "switch.log"), "w") as log:
            subprocess.run(in_net + ["vde_switch", "--daemon", "--hub", "--tap", a, "--sock", sock,
                                     "--pidfile", os.path.join(folder, "switch.pid")],
                           stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True, timeout=30)
        for _ in range(50):  # the switch's socket folder appears once it listens
            if os.path.exists(os.path.join(sock, "ctl")):
                break
            time.sleep(0.05)
        with open(os.path.join(folder, "filter.log"), "w") as log:
            subprocess.run(in_net + ["setsid", "-f", "sh", "-c",
                                     f"sleep infinity | wirefilter -v {sock}:tap://{b} -d {ms}+{jitter_ms}"],
                           stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True, timeout=30)
        host.delay = folder

    def clear_delay(self, host):
        folder = host.delay
        if not folder:
            return
        # The delay processes of this host are those in the lab namespace that name its folder.
        out = run(["ip", "netns", "pids", NET_NS], check=False).stdout
        for pid in out.split():
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    cmdline = f.read().decode(errors="replace")
            except OSError:
                continue
            if folder in cmdline:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass
        # `sleep infinity` feeding the filter has no folder in its command line;
        # it ends with its pipe's reader, or with the lab's namespace.
        n = host.link
        net = ["ip", "-n", NET_NS]
        run(net + ["link", "del", f"a{n}"], check=False)
        run(net + ["link", "del", f"b{n}"], check=False)
        run(net + ["link", "set", n, "nomaster"], check=False)
        run(net + ["link", "set", n, "master", "br0"], check=False)
        run(net + ["link", "del", f"d{n}"], check=False)
        host.delay = None
