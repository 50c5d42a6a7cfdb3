import { mkdtempSync, readdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { beforeAll, describe, expect, it } from "vitest";
import { app, policyText, updaterEndpoint, updaterPubkey } from "../shell-config/config.mjs";
import { FALLBACK_LANGUAGE, LANGUAGES } from "../src/i18n/languages";

const WEB = join(import.meta.dirname, "..");

describe("shell configuration", () => {
  it("builds the five policy directives in order, with no script-src", () => {
    const directives = policyText().split("; ").map((d) => d.split(" "));
    expect(directives.map((d) => d[0])).toEqual(["default-src", "connect-src", "style-src", "img-src", "media-src"]);
    expect(directives[0]).toEqual(["default-src", "'self'"]);
    for (const name of ["connect-src", "img-src", "media-src"]) {
      const sources = directives.find((d) => d[0] === name)!;
      expect(sources).toContain(app.serviceOrigin);
      expect(sources).toEqual(expect.arrayContaining(["http://127.0.0.1:8787", "http://127.0.0.1:8788"]));
    }
  });

  it("keeps the service origin on https under the reserved .invalid domain", () => {
    expect(new URL(app.serviceOrigin).protocol).toBe("https:");
    expect(new URL(app.serviceOrigin).hostname.endsWith(".invalid")).toBe(true);
    expect(updaterEndpoint()).toBe(`${app.serviceOrigin}/v1/updates/latest.json`);
  });

  it("carries a minisign public key in its published form", () => {
    const key = updaterPubkey();
    expect(key).toMatch(/^[A-Za-z0-9+/=]{152}$/);
    const [comment, body] = Buffer.from(key, "base64").toString().trimEnd().split("\n");
    const keyId = /^untrusted comment: minisign public key ([0-9A-F]{16})$/.exec(comment)?.[1];
    const record = Buffer.from(body, "base64");
    expect(record).toHaveLength(42);
    expect(record.subarray(0, 2).toString()).toBe("Ed");
    expect(Buffer.from(record.subarray(2, 10)).reverse().toString("hex").toUpperCase()).toBe(keyId);
  });

  it("has the icons as RGBA PNGs of their sizes", () => {
    const sizes: Record<string, number> = { "32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256 };
    for (const [name, size] of Object.entries(sizes)) {
      const png = readFileSync(join(WEB, "shell-config", "icons", name));
      expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], name).toEqual([size, size, 8, 6]);
    }
  });
});

describe("build output", () => {
  let dist: string;

  beforeAll(async () => {
    dist = process.env.KESTARA_WEB_DIST ?? mkdtempSync(join(tmpdir(), "kestara-web-"));
    if (!process.env.KESTARA_WEB_DIST)
      await build({ root: WEB, logLevel: "silent", build: { outDir: dist, emptyOutDir: true } });
  }, 60_000);

  it("holds index.html, one entry script, one stylesheet and the scripts fetched on use: a language's, a view's", () => {
    expect(readdirSync(dist).sort()).toEqual(["assets", "index.html"]);
    const assets = readdirSync(join(dist, "assets")).map((name) => name.replace(/-[\w-]{8}\.(js|css)$/, ".$1"));
    const fetched = LANGUAGES.filter(({ code }) => code !== FALLBACK_LANGUAGE).map(({ code }) => `${code}.js`);
    const views = ["SettingsView", "StudioView", "DetailView", "ExploreView", "LibraryView", "PlaylistsView", "ScreensView"];
    expect(assets).toContain("index.js");
    expect(assets.filter((name) => !name.endsWith(".js"))).toEqual(["style.css"]);
    for (const script of [...fetched, ...views.map((view) => `${view}.js`)]) expect(assets).toContain(script);
  });

  it("bundles none of the test fakes", () => {
    const scripts = readdirSync(join(dist, "assets")).filter((name) => name.endsWith(".js"));
    for (const script of scripts)
      expect(readFileSync(join(dist, "assets", script), "utf8")).not.toContain("unrecognized request frame");
  });

  it("has the entry document the app embeds", () => {
    const html = readFileSync(join(dist, "index.html"), "utf8");
    const doc = new DOMParser().parseFromString(html, "text/html");
    expect(doc.documentElement.lang).toBe("es");
    expect(doc.querySelector("meta[charset]")?.getAttribute("charset")).toMatch(/utf-8/i);
    expect(doc.querySelector('meta[name="viewport"]')?.getAttribute("content")).toBe("width=device-width, initial-scale=1");
    expect(doc.title).toBe("Corvane");
    const scripts = [...doc.querySelectorAll("script")];
    expect(scripts.map((s) => [s.type, s.getAttribute("src")?.startsWith("/assets/"), s.textContent])).toEqual([
      ["module", true, ""],
    ]);
    const sheets = [...doc.querySelectorAll('link[rel="stylesheet"]')];
    expect(sheets.map((l) => l.getAttribute("href")?.startsWith("/assets/"))).toEqual([true]);
    expect(doc.body.children).toHaveLength(1);
    expect(doc.body.firstElementChild?.outerHTML).toBe('<div id="root"></div>');
  });
});
