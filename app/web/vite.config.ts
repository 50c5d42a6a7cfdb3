import { defineConfig } from "vite";

// One entry script and one stylesheet under /assets/ with hashed names; the desktop app embeds
// whatever lands in the output folder, which CMake passes with --outDir.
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
