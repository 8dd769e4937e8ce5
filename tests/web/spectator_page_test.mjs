// The spectator page in a real browser (Debian's chromium): ten bots play, the
// table fills, dots move, a player killed turns grey, a player at NaN is
// listed without a dot; a screenshot is kept.
// Usage: node spectator_page_test.mjs SERVER BOTS CLI OUTPUT_DIR
import { spawn, spawnSync } from "node:child_process";
import { createSocket } from "node:dgram";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { eventually, requireFile, skip, sleep, startServer, stop } from "./harness.mjs";

const [serverPath, botsPath, cliPath, outputDir] = process.argv.slice(2);
const CHROMIUM = process.env.SKIRMISH_CHROMIUM || "/usr/bin/chromium";
requireFile(CHROMIUM, "chromium");
let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch {
  skip("playwright-core is not installed: run `npm ci` in tests/web");
}
requireFile(serverPath, "server");

const TOKEN = "operator-secret";
const DEAD_GREY = "#59616d";
const children = [];
let browser = null;
let failed = false;

function check(condition, what) {
  if (!condition) throw new Error("failed: " + what);
  console.log("ok: " + what);
}

function cli(port, localPort, ...words) {
  const run = spawnSync(cliPath, ["--port", String(port), "--local-port", String(localPort), "--timeout", "1000",
                                  ...words], { encoding: "utf8", timeout: 5000 });
  if (run.status !== 0) throw new Error(`skirmish-cli ${words.join(" ")}: status ${run.status}: ${run.stdout}${run.stderr}`);
  return run.stdout;
}

try {
  const server = await startServer(serverPath, ["--status-token", TOKEN]);
  children.push(server.child);
  const bots = spawn(botsPath, ["--port", String(server.port), "--bots", "10", "--rate", "20", "--duration", "60",
                                "--shoot-every", "0.7", "--seed", "7"], { stdio: "ignore" });
  children.push(bots);

  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true,
                                    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"] });
  const page = await browser.newPage({ viewport: { width: 1440, height: 810 }, deviceScaleFactor: 1 });
  const outside = [];
  page.on("request", request => {
    if (!request.url().startsWith(server.url)) outside.push(request.url());
  });
  await page.goto(server.url + "?token=" + TOKEN);

  await eventually(async () => (await page.locator("#rows tr").count()) === 10, "10 players in the table");
  check(true, "the table shows 10 players");
  check((await page.locator("#link.live").count()) === 1, "the stream is live");
  check(/127\.0\.0\.1:\d+/.test(await page.locator("#rows tr td.addr").first().textContent()),
        "the token shows the players' addresses");

  const positions = () => page.evaluate(() => JSON.stringify([...window.spectator.drawn.entries()]
      .filter(([, d]) => d.alive).map(([id, d]) => [id, Math.round(d.x), Math.round(d.y)]).sort()));
  const map = page.locator("#map");
  const before = await map.screenshot();
  const dotsBefore = await positions();
  await sleep(800);
  const after = await map.screenshot();
  const dotsAfter = await positions();
  check(!before.equals(after), "the map changes between two screenshots");
  check(dotsBefore !== dotsAfter, "the dots move");

  // A player of our own: joined, respawned, placed, then shot dead by itself.
  const localPort = 42000 + (process.pid % 2000);
  const joined = cli(server.port, localPort, "join").match(/joined as player (\d+)/);
  check(joined !== null, "a player of the test's own joined");
  const id = Number(joined[1]);
  cli(server.port, localPort, "respawn", String(id), "0");
  cli(server.port, localPort, "report", String(id), "w", "0", "0", "0");
  await eventually(() => page.evaluate(i => window.spectator.drawn.get(i)?.alive === true, id), `player ${id} alive`);
  cli(server.port, localPort, "hit", String(id), "100", String(id));
  await eventually(() => page.evaluate(i => {
    const row = document.querySelector(`#rows tr[data-id="${i}"]`);
    return row !== null && row.classList.contains("dead");
  }, id), `player ${id}'s row greyed`);
  check(true, `player ${id}'s row is greyed once killed`);
  const dot = await page.evaluate(i => window.spectator.drawn.get(i), id);
  check(dot && dot.fill === DEAD_GREY && !dot.alive, `player ${id}'s dot is grey once killed`);

  // A player whose report holds NaN and an infinity: the page lists it without
  // a dot, and every other player stays on the map.
  const oddPort = localPort + 1;
  const odd = Number(cli(server.port, oddPort, "join").match(/joined as player (\d+)/)[1]);
  cli(server.port, oddPort, "respawn", String(odd), "0");
  const report = Buffer.alloc(14);
  report.writeInt8(odd, 0);
  report.write("w", 1, "latin1");
  report.writeFloatLE(NaN, 2);
  report.writeFloatLE(0, 6);
  report.writeFloatLE(Infinity, 10);
  const socket = createSocket("udp4");
  await new Promise(resolve => socket.bind(oddPort, "127.0.0.1", resolve));
  await new Promise((resolve, reject) => socket.send(report, server.port, "127.0.0.1", e => (e ? reject(e) : resolve())));
  socket.close();
  await eventually(() => page.evaluate(i => {
    const p = window.spectator.snapshot?.players.find(q => q.id === i);
    return p !== undefined && p.alive && p.position[0] === null && p.position[2] === null;
  }, odd), `player ${odd}'s null position on the page`);
  await sleep(300);  // frames drawn since
  check((await page.locator(`#rows tr[data-id="${odd}"]`).count()) === 1, `player ${odd} of NaN is listed`);
  check(await page.evaluate(i => !window.spectator.drawn.has(i), odd), `player ${odd} of NaN has no dot`);
  check(await page.evaluate(() => window.spectator.drawn.size) >= 10, "the other players keep their dots");
  check((await page.locator("#link.live").count()) === 1, "the stream stays live");

  await sleep(300);
  mkdirSync(outputDir, { recursive: true });
  const shot = join(outputDir, "spectator.png");
  await page.screenshot({ path: shot });
  console.log("screenshot: " + shot);
  check(outside.length === 0, "the page fetched nothing but from the server (" + outside.join(", ") + ")");

  // The page reconnects when the server comes back: same status port is not
  // ours to keep, so the stream dropping is what is checked here.
  stop(server.child);
  await eventually(async () => (await page.locator("#link.down").count()) === 1, "the page to see the server gone",
                   5000);
  check(true, "the page shows the stream down when the server stops");
} catch (err) {
  failed = true;
  console.error(err.stack || String(err));
} finally {
  if (browser) await browser.close();
  for (const child of children) stop(child);
}
console.log(failed ? "0 passed, 1 failed" : "1 passed, 0 failed");
process.exit(failed ? 1 : 0);
