// Renders the product mark into the app's icon PNGs with Debian's Chromium; run by hand after the
// mark changes: node shell-config/icons/make-icons.mjs
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const mark = readFileSync(join(here, "..", "mark.svg"), "utf8");
const sizes = { "32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256 };

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
try {
  const page = await browser.newPage();
  for (const [name, size] of Object.entries(sizes)) {
    await page.setViewportSize({ width: size, height: size });
    await page.setContent(
      `<body style="margin:0;background:transparent"><img src="data:image/svg+xml;base64,${Buffer.from(mark).toString("base64")}" width="${size}" height="${size}" style="display:block"></body>`,
    );
    await page.screenshot({ path: join(here, name), omitBackground: true });
  }
} finally {
  await browser.close();
}
