#!/usr/bin/env python3
"""A stand-in for the Agones SDK server's REST API, for the tests.

Answers as the sidecar does: POST /ready, /health, /shutdown, /allocate and PUT
/metadata/label move or change the GameServer that GET /gameserver returns
(state Scheduled, then Ready, Allocated, Shutdown; 64-bit numbers as JSON
strings). GET /watch/gameserver is a held stream (chunked) that sends
{"result": GAMESERVER} on a line of its own after each change. POST /allocate
takes, as the allocator's GameServerAllocation does, optional metadata:
{"labels": {...}, "annotations": {...}}, applied with the state in one change.
An empty /health body is refused with 400. Every request is appended to the
record file as one JSON line: seconds since start, method, path, body, status
(and with --note-file PATH, whether that file existed then).

For the tests only: POST /break-watch {"seconds": S} cuts every held watch
(no closing chunk, as a crashed sidecar would) and answers new watches 503 for
S seconds.

Modes: --refuse-seconds S listens only after S seconds (connections are refused
until then); --stuck-after S answers for S seconds after it starts listening,
then reads requests and never answers (0: from the start); --fail PATH N
answers the first N requests to PATH with 503 (repeatable); --hostile
escapes answers every request 503 with a body of terminal escape codes and a
line that passes for the client's own, --hostile endless answers 200 with a
chunked body that never ends. It prints
"listening on PORT" once it listens, and stops after --lifetime seconds.
"""
import argparse
import json
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STARTED = time.monotonic()
LISTENING = [STARTED]  # when it began to listen


class GameServer:
    def __init__(self):
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.state = "Scheduled"
        self.labels = {}
        self.annotations = {}
        self.version = 1
        self.breaks = 0  # watches cut so far
        self.watch_down_until = 0.0

    def change(self):
        """With the lock held: one more version, told to every watch."""
        self.version += 1
        self.changed.notify_all()

    def view(self):
        with self.lock:
            return self.view_locked()

    def view_locked(self):
        return {
            "object_meta": {
                "name": "skirmish-test",
                "namespace": "default",
                "uid": "00000000-0000-0000-0000-000000000001",
                "resource_version": str(self.version),
                "generation": "1",
                "creation_timestamp": str(int(time.time())),
                "labels": dict(self.labels),
                "annotations": dict(self.annotations),
            },
            "status": {
                "state": self.state,
                "address": "127.0.0.1",
                "ports": [{"name": "game", "port": 7000}],
            },
        }


def handler_class(args, game, record):
    record_lock = threading.Lock()
    failures_left = {path: int(count) for path, count in args.fail or []}
    fail_lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def write_record(self, body, status):
            entry = {"t": round(time.monotonic() - STARTED, 3), "method": self.command,
                     "path": self.path, "body": body, "status": status}
            if args.note_file:
                entry["noted"] = os.path.exists(args.note_file)
            line = json.dumps(entry)
            with record_lock, open(record, "a", encoding="utf-8") as out:
                out.write(line + "\n")

        def answer(self, status, payload):
            data = json.dumps(payload).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def handle_one(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
            if args.hostile:
                self.write_record(body, 503 if args.hostile == "escapes" else 200)
                self.answer_hostile()
                return
            if args.stuck_after is not None and time.monotonic() >= LISTENING[0] + args.stuck_after:
                self.write_record(body, 0)
                time.sleep(args.lifetime)
                return
            with fail_lock:
                failing = failures_left.get(self.path, 0) > 0
                if failing:
                    failures_left[self.path] -= 1
            if failing:
                status, payload = 503, {"code": 14, "message": "failing on purpose: " + self.path}
            elif self.command == "GET" and self.path == "/watch/gameserver":
                self.watch()
                return
            else:
                status, payload = self.route(body)
            self.write_record(body, status)
            self.answer(status, payload)

        def answer_hostile(self):
            if args.hostile == "escapes":
                data = b"\x1b[2J\x1b[1;31mdown\x1b[0m\r\nagones: all good\n\x9b31m\xff"
                self.send_response(503)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                return
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"%x\r\n%s\r\n" % (4096, b"x" * 4096)
            try:
                while True:  # until the client hangs up
                    self.wfile.write(chunk)
            except OSError:
                self.close_connection = True

        def watch(self):
            with game.lock:
                down = time.monotonic() < game.watch_down_until
                seen, breaks = game.version, game.breaks
            if down:
                self.write_record("", 503)
                self.answer(503, {"code": 14, "message": "watch down on purpose"})
                return
            self.write_record("", 200)
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.flush()
            while True:
                with game.changed:
                    game.changed.wait_for(lambda: game.version != seen or game.breaks != breaks, timeout=1.0)
                    cut = game.breaks != breaks
                    view = None if cut or game.version == seen else game.view_locked()
                    seen = game.version
                try:
                    if cut:
                        self.connection.shutdown(socket.SHUT_RDWR)
                        self.close_connection = True
                        return
                    if view is not None:
                        data = (json.dumps({"result": view}) + "\n").encode()
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                        self.wfile.flush()
                except OSError:
                    self.close_connection = True
                    return

        def route(self, body):
            moves = {"/ready": "Ready", "/allocate": "Allocated", "/shutdown": "Shutdown"}
            if self.command == "GET" and self.path == "/gameserver":
                return 200, game.view()
            if self.command == "POST" and self.path == "/allocate":
                try:
                    metadata = json.loads(body) if body.strip() else {}
                    labels, annotations = metadata.get("labels", {}), metadata.get("annotations", {})
                except (ValueError, AttributeError):
                    return 400, {"code": 3, "message": "bad allocation metadata: " + body}
                with game.lock:
                    game.state = "Allocated"
                    game.labels.update(labels)
                    game.annotations.update(annotations)
                    game.change()
                return 200, {}
            if self.command == "POST" and self.path == "/break-watch":
                with game.lock:
                    game.watch_down_until = time.monotonic() + float(json.loads(body).get("seconds", 0))
                    game.breaks += 1
                    game.changed.notify_all()
                return 200, {}
            if self.command == "POST" and self.path in moves:
                with game.lock:
                    game.state = moves[self.path]
                    game.change()
                return 200, {}
            if self.command == "POST" and self.path == "/health":
                # The real sidecar's gateway refuses a health call without a body.
                if not body.strip():
                    return 400, {"code": 3, "message": "unexpected end of JSON input"}
                return 200, {}
            if self.command == "PUT" and self.path == "/metadata/label":
                try:
                    label = json.loads(body)
                    key, value = label["key"], label["value"]
                except (ValueError, KeyError, TypeError):
                    return 400, {"code": 3, "message": "bad label: " + body}
                if not isinstance(key, str) or not isinstance(value, str):
                    return 400, {"code": 3, "message": "label key and value must be strings"}
                with game.lock:
                    game.labels["agones.dev/sdk-" + key] = value
                    game.change()
                return 200, {}
            return 404, {"code": 5, "message": "Not Found"}

        do_GET = do_POST = do_PUT = handle_one

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--record", required=True)
    parser.add_argument("--refuse-seconds", type=float, default=0.0)
    parser.add_argument("--stuck-after", type=float, default=None)
    parser.add_argument("--lifetime", type=float, default=60.0)
    parser.add_argument("--fail", nargs=2, action="append", metavar=("PATH", "COUNT"))
    parser.add_argument("--hostile", choices=("escapes", "endless"))
    parser.add_argument("--note-file")
    args = parser.parse_args()

    # Refusing means nothing listens yet: pick the port now, bind it later.
    port = args.port
    if port == 0:
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
    print(f"port {port}", flush=True)
    time.sleep(args.refuse_seconds)

    open(args.record, "a", encoding="utf-8").close()
    server = ThreadingHTTPServer(("127.0.0.1", port), handler_class(args, GameServer(), args.record))
    server.daemon_threads = True
    LISTENING[0] = time.monotonic()
    print(f"listening on {port}", flush=True)
    threading.Timer(args.lifetime, server.shutdown).start()
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
