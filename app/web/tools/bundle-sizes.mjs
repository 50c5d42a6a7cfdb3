// The built page's weight: raw and gzip sizes of its script and stylesheet, run by hand on a build:
//   node tools/bundle-sizes.mjs build/release/web
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";

const dist = process.argv[2];
if (!dist) {
  console.error("usage: node tools/bundle-sizes.mjs <built web folder>");
  process.exit(2);
}
const assets = join(dist, "assets");
for (const name of readdirSync(assets).sort()) {
  const bytes = readFileSync(join(assets, name));
  const kib = (/** @type {number} */ n) => `${(n / 1024).toFixed(1)} KiB`;
  console.log(`${name}\t${kib(bytes.length)}\tgzip ${kib(gzipSync(bytes, { level: 9 }).length)}`);
}
