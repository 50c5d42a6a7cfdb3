// A word-by-word Spanish rendering of English stock titles: phrases first, then single words.

export const spanishPhrases: readonly (readonly [string, string])[] = [
  ["milky way", "vía láctea"],
  ["night sky", "cielo nocturno"],
  ["starry sky", "cielo estrellado"],
  ["cherry blossoms", "flores de cerezo"],
  ["cherry blossom", "flor de cerezo"],
  ["new year", "año nuevo"],
  ["full moon", "luna llena"],
  ["northern lights", "aurora boreal"],
  ["aurora borealis", "aurora boreal"],
  ["solar system", "sistema solar"],
  ["aerial view", "vista aérea"],
  ["hot air balloon", "globo aerostático"],
  ["mountain landscape", "paisaje de montaña"],
  ["sea wave", "ola del mar"],
  ["ocean waves", "olas del océano"],
  ["sun rays", "rayos de sol"],
  ["autumn leaves", "hojas de otoño"],
  ["green forest", "bosque verde"],
  ["golden hour", "hora dorada"],
  ["black and white", "blanco y negro"],
  ["underwater", "bajo el agua"],
];

const WORDS = `abstract abstracto;aerial aéreo;animal animal;animals animales;art arte;astronomy astronomía;
aurora aurora;autumn otoño;bay bahía;beach playa;beautiful hermoso;bird ave;birds aves;black negro;
blossom flor;blossoms flores;blue azul;boat barco;bokeh bokeh;bridge puente;bright brillante;
butterfly mariposa;calm calma;canyon cañón;car auto;cat gato;cherry cerezo;city ciudad;cliff acantilado;
cloud nube;clouds nubes;coast costa;coffee café;colorful colorido;constellation constelación;
constellations constelaciones;cosmos cosmos;crystal cristal;dark oscuro;dawn amanecer;desert desierto;
digital digital;dog perro;drop gota;dunes dunas;dusk crepúsculo;earth Tierra;eclipse eclipse;
evening atardecer;fall otoño;fantasy fantasía;field campo;fire fuego;fireworks fuegos artificiales;
flower flor;flowers flores;fog niebla;forest bosque;fox zorro;galaxy galaxia;garden jardín;
glacier glaciar;glow brillo;glowing brillante;golden dorado;grass césped;green verde;heart corazón;
heaven cielo;hill colina;hills colinas;horizon horizonte;ice hielo;ink tinta;island isla;islands islas;
japan Japón;jellyfish medusa;lake lago;landscape paisaje;lavender lavanda;leaf hoja;leaves hojas;
light luz;lighthouse faro;lightning relámpago;lights luces;lion león;london Londres;lotos loto;
lotus loto;love amor;mist bruma;misty brumoso;modern moderno;moon luna;moonlight luz de luna;
morning mañana;mount monte;mountain montaña;mountains montañas;natural natural;nature naturaleza;
nebula nebulosa;neon neón;night noche;nocturnal nocturno;ocean océano;of de;orange naranja;owl búho;
pagoda pagoda;palms palmeras;panorama panorámica;particles partículas;path sendero;peak cima;
peaks picos;petal pétalo;petals pétalos;pine pino;pink rosa;planet planeta;planets planetas;
purple púrpura;rain lluvia;rainbow arcoíris;raindrop gota de lluvia;raindrops gotas de lluvia;red rojo;
reflection reflejo;reflections reflejos;retro retro;river río;road camino;rock roca;rocks rocas;
rose rosa;sakura sakura;sand arena;sea mar;seascape paisaje marino;shore orilla;silhouette silueta;
sky cielo;skyline horizonte;snow nieve;snowy nevado;solar solar;space espacio;spring primavera;
star estrella;starry estrellado;stars estrellas;stone piedra;storm tormenta;stream arroyo;street calle;
summer verano;sun sol;sunlight luz solar;sunrise amanecer;sunset atardecer;sunshine luz del sol;
temple templo;tiger tigre;tree árbol;trees árboles;tropical tropical;universe universo;
untitled sin título;urban urbano;valley valle;volcano volcán;water agua;waterfall cascada;
waterfalls cascadas;waters aguas;wave ola;waves olas;white blanco;wild salvaje;wind viento;
window ventana;winter invierno;wolf lobo;wood madera;woods bosques;world mundo;yellow amarillo`;

/** English word to Spanish word (190 pairs). */
export const spanishWords: ReadonlyMap<string, string> = new Map(
  WORDS.split(";").map((pair) => {
    const [english, ...spanish] = pair.trim().split(" ");
    return [english, spanish.join(" ")] as [string, string];
  }),
);
