// Cross-checks the engine's solar schedule against two independent calculators.
//
//   node tests/solar/crosscheck.mjs build/dev/bin/solar-probe
//
// Every case (the twelve built-in cities and a grid of latitudes up to ±70° across several years)
// goes to the probe in one batch. Sunrise, solar noon and sunset must agree within 1.5 minutes for
// |latitude| ≤ 45° and within 8 minutes up to 70°, and polar day or night must be called the same
// way, except on the days next to a change between polar and normal days, where the calculators'
// different ways of taking the sun's motion during the day may legitimately disagree.
// The npm packages come from `npm ci --prefix tests/solar`; without them the check fails.

import { spawn } from "node:child_process";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
let solar;
let suncalc;
try {
  solar = require("solar-calculator");
  suncalc = require("suncalc");
} catch (e) {
  console.error(`solar cross-check: npm packages missing (${e.message.split("\n")[0]});`);
  console.error("run: npm ci --prefix tests/solar");
  process.exit(1);
}

const probe = process.argv[2];
if (!probe) {
  console.error("usage: node crosscheck.mjs <path of solar-probe>");
  process.exit(2);
}

// Standard-time offsets in minutes, so that the offset does not follow the longitude exactly.
const cities = [
  ["San Francisco", 37.7749, -122.4194, -480],
  ["Los Angeles", 34.0522, -118.2437, -480],
  ["Mexico City", 19.4326, -99.1332, -360],
  ["Chicago", 41.8781, -87.6298, -360],
  ["New York", 40.7128, -74.006, -300],
  ["Bogota", 4.711, -74.0721, -300],
  ["Lima", -12.0464, -77.0428, -300],
  ["Santiago", -33.4489, -70.6693, -240],
  ["Buenos Aires", -34.6037, -58.3816, -180],
  ["Sao Paulo", -23.5505, -46.6333, -180],
  ["Madrid", 40.4168, -3.7038, 60],
  ["Barcelona", 41.3874, 2.1686, 60],
];

const places = cities.map(([name, lat, lon, offset]) => ({ name, lat, lon, offset }));
for (let lat = -70; lat <= 70; lat += 5) {
  for (const lon of [-170, -75, 0, 60, 135]) {
    places.push({ name: `grid ${lat},${lon}`, lat, lon, offset: Math.round(lon / 15) * 60 });
  }
}

// Every 17th day from 2019 to 2028 (leap years included), so each place sees every season.
const DAY = 86400000;
const dates = [];
for (let t = Date.UTC(2019, 0, 1); t < Date.UTC(2029, 0, 1); t += 17 * DAY) {
  const d = new Date(t);
  dates.push({ y: d.getUTCFullYear(), m: d.getUTCMonth() + 1, d: d.getUTCDate(), midnight: t });
}

// The first calculator: the sun at the date's noon; polar answers from its day length.
function byFirst(place, midnight) {
  const localNoon = new Date(midnight + (720 - place.offset) * 60000);
  const noon = solar.noon(localNoon, place.lon);
  const rise = solar.rise(localNoon, place.lat, place.lon);
  const set = solar.set(localNoon, place.lat, place.lon);
  const toMinutes = (date) => (+date - midnight) / 60000 + place.offset;
  if (Number.isNaN(+rise)) {
    const kind = solar.hours(noon, place.lat) >= 24 ? "polar_day" : "polar_night";
    return { kind, noon: toMinutes(noon) };
  }
  return { kind: "normal", rise: toMinutes(rise), noon: toMinutes(noon), set: toMinutes(set) };
}

// The second calculator: iterated rise, transit and set around the date's local noon.
function bySecond(place, midnight) {
  const localNoon = new Date(midnight + (720 - place.offset) * 60000);
  const t = suncalc.getTimes(localNoon, place.lat, place.lon);
  const toMinutes = (date) => (+date - midnight) / 60000 + place.offset;
  if (t.sunrise === null || t.sunset === null) {
    return { kind: t.alwaysUp ? "polar_day" : "polar_night", noon: toMinutes(t.solarNoon) };
  }
  return {
    kind: "normal",
    rise: toMinutes(t.sunrise),
    noon: toMinutes(t.solarNoon),
    set: toMinutes(t.sunset),
  };
}

const cases = [];
for (const place of places) for (const date of dates) cases.push({ place, date });

const input = cases
  .map(({ place, date }) => `${date.y} ${date.m} ${date.d} ${place.offset} ${place.lat} ${place.lon}`)
  .join("\n");
// Runs the probe with the whole batch on its standard input; resolves to its standard output.
function runProbe(text) {
  return new Promise((resolve, reject) => {
    const child = spawn(probe, [], { stdio: ["pipe", "pipe", "inherit"] });
    const chunks = [];
    child.stdout.on("data", (chunk) => chunks.push(chunk));
    child.on("error", reject);
    child.on("close", (code) => {
      if (code === 0) resolve(Buffer.concat(chunks).toString("utf8"));
      else reject(new Error(`exit status ${code}`));
    });
    child.stdin.end(text);
  });
}

let output;
try {
  output = await runProbe(input + "\n");
} catch (e) {
  console.error(`solar cross-check: cannot run ${probe}: ${e.message}`);
  process.exit(1);
}
const lines = output.trimEnd().split("\n");
if (lines.length !== cases.length) {
  console.error(`solar cross-check: ${cases.length} cases sent, ${lines.length} answers`);
  process.exit(1);
}

function parseAnswer(line) {
  const [kind, ...numbers] = line.split(" ");
  const v = numbers.map(Number);
  if (kind === "normal") return { kind, rise: v[0], noon: v[1], set: v[2] };
  if (kind === "polar_day" || kind === "polar_night") return { kind, noon: v[0] };
  throw new Error(`unexpected probe answer: ${line}`);
}

// A day within two days of a change between polar and normal days by either calculator. The sun
// rises and sets every day below 65° (the arctic circle less refraction and the sun's radius).
function nearPolarChange(place, date) {
  if (Math.abs(place.lat) < 65) return false;
  const kinds = new Set();
  for (let k = -2; k <= 2; k++) {
    const midnight = date.midnight + k * DAY;
    kinds.add(byFirst(place, midnight).kind);
    kinds.add(bySecond(place, midnight).kind);
  }
  return kinds.size > 1;
}

const failures = [];
const worst = { low: 0, high: 0 };
let compared = 0;
let boundary = 0;
cases.forEach(({ place, date }, i) => {
  const ours = parseAnswer(lines[i]);
  if (nearPolarChange(place, date)) {
    boundary++;
    return;
  }
  const limit = Math.abs(place.lat) <= 45 ? 1.5 : 8;
  const band = Math.abs(place.lat) <= 45 ? "low" : "high";
  const where = `${place.name} ${date.y}-${date.m}-${date.d} offset ${place.offset}`;
  for (const [calculator, theirs] of [
    ["solar-calculator", byFirst(place, date.midnight)],
    ["suncalc", bySecond(place, date.midnight)],
  ]) {
    if (ours.kind !== theirs.kind) {
      failures.push(`${where}: ${ours.kind}, ${calculator} says ${theirs.kind}`);
      continue;
    }
    for (const key of ["rise", "noon", "set"]) {
      if (ours[key] === undefined) continue;
      const diff = Math.abs(ours[key] - theirs[key]);
      worst[band] = Math.max(worst[band], diff);
      if (!(diff <= limit)) {
        failures.push(
          `${where}: ${key} ${ours[key].toFixed(2)}, ${calculator} ${theirs[key].toFixed(2)}`,
        );
      }
    }
    compared++;
  }
});

console.log(
  `solar cross-check: ${cases.length} days (${boundary} next to a polar change skipped), ` +
    `${compared} comparisons; largest difference ${worst.low.toFixed(3)} min up to 45°, ` +
    `${worst.high.toFixed(3)} min up to 70°`,
);
if (failures.length > 0) {
  console.error(`${failures.length} disagreements, the first ones:`);
  for (const f of failures.slice(0, 20)) console.error(`  ${f}`);
  process.exit(1);
}
