#!/usr/bin/env python3
"""A stand-in for the Agones SDK server's REST API, for the tests.

Answers as the sidecar does: POST /ready, /health, /shutdown, /allocate and PUT
/metadata/label move or change the GameServer that GET /gameserver returns
(state Scheduled, then Ready, Allocated, Shutdown; 64-bit numbers as JSON
strings). An empty /health body is refused with 400. Every request is appended
to the record file as one JSON line: seconds since start, method, path, body,
status.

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
        self.state = "Scheduled"
        self.labels = {}

    def view(self):
        with self.lock:
            return {
                "object_meta": {
                    "name": "skirmish-test",
                    "namespace": "default",
                    "uid": "00000000-0000-0000-0000-000000000001",
                    "resource_version": "1",
                    "generation": "1",
                    "creation_timestamp": str(int(time.time())),
                    "labels": dict(self.labels),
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
            line = json.dumps({"t": round(time.monotonic() - STARTED, 3), "method": self.command,
                               "path": self.path, "body": body, "status": status})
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

        def route(self, body):
            moves = {"/ready": "Ready", "/allocate": "Allocated", "/shutdown": "Shutdown"}
            if self.command == "GET" and self.path == "/gameserver":
                return 200, game.view()
            if self.command == "POST" and self.path in moves:
                with game.lock:
                    game.state = moves[self.path]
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
