import { defineConfig } from "vitest/config";

// The Chromium end-to-end tests (e2e/): a node environment, one file at a time (each file shares
// one browser between its tests), long time-outs for the app and the browser.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    fileParallelism: false,
    testTimeout: 90_000,
    hookTimeout: 30_000,
  },
});
