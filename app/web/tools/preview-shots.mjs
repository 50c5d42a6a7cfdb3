// Screenshots of the built page over the fake shell in Debian's Chromium, for a look by eye:
//   node tools/preview-shots.mjs <output folder>
import { mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { chromium } from "playwright-core";
import { build } from "vite";

const root = join(import.meta.dirname, "..");
const out = process.argv[2] ?? "preview-shots";
mkdirSync(out, { recursive: true });
const dist = mkdtempSync(join(tmpdir(), "kestara-preview-"));
await build({
  root,
  logLevel: "warn",
  build: { outDir: dist, emptyOutDir: true, target: "es2022" },
  // The page's own entry, with the fake shell installed before the interface starts.
  plugins: [
    {
      name: "preview-entry",
      transformIndexHtml: { order: "pre", handler: (html) => html.replace("/src/main.tsx", "/preview/preview.ts") },
    },
  ],
});

/** @type {Record<string, string>} */
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
try {
  for (const scheme of /** @type {const} */ (["dark", "light"])) {
    const page = await browser.newPage({ viewport: { width: 1120, height: 720 }, colorScheme: scheme, reducedMotion: "reduce" });
    page.on("pageerror", (error) => console.error(`page error: ${error.message}`));
    await page.route("http://preview.invalid/**", (route) => {
      const path = new URL(route.request().url()).pathname;
      const file = join(dist, path === "/" ? "index.html" : path);
      route.fulfill({ body: readFileSync(file), contentType: types[extname(file)] ?? "application/octet-stream" });
    });
    await page.goto("http://preview.invalid/");
    await page.waitForSelector(".topbar__chip--active");
    await page.screenshot({ path: join(out, `shell-${scheme}.png`) });
    await page.getByRole("button", { name: "Biblioteca" }).click();
    await page.screenshot({ path: join(out, `downloads-${scheme}.png`) });
    await page.close();
  }
} finally {
  await browser.close();
}
console.log(`screenshots in ${out}`);
