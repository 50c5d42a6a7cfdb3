import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

// Everything the web UI shows is rendered as text: no source file may reach for an HTML sink.
const SINKS = [
  "dangerouslySetInnerHTML",
  "innerHTML",
  "outerHTML",
  "insertAdjacentHTML",
  "document.write",
];

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? sourceFiles(path) : [path];
  });
}

describe("text-only rendering", () => {
  it("uses no HTML sink anywhere in src/", () => {
    const srcDir = join(import.meta.dirname, "..", "src");
    const hits = sourceFiles(srcDir).flatMap((path) => {
      const text = readFileSync(path, "utf8");
      return SINKS.filter((sink) => text.includes(sink)).map((sink) => `${path}: ${sink}`);
    });
    expect(hits).toEqual([]);
  });
});
