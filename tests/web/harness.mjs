// Shared by the web tests: the real server with its status endpoint on a free
// loopback port, read from its console and its standard error, and players of
// the tests' own over UDP.
import { spawn, spawnSync } from "node:child_process";
import dgram from "node:dgram";
import { existsSync } from "node:fs";

export const SKIP = 77;  // ctest's skip code for these tests
// How long a test waits for what it checks. Every wait ends as soon as its
// event comes, so only a failing test waits this long; a slow, busy machine never does.
export const EVENT_WAIT_MS = 20000;

export function skip(why) {
  console.log("SKIPPED: " + why);
  process.exit(SKIP);
}

export function hasCommand(name) {
  return spawnSync("sh", ["-c", `command -v ${name}`], { stdio: "ignore" }).status === 0;
}

export function requireFile(path, what) {
  if (!path || !existsSync(path)) skip(`${what} not found (${path})`);
}

// Resolves once `pattern` matches the text a stream has produced, or rejects after timeoutMs.
function waitFor(stream, pattern, timeoutMs, what) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`no ${what} within ${timeoutMs} ms; saw: ${text}`)), timeoutMs);
    stream.on("data", chunk => {
      text += chunk;
      const match = text.match(pattern);
      if (match) { clearTimeout(timer); resolve(match); }
    });
  });
}

export async function startServer(serverPath, extraArgs = []) {
  const child = spawn(serverPath, ["--port", "0", "--quiet", "--bind", "127.0.0.1", "--status", "127.0.0.1:0",
                                   ...extraArgs], { stdio: ["ignore", "pipe", "pipe"] });
  child.stdout.setEncoding("utf8");
  child.stderr.setEncoding("utf8");
  const [port, url] = await Promise.all([
    waitFor(child.stdout, /Socket bound to port (\d+)\n/, EVENT_WAIT_MS, "bound line").then(m => Number(m[1])),
    waitFor(child.stderr, /status on (http:\/\/\S+)\n/, EVENT_WAIT_MS, "status line").then(m => m[1]),
  ]);
  return { child, port, url };
}

export function stop(child) {
  if (child && child.exitCode === null && child.signalCode === null) child.kill("SIGINT");
}

export const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

// fetch, given up after a while: whatever holds a port may accept and never answer.
export const fetchWithin = (url, timeoutMs = 5000) => fetch(url, { signal: AbortSignal.timeout(timeoutMs) });

// Polls check() every intervalMs until it returns a truthy value; throws with `what` on timeout.
export async function eventually(check, what, timeoutMs = EVENT_WAIT_MS, intervalMs = 200) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    await sleep(intervalMs);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

// The requests a player sends (the wire format: one type byte, or an entry).
export const requests = {
  join: () => Buffer.from([0x80]),
  respawn: (id, arg = 0) => Buffer.from([0xf8, id, arg]),
  report: (id, state, x, y, z) => {
    const entry = Buffer.alloc(14);
    entry[0] = id;
    entry[1] = state.charCodeAt(0);
    entry.writeFloatLE(x, 2);
    entry.writeFloatLE(y, 6);
    entry.writeFloatLE(z, 10);
    return entry;
  },
  hit: (victim, damage, shooter) => Buffer.from([0xfe, victim, damage & 0xff, shooter]),
};

// A player of the test's own: the server knows it by its address, so its socket
// has a port the OS picked and the test holds until close().
export async function udpPlayer(serverPort) {
  const socket = dgram.createSocket("udp4");
  await new Promise((resolve, reject) => {
    socket.once("error", reject);
    socket.bind(0, "127.0.0.1", resolve);
  });
  const send = bytes => new Promise((resolve, reject) =>
    socket.send(bytes, serverPort, "127.0.0.1", err => (err ? reject(err) : resolve())));
  const request = bytes => new Promise((resolve, reject) => {
    const onMessage = message => { clearTimeout(timer); resolve(message); };
    const timer = setTimeout(() => {
      socket.off("message", onMessage);
      reject(new Error(`no reply to request 0x${bytes[0].toString(16)} within ${EVENT_WAIT_MS} ms`));
    }, EVENT_WAIT_MS);
    socket.once("message", onMessage);
    send(bytes).catch(reject);
  });
  return { send, request, close: () => socket.close() };
}
