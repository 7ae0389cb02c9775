// Fails when files of different modules include each other in a cycle.
// A module is a file pair: src/familie/kinder.hpp and .cpp are one module.
// Usage: node scripts/include_zyklen.mjs <source folder>...
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

const wurzeln = process.argv.slice(2);
if (wurzeln.length === 0) {
  console.error('usage: include_zyklen.mjs <source folder>...');
  process.exit(2);
}

const kanten = new Map(); // module -> set of modules it includes
function dateien(ordner) {
  return readdirSync(ordner).flatMap((n) => {
    const p = join(ordner, n);
    return statSync(p).isDirectory() ? dateien(p) : [p];
  });
}
for (const wurzel of wurzeln) {
  for (const datei of dateien(wurzel)) {
    if (!/\.(cpp|hpp)$/.test(datei)) continue;
    const modul = relative(wurzel, datei).replace(/\.(cpp|hpp)$/, '');
    if (!kanten.has(modul)) kanten.set(modul, new Set());
    for (const m of readFileSync(datei, 'utf8').matchAll(/^\s*#\s*include\s+"([^"]+)\.hpp"/gm))
      if (m[1] !== modul) kanten.get(modul).add(m[1]);
  }
}

// Tarjan's strongly connected components, iteratively.
let zaehler = 0;
const index = new Map(), tief = new Map(), stapel = [], aufStapel = new Set(), zyklen = [];
for (const start of kanten.keys()) {
  if (index.has(start)) continue;
  const arbeit = [[start, [...(kanten.get(start) ?? [])], 0]];
  index.set(start, zaehler); tief.set(start, zaehler++); stapel.push(start); aufStapel.add(start);
  while (arbeit.length) {
    const rahmen = arbeit[arbeit.length - 1];
    const [v, nachbarn] = rahmen;
    if (rahmen[2] < nachbarn.length) {
      const w = nachbarn[rahmen[2]++];
      if (!kanten.has(w)) continue; // a header outside the folders
      if (!index.has(w)) {
        index.set(w, zaehler); tief.set(w, zaehler++); stapel.push(w); aufStapel.add(w);
        arbeit.push([w, [...kanten.get(w)], 0]);
      } else if (aufStapel.has(w)) {
        tief.set(v, Math.min(tief.get(v), index.get(w)));
      }
      continue;
    }
    arbeit.pop();
    if (arbeit.length) {
      const u = arbeit[arbeit.length - 1][0];
      tief.set(u, Math.min(tief.get(u), tief.get(v)));
    }
    if (tief.get(v) === index.get(v)) {
      const teil = [];
      let w;
      do { w = stapel.pop(); aufStapel.delete(w); teil.push(w); } while (w !== v);
      if (teil.length > 1) zyklen.push(teil.sort());
    }
  }
}

if (zyklen.length) {
  for (const z of zyklen) console.error('include cycle: ' + z.join(', '));
  process.exit(1);
}
console.log(`no include cycle between ${kanten.size} modules`);
