import { describe, expect, it, vi } from "vitest";
import {
  AccountClient,
  AccountError,
  appTokenStore,
  memoryTokenStore,
  type AccountTransport,
} from "../src/service/account";
import { addFavorite, FavoritesStore, removeFavorite } from "../src/stores/favorites";
import { mergeFavorites, startFavoritesSync } from "../src/stores/favoritesSync";
import { installFakeShell } from "../src/testing/fakeShell";
import { settle } from "./helpers";

type Call = { path: string; method: string; headers: Record<string, string>; body: unknown };

/** A scripted web service: answers by "METHOD path", records every request. */
function fakeService(answers: Record<string, (body: any) => unknown>) {
  const calls: Call[] = [];
  const transport: AccountTransport = async (path, init = {}) => {
    const method = init.method ?? "GET";
    const body = init.body ? JSON.parse(init.body) : undefined;
    calls.push({ path, method, headers: init.headers ?? {}, body });
    const answer = answers[`${method} ${path}`];
    if (!answer) throw new AccountError(404, null);
    return answer(body);
  };
  return { calls, transport };
}

const item = (id: string) => ({ id, title: id, mediaUrl: `/m/${id}` });

describe("account client", () => {
  it("sends nothing for a code of the wrong length and needs both token and e-mail", async () => {
    const answers: Record<string, (b: any) => unknown> = { "POST /v1/account/verify": () => ({ token: "t" }) };
    const service = fakeService(answers);
    const client = new AccountClient(service.transport, memoryTokenStore());
    expect(await client.verifyDevice("a@b.c", "12345", "Linux")).toBeNull();
    expect(service.calls).toEqual([]);
    expect(await client.verifyDevice(" A@B.C ", " 123456 ", "Linux")).toBeNull();
    answers["POST /v1/account/verify"] = () => ({ email: "a@b.c" });
    expect(await client.verifyDevice("a@b.c", "123456", "Linux")).toBeNull();
    expect([client.token(), client.session()]).toEqual([null, null]);
    answers["POST /v1/account/verify"] = () => ({ token: "tok", email: "a@b.c" });
    expect(await client.verifyDevice("a@b.c", "123456", "Linux")).toMatchObject({ token: "tok" });
    expect(service.calls[0].body).toEqual({ email: "a@b.c", code: "123456", mode: "device", device_name: "Linux" });
    expect([client.token(), client.session()]).toEqual(["tok", { email: "a@b.c" }]);
  });

  it("reports rate limiting and sends the locale only when known", async () => {
    const service = fakeService({
      "POST /v1/account/request-code": () => {
        throw new AccountError(429, null);
      },
    });
    const client = new AccountClient(service.transport, memoryTokenStore());
    expect(await client.requestCode("  ")).toEqual({ ok: false });
    expect(await client.requestCode(" Me@X.org ", "de")).toEqual({ ok: false, rateLimited: true });
    expect(service.calls[0]).toMatchObject({ body: { email: "me@x.org" }, headers: { "X-Corvane-Locale": "de" } });
  });

  it("keeps the cached e-mail when a refresh fails, and links with an upper-cased code", async () => {
    const service = fakeService({
      "POST /v1/account/link": () => ({ token: "tok", email: "a@b.c" }),
    });
    const client = new AccountClient(service.transport, memoryTokenStore());
    expect(await client.refresh()).toBeNull();
    expect(service.calls).toEqual([]);
    await client.link(" abcd1234 ", "Linux");
    expect(service.calls[0].body).toEqual({ code: "ABCD1234", device_name: "Linux" });
    expect(await client.refresh()).toBeNull();
    expect(client.session()).toEqual({ email: "a@b.c" });
    expect(service.calls[1].headers).toEqual({ Authorization: "Bearer tok" });
  });

  it("keeps the token in the app's store, never in local storage, and migrates an old one", async () => {
    const shell = installFakeShell();
    localStorage.setItem("kestara.account.token", "legacy-token");
    const service = fakeService({ "POST /v1/account/verify": () => ({ token: "fresh", email: "a@b.c" }) });
    const client = new AccountClient(service.transport, appTokenStore);
    await client.load();
    expect([client.token(), shell.accountToken, localStorage.getItem("kestara.account.token")]).toEqual([
      "legacy-token",
      "legacy-token",
      null,
    ]);
    await client.verifyDevice("a@b.c", "123456", "Linux");
    const stored = () => Object.keys(localStorage).map((k) => k + "=" + localStorage.getItem(k)).join("\n");
    expect(shell.accountToken).toBe("fresh");
    expect(stored()).not.toContain("fresh");
    const reloaded = new AccountClient(service.transport, appTokenStore);
    await reloaded.load();
    expect([reloaded.token(), reloaded.session()]).toEqual(["fresh", { email: "a@b.c" }]);
    await reloaded.unlink();
    expect([shell.accountToken, stored()]).toEqual([null, ""]);
  });
});

describe("favorites merge", () => {
  it.each([
    ["first sign-in", ["a"], ["b"], [], { toAddLocal: ["b"], toPush: ["a"], toRemoveLocal: [], toDeleteServer: [] }],
    ["deleted here", ["a"], ["a", "b"], ["a", "b"], { toAddLocal: [], toPush: [], toRemoveLocal: [], toDeleteServer: ["b"] }],
    ["deleted elsewhere", ["a", "b"], ["a"], ["a", "b"], { toAddLocal: [], toPush: [], toRemoveLocal: ["b"], toDeleteServer: [] }],
  ])("plans %s", (_, local, server, last, plan) => {
    expect(mergeFavorites(local, server, new Set(last))).toEqual(plan);
  });
});

/** A signed-in account whose server favorites live in a set; failures scripted per id. */
function serverAccount(initial: string[]) {
  const server = new Set(initial);
  const failPut = new Set<string>();
  const puts: [string, boolean][] = [];
  return {
    server,
    failPut,
    puts,
    token: () => "tok",
    favorites: async (): Promise<string[] | null> => [...server],
    putFavorite: async (id: string, deleted: boolean) => {
      puts.push([id, deleted]);
      if (failPut.has(id)) return false;
      if (deleted) server.delete(id);
      else server.add(id);
      return true;
    },
  };
}

describe("favorites sync", () => {
  it("brings both sides together on the first pass", async () => {
    vi.useFakeTimers();
    addFavorite(item("a"));
    const account = serverAccount(["b"]);
    const sync = startFavoritesSync(account, async (id) => item(id));
    await settle();
    expect(FavoritesStore.ids().sort()).toEqual(["a", "b"]);
    expect([...account.server].sort()).toEqual(["a", "b"]);
    await sync.stop();
  });

  it("never turns a failed upload or a failed fetch into a deletion", async () => {
    vi.useFakeTimers();
    addFavorite(item("mine"));
    const account = serverAccount(["theirs"]);
    account.failPut.add("mine");
    let catalogUp = false;
    const sync = startFavoritesSync(account, async (id) => {
      if (!catalogUp) throw new Error("offline");
      return item(id);
    });
    await settle();
    expect(FavoritesStore.ids()).toEqual(["mine"]);
    account.failPut.clear();
    catalogUp = true;
    await sync.merge();
    expect(FavoritesStore.ids().sort()).toEqual(["mine", "theirs"]);
    expect([...account.server].sort()).toEqual(["mine", "theirs"]);
    expect(account.puts.filter(([, deleted]) => deleted)).toEqual([]);
    await sync.stop();
  });

  it("uploads on a local change every id that differs from the last merged set, so a failed upload goes up again", async () => {
    vi.useFakeTimers();
    addFavorite(item("a"));
    const account = serverAccount([]);
    const read = account.favorites;
    let reachable = false;
    account.favorites = async () => (reachable ? read() : null);
    const sync = startFavoritesSync(account, async (id) => item(id));
    await settle();
    // Before a pass has merged, every local id differs, "a" as well as the new "b".
    addFavorite(item("b"));
    await vi.advanceTimersByTimeAsync(2_000);
    expect(account.puts).toEqual([["a", false], ["b", false]]);
    reachable = true;
    await sync.merge();
    account.puts.length = 0;
    account.failPut.add("c");
    addFavorite(item("c"));
    await vi.advanceTimersByTimeAsync(2_000);
    account.failPut.clear();
    removeFavorite("a");
    await vi.advanceTimersByTimeAsync(2_000);
    expect(account.puts).toEqual([["c", false], ["c", false], ["a", true]]);
    expect([...account.server].sort()).toEqual(["b", "c"]);
    await sync.stop();
  });

  it("starts the next pass while one still runs, and drops what an overtaken pass read or merged", async () => {
    vi.useFakeTimers();
    const held: (() => void)[] = [];
    const hold = <T>(value: T) => new Promise<T>((resolve) => held.push(() => resolve(value)));
    const account = serverAccount(["s"]);
    const read = account.favorites;
    let slowFetch = true;
    const sync = startFavoritesSync(account, async (id) => (slowFetch ? ((slowFetch = false), hold(item(id))) : item(id)));
    await settle();
    // The first pass waits on the catalog while "x" is added elsewhere; the second runs to its end.
    account.server.add("x");
    await vi.advanceTimersByTimeAsync(302_000);
    expect(FavoritesStore.ids().sort()).toEqual(["s", "x"]);
    // The first pass ends now: its merged set lacks "x" and must not replace the second's, or
    // removing "x" here would upload nothing and the next pass would bring it back.
    held.shift()!();
    await settle();
    account.puts.length = 0;
    removeFavorite("x");
    await vi.advanceTimersByTimeAsync(2_000);
    expect(account.puts).toEqual([["x", true]]);
    // A pass whose answer comes after a later pass merged does not act on it: the late answer
    // lacks "y", which both sides hold since.
    account.favorites = () => ((account.favorites = read), hold([...account.server]));
    const late = sync.merge();
    addFavorite(item("y"));
    await vi.advanceTimersByTimeAsync(2_000);
    await sync.merge();
    held.shift()!();
    await late;
    await sync.merge();
    expect([FavoritesStore.ids().sort(), [...account.server].sort()]).toEqual([["s", "y"], ["s", "y"]]);
    await sync.stop();
  });

  it("writes nothing from a pass a newer one overtook, so a favorite removed meanwhile stays removed", async () => {
    vi.useFakeTimers();
    const held: (() => void)[] = [];
    const account = serverAccount(["x"]);
    let slowFetch = true;
    const sync = startFavoritesSync(account, (id) =>
      slowFetch ? ((slowFetch = false), new Promise((resolve) => held.push(() => resolve(item(id))))) : Promise.resolve(item(id)),
    );
    await settle();
    // The first pass waits on the catalog for "x"; a newer pass adds it, and the user removes it.
    await sync.merge();
    expect(FavoritesStore.ids()).toEqual(["x"]);
    account.puts.length = 0;
    removeFavorite("x");
    held.shift()!();
    await vi.advanceTimersByTimeAsync(2_000);
    await sync.merge();
    expect([FavoritesStore.ids(), [...account.server], account.puts]).toEqual([[], [], [["x", true]]]);
    await sync.stop();
  });

  it.each([
    ["added then removed", [], (id: string) => (addFavorite(item(id)), removeFavorite(id)), true, []],
    ["merged, removed then added again", ["x"], (id: string) => (removeFavorite(id), addFavorite(item(id))), false, ["x"]],
  ])("uploads one final state for a favorite %s within the delay", async (_, initial, toggleTwice, deleted, after) => {
    vi.useFakeTimers();
    for (const id of initial) addFavorite(item(id));
    const account = serverAccount(initial);
    const sync = startFavoritesSync(account, async (id) => item(id));
    await settle();
    account.puts.length = 0;
    toggleTwice("x");
    await vi.advanceTimersByTimeAsync(2_000);
    expect(account.puts).toEqual([["x", deleted]]);
    await sync.merge();
    expect(FavoritesStore.ids()).toEqual(after);
    await sync.stop();
  });
});
