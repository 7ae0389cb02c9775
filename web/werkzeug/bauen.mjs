// Builds the six language pages from the German source and the translation
// catalogues: <aus>/index.html (German) and <aus>/build/index.<lang>.html,
// each also as .html.gz. Fails on a missing, empty or unused translation, on
// placeholders that do not match, on quotation marks of another language in
// a translation or written into the script outside T(), on names of another
// system's programs, on a page whose script no longer compiles, and (with --quellen)
// on a people-facing text of the server's sources without its row in
// i18n/server.de.json, or a row no source text needs.
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import zlib from "node:zlib";
import { servertexteSammeln } from "./servertexte.mjs";

const SPRACHEN = ["en", "nl", "fr", "it", "es"];

// Quotation marks each language writes; another language's marks in a
// translation are German ones left over (or a slip) and fail the build.
const ANFUEHRUNG = { en: "“”", nl: "„”", fr: "«»", it: "«»", es: "«»" };
const ALLE_ANFUEHRUNGEN = "„“”«»";
// Names of another system's programs, which a page on this one must not use.
const FREMDE_NAMEN = /\bFinder\b/;

function argumente() {
  const a = {};
  const liste = process.argv.slice(2);
  for (let i = 0; i < liste.length; i += 2) a[liste[i].replace(/^--/, "")] = liste[i + 1];
  const noetig = a.extrahieren ? ["quelle", "i18n"] : ["quelle", "i18n", "aus"];
  for (const n of noetig) if (!a[n]) abbruch(`--${n} fehlt`);
  return a;
}

function abbruch(text) {
  console.error("bauen.mjs: " + text);
  process.exit(1);
}

function lesen(p) { return fs.readFileSync(p, "utf8"); }

function dateien(ordner, endung) {
  if (!fs.existsSync(ordner)) return [];
  return fs.readdirSync(ordner).filter((n) => n.endsWith(endung)).sort().map((n) => path.join(ordner, n));
}

const html = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
const platzhalter = (s) => [...s.matchAll(/\{(\d+)\}/g)].map((m) => m[1]).sort().join(",");

// The style of one screen area applies only while the page shows that area:
// a file that begins with "/* Area NAME: ..." has every selector put under
// body[data-bereich="NAME"], so a class of one area can never restyle
// another's. Files without it hold the shared frame and components.
function bereichStil(css, datei) {
  const kopf = /^\/\* Area ([a-z]+):/.exec(css);
  if (!kopf) return css;
  const vor = `body[data-bereich="${kopf[1]}"]`;
  const selektoren = (liste) => {
    const teile = [];
    let tiefe = 0, anfang = 0;
    for (let i = 0; i < liste.length; i++) {
      if ("([".includes(liste[i])) tiefe++;
      else if (")]".includes(liste[i])) tiefe--;
      else if (liste[i] === "," && tiefe === 0) { teile.push(liste.slice(anfang, i)); anfang = i + 1; }
    }
    teile.push(liste.slice(anfang));
    return teile.map((t) => {
      const sel = t.trim();
      if (/^(?:html|body|:root)\b/.test(sel)) abbruch(`${datei}: ${sel} gehört in den gemeinsamen Stil`);
      return `${vor} ${sel}`;
    }).join(", ");
  };
  // Rules and @media, @supports and @container blocks; @keyframes and comments stay as they are.
  const block = (text) => {
    let aus = "";
    let i = 0;
    while (i < text.length) {
      const kommentar = text.startsWith("/*", i);
      if (kommentar) {
        const ende = text.indexOf("*/", i) + 2;
        aus += text.slice(i, ende);
        i = ende;
        continue;
      }
      const auf = text.indexOf("{", i);
      if (auf < 0) { aus += text.slice(i); break; }
      const vorspann = text.slice(i, auf);
      let tiefe = 1, j = auf + 1;
      while (j < text.length && tiefe > 0) {
        if (text[j] === "{") tiefe++;
        else if (text[j] === "}") tiefe--;
        j++;
      }
      const innen = text.slice(auf + 1, j - 1);
      const v = vorspann.trim();
      const rand = vorspann.slice(0, vorspann.length - vorspann.trimStart().length);
      if (/^@(?:media|supports|container)\b/.test(v)) aus += `${rand}${v} {${block(innen)}}`;
      else if (v.startsWith("@")) aus += `${rand}${v} {${innen}}`;
      else aus += `${rand}${selektoren(v)} {${innen}}`;
      i = j;
    }
    return aus;
  };
  return block(css);
}

const a = argumente();
const seite = lesen(path.join(a.quelle, "seite.html"));
const stil = dateien(path.join(a.quelle, "stil"), ".css").map((d) => bereichStil(lesen(d), path.basename(d))).join("\n");
const skript = dateien(path.join(a.quelle, "skript"), ".js").map(lesen).join("\n");

// Texts to translate: {{...}} in page and style, T("...") in the script.
const MARKE = /\{\{([^{}]+)\}\}/g;
// T("text") or, for a text that needs a second translation, Tk("context", "text").
const AUFRUF = /(?<![\w.$])(?:T\(|Tk\(\s*("(?:[^"\\\n]|\\.)*")\s*,)\s*/g;
const texte = new Set();
for (const quelle of [seite, stil]) for (const m of quelle.matchAll(MARKE)) texte.add(m[1]);
const aufrufe = [];
for (const m of skript.matchAll(AUFRUF)) {
  if (/function\s+$/.test(skript.slice(Math.max(0, m.index - 20), m.index))) continue;
  const rest = skript.slice(m.index + m[0].length);
  const lit = rest.match(/^"(?:[^"\\\n]|\\.)*"/);
  if (!lit) abbruch("T() braucht eine Zeichenkette als erstes Argument: " + rest.slice(0, 40));
  const text = (m[1] ? JSON.parse(m[1]) + "|" : "") + JSON.parse(lit[0]);
  texte.add(text);
  aufrufe.push({ von: m.index + m[0].length, bis: m.index + m[0].length + lit[0].length, text });
}

// Text for people stands in T() or {{...}}, so every language gets its own:
// quotation marks written into the script outside them would show German
// ones in every page, and the German texts name no other system's programs.
{
  let code = "";
  let pos = 0;
  for (const c of aufrufe) {
    code += skript.slice(pos, c.von) + '""';
    pos = c.bis;
  }
  code += skript.slice(pos);
  const zeilen = code.replace(/\/\*[^]*?\*\//g, (k) => k.replace(/[^\n]/g, " ")).split("\n");
  const funde = zeilen.map((z, i) => [i + 1, z.replace(/\/\/.*$/, "")]).filter(([, z]) => /[„“]/.test(z));
  if (funde.length) abbruch("Anführungszeichen außerhalb von T() im Skript:\n  " + funde.map(([n, z]) => `Zeile ${n}: ${z.trim()}`).join("\n  "));
  const fremd = [...texte].filter((t) => FREMDE_NAMEN.test(t));
  if (fremd.length) abbruch("Name eines anderen Systems in einem Text der Seite:\n  " + fremd.map((t) => JSON.stringify(t)).join("\n  "));
}

// --extrahieren LANG: the catalogue of LANG with every missing text as null,
// for translators; nothing is built.
if (a.extrahieren) {
  const datei = path.join(a.i18n, a.extrahieren + ".json");
  const k = fs.existsSync(datei) ? JSON.parse(lesen(datei)) : {};
  const ui = {};
  for (const t of texte) ui[t] = k.ui && typeof k.ui[t] === "string" ? k.ui[t] : null;
  process.stdout.write(JSON.stringify({ ui, srv: k.srv || {} }, null, 2) + "\n");
  process.exit(0);
}

// The German server messages every language translates.
const srvDatei = path.join(a.i18n, "server.de.json");
const SERVER_TEXTE = fs.existsSync(srvDatei) ? JSON.parse(lesen(srvDatei)) : [];

// --quellen REPOSITORY: every people-facing German text of the server's and
// mw-ocr's sources has its row in server.de.json, and every row still comes
// from the sources.
if (a.quellen) {
  const gesammelt = servertexteSammeln(a.quellen);
  const zeilen = new Set(SERVER_TEXTE);
  const ohneZeile = [...gesammelt].filter(([t]) => !zeilen.has(t));
  const ohneQuelle = SERVER_TEXTE.filter((t) => !gesammelt.has(t));
  if (ohneZeile.length || ohneQuelle.length) {
    abbruch("web/i18n/server.de.json passt nicht zu den Quellen (Regel: web/werkzeug/servertexte.mjs)." +
      (ohneZeile.length ? `\n  Ohne Zeile (${ohneZeile.length}), mit der Stelle im Quelltext:\n` +
        ohneZeile.map(([t, orte]) => `    ${JSON.stringify(t)}   ${orte[0]}`).join("\n") : "") +
      (ohneQuelle.length ? `\n  Zeilen ohne Text in den Quellen (${ohneQuelle.length}):\n` +
        ohneQuelle.map((t) => `    ${JSON.stringify(t)}`).join("\n") : ""));
  }
}

function katalog(sprache) {
  const k = JSON.parse(lesen(path.join(a.i18n, sprache + ".json")));
  const ui = k.ui || {};
  const fehler = [];
  for (const t of texte) {
    if (typeof ui[t] !== "string" || ui[t] === "") fehler.push(`fehlt: ${JSON.stringify(t)}`);
    else if (platzhalter(ui[t]) !== platzhalter(t)) fehler.push(`Platzhalter passen nicht: ${JSON.stringify(t)}`);
  }
  for (const t of Object.keys(ui)) if (!texte.has(t)) fehler.push(`unbenutzt: ${JSON.stringify(t)}`);
  const srv = k.srv || {};
  for (const t of SERVER_TEXTE) if (typeof srv[t] !== "string" || srv[t] === "") fehler.push(`Servertext fehlt: ${JSON.stringify(t)}`);
  for (const t of Object.keys(srv)) if (!SERVER_TEXTE.includes(t)) fehler.push(`Servertext unbenutzt: ${JSON.stringify(t)}`);
  // Each "{}" of a pattern is $1, $2, ... in its translation, each used once.
  for (const [muster, ueb] of Object.entries(srv)) {
    const n = muster.split("{}").length - 1;
    if (!muster.replace(/\{\}/g, "")) fehler.push(`Muster ohne festen Text: ${JSON.stringify(muster)}`);
    const benutzt = (ueb.match(/\$\d/g) || []).sort().join(",");
    const soll = Array.from({ length: n }, (_, i) => "$" + (i + 1)).join(",");
    if (benutzt !== soll) fehler.push(`$1…$${n} passen nicht: ${JSON.stringify(muster)}`);
  }
  const fremd = [...ALLE_ANFUEHRUNGEN].filter((z) => !ANFUEHRUNG[sprache].includes(z));
  for (const [t, ueb] of [...Object.entries(ui), ...Object.entries(srv)]) {
    if (typeof ueb !== "string") continue;
    const z = fremd.find((x) => ueb.includes(x));
    if (z) fehler.push(`Anführungszeichen ${z} gehören nicht zu dieser Sprache: ${JSON.stringify(ueb)}`);
    if (FREMDE_NAMEN.test(ueb)) fehler.push(`Name eines anderen Systems: ${JSON.stringify(ueb)} (${JSON.stringify(t)})`);
  }
  if (fehler.length) abbruch(`${sprache}.json:\n  ` + fehler.join("\n  "));
  return { ui, srv };
}

function bauen(sprache, k) {
  const uebersetzen = (t) => (k ? k.ui[t] : t.slice(t.indexOf("|") + 1));
  let js = "";
  let pos = 0;
  for (const c of aufrufe) {
    js += skript.slice(pos, c.von) + JSON.stringify(uebersetzen(c.text));
    pos = c.bis;
  }
  js += skript.slice(pos);
  const srv = k
    ? Object.entries(k.srv).sort((x, y) => y[0].replace(/\{\}/g, "").length - x[0].replace(/\{\}/g, "").length)
    : [];
  js = js.replace("/*@SRV@*/[]", JSON.stringify(srv)).replace(/<\//g, "<\\/");
  try {
    new vm.Script(js);
  } catch (e) {
    abbruch(`Skript der Seite ${sprache} übersetzt nicht: ${e.message}`);
  }
  const ersetzen = (s) => s.replace(MARKE, (_, t) => html(uebersetzen(t)));
  return ersetzen(seite)
    .replace('<html lang="de">', `<html lang="${sprache}">`)
    .replace("/*@STIL@*/", () => ersetzen(stil))
    .replace("/*@SKRIPT@*/", () => js);
}

// Each page also compressed, for browsers that accept gzip; the same bytes
// on every build of the same page.
function schreiben(datei, inhalt) {
  fs.writeFileSync(datei, inhalt);
  fs.writeFileSync(datei + ".gz", zlib.gzipSync(Buffer.from(inhalt), { level: 9 }));
}
fs.mkdirSync(path.join(a.aus, "build"), { recursive: true });
schreiben(path.join(a.aus, "index.html"), bauen("de", null));
for (const s of SPRACHEN) schreiben(path.join(a.aus, "build", `index.${s}.html`), bauen(s, katalog(s)));
