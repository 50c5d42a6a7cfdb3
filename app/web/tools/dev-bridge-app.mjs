// kestara-ui on its dev bridge in a scratch folder of its own, for the measuring scripts: the app
// with kestarad-sim from `bin` (unless a kestarad sits beside the app), and its page's address.
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

const token = "0123456789abcdef0123456789abcdef";

/** Starts the app with HOME and XDG_RUNTIME_DIR inside `tmp`.
 *  @param {string} bin @param {string} tmp
 *  @returns {Promise<{ app: import("node:child_process").ChildProcess, url: string }>} */
export async function startApp(bin, tmp) {
  for (const d of ["home", "rt"]) mkdirSync(join(tmp, d), { mode: 0o700 });
  /** @type {NodeJS.ProcessEnv} */
  const env = { ...process.env, HOME: join(tmp, "home"), XDG_RUNTIME_DIR: join(tmp, "rt"), KESTARA_DEV_BRIDGE_TOKEN: token,
    KESTARA_DAEMON_PATH: resolve(bin, "kestarad-sim") };
  for (const k of ["XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"]) delete env[k];
  const app = spawn(resolve(bin, "kestara-ui"), ["--dev-bridge"], { env, stdio: ["ignore", "pipe", "ignore"] });
  const line = await new Promise((done) => createInterface({ input: app.stdout }).once("line", done));
  return { app, url: `${String(line).match(/dev bridge (http:\/\/127\.0\.0\.1:\d+)\//)?.[1]}/${token}/` };
}

/** Stops the app and the engine it started, which runs on by design (found by its folder), and
 *  removes `tmp`.
 *  @param {import("node:child_process").ChildProcess} app @param {string} tmp */
export function stopApp(app, tmp) {
  app.kill("SIGTERM");
  for (const pid of readdirSync("/proc").filter((e) => /^\d+$/.test(e))) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, "utf8").includes(tmp)) process.kill(Number(pid), "SIGTERM");
    } catch {}
  }
  rmSync(tmp, { recursive: true, force: true });
}
