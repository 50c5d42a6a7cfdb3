// The content security policy as Chromium applies it to the page the dev bridge serves.
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { openPage, shareBrowserAndBridge } from "./harness";

const shared = shareBrowserAndBridge();

/** The policy built from shell-config/, with the bridge's two origins added where the app adds
 *  its loopback asset origin. */
function expectedPolicy(): string {
  const built = execFileSync(process.execPath, [join(import.meta.dirname, "..", "shell-config", "config.mjs"), "policy"], {
    encoding: "utf8",
  }).trim();
  return built
    .split(";")
    .map((d) => d.trim())
    .filter(Boolean)
    .map((d) => (/^(img|media|connect)-src /.test(d) ? `${d} ${shared.world.pageUrl} ${shared.world.assetsUrl}` : d))
    .join("; ");
}

describe("the page's policy", () => {
  it("is the header on index.html, inside and outside the app", async () => {
    for (const url of [shared.world.appUrl, `${shared.world.pageUrl}/index.html`]) {
      const response = await fetch(url);
      expect(response.headers.get("content-security-policy")).toBe(expectedPolicy());
    }
  });

  it("runs no inline script and loads no picture from a host outside it", async () => {
    let requests = 0;
    const outside = createServer((_, res) => {
      requests++;
      res.writeHead(404).end();
    });
    await new Promise<void>((resolve) => outside.listen(0, "127.0.0.1", resolve));
    try {
      const { context, page, problems } = await openPage(shared.browser, shared.world.appUrl);
      await page.locator(".app-shell").waitFor();
      expect(problems).toEqual([]);
      const port = (outside.address() as AddressInfo).port;
      const outcome = await page.evaluate(async (src) => {
        const script = document.createElement("script");
        script.textContent = "window.__inlineRan = true";
        document.body.appendChild(script);
        const img = new Image();
        const loaded = await new Promise<string>((resolve) => {
          img.onload = () => resolve("loaded");
          img.onerror = () => resolve("blocked");
          img.src = src;
        });
        return { inline: (window as unknown as { __inlineRan?: boolean }).__inlineRan ?? false, loaded };
      }, `http://127.0.0.1:${port}/picture.png`);
      expect(outcome).toEqual({ inline: false, loaded: "blocked" });
      await expect.poll(() => problems.length).toBe(2);
      expect(problems.map((p) => p.split(" ")[0]).sort()).toEqual(["img-src", "script-src-elem"]);
      expect(requests).toBe(0);
      await context.close();
    } finally {
      outside.close();
    }
  });
});
