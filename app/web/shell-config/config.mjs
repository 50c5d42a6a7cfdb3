// The desktop app's fixed configuration, read from the JSON files beside this script. The app's
// build compiles it in; `node shell-config/config.mjs policy|pubkey|endpoint` prints one value.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const read = (/** @type {string} */ name) => readFileSync(join(here, name), "utf8");

/** @type {{ serviceOrigin: string, devOrigins: string[], updater: { endpointPath: string, publicKeyFile: string } }} */
export const app = JSON.parse(read("app.json"));

/** The content security policy: five directives, "@service" and "@dev" standing for their origins. */
export function policyText() {
  /** @type {[string, string[]][]} */
  const directives = JSON.parse(read("policy.json"));
  const expand = (/** @type {string} */ source) =>
    source === "@service" ? [app.serviceOrigin] : source === "@dev" ? app.devOrigins : [source];
  return directives.map(([name, sources]) => [name, ...sources.flatMap(expand)].join(" ")).join("; ");
}

/** The updater's key: the Base64 of the minisign public-key file as published. */
export function updaterPubkey() {
  return Buffer.from(read(app.updater.publicKeyFile)).toString("base64");
}

export function updaterEndpoint() {
  return app.serviceOrigin + app.updater.endpointPath;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const printers = { policy: policyText, pubkey: updaterPubkey, endpoint: updaterEndpoint };
  const print = printers[/** @type {keyof typeof printers} */ (process.argv[2])];
  if (!print) {
    console.error("usage: node shell-config/config.mjs policy|pubkey|endpoint");
    process.exit(2);
  }
  console.log(print());
}
