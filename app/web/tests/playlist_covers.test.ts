import { describe, expect, it } from "vitest";
import type { CatalogItem } from "../src/service/catalog";
import { firstDistinctItems, presetCover } from "../src/views/playlists/covers";

const v = (path: string) => ({ path, kind: "Video" as const });
const stock = (n: number) => ({ id: `pixabay:${n}`, title: `s${n}` }) as CatalogItem;
const slot = (id: string, items: ReturnType<typeof v>[]) => ({ id, label: id, window: { start_minutes: 0, end_minutes: 60 }, items });

describe("playlist covers", () => {
  it("take the first distinct items in slot, then day-window, order and never repeat one", () => {
    const cases: [string, Parameters<typeof firstDistinctItems>[0], string[]][] = [
      ["own items, a repeat skipped", { items: [v("/a"), v("/a"), v("/b"), v("/c"), v("/d"), v("/e")] }, ["/a", "/b", "/c", "/d"]],
      ["fewer than four", { items: [v("/a"), v("/a")] }, ["/a"]],
      ["none", { items: [] }, []],
      [
        "slots before the day windows",
        { rule: { kind: "time_of_day", morning: [v("/m")], night: [v("/n"), v("/s1")], schedule: [slot("x", [v("/s1")]), slot("y", [v("/s2")])] } },
        ["/s1", "/s2", "/m", "/n"],
      ],
      ["day windows in order", { rule: { kind: "time_of_day", night: [v("/n")], afternoon: [v("/a")], morning: [v("/m")] } }, ["/m", "/a", "/n"]],
      ["a weather rule's items", { items: [v("/r")], rule: { kind: "weather", condition: "rain" } }, ["/r"]],
    ];
    for (const [, playlist, paths] of cases) expect(presetCover(playlist, null)).toEqual({ kind: "items", items: paths.map(v) });
    expect(firstDistinctItems({ items: [v("/a"), v("/b"), v("/c")] }, 2).map((i) => i.path)).toEqual(["/a", "/b"]);
  });

  it("show the candidates first while there are any", () => {
    const six = [1, 2, 3, 4, 5, 6].map(stock);
    expect(presetCover({ items: [v("/a")] }, six)).toEqual({ kind: "candidates", items: six.slice(0, 4) });
    expect(presetCover({ items: [v("/a")] }, [])).toEqual({ kind: "items", items: [v("/a")] });
  });
});
