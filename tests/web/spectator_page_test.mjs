// The spectator page in a real browser (Debian's chromium): ten bots play, the
// table fills, dots move, a player killed turns grey, a player at NaN is
// listed without a dot, a refused heal is counted on its row; a screenshot is
// kept.
// Usage: node spectator_page_test.mjs SERVER BOTS OUTPUT_DIR
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { eventually, requests, requireFile, skip, sleep, startServer, stop, udpPlayer } from "./harness.mjs";

const [serverPath, botsPath, outputDir] = process.argv.slice(2);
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
let player = null;
let oddPlayer = null;
let failed = false;

function check(condition, what) {
  if (!condition) throw new Error("failed: " + what);
  console.log("ok: " + what);
}

try {
  // Fair play on, with no shot needed behind a hit, so that the test's own
  // players may still shoot themselves dead.
  const server = await startServer(serverPath, ["--status-token", TOKEN, "--fair-play", "--hit-window", "0"]);
  children.push(server.child);
  // The bots play until the test stops them: a slow machine may need minutes,
  // and bots that ended would quit and take their dots with them.
  const bots = spawn(botsPath, ["--port", String(server.port), "--bots", "10", "--rate", "20", "--duration", "3600",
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
  // However slowly a busy machine moves the bots, they move: waited for, not timed.
  const map = page.locator("#map");
  const before = await map.screenshot();
  await eventually(async () => !before.equals(await map.screenshot()), "the map to change");
  check(true, "the map changes between two screenshots");
  const dotsBefore = await positions();
  await eventually(async () => (await positions()) !== dotsBefore, "the dots to move");
  check(true, "the dots move");

  // A player of our own: joined, respawned, placed, then shot dead by itself.
  player = await udpPlayer(server.port);
  const id = (await player.request(requests.join()))[0];
  check(id >= 1 && id <= 126, `a player of the test's own joined as ${id}`);
  await player.send(requests.respawn(id));
  await player.request(requests.report(id, "w", 0, 0, 0));
  await eventually(() => page.evaluate(i => window.spectator.drawn.get(i)?.alive === true, id), `player ${id} alive`);
  await player.send(requests.hit(id, 100, id));
  await eventually(() => page.evaluate(i => {
    const row = document.querySelector(`#rows tr[data-id="${i}"]`);
    return row !== null && row.classList.contains("dead");
  }, id), `player ${id}'s row greyed`);
  check(true, `player ${id}'s row is greyed once killed`);
  const dot = await page.evaluate(i => window.spectator.drawn.get(i), id);
  check(dot && dot.fill === DEAD_GREY && !dot.alive, `player ${id}'s dot is grey once killed`);

  // A player whose report holds NaN and an infinity: the page lists it without
  // a dot, and every other player stays on the map.
  oddPlayer = await udpPlayer(server.port);
  const odd = (await oddPlayer.request(requests.join()))[0];
  check(odd >= 1 && odd <= 126, `a second player of the test's own joined as ${odd}`);
  await oddPlayer.send(requests.respawn(odd));
  await oddPlayer.request(requests.report(odd, "w", NaN, 0, Infinity));
  await eventually(() => page.evaluate(i => {
    const p = window.spectator.snapshot?.players.find(q => q.id === i);
    return p !== undefined && p.alive && p.position[0] === null && p.position[2] === null;
  }, odd), `player ${odd}'s null position on the page`);
  await sleep(300);  // frames drawn since
  check((await page.locator(`#rows tr[data-id="${odd}"]`).count()) === 1, `player ${odd} of NaN is listed`);
  check(await page.evaluate(i => !window.spectator.drawn.has(i), odd), `player ${odd} of NaN has no dot`);
  check(await page.evaluate(() => window.spectator.drawn.size) >= 10, "the other players keep their dots");
  check((await page.locator("#link.live").count()) === 1, "the stream stays live");

  // A heal through a hit is refused, and the token's table shows whose.
  await oddPlayer.send(requests.hit(odd, -128, odd));
  await eventually(() => page.evaluate(i => {
    const cell = document.querySelector(`#rows tr[data-id="${i}"] td.refused`);
    return cell !== null && cell.textContent === "1" && cell.classList.contains("unfair");
  }, odd), `player ${odd}'s refused heal in the table`);
  check(true, `player ${odd}'s refused heal is counted in the table`);
  check(await page.evaluate(i => window.spectator.snapshot.players.find(q => q.id === i).health === 100, odd),
        `player ${odd} keeps its health`);

  await sleep(300);
  mkdirSync(outputDir, { recursive: true });
  const shot = join(outputDir, "spectator.png");
  await page.screenshot({ path: shot });
  console.log("screenshot: " + shot);
  check(outside.length === 0, "the page fetched nothing but from the server (" + outside.join(", ") + ")");

  // The page reconnects when the server comes back: same status port is not
  // ours to keep, so the stream dropping is what is checked here.
  stop(server.child);
  await eventually(async () => (await page.locator("#link.down").count()) === 1, "the page to see the server gone");
  check(true, "the page shows the stream down when the server stops");
} catch (err) {
  failed = true;
  console.error(err.stack || String(err));
} finally {
  if (browser) await browser.close();
  if (player) player.close();
  if (oddPlayer) oddPlayer.close();
  for (const child of children) stop(child);
}
console.log(failed ? "0 passed, 1 failed" : "1 passed, 0 failed");
process.exit(failed ? 1 : 0);
