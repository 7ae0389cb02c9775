// Collects the German texts for people from the server's C++ sources, as
// patterns in the form of web/i18n/server.de.json: "{}" stands for each part
// that the code fills in at run time.
//
// The rule (docs/ARCHITECTURE.md, "Web pages"): a people-facing text is every
// German text written as a string literal in the sources, with the literals
// and other operands that one `+` expression joins taken as one text (a
// literal or a named string constant is fixed text, anything else a
// placeholder), and the word handed to a not-found error followed by
// " nicht gefunden". Left out are SQL, what only goes to the log, the console
// or a plain-text answer, the texts of standard exceptions, and AUSNAHMEN.
// German means: it holds more of the common German words in DEUTSCHE_WOERTER
// than of the English ones in ENGLISCHE_WOERTER; or, holding neither, it has a
// German letter or quote mark, or reads as a sentence (a capital first, a
// full stop, question or exclamation mark last). Whatever the language, a
// text is people-facing when it is what a store::Fehler carries to people or
// what a JSON answer carries under "fehler", or a label before a part filled
// in ("Texterkennung fehlgeschlagen: {}").
import fs from "node:fs";
import path from "node:path";

// Sources whose German texts do not reach the page: null for a whole file,
// else the names (declared there, called there, or the function they stand
// in) whose texts are left out.
const AUSNAHMEN = {
  // Instructions and fixed texts for the AI.
  "server/src/ki/ki_texte.hpp": null,
  "server/src/uebungen/uebung_texte.hpp": null,
  "server/src/quellen/verarbeitung.cpp": ["inhalt", "nutzertext"],
  "server/src/ki/ki_einstellungen.cpp": ["inhalt"],
  // Sample content and per-language data: subjects, school types.
  "server/src/vorfuehrung/vorfuehrung_beispiel.cpp": null,
  "server/src/familie/faecher_listen.cpp": null,
  "server/src/familie/laender.cpp": null,
  // What only agents read: the MCP server, the bridge, the agent API's intake.
  "server/src/mcp/bruecke.cpp": null,
  "server/src/mcp/bruecke.hpp": null,
  "server/src/mcp/endpunkt.cpp": null,
  "server/src/mcp/werkzeuge.cpp": null,
  "server/src/agent/stoff.cpp": null,
  // Names and file contents: the announced service, the saved guide.
  "server/src/fern/ankuendigung.cpp": null,
  "server/src/agent/export.hpp": null,
  "server/src/agent/export.cpp": ["werte"],
  // Details for the log and the console: outgoing requests, request framing,
  // the holiday download, the update's unpacking (its callers say what went
  // wrong in words of their own), start-up and the opening of the database.
  "server/src/basis/netz.cpp": null,
  "server/src/http/rahmen.cpp": null,
  "server/src/ferien/ferien.cpp": ["holen"],
  "server/src/update/einspielen.cpp": null,
  "server/src/update/starter.cpp": null,
  "server/src/start/server.cpp": ["fehlschlag"],
  "server/src/store/db.cpp": ["Fehler"],
  // mw-ocr's usage line, for people who call it by hand.
  "ocr/src/fehler.hpp": ["kAufruf"],
};

// Names the page shows as they come, however short: the member at this
// place (counted from 1) of each row or call under the name. The models'
// names in the AI settings, the tools' titles in the check of an access.
const ANZEIGE = {
  "server/src/ki/ki.hpp": { MODELLE: 2 },
  "server/src/mcp/katalog.cpp": { werkzeug: 2 },
};

// Calls whose texts only reach the log, the console, a plain-text answer or
// the AI; the detail of a database failure (people read a fixed text); and
// the standard exceptions, which the route table answers with its general
// message.
const NICHT_FUER_DIE_SEITE = new RegExp("^(?:protokoll::(?:fehler|warnung|info)|text_antwort|std::cerr|std::cout|std::clog|" +
  "ki_aufruf|ki_aufruf_mit|aufgabe_starten|(?:store::)?Fehler::datenbank|" +
  "std::(?:runtime_error|logic_error|invalid_argument|out_of_range|length_error|system_error))$");

const DEUTSCHE_WOERTER = new Set(`der die das den dem des ein eine einen einem einer nicht nichts noch ist
  sind wird werden kann können bitte gibt haben und oder mit von für auf aus bei nach zum zur im ins es sich
  schon nur kein keine keinen dieser diese dieses diesen gerade ließ lässt fehlt hier dein deine ihr ihn ihm
  wie als etwa erst zuerst gilt alle alles etwas mehr sein seine meldung fehler nochmal später jetzt`.split(/\s+/));

// Sentences in English (for agents and developers) are not German ones.
const ENGLISCHE_WOERTER = new Set("the a an and or of to is are with for from this that if only not be can".split(" "));

// Tokens of a C++ source: string literals (adjacent ones already joined),
// identifiers with their `::` qualification, numbers and punctuation.
// Comments, character literals and preprocessor lines are dropped.
function zerlegen(quelle) {
  const tokens = [];
  let i = 0;
  let zeile = 1;
  const n = quelle.length;
  const neueZeilen = (s) => { for (const c of s) if (c === "\n") zeile++; };
  let zeilenanfang = true;
  while (i < n) {
    const c = quelle[i];
    if (c === "\n") { zeile++; i++; zeilenanfang = true; continue; }
    if (c === " " || c === "\t" || c === "\r") { i++; continue; }
    if (zeilenanfang && c === "#") {
      // A preprocessor line, with its continuations.
      while (i < n && quelle[i] !== "\n") {
        if (quelle[i] === "\\" && quelle[i + 1] === "\n") { zeile++; i++; }
        i++;
      }
      continue;
    }
    zeilenanfang = false;
    if (c === "/" && quelle[i + 1] === "/") { while (i < n && quelle[i] !== "\n") i++; continue; }
    if (c === "/" && quelle[i + 1] === "*") {
      const ende = quelle.indexOf("*/", i + 2);
      const stop = ende < 0 ? n : ende + 2;
      neueZeilen(quelle.slice(i, stop));
      i = stop;
      continue;
    }
    const roh = /^(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(/.exec(quelle.slice(i, i + 24));
    if (roh) {
      const ende = quelle.indexOf(")" + roh[1] + '"', i + roh[0].length);
      const stop = ende < 0 ? n : ende;
      const text = quelle.slice(i + roh[0].length, stop);
      tokens.push({ art: "text", wert: text, zeile });
      neueZeilen(quelle.slice(i, stop));
      i = ende < 0 ? n : stop + roh[1].length + 2;
      continue;
    }
    const praefix = /^(?:u8|u|U|L)?"/.exec(quelle.slice(i, i + 3));
    if (praefix) {
      let j = i + praefix[0].length;
      let text = "";
      while (j < n && quelle[j] !== '"' && quelle[j] !== "\n") {
        if (quelle[j] === "\\") {
          const e = quelle[j + 1];
          text += { n: "\n", t: "\t", '"': '"', "\\": "\\", "'": "'", r: "\r", 0: "\0" }[e] ?? e;
          j += 2;
        } else text += quelle[j++];
      }
      const vorher = tokens[tokens.length - 1];
      if (vorher && vorher.art === "text") vorher.wert += text;
      else tokens.push({ art: "text", wert: text, zeile });
      i = j + 1;
      continue;
    }
    if (c === "'") {
      let j = i + 1;
      while (j < n && quelle[j] !== "'" && quelle[j] !== "\n") j += quelle[j] === "\\" ? 2 : 1;
      i = j + 1;
      tokens.push({ art: "zeichen", wert: "'", zeile });
      continue;
    }
    const wort = /^[A-Za-z_][A-Za-z0-9_]*(?:::[A-Za-z_~][A-Za-z0-9_]*)*/.exec(quelle.slice(i, i + 200));
    if (wort) {
      tokens.push({ art: "name", wert: wort[0], zeile });
      i += wort[0].length;
      continue;
    }
    const zahl = /^[0-9][0-9A-Za-z_.']*/.exec(quelle.slice(i, i + 40));
    if (zahl) {
      tokens.push({ art: "zahl", wert: zahl[0], zeile });
      i += zahl[0].length;
      continue;
    }
    const zeichen = /^(?:::|->|<<=|>>=|<<|>>|==|!=|<=|>=|&&|\|\||\+\+|--|\+=|-=|\*=|\/=)/.exec(quelle.slice(i, i + 3));
    const p = zeichen ? zeichen[0] : c;
    tokens.push({ art: "p", wert: p, zeile });
    i += p.length;
  }
  return tokens;
}

const OEFFNER = { "(": ")", "[": "]", "{": "}" };
const SCHLIESSER = { ")": "(", "]": "[", "}": "{" };
const VERKNUEPFT = ["+", ".", "->", "*", "&", "!"];
const ANWEISUNG = ["return", "throw", "case", "else", "co_return"];
// Tokens that may stand in a `+` expression outside brackets.
const imAusdruck = (t) => t.art === "text" || t.art === "zahl" ||
  (t.art === "name" && !ANWEISUNG.includes(t.wert)) || (t.art === "p" && VERKNUEPFT.includes(t.wert));
const stringAufruf = (t) => t && t.art === "name" && /^std::(?:string|string_view)$/.test(t.wert);

// The bounds [von, bis] of the `+` expression around tokens[k]. A literal
// inside std::string(...) takes the call as its operand.
function ausdruck(tokens, k) {
  let von = k, bis = k;
  while (tokens[von - 1] && ["(", "{"].includes(tokens[von - 1].wert) && stringAufruf(tokens[von - 2]) &&
         tokens[bis + 1] && tokens[bis + 1].wert === OEFFNER[tokens[von - 1].wert]) {
    von -= 2;
    bis += 1;
  }
  for (let i = von - 1, tiefe = 0; i >= 0; i--) {
    const t = tokens[i];
    if (t.art === "p" && SCHLIESSER[t.wert]) { tiefe++; continue; }
    if (t.art === "p" && OEFFNER[t.wert]) {
      if (tiefe === 0) break;
      if (--tiefe === 0) von = i;
      continue;
    }
    if (tiefe > 0) continue;
    if (!imAusdruck(t)) break;
    von = i;
  }
  for (let i = bis + 1, tiefe = 0; i < tokens.length; i++) {
    const t = tokens[i];
    if (t.art === "p" && OEFFNER[t.wert]) { tiefe++; continue; }
    if (t.art === "p" && SCHLIESSER[t.wert]) {
      if (tiefe === 0) break;
      if (--tiefe === 0) bis = i;
      continue;
    }
    if (tiefe > 0) continue;
    if (!imAusdruck(t)) break;
    bis = i;
  }
  // Operators at either end belong to the expressions beside this one.
  while (bis > k && tokens[bis].art === "p" && VERKNUEPFT.includes(tokens[bis].wert)) bis--;
  while (von < k && tokens[von].art === "p" && VERKNUEPFT.includes(tokens[von].wert)) von++;
  return [von, bis];
}

// The operands of tokens[von..bis] at the top level of `+`.
function operanden(tokens, von, bis) {
  const teile = [{ von, bis: von - 1 }];
  for (let i = von, tiefe = 0; i <= bis; i++) {
    const t = tokens[i];
    if (t.art === "p" && OEFFNER[t.wert]) tiefe++;
    if (t.art === "p" && SCHLIESSER[t.wert]) tiefe--;
    if (tiefe === 0 && t.art === "p" && t.wert === "+") teile.push({ von: i + 1, bis: i });
    else teile[teile.length - 1].bis = i;
  }
  return teile;
}

const kurzname = (n) => n.slice(n.lastIndexOf(":") + 1);
const GROSS = /^[A-Z][A-Z0-9_]*$/;

// The string constants: a `const`/`constexpr` name set to literals only.
// Names in capitals and names from headers count in every file, other names
// in their own file from their definition on.
function konstantenSammeln(dateien) {
  const global = new Map();
  for (const d of dateien) {
    d.lokal = [];
    d.definitionen = new Set();
    const { tokens } = d;
    for (let i = 1; i + 1 < tokens.length; i++) {
      if (tokens[i].wert !== "=" || tokens[i - 1].art !== "name") continue;
      let konstant = false;
      for (let j = i - 2; j >= 0 && !(tokens[j].art === "p" && [";", "{", "}", "(", ","].includes(tokens[j].wert)); j--) {
        if (tokens[j].wert === "const" || tokens[j].wert === "constexpr") konstant = true;
      }
      if (!konstant) continue;
      let text = "";
      let j = i + 1;
      for (; j < tokens.length; j++) {
        const t = tokens[j];
        if (t.art === "text") text += t.wert;
        else if (stringAufruf(t) && tokens[j + 1] && ["(", "{"].includes(tokens[j + 1].wert) && tokens[j + 2] && tokens[j + 2].art === "text" &&
                 tokens[j + 3] && tokens[j + 3].wert === OEFFNER[tokens[j + 1].wert]) {
          text += tokens[j + 2].wert;
          j += 3;
        } else if (t.wert !== "+") break;
      }
      if (j === i + 1 || ![";", ","].includes(tokens[j] && tokens[j].wert)) continue;
      const name = kurzname(tokens[i - 1].wert);
      d.definitionen.add(i + 1);
      if (GROSS.test(name) || /\.(?:hpp|h)$/.test(d.name)) global.set(name, text);
      else d.lokal.push({ ab: i, name, text });
    }
  }
  return global;
}

const konstante = (global, datei, name, stelle) => {
  const n = kurzname(name);
  let wert = global.get(n) ?? null;
  for (const l of datei.lokal) if (l.name === n && l.ab < stelle) wert = l.text;
  return wert;
};

// The calls a token stands in, innermost first; the first word of its
// statement; the name the statement declares or assigns, if any; and the
// function it stands in.
function umgebung(tokens, k) {
  const aufrufe = [];
  let anfang = -1;
  let funktion = "";
  for (let i = k - 1, tiefe = 0; i >= 0; i--) {
    const t = tokens[i];
    if (t.art !== "p") continue;
    if (SCHLIESSER[t.wert]) { tiefe++; continue; }
    if (OEFFNER[t.wert]) {
      if (tiefe > 0) { tiefe--; continue; }
      const vor = tokens[i - 1];
      if (t.wert === "(" && vor && vor.art === "name") aufrufe.push(vor.wert);
      if (t.wert !== "{") continue;
      const block = !vor || (vor.art === "p" && [")", ";", "}"].includes(vor.wert)) ||
        (vor.art === "name" && (["else", "do", "try", "const", "noexcept", "override"].includes(vor.wert) || (tokens[i - 2] && tokens[i - 2].wert === "namespace")));
      if (!block) continue;
      if (anfang < 0) anfang = i + 1;
      // A function body: name ( ... ) [const] {
      let j = i - 1;
      while (tokens[j] && ["const", "noexcept", "override"].includes(tokens[j].wert)) j--;
      if (!funktion && tokens[j] && tokens[j].wert === ")") {
        for (let t2 = 0; j >= 0; j--) {
          if (tokens[j].wert === ")") t2++;
          else if (tokens[j].wert === "(" && --t2 === 0) break;
        }
        const n = tokens[j - 1];
        if (n && n.art === "name" && !["if", "for", "while", "switch", "catch"].includes(n.wert)) funktion = kurzname(n.wert);
      }
      if (funktion) break;
      continue;
    }
    if (tiefe === 0 && t.wert === ";" && anfang < 0) anfang = i + 1;
  }
  if (anfang < 0) anfang = 0;
  const erstes = tokens[anfang] ? tokens[anfang].wert : "";
  let deklariert = "";
  for (let i = anfang, tiefe = 0; i < k; i++) {
    const t = tokens[i];
    if (t.art === "p" && OEFFNER[t.wert]) {
      if (tiefe === 0 && t.wert === "{" && deklariert) break;
      tiefe++;
      continue;
    }
    if (t.art === "p" && SCHLIESSER[t.wert]) { tiefe--; continue; }
    if (tiefe === 0 && t.art === "p" && t.wert === "=") break;
    if (tiefe === 0 && t.art === "name") deklariert = kurzname(t.wert);
  }
  return { aufrufe, erstes, deklariert, funktion };
}

// Whether tokens[k] is, as a whole, the member at place `nr` (from 1) of
// a call of `name`, or of a row in braces inside the declaration of `name`.
function glied(tokens, k, name, nr, deklariert) {
  const allein = (t, zeichen) => t && t.art === "p" && zeichen.includes(t.wert);
  if (!allein(tokens[k - 1], ["(", "{", ","]) || !allein(tokens[k + 1], [")", "}", ","])) return false;
  let platz = 1;
  for (let i = k - 1, tiefe = 0; i >= 0; i--) {
    const t = tokens[i];
    if (t.art !== "p") continue;
    if (SCHLIESSER[t.wert]) tiefe++;
    else if (OEFFNER[t.wert]) {
      if (tiefe-- > 0) continue;
      if (platz !== nr) return false;
      if (t.wert === "{") return deklariert === name;
      return t.wert === "(" && tokens[i - 1] && tokens[i - 1].art === "name" && kurzname(tokens[i - 1].wert) === name;
    } else if (tiefe === 0 && t.wert === ",") platz++;
  }
  return false;
}

const SQL = /^\s*(?:SELECT|INSERT|UPDATE|DELETE|CREATE|DROP|ALTER|PRAGMA|WITH|BEGIN|COMMIT|ROLLBACK|REPLACE)\b/;

function deutsch(text) {
  const woerter = text.toLowerCase().split(/[^a-zäöüß]+/);
  const de = woerter.filter((w) => DEUTSCHE_WOERTER.has(w)).length;
  const en = woerter.filter((w) => ENGLISCHE_WOERTER.has(w)).length;
  if (de || en) return de > en;
  return /[äöüÄÖÜß„“]/.test(text) || /^[A-ZÄÖÜ][^]*\S[.!?…]$/.test(text.trim());
}

function* quelldateien(ordner) {
  for (const e of fs.readdirSync(ordner, { withFileTypes: true }).sort((x, y) => (x.name < y.name ? -1 : 1))) {
    const p = path.join(ordner, e.name);
    if (e.isDirectory()) yield* quelldateien(p);
    else if (/\.(?:cpp|hpp|h|cc)$/.test(e.name)) yield p;
  }
}

// Every people-facing text of the sources under the given folders: a Map
// from the pattern to the places ("folder/file:line") it is written.
export function servertexteSammeln(wurzel, ordner = ["server/src", "ocr/src"]) {
  const dateien = [];
  for (const o of ordner) {
    for (const p of quelldateien(path.join(wurzel, o))) {
      const name = path.relative(wurzel, p).split(path.sep).join("/");
      if (AUSNAHMEN[name] === null) continue;
      dateien.push({ name, tokens: zerlegen(fs.readFileSync(p, "utf8")) });
    }
  }
  const global = konstantenSammeln(dateien);
  // Definitions whose constant is used elsewhere are taken where they are used.
  const benutzt = new Set();
  for (const d of dateien) for (const t of d.tokens) if (t.art === "name") benutzt.add(kurzname(t.wert));

  const texte = new Map();
  const merken = (text, ort) => {
    if (!texte.has(text)) texte.set(text, []);
    texte.get(text).push(ort);
  };
  for (const d of dateien) {
    const ausnahme = AUSNAHMEN[d.name];
    const { tokens } = d;
    const erledigt = new Set();
    for (let k = 0; k < tokens.length; k++) {
      const t = tokens[k];
      const wert = t.art === "text" ? t.wert : t.art === "name" ? konstante(global, d, t.wert, k) : null;
      if (wert === null || erledigt.has(k)) continue;
      const ort = `${d.name}:${t.zeile}`;
      const { aufrufe, erstes, deklariert, funktion } = umgebung(tokens, k);
      if (aufrufe.some((a) => NICHT_FUER_DIE_SEITE.test(a)) || NICHT_FUER_DIE_SEITE.test(erstes)) continue;
      if (ausnahme && [deklariert, funktion, ...aufrufe.map(kurzname)].some((n) => ausnahme.includes(n))) continue;
      // The word of a not-found error becomes its whole message.
      const innen = aufrufe[0] || "";
      if (t.art === "text" && (/(?:^|::)nicht_gefunden$/.test(innen) ||
          (/(?:^|::)eine$/.test(innen) && tokens[k + 1] && tokens[k + 1].wert === ")" && tokens[k - 1].wert === ","))) {
        merken(t.wert + " nicht gefunden", ort);
        continue;
      }
      const [von, bis] = ausdruck(tokens, k);
      let muster = "";
      let fest = "";
      let definition = false;
      for (const teil of operanden(tokens, von, bis)) {
        const stueck = tokens.slice(teil.von, teil.bis + 1);
        let text = null;
        // A literal or a constant, alone or as the argument of std::string(...).
        const kern = stueck.length === 4 && stringAufruf(stueck[0]) ? stueck[2] : stueck.length === 1 ? stueck[0] : null;
        if (kern && kern.art === "text") text = kern.wert;
        else if (kern && kern.art === "name") text = konstante(global, d, kern.wert, teil.von);
        if (text === null) {
          if (!muster.endsWith("{}")) muster += "{}";
          continue;
        }
        for (let i = teil.von; i <= teil.bis; i++) erledigt.add(i);
        if (d.definitionen.has(teil.von) && benutzt.has(deklariert) && tokens[von - 1] && tokens[von - 1].wert === "=") definition = true;
        muster += text;
        fest += text;
      }
      if (definition) continue;
      // What a store::Fehler or an answer's "fehler" carries is for people.
      const aufruf = umgebung(tokens, von).aufrufe[0] || "";
      const fuerMenschen = /(?:^|::)Fehler::(?:ungueltig|unbefugt|verboten)$/.test(aufruf) ||
        (tokens[von - 1] && tokens[von - 1].wert === "," && tokens[von - 2] && tokens[von - 2].wert === "fehler" &&
         tokens[von - 2].art === "text" && tokens[von - 3] && tokens[von - 3].wert === "{") ||
        (tokens[von - 1] && tokens[von - 1].wert === "=" && tokens[von - 2] && tokens[von - 2].wert === "]" &&
         tokens[von - 3] && tokens[von - 3].art === "text" && tokens[von - 3].wert === "fehler");
      const beschriftung = /^[A-ZÄÖÜ][^:]*: \{\}$/.test(muster);
      const platz = t.art === "text" &&
        Object.entries(ANZEIGE[d.name] || {}).some(([name, nr]) => glied(tokens, k, name, nr, deklariert));
      if (SQL.test(fest) || !(fuerMenschen || beschriftung || platz || (/\s/.test(fest.trim()) && deutsch(fest)))) continue;
      merken(muster, ort);
    }
  }
  return texte;
}

// `node servertexte.mjs [repository]` prints the collected texts with their places.
if (process.argv[1] && path.resolve(process.argv[1]) === path.resolve(new URL(import.meta.url).pathname)) {
  for (const [text, orte] of servertexteSammeln(process.argv[2] || ".")) console.log(JSON.stringify(text), "  ", orte.join(" "));
}
