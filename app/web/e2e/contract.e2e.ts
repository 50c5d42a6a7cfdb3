// The fake engine the unit tests run against, held to kestarad-sim: the same lines give the same
// replies, byte for byte where the values are the same, and the same shapes for the state.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeEngine } from "../src/testing/fakeEngine";
import { ENTRIES } from "./entries";
import { World, exchange, nextEvent } from "./harness";

let world: World;
let control = "";

beforeAll(async () => {
  world = new World();
  control = await world.startSimulator();
});
afterAll(() => world?.stop());

/** What a connected fake engine writes while `act` runs on it. */
async function fakeOutput(act: (engine: FakeEngine) => void): Promise<string> {
  const engine = new FakeEngine();
  engine.fileExists = existsSync;
  let out = "";
  engine.attach((chunk) => (out += chunk), () => {});
  engine.connect();
  act(engine);
  for (let i = 0; i < 10; i++) await Promise.resolve();
  return out;
}

/** The fake engine's first reply line to `line`. */
async function fake(line: string): Promise<string> {
  const out = await fakeOutput((engine) => engine.receive(line));
  const reply = out.split("\n").find((l) => l && !l.startsWith('{"method":"event"'));
  if (reply === undefined) throw new Error(`the fake engine did not answer ${line}`);
  return reply;
}

/** Keys in order and value types, at every level (the first element stands for an array). */
function shape(value: unknown): unknown {
  if (Array.isArray(value)) return value.length ? [shape(value[0])] : [];
  if (value === null) return "null";
  if (typeof value !== "object") return typeof value;
  return Object.entries(value).map(([k, v]) => [k, shape(v)]);
}

/** The first event line of `output`. */
function firstEvent(output: string): string | undefined {
  return output.split("\n").find((l) => l.startsWith('{"method":"event"'));
}

const PICTURE = join(import.meta.dirname, "..", "shell-config", "icons", "32x32.png");
const apply = (id: number, path: string) =>
  JSON.stringify({ id, method: "apply", params: { item: { path, kind: "Image" }, screens: [] } });

describe("the fake engine against the simulator", () => {
  it.each([
    ['{"id":1,"method":"set_ui_language","params":{"lang":"fr"}}'],
    ['{"id":2,"method":"set_ui_language","params":{"lang":"xx"}}'],
    ['{"id":3,"method":"set_ui_language","params":{"lang":5}}'],
    ['{"id":4,"method":"set_ui_language"}'],
    ['{"id":5,"method":"no_such_method"}'],
    ['{"id":6,"method":"apply","params":{"item":{"path":"/tmp/a.png","kind":"Gif"},"screens":[]}}'],
    ['{"id":7,"method":"apply","params":{"item":{"path":"/tmp/a.png","kind":"Image"}}}'],
    ['{"id":8,"method":"pause"}'],
    ['{"id":9,"method":"resume"}'],
    ['{"id":10,"method":"download_queue"}'],
    ['{"id":11,"method":"download_cancel","params":{"id":"0123456789abcdef"}}'],
    ['{"id":12,"method":"download_now","params":{"id":"0123456789abcdef"}}'],
    ['{"id":13,"method":"download_cancel"}'],
    ['{"id":14,"method":"download_now","params":{"id":5}}'],
    ['{"id":15,"method":"apply_url","params":{"url":"https://example.invalid/a.mp4"}}'],
  ])("answers %s byte for byte", async (line) => {
    expect(await fake(line)).toBe(await exchange(world.socket, line));
  });

  it("gives get_state with the same keys, order and value types", async () => {
    const line = '{"id":7,"method":"get_state"}';
    const [real, ours] = [JSON.parse(await exchange(world.socket, line)), JSON.parse(await fake(line))];
    expect(Object.keys(ours)).toEqual(Object.keys(real));
    expect(shape(ours.result)).toEqual(shape(real.result));
  });

  it("publishes the same DownloadsChanged line for the same entries", async () => {
    const real = await nextEvent(world.socket, () => exchange(control, `downloads-event ${JSON.stringify(ENTRIES)}`, false));
    expect(await fakeOutput((engine) => engine.publishDownloads(ENTRIES))).toBe(real + "\n");
  });

  it.each([
    ["a picture", PICTURE],
    ["a missing file", "/nonexistent/missing.png"],
  ])("applies %s with the same reply and event", async (_, path) => {
    const line = apply(20, path);
    let reply: Promise<string> | undefined;
    const event = await nextEvent(world.socket, () => (reply = exchange(world.socket, line)));
    const ours = await fakeOutput((engine) => engine.receive(line));
    expect(await fake(line)).toBe(await reply);
    expect(firstEvent(ours)).toBe(event);
  });

  // Last: the queued download runs on in the simulator and publishes as it goes.
  it("queues a download under the same id", async () => {
    const line = '{"id":21,"method":"apply_url","params":{"url":"http://127.0.0.1:1/a.mp4","kind":"Video","label":null}}';
    expect(await fake(line)).toBe(await exchange(world.socket, line));
  });
});
