// /metrics against Prometheus's own tools: promtool checks the text, and a
// real Prometheus on loopback scrapes it and answers skirmish_players back.
// Usage: node prometheus_test.mjs SERVER WORK_DIR
import { spawn, spawnSync } from "node:child_process";
import dgram from "node:dgram";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import { join } from "node:path";
import { eventually, hasCommand, requireFile, skip, startServer, stop } from "./harness.mjs";

const [serverPath, workDir] = process.argv.slice(2);
if (!hasCommand("prometheus") || !hasCommand("promtool")) skip("prometheus and promtool not installed (Debian: prometheus)");
requireFile(serverPath, "server");

const JOIN = Buffer.from([0x80]);
const children = [];
const sockets = [];
let failed = false;
let dir = null;

function check(condition, what) {
  if (!condition) throw new Error("failed: " + what);
  console.log("ok: " + what);
}

// Prometheus takes no port 0: bind one, note it, let it go.
function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function joinPlayer(port) {
  return new Promise((resolve, reject) => {
    const socket = dgram.createSocket("udp4");
    sockets.push(socket);
    const timer = setTimeout(() => reject(new Error("join unanswered")), 2000);
    socket.on("message", message => { clearTimeout(timer); resolve(message[0]); });
    socket.send(JOIN, port, "127.0.0.1");
  });
}

try {
  const server = await startServer(serverPath);
  children.push(server.child);
  check(await joinPlayer(server.port) === 1 && await joinPlayer(server.port) === 2, "two players joined");

  const metrics = await eventually(async () => {
    const text = await (await fetch(server.url + "metrics")).text();
    return /^skirmish_players 2$/m.test(text) && text;
  }, "skirmish_players 2 on /metrics", 5000);
  const lint = spawnSync("promtool", ["check", "metrics"], { input: metrics, encoding: "utf8" });
  check(lint.status === 0, "promtool check metrics passes: " + lint.stdout + lint.stderr);
  // The process figures, read by the server from /proc when it serves the page.
  const figure = name => Number((metrics.match(new RegExp(`^${name} (\\S+)$`, "m")) || [])[1]);
  const openFds = figure("process_open_fds"), maxFds = figure("process_max_fds");
  check(openFds >= 3 && maxFds > openFds, `process_open_fds ${openFds} >= 3, under process_max_fds ${maxFds}`);
  check(figure("process_resident_memory_bytes") > 1 << 20, "process_resident_memory_bytes over 1 MiB");
  check(figure("process_cpu_seconds_total") >= 0, "process_cpu_seconds_total is there");

  dir = mkdtempSync(join(workDir || "/tmp", "skirmish-prometheus-"));
  const statusHost = new URL(server.url).host;
  writeFileSync(join(dir, "prometheus.yml"),
                "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n" +
                "scrape_configs:\n  - job_name: skirmish\n    static_configs:\n" +
                `      - targets: ["${statusHost}"]\n`);
  const promPort = await freePort();
  const prometheus = spawn("prometheus", [`--config.file=${join(dir, "prometheus.yml")}`,
                                          `--storage.tsdb.path=${join(dir, "data")}`,
                                          `--web.listen-address=127.0.0.1:${promPort}`],
                           { stdio: ["ignore", "ignore", "pipe"] });
  children.push(prometheus);
  let promLog = "";
  prometheus.stderr.on("data", chunk => { promLog += chunk; });

  const query = `http://127.0.0.1:${promPort}/api/v1/query?query=skirmish_players`;
  const value = await eventually(async () => {
    const answer = await (await fetch(query)).json();
    return answer.status === "success" && answer.data.result.length === 1 && answer.data.result[0].value[1];
  }, "Prometheus to scrape skirmish_players", 30000, 500).catch(err => {
    throw new Error(err.message + "\nprometheus said:\n" + promLog.slice(-2000));
  });
  check(value === "2", `Prometheus read skirmish_players back: ${value}`);
} catch (err) {
  failed = true;
  console.error(err.stack || String(err));
} finally {
  for (const socket of sockets) socket.close();
  for (const child of children) stop(child);
  if (dir) setTimeout(() => rmSync(dir, { recursive: true, force: true }), 500);
}
console.log(failed ? "0 passed, 1 failed" : "1 passed, 0 failed");
setTimeout(() => process.exit(failed ? 1 : 0), 600);
