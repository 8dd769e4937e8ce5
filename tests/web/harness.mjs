// Shared by the web tests: the real server with its status endpoint on a free
// loopback port, read from its console and its standard error.
import { spawn, spawnSync } from "node:child_process";
import { existsSync } from "node:fs";

export const SKIP = 77;  // ctest's skip code for these tests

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
    waitFor(child.stdout, /Socket bound to port (\d+)\n/, 5000, "bound line").then(m => Number(m[1])),
    waitFor(child.stderr, /status on (http:\/\/\S+)\n/, 5000, "status line").then(m => m[1]),
  ]);
  return { child, port, url };
}

export function stop(child) {
  if (child && child.exitCode === null && child.signalCode === null) child.kill("SIGINT");
}

export const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

// Polls check() every intervalMs until it returns a truthy value; throws with `what` on timeout.
export async function eventually(check, what, timeoutMs = 15000, intervalMs = 200) {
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
