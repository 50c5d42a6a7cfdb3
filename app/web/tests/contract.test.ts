import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { USED_COMMANDS, USED_EVENTS } from "../src/shell/commands";
import { nativeBridge } from "../src/shell/native";
import { contract } from "../src/testing/contract";
import { installFakeShell } from "../src/testing/fakeShell";

const SRC = join(import.meta.dirname, "..", "src");

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

describe("the bridge contract (app/bridge/contract.json)", () => {
  it("holds every command the web UI calls, with the same argument names, types and answer", () => {
    const mismatches = Object.entries(USED_COMMANDS).flatMap(([name, used]) => {
      const declared = contract.commands[name];
      if (!declared) return [`${name}: not in the contract`];
      const problems: string[] = [];
      if (JSON.stringify(used.args) !== JSON.stringify(declared.args))
        problems.push(`${name}: args ${JSON.stringify(used.args)} vs ${JSON.stringify(declared.args)}`);
      if (JSON.stringify(used.answer) !== JSON.stringify(declared.answer))
        problems.push(`${name}: answer ${JSON.stringify(used.answer)} vs ${JSON.stringify(declared.answer)}`);
      return problems;
    });
    expect(mismatches).toEqual([]);
  });

  it("holds every event the web UI listens to, with the same payload", () => {
    const mismatches = Object.entries(USED_EVENTS)
      .filter(([event, payload]) => JSON.stringify(contract.events[event]) !== JSON.stringify(payload))
      .map(([event]) => event);
    expect(mismatches).toEqual([]);
  });

  it("is reached only through the typed command and event table", () => {
    const direct = files(SRC)
      .filter((path) => !relative(SRC, path).startsWith("shell/") && !relative(SRC, path).startsWith("testing/"))
      .filter((path) => /\.(invoke|listen)\s*[<(]/.test(readFileSync(path, "utf8")))
      .map((path) => relative(SRC, path));
    expect(direct).toEqual([]);
  });

  it("refuses unknown commands and arguments outside the contract with the shell's texts", async () => {
    const shell = installFakeShell();
    const refused = (command: string, args: Record<string, unknown>) => shell.invoke(command, args).catch(String);
    expect(await refused("no_such", {})).toBe("command no_such not found");
    expect(await refused("ui_log", {})).toBe("invalid args `line` for command `ui_log`: missing field `line`");
    expect(await refused("ipc_send", { line: 5 })).toBe(
      "invalid args `line` for command `ipc_send`: invalid type: number, expected string",
    );
  });
});

describe("the injected shell", () => {
  it("hands the web UI's listeners the payload of the app's {event, payload}", () => {
    const listeners: ((e: { event: string; payload: unknown }) => void)[] = [];
    Object.defineProperty(window, "__KESTARA_SHELL__", {
      configurable: true,
      value: {
        invoke: async () => null,
        listen: (_: string, cb: (e: { event: string; payload: unknown }) => void) => (listeners.push(cb), () => {}),
        convertFileSrc: (p: string) => p,
      },
    });
    try {
      const got: unknown[] = [];
      nativeBridge()!.listen("ipc-data", (payload) => got.push(payload));
      listeners.forEach((cb) => cb({ event: "ipc-data", payload: "{\"id\":1}\n" }));
      expect(got).toEqual(["{\"id\":1}\n"]);
    } finally {
      delete (window as { __KESTARA_SHELL__?: unknown }).__KESTARA_SHELL__;
    }
  });
});
