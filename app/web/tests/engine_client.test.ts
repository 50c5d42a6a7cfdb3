import { beforeEach, describe, expect, it, vi } from "vitest";
import { DaemonClient } from "../src/engine/client";
import { IpcTransport } from "../src/engine/transport";
import { ENGINE_SOCKET, installFakeShell } from "../src/testing/fakeShell";
import { connected, engineSetup, outcome, settle } from "./helpers";

beforeEach(() => {
  vi.useFakeTimers();
});

describe("request lines", () => {
  const item = { path: "/m/a.mp4", kind: "Video" as const };
  const cases: [string, (c: DaemonClient) => Promise<unknown>, string][] = [
    ["apply", (c) => c.apply(item, ["s1"]), `"method":"apply","params":{"item":{"path":"/m/a.mp4","kind":"Video"},"screens":["s1"]}`],
    ["setRotation", (c) => c.setRotation({ items: [], interval_ms: 60000 }), `"method":"set_rotation","params":{"items":[],"interval_ms":60000}`],
    ["setRotations", (c) => c.setRotations({ version: 1, default: null, per_screen: {} }), `"method":"set_rotation","params":{"version":1,"default":null,"per_screen":{}}`],
    ["setLockScreen", (c) => c.setLockScreen({ version: 1, per_screen: {} }), `"method":"set_lock_screen","params":{"version":1,"per_screen":{}}`],
    ["setConfig", (c) => c.setConfig({ fps_cap: 30 }), `"method":"set_config","params":{"fps_cap":30}`],
    ["getState", (c) => c.getState(), `"method":"get_state"`],
    ["getSystem", (c) => c.getSystem(), `"method":"get_system"`],
    ["next", (c) => c.next(), `"method":"next"`],
    ["previous", (c) => c.previous(), `"method":"previous"`],
    ["pause", (c) => c.pause(), `"method":"pause"`],
    ["resume", (c) => c.resume(), `"method":"resume"`],
    ["setSpeed", (c) => c.setSpeed(1.5), `"method":"set_speed","params":{"rate":1.5}`],
    ["setAudio", (c) => c.setAudio(true), `"method":"set_audio","params":{"on":true}`],
    ["setAutostart", (c) => c.setAutostart(false), `"method":"set_autostart","params":{"on":false}`],
    ["setStaticWallpaper", (c) => c.setStaticWallpaper(true), `"method":"set_static_wallpaper","params":{"on":true}`],
    ["setGravity", (c) => c.setGravity("s1", "fit"), `"method":"set_gravity","params":{"screen":"s1","fit":"fit"}`],
    ["applyUrl", (c) => c.applyUrl("https://x.invalid/a", "Image", []), `"method":"apply_url","params":{"url":"https://x.invalid/a","kind":"Image","screens":[]}`],
    ["applyUrl label", (c) => c.applyUrl("u", "Video", ["s"], "Sea"), `"method":"apply_url","params":{"url":"u","kind":"Video","screens":["s"],"label":"Sea"}`],
    ["applyUrl apply", (c) => c.applyUrl("u", "Video", [], null, false), `"method":"apply_url","params":{"url":"u","kind":"Video","screens":[],"label":null,"apply":false}`],
    ["downloadQueue", (c) => c.downloadQueue(), `"method":"download_queue"`],
    ["downloadCancel", (c) => c.downloadCancel("00ff"), `"method":"download_cancel","params":{"id":"00ff"}`],
    ["downloadNow", (c) => c.downloadNow("00ff"), `"method":"download_now","params":{"id":"00ff"}`],
    ["setUiLanguage", (c) => c.setUiLanguage("ja"), `"method":"set_ui_language","params":{"lang":"ja"}`],
    ["timerStart", (c) => c.timerStart("study"), `"method":"timer_start","params":{"mode":"study"}`],
    ["timerPause", (c) => c.timerPause(), `"method":"timer_pause"`],
    ["timerSkip", (c) => c.timerSkip(), `"method":"timer_skip"`],
    ["timerStop", (c) => c.timerStop(), `"method":"timer_stop"`],
    ["saveScene", (c) => c.saveScene({ id: "x" }), `"method":"save_scene","params":{"scene":{"id":"x"}}`],
    ["deleteScene", (c) => c.deleteScene("x"), `"method":"delete_scene","params":{"id":"x"}`],
    ["setScene", (c) => c.setScene(null), `"method":"set_scene","params":{"id":null}`],
    ["playlistsList", (c) => c.playlistsList(), `"method":"playlists_list"`],
    ["playlistCreate", (c) => c.playlistCreate({ name: "A" }), `"method":"playlist_create","params":{"name":"A"}`],
    ["playlistUpdate", (c) => c.playlistUpdate("p1", { name: "B", active: true }), `"method":"playlist_update","params":{"id":"p1","name":"B","active":true}`],
    ["playlistDelete", (c) => c.playlistDelete("p1"), `"method":"playlist_delete","params":{"id":"p1"}`],
    ["playlistActivate", (c) => c.playlistActivate("p1"), `"method":"playlist_activate","params":{"id":"p1"}`],
    ["playlistDeactivate", (c) => c.playlistDeactivate("p1"), `"method":"playlist_deactivate","params":{"id":"p1"}`],
  ];

  it("writes each wrapper's line with its keys in order and ids counting from 1", async () => {
    const { engine, client } = await connected();
    engine.silent = true;
    engine.received.length = 0;
    cases.forEach(([, call]) => void call(client).catch(() => {}));
    await settle();
    // The first state request took id 1.
    expect(engine.received).toEqual(cases.map(([, , body], i) => `{"id":${i + 2},${body}}`));
    client.disconnect();
  });
});

describe("replies", () => {
  it("settles two replies in one chunk and one reply over three chunks", async () => {
    const { shell, engine, client } = await connected();
    engine.silent = true;
    const a = client.request("a");
    const b = client.request("b");
    const c = client.request("c");
    await settle();
    shell.emit("ipc-data", '{"id":2,"ok":true,"result":"A"}\n{"id":3,"ok":true,"result":"B"}\n');
    shell.emit("ipc-data", '{"id":4,"ok":tr');
    shell.emit("ipc-data", 'ue,"result":');
    shell.emit("ipc-data", '"C"}\n');
    expect(await Promise.all([a, b, c])).toEqual(["A", "B", "C"]);
  });

  it("reads lines ended by CRLF or trailing spaces, skips and logs empty, array and non-JSON lines", async () => {
    const { shell, engine, client } = await connected();
    engine.silent = true;
    const a = client.request("a");
    const b = client.request("b");
    await settle();
    shell.emit("ipc-data", '{"id":2,"ok":true,"result":1}\r\n\n[1,2]\nnot json\n{"id":3,"ok":true,"result":2}   \n');
    expect(await Promise.all([a, b])).toEqual([1, 2]);
    await settle();
    const logged = shell.uiLog.map((line) => line.replace(/^\S+ /, ""));
    expect(logged).toEqual([
      "ui_error [ipc] ignored a malformed line from the engine:",
      "ui_error [ipc] ignored a malformed line from the engine: [1,2]",
      "ui_error [ipc] ignored a malformed line from the engine: not json",
    ]);
    expect(shell.uiLog[0]).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z ui_error/);
  });

  it("logs at most ten malformed lines per connection, each cut to 120 characters", async () => {
    const { shell, engine, client } = await connected();
    shell.emit("ipc-data", `${"x".repeat(200)}\n`.repeat(12));
    await settle();
    expect(shell.uiLog).toHaveLength(10);
    expect(shell.uiLog[0].endsWith(`engine: ${"x".repeat(120)}`)).toBe(true);
    engine.close();
    await vi.advanceTimersByTimeAsync(250);
    await settle();
    shell.emit("ipc-data", "bad\n");
    await settle();
    expect(shell.uiLog).toHaveLength(11);
    client.disconnect();
  });

  it("ignores replies to unknown ids and late replies without a trace", async () => {
    const { shell, engine, client } = await connected();
    engine.silent = true;
    const late = outcome(client.request("slow"));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await late).toBe("ipc: slow request timed out after 10000ms");
    shell.emit("ipc-data", '{"id":2,"ok":true,"result":1}\n{"id":99,"ok":true,"result":1}\n');
    await settle();
    expect(shell.uiLog).toEqual([]);
  });

  it("resolves only ok exactly true and fails with the error text or a stock text", async () => {
    const { shell, engine, client } = await connected();
    engine.silent = true;
    const results = [client.request("a"), client.request("b"), client.request("c"), client.request("d")].map(outcome);
    await settle();
    shell.emit(
      "ipc-data",
      [
        '{"id":2,"ok":false,"error":"boom"}',
        '{"id":3,"ok":false}',
        '{"id":4,"ok":"true","result":1}',
        '{"id":5,"ok":false,"error":7}',
      ].join("\n") + "\n",
    );
    expect(await Promise.all(results)).toEqual(["boom", "ipc: request failed", "ipc: request failed", "ipc: request failed"]);
  });
});

describe("time limits", () => {
  it("waits 10 s for a request, 30 s for apply and the creator's limit when given", async () => {
    const { engine, client } = await connected();
    engine.silent = true;
    const plain = outcome(client.next());
    const apply = outcome(client.apply({ path: "/a.png", kind: "Image" }, []));
    await vi.advanceTimersByTimeAsync(9_999);
    await vi.advanceTimersByTimeAsync(1);
    expect(await plain).toBe("ipc: next request timed out after 10000ms");
    await vi.advanceTimersByTimeAsync(19_999);
    let settled = false;
    void apply.then(() => (settled = true));
    await settle();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await apply).toBe("ipc: apply request timed out after 30000ms");

    const custom = await connected({ requestTimeoutMs: 2_000 });
    custom.engine.silent = true;
    const customApply = outcome(custom.client.apply({ path: "/a.png", kind: "Image" }, []));
    await vi.advanceTimersByTimeAsync(2_000);
    expect(await customApply).toBe("ipc: apply request timed out after 2000ms");
  });

  it("leaves an engine that never answers connected while its requests time out", async () => {
    const { engine, client } = engineSetup();
    engine.silent = true;
    client.connect();
    await settle();
    const request = outcome(client.getSystem());
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await request).toBe("ipc: get_system request timed out after 10000ms");
    expect(client.getSnapshot().status).toBe("connected");
    client.disconnect();
  });
});

describe("connection", () => {
  it("asks for the socket path as the transport is made and again on every later connect", async () => {
    const { shell, engine, client } = engineSetup();
    expect(shell.calls.map((c) => c.command)).toEqual(["ipc_socket_path"]);
    client.connect();
    await settle();
    expect(client.getSnapshot().status).toBe("connected");
    expect(shell.commandsNamed("ipc_socket_path")).toHaveLength(1);
    engine.close();
    await vi.advanceTimersByTimeAsync(250);
    expect(client.getSnapshot().status).toBe("connected");
    expect(shell.commandsNamed("ipc_socket_path")).toHaveLength(2);
    client.disconnect();
  });

  it("fails the first connect with the early ask's error and asks again on the retry", async () => {
    const shell = installFakeShell();
    shell.fail("ipc_socket_path", "no runtime folder");
    const client = new DaemonClient(new IpcTransport());
    client.connect();
    await settle();
    expect(client.getSnapshot().status).toBe("disconnected");
    shell.answer("ipc_socket_path", ENGINE_SOCKET);
    await vi.advanceTimersByTimeAsync(250);
    expect(client.getSnapshot().status).toBe("connected");
    expect(shell.commandsNamed("ipc_socket_path")).toHaveLength(2);
    client.disconnect();
  });

  it("reconnects after 250, 500 … 10,000 ms and starts again at 250 after an open", async () => {
    const { shell, engine, client } = await connected();
    engine.running = false;
    engine.close();
    await settle();
    expect(client.getSnapshot().status).toBe("disconnected");
    const delays = [250, 500, 1_000, 2_000, 4_000, 8_000, 10_000, 10_000];
    for (const delay of delays) {
      const before = shell.commandsNamed("ipc_connect").length;
      await vi.advanceTimersByTimeAsync(delay - 1);
      expect(shell.commandsNamed("ipc_connect")).toHaveLength(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(shell.commandsNamed("ipc_connect")).toHaveLength(before + 1);
    }
    engine.running = true;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(client.getSnapshot().status).toBe("connected");
    engine.close();
    await settle();
    const before = shell.commandsNamed("ipc_connect").length;
    await vi.advanceTimersByTimeAsync(250);
    expect(shell.commandsNamed("ipc_connect")).toHaveLength(before + 1);
    client.disconnect();
  });

  it("fails pending requests on ipc-closed and keeps counting ids across reconnects", async () => {
    const { engine, client } = await connected();
    engine.silent = true;
    const pending = outcome(client.request("a"));
    const timedOut = outcome(client.request("b", undefined, 100));
    await vi.advanceTimersByTimeAsync(100);
    engine.close();
    expect(await pending).toBe("ipc: connection closed");
    expect(await timedOut).toBe("ipc: b request timed out after 100ms");
    await vi.advanceTimersByTimeAsync(250);
    await settle();
    // The reconnect asked for the state again with the next id.
    expect(engine.received.at(-1)).toBe('{"id":4,"method":"get_state"}');
  });

  it("fails every pending request on halt, cancels its timers and reconnects no more", async () => {
    const { shell, engine, client } = await connected();
    engine.silent = true;
    const pending = outcome(client.request("a"));
    client.engineStopped();
    expect(await pending).toBe("ipc: client disconnected");
    expect(client.getSnapshot().status).toBe("stopped");
    expect(vi.getTimerCount()).toBe(0);
    const connects = shell.commandsNamed("ipc_connect").length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(shell.commandsNamed("ipc_connect")).toHaveLength(connects);
    expect(shell.commandsNamed("ipc_disconnect")).toHaveLength(1);

    const again = await connected();
    again.client.disconnect();
    expect(again.client.getSnapshot().status).toBe("disconnected");
  });

  it("fails only the request whose send failed", async () => {
    const { shell, engine, client } = await connected();
    engine.silent = true;
    shell.fail("ipc_send", "ipc: not connected");
    const failed = outcome(client.next());
    await settle();
    expect(await failed).toBe("ipc: not connected");
    expect(client.getSnapshot().status).toBe("connected");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("drops a line cut off by a dying engine instead of gluing it to the next connection's", async () => {
    const { shell, engine, client } = await connected();
    shell.emit("ipc-data", '{"id":9,"ok":tr');
    engine.close();
    await settle();
    engine.state = { ...engine.state, speed: 2 };
    await vi.advanceTimersByTimeAsync(250);
    await settle();
    expect(client.getSnapshot().speed).toBe(2);
    expect(shell.uiLog).toEqual([]);
  });

  it("asks for the state again on the back-off schedule while connected without one", async () => {
    const { engine, client } = engineSetup();
    let refusals = 2;
    engine.handle("get_state", () => (refusals-- > 0 ? { error: "busy" } : { result: engine.state }));
    client.connect();
    await settle();
    expect(client.getSnapshot()).toMatchObject({ status: "connected", state: null });
    await vi.advanceTimersByTimeAsync(250);
    expect(client.getSnapshot().state).toBeNull();
    await vi.advanceTimersByTimeAsync(500);
    expect(client.getSnapshot().state).not.toBeNull();
    expect(engine.received.filter((line) => line.includes("get_state"))).toHaveLength(3);
    client.disconnect();
  });
});

describe("events and state", () => {
  it("hands events to callbacks only, before the first state", async () => {
    const { engine, client } = engineSetup();
    engine.handle("get_state", () => ({ error: "later" }));
    const seen: unknown[] = [];
    client.onEvent((params) => seen.push(params));
    client.connect();
    await settle();
    engine.broadcast("StateChanged", { Paused: { reasons: ["User"] } });
    await settle();
    expect(seen).toEqual([{ StateChanged: { Paused: { reasons: ["User"] } } }]);
    expect(client.getSnapshot().paused).toBe(false);
    client.disconnect();
  });

  it("applies events in order to the state", async () => {
    const { engine, client } = await connected();
    const seen: string[] = [];
    client.onEvent((params) => seen.push(Object.keys(params)[0]));
    const gets = () => engine.received.filter((line) => line.includes("get_state")).length;
    const before = gets();
    engine.handle("get_state", () => ({ error: "keep the events' state" }));

    engine.broadcast("StateChanged", { Paused: { reasons: ["LowBattery"] } });
    await settle();
    expect(client.getSnapshot()).toMatchObject({ paused: true, pauseReasons: ["LowBattery"] });
    expect(gets()).toBe(before + 1);

    const item = { path: "/m/sea.mp4", kind: "Video" };
    engine.broadcast("WallpaperApplied", { item });
    await settle();
    expect(client.getSnapshot().current).toEqual(item);
    expect(gets()).toBe(before + 2);

    const entries = [{ id: "1", status: "pending" }];
    engine.broadcast("DownloadsChanged", { entries });
    engine.broadcast("TimerStarted", {
      timer: { mode: "study", phase: "focus", config: { focus_min: 50 }, focus_completed: 0, paused: false, ends_at_unix: 99, remaining_secs: null },
    });
    await settle();
    expect(client.getSnapshot().state?.downloads).toEqual(entries);
    expect(client.getSnapshot().state?.timer).toEqual({
      mode: "study", phase: "focus", focus_completed: 0, paused: false, ends_at_unix: 99, remaining_secs: null,
    });
    engine.broadcast("TimerStopped", { mode: "study", focus_completed: 1 });
    engine.broadcast("Error", { message: "x", recoverable: true });
    await settle();
    expect(client.getSnapshot().state?.timer).toBeNull();
    expect(seen).toEqual(["StateChanged", "WallpaperApplied", "DownloadsChanged", "TimerStarted", "TimerStopped", "Error"]);
  });

  it("keeps the snapshot's identity while nothing changes and tells subscribers of each change", async () => {
    const { engine, client } = await connected();
    const listener = vi.fn();
    client.subscribe(listener);
    const before = client.getSnapshot();
    engine.broadcast("Error", { message: "x", recoverable: true });
    await settle();
    expect(client.getSnapshot()).toBe(before);
    expect(listener).not.toHaveBeenCalled();
    engine.broadcast("DownloadsChanged", { entries: [] });
    await settle();
    expect(client.getSnapshot()).not.toBe(before);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it("takes config, timer and scenes from results into the state", async () => {
    const { engine, client } = await connected();
    engine.handle("set_config", () => ({ result: { config: { fps_cap: 24 }, hotkeys: {} } }));
    engine.handle("timer_start", () => ({ result: { timer: { mode: "discreet" } } }));
    engine.handle("save_scene", () => ({ result: { scenes: [{ id: "s" }] } }));
    await client.setConfig({ fps_cap: 24 });
    await client.timerStart("discreet");
    await client.saveScene({ id: "s" });
    expect(client.getSnapshot().state).toMatchObject({
      config: { fps_cap: 24 },
      timer: { mode: "discreet" },
      scenes: [{ id: "s" }],
    });
  });
});
