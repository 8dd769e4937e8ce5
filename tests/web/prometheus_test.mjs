// /metrics against Prometheus's own tools: promtool checks the text, and a
// real Prometheus on loopback scrapes it and answers skirmish_players back.
// Usage: node prometheus_test.mjs SERVER WORK_DIR
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import { join } from "node:path";
import { EVENT_WAIT_MS, eventually, fetchWithin, hasCommand, requests, requireFile, skip, sleep, startServer, stop,
         udpPlayer } from "./harness.mjs";

const [serverPath, workDir] = process.argv.slice(2);
if (!hasCommand("prometheus") || !hasCommand("promtool")) skip("prometheus and promtool not installed (Debian: prometheus)");
requireFile(serverPath, "server");

const BIND_TRIES = 5;
const children = [];
const players = [];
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

// Prometheus on a port that was free a moment ago. Another socket of this busy
// machine may take it meanwhile; Prometheus then ends with "address already in
// use", and it is started again on a fresh port. Resolves once it is ready.
async function startPrometheus(config) {
  for (let attempt = 1; ; ++attempt) {
    const port = await freePort();
    const child = spawn("prometheus", [`--config.file=${config}`, `--storage.tsdb.path=${join(dir, "data")}`,
                                       `--web.listen-address=127.0.0.1:${port}`],
                        { stdio: ["ignore", "ignore", "pipe"] });
    children.push(child);
    const prometheus = { child, port, log: "" };
    child.stderr.on("data", chunk => { prometheus.log += chunk; });
    const end = Date.now() + EVENT_WAIT_MS * 3;
    while (child.exitCode === null && child.signalCode === null && Date.now() < end) {
      try {
        if ((await fetchWithin(`http://127.0.0.1:${port}/-/ready`)).ok) break;
      } catch {
        // not listening yet
      }
      await sleep(200);
    }
    if (child.exitCode === null && child.signalCode === null) {
      if (Date.now() < end) return prometheus;
      throw new Error("Prometheus not ready in time; it said:\n" + prometheus.log.slice(-2000));
    }
    if (!/address already in use/.test(prometheus.log) || attempt === BIND_TRIES) {
      throw new Error(`Prometheus ended (status ${child.exitCode}, try ${attempt}); it said:\n` +
                      prometheus.log.slice(-2000));
    }
    console.log(`port ${port} was taken before Prometheus bound it: trying another`);
  }
}

try {
  const server = await startServer(serverPath);
  children.push(server.child);
  for (let i = 0; i < 2; ++i) players.push(await udpPlayer(server.port));
  const ids = [];
  for (const player of players) ids.push((await player.request(requests.join()))[0]);
  check(ids[0] === 1 && ids[1] === 2, "two players joined");

  const metrics = await eventually(async () => {
    const text = await (await fetchWithin(server.url + "metrics")).text();
    return /^skirmish_players 2$/m.test(text) && text;
  }, "skirmish_players 2 on /metrics");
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
  const prometheus = await startPrometheus(join(dir, "prometheus.yml"));

  // The answer names the instance it scraped: this server's, so it is this
  // test's Prometheus that answered.
  const query = `http://127.0.0.1:${prometheus.port}/api/v1/query?query=skirmish_players`;
  const value = await eventually(async () => {
    const answer = await (await fetchWithin(query)).json();
    const found = answer.status === "success" && answer.data.result.length === 1 && answer.data.result[0];
    return found && found.metric.instance === statusHost && found.value[1];
  }, "Prometheus to scrape skirmish_players", EVENT_WAIT_MS * 3, 500).catch(err => {
    throw new Error(err.message + "\nprometheus said:\n" + prometheus.log.slice(-2000));
  });
  check(value === "2", `Prometheus read skirmish_players back: ${value}`);
} catch (err) {
  failed = true;
  console.error(err.stack || String(err));
} finally {
  for (const player of players) player.close();
  for (const child of children) stop(child);
  if (dir) setTimeout(() => rmSync(dir, { recursive: true, force: true }), 500);
}
console.log(failed ? "0 passed, 1 failed" : "1 passed, 0 failed");
setTimeout(() => process.exit(failed ? 1 : 0), 600);
