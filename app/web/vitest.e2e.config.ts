import { defineConfig } from "vitest/config";

// The Chromium end-to-end tests (e2e/): a node environment, one file at a time in one worker (the
// files share their imports), one browser for the run, long time-outs for the app and the browser,
// and polls that wait several seconds, as a loaded machine needs.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    fileParallelism: false,
    isolate: false,
    globalSetup: ["e2e/browser-server.ts"],
    testTimeout: 90_000,
    hookTimeout: 30_000,
    expect: { poll: { timeout: 10_000 } },
  },
});
