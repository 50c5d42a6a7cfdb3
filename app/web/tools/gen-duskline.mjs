#!/usr/bin/env node
// @ts-nocheck -- a one-off generator of plain data tables
// Writes src/catalog/duskline.table.ts, the built-in collection in a compact row form, from the
// slug/stem list below. Titles come from the slug (accents and names restored) except where a title
// breaks the slug rule; colours, motions and tags are assigned deterministically so that the table
// keeps its fixed totals. Run: node tools/gen-duskline.mjs
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

// Table order matters: covers, the first built-in matches of merged lists and the first hero item.
const ENTRIES = `
  ultimo-tren anime  medianoche-gt car  lluvia-en-la-ventana lofi  tinta-y-neon anime2  curva-cero car2  despues-de-clase lofi2
  entre-nubes anime3  ruta-naranja car3  radio-nocturna lofi3  orbita-suave space  arquitectura-quieta minimal  bosque-azul forest
  distrito-cibernetico anime4  observatorio-estelar anime5  porsche-nocturno car4  horizonte-synth car5  cafe-de-medianoche lofi4  estudio-en-calma lofi5
  cumbre-entre-niebla forest2  lago-esmeralda forest3  nebulosa-profunda space2  monolito-oscuro minimal2  andenes-de-shibuya anime6  cometa-de-verano anime7
  callejon-akihabara anime8  mirador-de-las-estrellas anime9  crepusculo-en-kioto anime10  paso-a-nivel anime11  santuario-lunar anime12  azotea-cyberpunk anime13
  lluvia-en-shinjuku anime14  leyenda-wangan car6  skyline-bajo-lluvia car7  touge-de-medianoche car8  garaje-underground car9  expreso-daikoku car10
  silvia-neon car11  fantasma-de-akina car12  turbo-sunset car13  asfalto-de-tokio car14  vinilo-y-lluvia lofi6  rincon-de-lectura lofi7
  balcon-nocturno lofi8  frecuencia-suave lofi9  lluvia-en-el-atico lofi10  notas-de-medianoche lofi11  estacion-lofi lofi12  cinta-de-cassette lofi13
  valle-de-pinos forest4  sendero-boreal forest5  horizonte-de-sucesos space3  ondas-de-grafito minimal3  apartamento-night-city anime15  luna-edgerunner anime16
  cielo-de-shinkai anime17  eclipse-carmesi anime18  hangar-mecha-01 anime19  espiritu-del-torii anime20  cruce-de-shibuya anime21  expreso-astral anime22
  ramen-de-medianoche anime23  sintesis-retro-90s anime24  templo-bajo-lluvia anime25  balcon-holografico anime26  islas-flotantes anime27  azotea-de-dotonbori anime28
  rx7-amarillo-nocturno car15  gtr-r34-konbini car16  nsx-bajo-tormenta car17  supra-en-el-tunel car18  911-cyberpunk car19  ae86-paso-de-niebla car20
  miata-costa-azul car21  hakosuka-clasico car22  evo-ix-asfalto-mojado car23  s2000-curva-roja car24  countach-synthwave car25  humo-en-el-touge car26
  encuentro-subterraneo car27  puente-de-la-bahia car28  konbini-24-horas lofi14  vapor-y-faroles lofi15  salon-arcade-retro lofi16  invernadero-nocturno lofi17
  gotas-sobre-tokio lofi18  setup-de-codigo-2am lofi19  gato-en-la-ventana lofi20  libreria-de-lluvia lofi21  club-de-jazz-vinilo lofi22  cabina-al-atardecer lofi23
  lampara-de-descanso lofi24  tostaduria-nocturna lofi25  bosque-bioluminiscente forest6  sakura-de-medianoche forest7  santuario-entre-cedros forest8  bambu-bajo-la-lluvia forest9
  gargantua-oled space4  deriva-astronauta space5  eclipse-binario space6  anillos-oled-puro minimal4  obsidiana-liquida minimal5  horizonte-reticula minimal6
  luces-de-kabukicho anime29  viento-entre-sakuras anime30  lluvia-sobre-neones anime31  faroles-de-gion anime32  expreso-de-medianoche anime33  nubes-sobre-fuji anime34
  distrito-holograma anime35  reflejos-de-dotonbori anime36  luna-entre-tormentas anime37  crucero-estelar-neo anime38  campanas-de-viento anime39  autopista-de-shibuya anime40
  santuario-de-luciernagas anime41  horizonte-cibernetico-2099 anime42  olas-al-atardecer anime43  torre-de-tokio-viva anime44  lluvia-en-el-santuario anime45  portal-dimensional anime46
  brisa-en-la-colina anime47  callejon-de-neones-vivos anime48  lluvia-de-meteoros-anime anime49  puente-arcoiris-tokio anime50  jardin-zen-en-movimiento anime51  pulso-synthwave-tokio anime52
  niebla-en-el-castillo anime53  estacion-bajo-la-nieve anime54  cielo-violeta-en-vivo anime55  metropoli-lluviosa-4k anime56  rodando-en-tokio car29  faros-en-la-tormenta car30
  tunel-a-toda-velocidad car31  drift-humo-real car32  superdeportivo-nocturno car33  tablero-digital-rpm car34  ruta-costera-en-vivo car35  trafico-cyberpunk-tokio car36
  curvas-de-montana-vivas car37  lluvia-en-el-parabrisas car38  escape-al-atardecer car39  motor-bajo-neones car40  carrera-bajo-la-niebla car41  crucero-por-la-bahia car42
  luces-traseras-en-lluvia car43  velocidad-en-autopista car44  clasico-en-movimiento car45  persecucion-nocturna car46  reflejos-en-el-capo car47  salida-del-pit-lane car48
  autopista-infinita-synth car49  cruce-urbano-en-vivo car50  ruta-entre-bosques car51  espejo-retrovisor-noche car52  garaje-con-vapor car53  recta-principal-gt car54
  lluvia-sobre-aleron car55  circuito-de-medianoche car56  cafe-humeante-en-vivo lofi26  chimenea-crepitante lofi27  tocadiscos-en-giro lofi28  lluvia-real-en-cristal lofi29
  vela-encendida-calma lofi30  fogata-bajo-estrellas lofi31  paginas-al-viento lofi32  charcos-de-tarde lofi33  te-verde-y-vapor lofi34  letrero-neon-bajo-lluvia lofi35
  viaje-en-tren-lluvioso lofi36  bokeh-nocturno-en-vivo lofi37  acuario-de-medianoche lofi38  cortinas-al-atardecer lofi39  farola-bajo-la-nieve lofi40  sombra-de-hojas-en-pared lofi41
  cafeteria-en-movimiento lofi42  olas-suaves-en-la-orilla lofi43  gotas-en-hojas-verdes lofi44  luces-de-feria-nocturna lofi45  reloj-de-arena-dorado lofi46  brisa-en-el-balcon lofi47
  hojas-mecidas-por-el-viento forest10  cascada-esmeralda-viva forest11  otono-en-caida-libre forest12  bambu-mecido-por-la-brisa forest13  niebla-viva-entre-pinos forest14  lluvia-sobre-el-musgo forest15
  rio-del-bosque-en-calma forest16  rayos-de-sol-en-vivo forest17  nevada-en-el-bosque-oscuro forest18  luciernagas-del-bosque forest19  galaxia-en-rotacion space7  tierra-nocturna-desde-orbita space8
  aurora-boreal-en-vivo space9  viaje-entre-nebulosas space10  eclipse-solar-en-movimiento space11  lluvia-cosmica-oled space12  ondas-de-seda-negra minimal7  particulas-en-suspension minimal8
  tinta-en-agua-oscura minimal9  lineas-de-luz-oled minimal10  humo-de-terciopelo minimal11  pulso-geometrico-oscuro minimal12  metro-de-tokio-en-vivo anime57  shinkansen-al-amanecer anime58
  chongqing-cyberpunk-2077 anime59  hong-kong-neones-y-tranvia anime60  seul-distrito-gangnam anime61  shibuya-a-pleno-dia anime62  shanghai-skyline-futurista anime63  monorriel-de-odaiba anime64
  taipei-mercado-nocturno anime65  ciudad-solar-2100-dia anime66  estacion-central-hora-punta anime67  akihabara-mediodia-vivo anime68  bangkok-skytrain-nocturno anime69  paso-ferroviario-de-tarde anime70
  megalopolis-cyberpunk-dia anime71  vagones-sobre-el-rio anime72  osaka-shinsekai-en-vivo anime73  terminal-aerea-futurista anime74  kioto-tranvia-arashiyama anime75  shinjuku-tunel-de-luces anime76
  autopista-elevada-de-dia anime77  andenes-bajo-la-lluvia anime78  distrito-financiero-2088 anime79  cruce-de-ginza-al-anochecer anime80  ventana-del-metro-en-ruta anime81  seul-rio-han-y-puentes anime82
  ciudadela-neon-nocturna anime83  yokohama-puerto-futuro anime84  tranvia-bajo-cerezos-dia anime85  expreso-nocturno-cyberpunk anime86  gtr-nismo-en-autopista car57  supra-mk4-cruce-de-tokio car58
  rx7-rotativo-en-movimiento car59  subaru-wrx-bajo-la-lluvia car60  honda-nsx-ruta-de-dia car61  silvia-s15-drift-nocturno car62  caravana-jdm-en-el-tunel car63  mazda-miata-paseo-diurno car64
  lancerevo-touge-en-vivo car65  encuentro-daikoku-pa-vivo car66  lexus-lfa-skyline-nocturno car67  nissan-370z-asfalto-neon car68  toyota-gr86-curva-perfecta car69  civic-type-r-ciudad-viva car70
  datsun-240z-wangan-clasico car71  aceleracion-jdm-desde-cabina car72  rx8-bajo-lluvia-de-tokio car73  supra-blanco-a-pleno-sol car74  drift-tandem-en-la-montana car75  medianoche-en-shuto-express car76
  musa-bikini-al-atardecer glam1  silueta-boudoir-en-neon glam2  verano-eterno-en-la-piscina glam3  encaje-y-luz-de-manana glam4  mirada-cyberpunk-cosplay glam5  bikini-blanco-costa-azul glam6
  seda-negra-duskline glam7  danza-sensual-bajo-luces glam8  musa-de-tokio-en-vivo glam9  brisa-tropical-en-bikini glam10  susurro-en-la-habitacion glam11  pasarela-glamour-nocturna glam12
  sirena-en-camara-lenta glam13  lenceria-satinada-y-sombras glam14  cosplay-neko-neon glam15  atardecer-dorado-en-la-arena glam16  terciopelo-rojo-boudoir glam17  reflejos-de-piscina-nocturna glam18
  musa-fitness-en-movimiento glam19  vestido-de-seda-al-viento glam20  noche-de-cabaret-moderno glam21  bikini-esmeralda-en-el-mar glam22  despertar-en-suite-de-lujo glam23  retrato-cyber-glamour glam24
  sol-y-bronceado-en-yate glam25  silueta-tras-el-cristal glam26  musa-oriental-bajo-faroles glam27  bikini-rosa-en-malibu glam28  estudio-intimo-en-blanco-y-negro glam29  baile-bajo-lluvia-de-neon glam30
  camisa-blanca-al-amanecer glam31  bikini-dorado-hora-magica glam32  waifu-real-en-akihabara glam33  inmersion-en-agua-cristalina glam34  sombra-sensual-en-la-pared glam35  musa-en-azotea-de-verano glam36
  encaje-negro-y-terciopelo glam37  sonrisa-en-la-playa-privada glam38  luz-violeta-sobre-la-piel glam39  tarde-de-spa-y-vapor glam40  pose-de-alta-moda-en-vivo glam41  bikini-azul-frente-al-arrecife glam42
  misterio-a-medianoche-boudoir glam43  chica-gamer-en-cuarto-neon glam44  olas-rompiendo-en-la-orilla glam45  elegancia-en-vestido-abierto glam46  reflejo-en-el-espejo-boudoir glam47  musa-del-desierto-al-sol glam48
  icono-cyber-pop-asiatico glam49  cierre-glamour-duskline glam50`
  .trim()
  .split(/\s+/)
  .reduce((pairs, word, i, words) => (i % 2 === 0 ? [...pairs, [word, words[i + 1]]] : pairs), []);

const TITLE_EXCEPTIONS = {
  "estacion-lofi": "Estación Lo-fi",
  "rx7-amarillo-nocturno": "RX-7 Amarillo Nocturno",
  "gtr-r34-konbini": "GT-R R34 Konbini",
  "lluvia-de-meteoros-anime": "Lluvia de meteoros",
  "vela-encendida-calma": "Vela encendida en calma",
  "chongqing-cyberpunk-2077": "Chongqing Cyberpunk",
  "hong-kong-neones-y-tranvia": "Hong Kong Neones & Tranvía",
  "seul-rio-han-y-puentes": "Seúl Río Han & Puentes",
  "gtr-nismo-en-autopista": "GT-R Nismo en Autopista",
  "rx7-rotativo-en-movimiento": "RX-7 Rotativo en Movimiento",
  "lancerevo-touge-en-vivo": "Lancer Evo Touge en Vivo",
  "rx8-bajo-lluvia-de-tokio": "RX-8 bajo lluvia de Tokio",
  "musa-bikini-al-atardecer": "Musa en Bikini al Atardecer",
  "estudio-intimo-en-blanco-y-negro": "Estudio Íntimo B&N",
  "misterio-a-medianoche-boudoir": "Misterio a Medianoche",
  "chica-gamer-en-cuarto-neon": "Chica en Cuarto Neón",
  "elegancia-en-vestido-abierto": "Elegancia en Vestido de Noche",
  "reflejo-en-el-espejo-boudoir": "Reflejo en el Espejo",
};

// Slug words whose written form differs from the slug (accents, names, model codes).
const WORDS = Object.fromEntries(
  `ultimo:último aceleracion:aceleración aerea:aérea aleron:alerón asiatico:asiático atico:ático
  bahia:bahía balcon:balcón bambu:bambú cafe:café cafeteria:cafetería caida:caída callejon:callejón
  camara:cámara carmesi:carmesí cibernetico:cibernético clasico:clásico codigo:código cosmica:cósmica
  crepusculo:crepúsculo despues:después dia:día espiritu:espíritu estacion:estación
  geometrico:geométrico habitacion:habitación holografico:holográfico inmersion:inmersión
  intimo:íntimo jardin:jardín lampara:lámpara libreria:librería liquida:líquida
  luciernagas:luciérnagas magica:mágica manana:mañana mediodia:mediodía megalopolis:megalópolis
  metropoli:metrópoli montana:montaña neon:neón orbita:órbita otono:otoño paginas:páginas
  particulas:partículas persecucion:persecución reticula:retícula rincon:rincón rio:río
  rotacion:rotación salon:salón sintesis:síntesis subterraneo:subterráneo suspension:suspensión
  tunel:túnel trafico:tráfico tranvia:tranvía tostaduria:tostaduría arcoiris:arcoíris te:té
  seul:Seúl malibu:Malibú akihabara:Akihabara akina:Akina arashiyama:Arashiyama bangkok:Bangkok
  chongqing:Chongqing daikoku:Daikoku dotonbori:Dotonbori fuji:Fuji gangnam:Gangnam ginza:Ginza
  gion:Gion hong:Hong kong:Kong kabukicho:Kabukicho kioto:Kioto odaiba:Odaiba osaka:Osaka
  shanghai:Shanghai shibuya:Shibuya shinjuku:Shinjuku shinkai:Shinkai shinsekai:Shinsekai
  shuto:Shuto taipei:Taipei tokio:Tokio yokohama:Yokohama han:Han wangan:Wangan porsche:Porsche
  countach:Countach datsun:Datsun honda:Honda lexus:Lexus mazda:Mazda nissan:Nissan subaru:Subaru
  toyota:Toyota supra:Supra silvia:Silvia miata:Miata hakosuka:Hakosuka civic:Civic gt:GT gtr:GTR
  jdm:JDM nsx:NSX ae86:AE86 oled:OLED lfa:LFA wrx:WRX rpm:RPM s2000:S2000 s15:S15 r34:R34 mk4:MK4
  evo:Evo ix:IX 4k:4K gr86:GR86 370z:370Z 240z:240Z pa:PA 2am:2AM 90s:90s 911:911 r:R
  edgerunner:Edgerunner torii:torii pit:pit lane:lane`
    .trim()
    .split(/\s+/)
    .map((pair) => pair.split(":")),
);

// Titles that keep the slug rule but are written in title case.
const TITLE_CASED = new Set(["cierre-glamour-duskline"]);

function titleOf(slug) {
  if (TITLE_EXCEPTIONS[slug]) return TITLE_EXCEPTIONS[slug];
  if (TITLE_CASED.has(slug)) return slug.split("-").map((w) => w.charAt(0).toUpperCase() + w.slice(1)).join(" ");
  const words = slug.split("-").map((word) => WORDS[word] ?? word);
  words[0] = words[0].charAt(0).toUpperCase() + words[0].slice(1);
  return words.join(" ");
}

/** The rule every other title keeps: lower case, accents removed, other runs as "-". */
function slugOf(title) {
  return title
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-|-$/g, "");
}

const COLORS = ["blue", "green", "red", "orange", "purple", "pink", "black", "white", "gray", "yellow"];
const SWATCH = {
  blue: [0x3f, 0x8a, 0xe0], green: [0x35, 0xb4, 0x5f], red: [0xe0, 0x4b, 0x44], orange: [0xef, 0x8a, 0x2c],
  purple: [0x9a, 0x5f, 0xe0], pink: [0xe0, 0x5f, 0xa4], black: [0x20, 0x24, 0x2b], white: [0xf4, 0xf5, 0xf7],
  gray: [0x8f, 0x97, 0xa3], yellow: [0xe6, 0xc0, 0x2f],
};
const MOTIONS = ["static", "slow", "medium", "dynamic"];
const COLOR_TOTALS = { blue: 101, orange: 78, purple: 58, green: 26, yellow: 19, black: 16, gray: 2, pink: 1, red: 1 };
const MOTION_TOTALS = { slow: 180, dynamic: 118, medium: 4 };

const SERIES = {
  anime: { colors: ["blue", "purple", "orange"], motions: ["slow", "dynamic"], theme: ["anime"], cats: [["places", "backgrounds"], ["travel", "places"], ["buildings", "places"]] },
  car: { colors: ["orange", "blue", "red"], motions: ["dynamic"], theme: ["cars", "autos", "jdm"], cats: [["travel", "places"]] },
  lofi: { colors: ["yellow", "orange", "blue"], motions: ["slow"], theme: ["lofi"], cats: [["music", "backgrounds"]] },
  forest: { colors: ["green", "blue"], motions: ["slow"], theme: ["forest"], cats: [["nature", "backgrounds"]] },
  space: { colors: ["purple", "blue", "black"], motions: ["slow"], theme: ["space"], cats: [["science", "backgrounds"]] },
  minimal: { colors: ["black", "gray", "purple"], motions: ["slow", "medium"], theme: ["minimal", "dark"], cats: [["backgrounds", "science"]] },
  glam: { colors: ["orange", "purple", "pink"], motions: ["slow"], theme: ["fashion", "people", "glamour", "bikini", "sensual", "anime"], cats: [[]] },
};

// Rows given in full: [colour, hex, motion, downloads, likes, size, tags before "duskline"].
const FIXED = {
  "ultimo-tren": ["purple", "6160a2", "slow", 48200, 6410, 5250000, "places backgrounds anime night tokyo train"],
  "medianoche-gt": ["orange", "db714b", "dynamic", 52900, 7120, 5120000, "travel places cars autos jdm night"],
  "lluvia-en-la-ventana": ["yellow", "cfb384", "slow", 61400, 8930, 5340000, "music backgrounds lofi rain study calm"],
  "musa-bikini-al-atardecer": ["orange", "d87a56", "slow", 88000, 12800, 5250000, "fashion people glamour bikini sensual anime"],
  "cierre-glamour-duskline": ["purple", "9c56c9", "slow", 109070, 17504, 5250000, "fashion people glamour bikini sensual anime"],
};

const STOP = new Set(["a", "al", "con", "de", "del", "desde", "el", "en", "entre", "la", "las", "por", "sobre", "tras", "y", "bajo", "frente", "toda"]);

function seriesOf(stem) {
  return stem.replace(/\d+$/, "");
}

/** A fixed pseudo-random number in [0, 1) for a row and a purpose. */
function noise(index, salt) {
  let x = (index + 1) * 2654435761 + salt * 40503;
  x = Math.imul(x ^ (x >>> 15), 2246822507);
  x = Math.imul(x ^ (x >>> 13), 3266489909);
  return ((x ^ (x >>> 16)) >>> 0) / 4294967296;
}

function take(totals, preferred) {
  const pick = preferred.find((name) => totals[name] > 0) ?? Object.keys(totals).find((name) => totals[name] > 0);
  totals[pick] -= 1;
  return pick;
}

function hexNear(color, index) {
  return SWATCH[color]
    .map((c) => Math.max(0, Math.min(255, c + Math.round((noise(index, 7) - 0.5) * 48))).toString(16).padStart(2, "0"))
    .join("");
}

function build() {
  const colorsLeft = { ...COLOR_TOTALS };
  const motionsLeft = { ...MOTION_TOTALS };
  for (const [color, , motion] of Object.values(FIXED)) {
    colorsLeft[color] -= 1;
    motionsLeft[motion] -= 1;
  }
  let uncategorised = 20; // besides the 50 glamour rows
  let singleCategory = 3;
  return ENTRIES.map(([slug, stem], index) => {
    const title = titleOf(slug);
    if (slugOf(title) !== slug && !TITLE_EXCEPTIONS[slug]) throw new Error(`title ${title} breaks the slug rule`);
    const fixed = FIXED[slug];
    if (fixed) {
      const [color, hex, motion, downloads, likes, size, tags] = fixed;
      return [slug, title, stem, hex, COLORS.indexOf(color), MOTIONS.indexOf(motion), downloads, likes, size, tags];
    }
    const series = SERIES[seriesOf(stem)];
    const rotate = (list) => list.map((_, i) => list[(i + index) % list.length]);
    const color = take(colorsLeft, index % 5 === 0 ? rotate(series.colors) : series.colors);
    const motion = take(motionsLeft, seriesOf(stem) === "anime" && index % 3 === 0 ? ["dynamic"] : series.motions);
    let cats = series.cats[index % series.cats.length];
    if (cats.length > 0 && uncategorised > 0 && index % 11 === 4) {
      cats = [];
      uncategorised -= 1;
    } else if (cats.length > 0 && singleCategory > 0 && seriesOf(stem) === "minimal") {
      cats = cats.slice(0, 1);
      singleCategory -= 1;
    }
    const words = slug.split("-").filter((w) => !STOP.has(w) && !/^\d/.test(w) && !series.theme.includes(w));
    const tags = [...cats, ...series.theme];
    for (const word of words) if (tags.length < 7 && !tags.includes(word)) tags.push(word);
    for (const filler of ["night", "loop", "calm"]) if (tags.length < 5 && !tags.includes(filler)) tags.push(filler);
    const downloads = Math.round(31900 + noise(index, 1) * (109070 - 31900 - 1));
    const likes = Math.round(4150 + noise(index, 2) * (17504 - 4150 - 1));
    const size = 4880000 + Math.round(noise(index, 3) * 56) * 10000;
    return [slug, title, stem, hexNear(color, index), COLORS.indexOf(color), MOTIONS.indexOf(motion), downloads, likes, size, tags.join(" ")];
  });
}

const rows = build();
const out = [
  "// Generated by tools/gen-duskline.mjs: edit the generator, not this file.",
  "// Row: slug, Spanish title, stem, colour hex, colour index, motion index, downloads, likes, bytes,",
  "// tags before \"duskline\".",
  'import type { DusklineRow } from "./builtIn";',
  "",
  "export const DUSKLINE_ROWS: readonly DusklineRow[] = [",
  ...rows.map((row) => `  ${JSON.stringify(row)},`),
  "];",
  "",
];
writeFileSync(fileURLToPath(new URL("../src/catalog/duskline.table.ts", import.meta.url)), out.join("\n"));
