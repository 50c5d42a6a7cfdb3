// The settings and app-flow side of the page in Chromium, against kestara-ui's dev bridge,
// kestarad-sim and corvane-service: onboarding, engine settings, language, the hotkey recorder,
// the focus studio, sign-in with the token in the app's file, favorites upload, deep links from
// the command line and the update offer, with screenshots of every view in both themes.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { linkSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { createInterface } from "node:readline";
import { afterAll, describe, expect, it } from "vitest";
import { ARTIFACTS, TOKEN, World, exchange, openPage, shareBrowserAndBridge, waitFor, type PageOptions } from "./harness";

// A release key made for this run: the app (a development build) and the service both trust it.
const keys = mkdtempSync(join(tmpdir(), "kestara-update-key-"));
execFileSync("minisign", ["-G", "-W", "-p", join(keys, "k.pub"), "-s", join(keys, "k.key")], { stdio: "ignore" });
process.env.KESTARA_UPDATER_PUBKEY = readFileSync(join(keys, "k.pub")).toString("base64");
process.env.CORVANE_SERVICE_UPDATE_PUBKEY = join(keys, "k.pub");
afterAll(() => {
  delete process.env.KESTARA_UPDATER_PUBKEY;
  delete process.env.CORVANE_SERVICE_UPDATE_PUBKEY;
});

const shared = shareBrowserAndBridge({ simulator: true, service: true });
const BIN = process.env.KESTARA_BIN_DIR!;

let nextId = 7000;
async function engine(method: string, params?: unknown): Promise<Record<string, any>> {
  const reply = JSON.parse(await exchange(shared.world.socket, JSON.stringify({ id: ++nextId, method, params })));
  if (reply.ok !== true) throw new Error(`${method}: ${reply.error}`);
  return reply.result;
}
const config = async () => (await engine("get_state")).config as Record<string, any>;
const shot = (page: Page, name: string) => page.screenshot({ path: join(ARTIFACTS, `settings-${name}.png`) });

async function openApp(options: PageOptions = {}): Promise<Page> {
  const { page } = await shared.open({ storage: { "kestara.lang": "en", ...options.storage }, ...options });
  await page.locator(".workspace-sidebar").waitFor();
  return page;
}
const tab = (page: Page, name: string) => page.locator(".workspace-sidebar").getByRole("button", { name, exact: true }).click();
const section = (page: Page, name: string) => page.locator(".settings__side").getByRole("button", { name }).click();

/** A call to the web service as a device would make it; the decoded answer. */
async function service(path: string, body?: unknown, token?: string): Promise<Record<string, any>> {
  const response = await fetch(`${shared.world.serviceOrigin}${path}`, {
    method: body === undefined ? "GET" : "POST",
    headers: { "Content-Type": "application/json", ...(token && { Authorization: `Bearer ${token}` }) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${path}: ${response.status}`);
  return response.json();
}

/** The messages in the service's outbox: its `.eml` files, each whole (it writes a hidden file and
 *  renames it). */
function mailed(): string[] {
  const outbox = join(shared.world.tmp, "service", "outbox");
  try {
    return readdirSync(outbox)
      .filter((f) => f.endsWith(".eml"))
      .map((f) => readFileSync(join(outbox, f), "utf8"));
  } catch {
    return [];
  }
}

/** A device token for `email`, signed in with the code the service mailed to it. */
async function signInByMail(email: string): Promise<string> {
  await service("/v1/account/request-code", { email });
  const mail = await waitFor(() => mailed().find((text) => text.includes(email)), `the code mailed to ${email}`);
  const code = mail!.match(/\b(\d{6})\b/)![1];
  return (await service("/v1/account/verify", { email, code, mode: "device", device_name: "Linux" })).token;
}

describe("settings and app flows", () => {
  it("shows onboarding on the first start only, and skipping is remembered", async () => {
    for (const scheme of ["light", "dark"] as const) {
      const page = await openApp({ firstStart: true, colorScheme: scheme });
      const dialog = page.getByRole("dialog", { name: "Welcome to Corvane" });
      await dialog.waitFor();
      await shot(page, `onboarding-${scheme}`);
      await dialog.getByRole("button", { name: "Skip" }).click();
      expect(await page.evaluate(() => localStorage.getItem("kestara.onboarded"))).toBe("1");
      await page.reload();
      await page.locator(".workspace-sidebar").waitFor();
      await page.waitForTimeout(300);
      expect(await page.getByRole("dialog").count()).toBe(0);
    }
  });

  it("changes engine settings live, resets them, and speaks German to the engine", async () => {
    const page = await openApp();
    await tab(page, "Settings");
    await section(page, "Engine");
    await page.getByRole("button", { name: /^60 fps/ }).click();
    await expect.poll(async () => (await config()).fps_cap).toBe(60);
    await page.getByRole("button", { name: "Reset to defaults" }).click();
    await expect.poll(async () => (await config()).fps_cap).toBe(30);

    await section(page, "Keyboard shortcuts");
    const row = page.locator(".settings-row", { has: page.getByRole("switch", { name: "Pause or resume" }) });
    await row.locator(".keycap").click();
    await page.keyboard.press("Meta+Shift+KeyK");
    await expect.poll(() => row.locator(".keycap").textContent()).toBe("Shift+Super+K");
    await expect.poll(async () => (await config()).hotkeys.pause).toBe("shift+cmd+k");

    for (const scheme of ["dark", "light"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      for (const name of ["Appearance", "Engine", "Keyboard shortcuts", "Focus timer", "Sound", "Privacy", "Account", "Monitors"]) {
        await section(page, name);
        await shot(page, `${name.toLowerCase().replace(/\W+/g, "-")}-${scheme}`);
      }
    }

    await section(page, "Appearance");
    await page.getByRole("button", { name: "🇩🇪 Deutsch" }).click();
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe("de");
    await page.getByRole("heading", { name: "Einstellungen", level: 1 }).first().waitFor();
    await expect.poll(() => shared.world.panelLanguage()).toBe("de");
  });

  it("runs the focus timer from the studio", async () => {
    const page = await openApp();
    await tab(page, "Studio");
    await shot(page, "studio-idle");
    await page.getByRole("button", { name: "Start focus" }).click();
    await expect.poll(async () => (await engine("get_state")).timer?.mode).toBe("discreet");
    // The running line names where the overlay shows: every screen, then the one chosen.
    const running = page.locator(".studio__running");
    await expect.poll(() => running.textContent()).toBe("Discreet · Focus · Shown on All screens");
    await page.getByRole("button", { name: "Display 1", exact: true }).click();
    await expect.poll(async () => (await config()).overlay_screen).toBe("1");
    await expect.poll(() => running.textContent()).toBe("Discreet · Focus · Shown on Display 1");
    await page.locator("main").evaluate((main) => main.scrollTo(0, 0));
    await shot(page, "studio-running");
    await page.getByRole("button", { name: "Pause" }).click();
    await expect.poll(async () => (await engine("get_state")).timer?.paused).toBe(true);
    await shot(page, "studio-paused");
    await page.getByRole("button", { name: "Resume" }).click();
    await expect.poll(async () => (await engine("get_state")).timer?.paused).toBe(false);
    await page.getByRole("button", { name: "Stop" }).click();
    await expect.poll(async () => (await engine("get_state")).timer ?? null).toBeNull();
    await page.getByRole("button", { name: "All screens", exact: true }).click();
    await expect.poll(async () => (await config()).overlay_screen).toBe("all");
  });

  it("signs in with the mailed code, keeps the token in a private file only, and uploads favorite changes", async () => {
    const page = await openApp();
    await tab(page, "Settings");
    await section(page, "Account");
    await page.locator('input[type="email"]').fill("Someone@Example.org");
    await page.getByRole("button", { name: "Send code" }).click();
    await expect.poll(() => mailed().length).toBeGreaterThan(0);
    const code = mailed().join("\n").match(/\b(\d{6})\b/)![1];
    await page.locator('input[autocomplete="one-time-code"]').fill(code);
    await page.getByRole("button", { name: "Verify" }).click();
    await page.getByText("someone@example.org", { exact: false }).waitFor();
    const tokenFile = join(shared.world.dataDir, "account_token");
    expect(statSync(tokenFile).mode & 0o777).toBe(0o600);
    const token = readFileSync(tokenFile, "utf8");
    const stored = () => page.evaluate(() => Object.entries(localStorage).map(([k, v]) => `${k}=${v}`).join("\n"));
    expect(await stored()).not.toContain(token);
    await page.reload();
    await tab(page, "Settings");
    await section(page, "Account");
    await page.getByText("someone@example.org", { exact: false }).waitFor();
    expect(await stored()).not.toContain(token);

    // A favorite added and removed within the push delay, as the views do it.
    const puts: string[] = [];
    page.on("request", (r) => r.method() === "PUT" && r.url().endsWith("/v1/favorites") && puts.push(r.postData() ?? ""));
    await page.evaluate(() => {
      const item = { id: "pixabay:42", title: "Test", mediaUrl: "/m.mp4", kind: "Video" };
      localStorage.setItem("kestara.favorites", JSON.stringify({ [item.id]: { ...item, savedAt: Date.now() } }));
      window.dispatchEvent(new Event("kestara:favorites"));
      localStorage.setItem("kestara.favorites", "{}");
      window.dispatchEvent(new Event("kestara:favorites"));
    });
    await page.waitForTimeout(3000);
    expect(puts.map((p) => JSON.parse(p))).toEqual([{ id: "pixabay:42", deleted: true }]);

    await page.getByRole("button", { name: "Sign out" }).click();
    await page.locator('input[type="email"]').waitFor();
    expect(() => statSync(tokenFile)).toThrow();
  });

  it("runs links from the command line and asks before applying a local file", async () => {
    const page = await openApp();
    await expect.poll(async () => (await engine("get_state")).playback).toBe("Active");
    expect(shared.world.forward("kestara://pause")).toBe(0);
    await expect.poll(async () => JSON.stringify((await engine("get_state")).playback)).toContain("Paused");

    const dir = join(shared.world.home, "Pictures");
    mkdirSync(dir, { recursive: true });
    const file = join(dir, "sun+set <1>.png");
    writeFileSync(file, readFileSync(join(BIN, "..", "..", "..", "app", "web", "shell-config", "icons", "32x32.png")));
    await shared.world.emit("kestara://url", `kestara://apply?url=${encodeURIComponent(file)}`);
    const dialog = page.getByRole("dialog", { name: "Apply this wallpaper?" });
    await dialog.waitFor();
    expect(await dialog.locator("pre").textContent()).toBe(`${file}\nImage`);
    await shot(page, "deep-link-dialog");
    await dialog.getByRole("button", { name: "Apply" }).click();
    await expect.poll(async () => (await engine("get_state")).current?.path).toBe(file);
  });

  it("brings a built-in favorite to a second device of the account through the service", async () => {
    const { world } = shared;
    const before = world.serviceLog.filter((line) => line.startsWith("GET /v1/catalog/item ")).length;
    const first = await signInByMail("two-devices@example.org");
    const { code } = await service("/v1/account/link-code", {}, first);
    const second = (await service("/v1/account/link", { code, device_name: "Linux" })).token as string;
    const serverIds = async () => ((await service("/v1/favorites", undefined, first)).items as { id: string }[]).map((i) => i.id);

    // The first device saves the built-in item on its page.
    mkdirSync(world.dataDir, { recursive: true });
    writeFileSync(join(world.dataDir, "account_token"), first, { mode: 0o600 });
    const page = await openApp();
    await world.emit("kestara://url", "kestara://open/duskline:ultimo-tren");
    await page.locator('[data-view="detail"]').getByRole("button", { name: "Favorite" }).click();
    await expect.poll(serverIds, { timeout: 15_000 }).toEqual(["duskline:ultimo-tren"]);

    // The second device, a profile of its own with its own app, finds it among its favorites.
    const other = new World();
    try {
      other.serviceOrigin = world.serviceOrigin;
      mkdirSync(other.dataDir, { recursive: true });
      writeFileSync(join(other.dataDir, "account_token"), second, { mode: 0o600 });
      await other.startBridge();
      const opened = await openPage(shared.browser, other.appUrl, { storage: { "kestara.lang": "en" } });
      try {
        const { page: there } = opened;
        await there.locator(".workspace-sidebar").getByRole("button", { name: "Library", exact: true }).click();
        await there.locator(".library-side").getByRole("button", { name: /Favorites/ }).click();
        await there.locator('article[aria-label="Last Train"]').waitFor();
        const saved = await there.evaluate(() => JSON.parse(localStorage.getItem("kestara.favorites") ?? "{}"));
        expect(Object.keys(saved)).toEqual(["duskline:ultimo-tren"]);
        expect(saved["duskline:ultimo-tren"].title).toBe("Último tren");
        expect(opened.problems).toEqual([]);
      } finally {
        await opened.context.close();
      }
    } finally {
      other.stop();
    }
    expect(world.serviceLog.filter((line) => line.startsWith("GET /v1/catalog/item ")).length).toBe(before);
    rmSync(join(world.dataDir, "account_token"));
  }, 180_000);

  it("offers an engine's crash report once opted in, and sends it", async () => {
    const page = await openApp();
    await tab(page, "Settings");
    await section(page, "Privacy");
    await page.getByRole("switch", { name: "Crash reports" }).click();
    const focus = () => page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await focus();
    await expect.poll(() => page.evaluate(() => localStorage.getItem("kestara.crashReports.watermark"))).not.toBeNull();
    // The real engine, panicking once its socket serves, writes its own report.
    const panicked = spawnSync(join(BIN, "kestarad"), ["--socket", join(shared.world.runtime, "panic.sock")], {
      env: { ...shared.world.env(), KESTARA_TEST_PANIC: "kestarad", DISPLAY: "" },
      timeout: 30_000,
    });
    expect(panicked.status).toBe(101);
    await focus();
    const dialog = page.getByRole("dialog", { name: "Send this crash report?" });
    await dialog.waitFor();
    const payload = JSON.parse((await dialog.locator("pre").textContent())!);
    expect(payload).toMatchObject({ process: "kestarad", app_version: "0.2.0", exception: expect.stringContaining("PANIC") });
    expect(JSON.stringify(payload)).not.toContain(shared.world.home);
    await shot(page, "crash-dialog");
    const sent = page.waitForResponse((r) => r.url().endsWith("/v1/crash"));
    await dialog.getByRole("button", { name: "Send report" }).click();
    expect((await sent).status()).toBe(204);
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
  });

  it("offers a published update on the pill and the updates card", async () => {
    const stage = join(shared.world.tmp, "release");
    mkdirSync(join(stage, "Corvane.app", "Contents", "MacOS"), { recursive: true });
    writeFileSync(join(stage, "Corvane.app", "Contents", "MacOS", "kestara-ui"), "#!/bin/sh\n");
    const bundle = join(shared.world.tmp, "Corvane-0.3.0.tar.gz");
    execFileSync("tar", ["-czf", bundle, "-C", stage, "Corvane.app"]);
    execFileSync("minisign", ["-S", "-s", join(keys, "k.key"), "-m", bundle, "-t", "file:Corvane-0.3.0.tar.gz version:0.3.0"], { stdio: "ignore" });
    execFileSync(join(BIN, "corvane-service"), ["publish-update", "--data", join(shared.world.tmp, "service"), "--bundle", bundle,
      "--signature", `${bundle}.minisig`, "--version", "0.3.0", "--update-pubkey", join(keys, "k.pub"), "--notes", "Calmer mornings"]);
    const page = await openApp();
    const pill = page.getByRole("button", { name: /0\.3\.0/ });
    await pill.waitFor({ timeout: 20_000 });
    await pill.click();
    const card = page.getByRole("region", { name: "Updates" });
    await expect.poll(() => card.textContent()).toContain("Calmer mornings");
    await shot(page, "update-offered");
    // The dev bridge runs from no bundle: installing names the manual step.
    await card.getByRole("button", { name: "Download and update" }).click();
    await expect.poll(() => card.textContent(), { timeout: 20_000 }).toContain("replace the app by hand");
  });

  it("asks a bundle-shaped copy outside the install folders to move, and remembers 'not now' for this version", async () => {
    // A copy of its own (its own HOME and runtime folder, so it is a first instance), run from Downloads.
    const root = mkdtempSync(join(tmpdir(), "kestara-bundle-e2e-"));
    const macos = join(root, "home", "Downloads", "Corvane.app", "Contents", "MacOS");
    mkdirSync(macos, { recursive: true });
    mkdirSync(join(root, "rt"), { mode: 0o700 });
    linkSync(join(BIN, "kestara-ui"), join(macos, "kestara-ui"));
    const env = { ...shared.world.env(), HOME: join(root, "home"), XDG_RUNTIME_DIR: join(root, "rt"), KESTARA_DAEMON_PATH: "/nonexistent" };
    const app = spawn(join(macos, "kestara-ui"), ["--dev-bridge"], { env, stdio: ["ignore", "pipe", "ignore"] });
    try {
      const line = await new Promise<string>((resolve) => createInterface({ input: app.stdout! }).once("line", resolve));
      const url = `${line.match(/(http:\/\/127\.0\.0\.1:\d+)\//)![1]}/${TOKEN}/`;
      const opened = await openPage(shared.browser, url, { storage: { "kestara.lang": "en" }, colorScheme: "light" });
      try {
        const dialog = opened.page.getByRole("dialog", { name: "Corvane works best from Applications" });
        await dialog.waitFor();
        await shot(opened.page, "move-dialog");
        await dialog.getByRole("button", { name: "Not now" }).click();
        expect(await opened.page.evaluate(() => localStorage.getItem("kestara.moveToApps.dismissedVersion"))).toBe("0.2.0");
        await opened.page.reload();
        await opened.page.locator(".workspace-sidebar").waitFor();
        await opened.page.waitForTimeout(500);
        expect(await opened.page.getByRole("dialog").count()).toBe(0);
      } finally {
        await opened.context.close();
      }
    } finally {
      app.kill("SIGKILL");
      rmSync(root, { recursive: true, force: true });
    }
  });
});
