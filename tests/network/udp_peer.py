"""A small client run inside one test host, speaking the server's datagrams.

  udp_peer.py ping HOST PORT --count N --rate HZ [--local-port L] [--timeout S] [--connect]
      sends N pings at HZ without waiting for answers; prints one JSON line:
      sent, answered, round trips (ms). --connect connects the socket to
      HOST first, so that only answers from that very address count;
      --broadcast lets the socket send to a broadcast address (answers from
      any address count).
  udp_peer.py observe HOST PORT --out FILE --seconds S
      joins as a player that never respawns (so it stands dead at the origin and
      its entry never changes), reports every 50 ms, and keeps FILE up to date
      with the latest entry of every player and when it came; quits on SIGTERM
      or after S seconds.
  udp_peer.py hog HOST PORT --count N --seconds S
      N sockets of this host join one after another; a second later the first
      one that got an id hits every other id up to 126 (damage 1, itself the
      shooter), which creates records nobody owns, so that no id is left free;
      then every socket with an id pings twice a second for S seconds. Prints
      one JSON line: the answer to each join (127 for none).
"""
import argparse
import json
import os
import select
import signal
import socket
import struct
import time

JOIN, PING, PING_ANSWER, QUIT, HIT = 0x80, 0xE0, 0xC0, 0xD6, 0xFE
LAST_JOIN_ID, FULL = 126, 127
HEALTH_TAG, SCORE_TAG, BULLET_TAG = 0xFE, 0xFD, 0xFF
DEAD_STATE = 0xFF
ENTRY_SIZE = 14


def open_socket(host, local_port=0):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_DGRAM)
    sock.bind(("::" if family == socket.AF_INET6 else "0.0.0.0", local_port))
    sock.setblocking(False)
    return sock


def send(sock, data, target):
    """A datagram the host's own filter drops fails with EPERM: as lost as any other."""
    try:
        sock.sendto(data, target)
    except OSError:
        pass


def ping(args):
    sock = open_socket(args.host, args.local_port)
    target = (args.host, args.port)
    if args.connect:
        sock.connect(target)
    if args.broadcast:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    period = 1.0 / args.rate
    start = time.monotonic()
    outstanding, rtts = [], []
    sent = 0
    end = start + args.count * period + args.timeout  # bounded in count and time
    while True:
        now = time.monotonic()
        while outstanding and now - outstanding[0] > args.timeout:
            outstanding.pop(0)
        if sent < args.count and now >= start + sent * period:
            send(sock, bytes([PING]), target)
            outstanding.append(now)
            sent += 1
            continue
        if now >= end or (sent == args.count and not outstanding):
            break
        next_send = start + sent * period if sent < args.count else end
        readable, _, _ = select.select([sock], [], [], max(0.0, min(next_send, end) - now))
        if not readable:
            continue
        data, peer = sock.recvfrom(512)
        if data == bytes([PING_ANSWER]) and outstanding:
            rtts.append((time.monotonic() - outstanding.pop(0)) * 1000.0)
    print(json.dumps({"sent": sent, "answered": len(rtts), "rtt_ms": rtts}))


def hog(args):
    target = (args.host, args.port)
    sockets, answers = [], []
    for _ in range(args.count):
        sock = open_socket(args.host)
        send(sock, bytes([JOIN]), target)
        readable, _, _ = select.select([sock], [], [], args.timeout)
        answers.append(sock.recv(512)[0] if readable else None)
        sockets.append(sock)
    held = [(s, a) for s, a in zip(sockets, answers) if a is not None and a != FULL]
    for sock, _ in held:  # alive while it waits
        send(sock, bytes([PING]), target)
    time.sleep(1.1)  # a second of its own: the joins spent this one's rate
    if held:
        sock, shooter = held[0]
        ids = {a for _, a in held}
        for victim in range(1, LAST_JOIN_ID + 1):
            if victim not in ids:
                send(sock, bytes([HIT, victim, 1, shooter]), target)
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        for sock, _ in held:
            send(sock, bytes([PING]), target)
        time.sleep(0.5)
    print(json.dumps({"answers": answers}))


def decode_players(data):
    """The player entries of an update reply: {id: (alive, x, y, z)}."""
    players, i = {}, 0
    if i < len(data) and data[i] == HEALTH_TAG:
        i += 3
    if i < len(data) and data[i] == SCORE_TAG:
        i += 3
    while i + ENTRY_SIZE <= len(data) and data[i] != BULLET_TAG:
        pid, state = data[i], data[i + 1]
        x, y, z = struct.unpack_from("<fff", data, i + 2)
        players[pid] = (state != DEAD_STATE, x, y, z)
        i += ENTRY_SIZE
    return players


def observe(args):
    sock = open_socket(args.host)
    target = (args.host, args.port)
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    my_id = None
    for _ in range(20):  # bounded: 20 tries of 250 ms
        send(sock, bytes([JOIN]), target)
        readable, _, _ = select.select([sock], [], [], 0.25)
        if readable:
            data, _ = sock.recvfrom(512)
            if len(data) == 1 and 1 <= data[0] <= 126:
                my_id = data[0]
                break
    if my_id is None:
        raise SystemExit("observer: no join answer from %s:%d" % target)
    report = struct.pack("<bBfff", my_id, ord("o"), 0.0, 0.0, 0.0)
    latest = {}
    deadline = time.monotonic() + args.seconds
    next_report = next_write = time.monotonic()
    while not stopping and time.monotonic() < deadline:
        now = time.monotonic()
        if now >= next_report:
            send(sock, report, target)
            next_report = now + 0.05
        if now >= next_write:
            picture = {"time": time.time(), "id": my_id, "players": latest}
            with open(args.out + ".tmp", "w") as f:
                json.dump(picture, f)
            os.replace(args.out + ".tmp", args.out)
            next_write = now + 0.1
        readable, _, _ = select.select([sock], [], [], max(0.0, min(next_report, next_write) - now))
        if readable:
            data, _ = sock.recvfrom(512)
            for pid, entry in decode_players(data).items():
                latest[str(pid)] = list(entry) + [time.time()]
    send(sock, bytes([QUIT, my_id]), target)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["ping", "observe", "hog"])
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("--count", type=int, default=10)
    parser.add_argument("--rate", type=float, default=5.0)
    parser.add_argument("--local-port", type=int, default=0)
    parser.add_argument("--timeout", type=float, default=0.5)
    parser.add_argument("--connect", action="store_true")
    parser.add_argument("--broadcast", action="store_true")
    parser.add_argument("--out")
    parser.add_argument("--seconds", type=float, default=300.0)
    args = parser.parse_args()
    {"ping": ping, "observe": observe, "hog": hog}[args.mode](args)


if __name__ == "__main__":
    main()
