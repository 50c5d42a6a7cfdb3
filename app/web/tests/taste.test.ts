import { describe, expect, it } from "vitest";
import {
  buildTasteProfile,
  dominantTheme,
  recommendFromHistory,
  scoreItem,
  signalWeight,
  tasteSignals,
  type TasteItem,
} from "../src/stores/taste";

const DAY = 86_400_000;
const NOW = 1_000 * DAY;

describe("taste profile", () => {
  it.each([
    ["applied today", "applied", NOW, 1.5],
    ["applied 30 days ago", "applied", NOW - 30 * DAY, 0.75],
    ["favorite today", "favorite", NOW, 1],
    ["favorite without a time", "favorite", 0, 0.5],
    ["applied in the future", "applied", NOW + DAY, 1.5],
  ] as const)("weighs a signal %s", (_, kind, at, weight) => {
    expect(signalWeight({ kind, item: { id: "x" }, at }, NOW)).toBeCloseTo(weight);
  });

  it("counts a category word twice and repeated tags once", () => {
    const profile = buildTasteProfile(
      [{ kind: "favorite", item: { id: "s", tags: ["nature", "nature", "sea"], colorTag: "blue", motionTag: "slow" }, at: NOW }],
      NOW,
    );
    expect(profile.tags.get("nature")).toBe(1);
    expect(profile.categories.get("nature")).toBe(1);
    expect(scoreItem(profile, { id: "c", tags: ["nature"] })).toBe(2);
    expect(scoreItem(profile, { id: "c", tags: ["sea", "other"], colorTag: "blue", motionTag: "fast" })).toBe(2);
    expect(dominantTheme(profile, { id: "c", tags: ["other", "sea", "nature"] })).toBe("sea");
    expect(dominantTheme(profile, { id: "c", tags: ["other"] })).toBeUndefined();
  });
});

describe("recommendations", () => {
  const builtIn = (slug: string, extra: string[] = []): TasteItem => ({
    id: `duskline:${slug}`,
    tags: ["duskline", ...extra],
  });

  it("gives nothing without signals", () => {
    expect(recommendFromHistory(buildTasteProfile([], NOW), [builtIn("a")])).toEqual([]);
  });

  it("never offers what was seen, drops zero scores and keeps list order on ties", () => {
    const profile = buildTasteProfile(tasteSignals([{ item: { id: "f", tags: ["sea"] }, savedAt: NOW }], [{ item: { id: "p", tags: ["sea"] }, at: NOW }]), NOW);
    const picks = recommendFromHistory(profile, [
      { id: "f", tags: ["sea"] },
      { id: "p", tags: ["sea"] },
      { id: "zero", tags: ["city"] },
      { id: "one", tags: ["sea"] },
      { id: "two", tags: ["sea"] },
    ], { maxPerTheme: 5 });
    expect(picks.map((i) => i.id)).toEqual(["one", "two"]);
  });

  it("takes at most two of the dominant theme first, then fills in score order", () => {
    const profile = buildTasteProfile(
      [
        { kind: "applied", item: builtIn("a", ["sea"]), at: NOW },
        { kind: "favorite", item: builtIn("b", ["forest"]), at: NOW },
      ],
      NOW,
    );
    const candidates = [
      builtIn("c1", ["sea"]),
      builtIn("c2", ["sea"]),
      builtIn("c3", ["sea"]),
      { id: "web", tags: ["forest"] },
      builtIn("c4"),
    ];
    expect(recommendFromHistory(profile, candidates, { limit: 4 }).map((i) => i.id)).toEqual([
      "duskline:c1",
      "duskline:c2",
      "web",
      "duskline:c3",
    ]);
  });
});
