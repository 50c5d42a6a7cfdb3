import { defineConfig } from "vite";

// One entry script, one stylesheet, and the language tables and views fetched on use under
// /assets/, with hashed names; the desktop app embeds whatever lands in the output folder, which
// CMake passes with --outDir.
export default defineConfig({
  base: "/",
  build: {
    outDir: "dist",
    assetsDir: "assets",
    cssCodeSplit: false,
    modulePreload: false,
    sourcemap: false,
  },
});
