// Every screen and settings area in all six languages, on a phone (390 px,
// touch) and in a desktop window (1280 px), with a child that has pages in
// every state, exercises, cards and exams. Each view must fit the window's
// width, run without console errors or failed requests, and a page in another
// language than German must not show a German server message. Screenshots of
// every view in German, English and French (whole on the phone, the window
// on the desktop) and of the welcome in all languages go to
// build/screenshots/ (alle-<view>-<language>-<width>.png). In another
// language than German no German word of the page's own shows (the child's
// material and the fake AI's answers aside), and on the desktop axe-core
// finds nothing serious or critical.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { barrieren, bild, FRAGEN, laden, seiteOeffnen, strukturAntwort, tagIn, ueberstaende, umgebung, WURZEL } from "./hilfe.mjs";
import { servertexteSammeln } from "../werkzeug/servertexte.mjs";

const SPRACHEN = ["de", "en", "nl", "fr", "it", "es"];
const GROESSEN = [[390, 844, true], [1280, 800, false]];
const LOCALE = { de: "de-AT", en: "en-GB", nl: "nl-NL", fr: "fr-FR", it: "it-IT", es: "es-ES" };
// Pages open at once; each has a browser context of its own.
const GLEICHZEITIG = 4;
// Screenshots of the screens in these languages (French has the longest
// words); the welcome is taken in all.
const MIT_BILD = ["de", "en", "fr"];

// mw-ocr's stand-in: a photo named "langsam…" stays in recognition until the
// test ends, any other one cannot be read.
const ordner = fs.mkdtempSync(path.join(os.tmpdir(), "mw-breiten-"));
const STOPP = path.join(ordner, "stopp");
const OCR = path.join(ordner, "mw-ocr");
fs.writeFileSync(OCR, `#!/bin/sh
case "$1" in *langsam*) while [ ! -e "${STOPP}" ]; do sleep 0.2; done ;; esac
echo "Bild lässt sich nicht lesen." >&2
exit 1
`, { mode: 0o755 });

const u = umgebung({ MW_OCR: OCR });
let server;
const DATEN = {};

// The German server messages as searches in a page's text: the fixed parts
// in order, each "{}" any text on the line; a single word only as a word.
const DEUTSCH = [...servertexteSammeln(WURZEL).keys()].map((muster) => {
  const re = muster.split("{}").map((s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join("[^\\n]*?");
  return { muster, re: new RegExp(/^\p{L}+$/u.test(muster) ? `(?<!\\p{L})${re}(?!\\p{L})` : re, "u") };
});

// German words that no other of the six languages writes, and letters and
// marks only German has (Dutch writes „…”); a page in another language shows
// them only in what the child entered or the AI answered, which the test
// knows (INHALT) and leaves out.
const DEUTSCHE_WOERTER = new Set(("und nicht bitte oder mit für auf noch schon kein keine keinen eine einen einem einer der das dem " +
  "zum zur über wird sind ist fehler seite stoff prüfung prüfungen lernstand günstig genauer teurer empfohlen einstellungen " +
  "schlüssel fächer finder speichern gespeichert").split(" "));
const DEUTSCHE_ZEICHEN = { nl: /[ßäÄÖÜ]/, andere: /[ßäöüÄÖÜ„]/ };
const INHALT = (() => {
  const ki = strukturAntwort("Der Wasserkreislauf beginnt mit der Verdunstung des Wassers.");
  return [
    ...ki.wissen.flatMap((w) => [w.titel, w.inhalt, w.beleg]), ki.thema, ki.fach, ...ki.aufgaben.map((a) => a.beschreibung), ...ki.unsicher,
    ...FRAGEN.flatMap((f) => [f.frage, f.loesung, f.loesungsweg, ...f.optionen]), "Genau, aus Wasserdampf.", "Fast: Es ist der Wasserdampf.",
    "Der Wasserkreislauf beginnt mit der Verdunstung des Wassers. Aus dem Wasserdampf bilden sich Wolken. Der Regen fällt.",
    "Wasserkreislauf.txt", "Wetter.txt", "Kaputt.txt", "Langsam.txt", "langsam-foto.png", "Wasserkreislauf", "Kapitel 3, Seite 24 bis 31",
    "Heft mitnehmen", "Hund", "Katze", "Frühstück", "übermorgen", "Ich fahre mit dem Fahrrad zur Schule.", "Ich fahre mit dem", "zur Schule.", "Fahrrad", "vielleicht",
    "Temperaturunterschied", "Sommerferien", "Semesterferien", "Schulautonomer Tag", "Niederösterreich", "Wien", "Bild lässt sich nicht lesen.",
  ].filter(Boolean).sort((a, b) => b.length - a.length);
})();

async function bisStatus(id, status) {
  for (let i = 0; i < 300; i++) {
    const q = await server.api("GET", `/api/quellen/${id}`);
    if (status.includes(q.status)) return q;
    await new Promise((ok) => setTimeout(ok, 100));
  }
  assert.fail(`Seite ${id} kommt nicht in den Status ${status}`);
}
async function seite(kind, fach, name, inhalt) {
  const r = await fetch(`${server.url}/api/quellen?kind_id=${kind}&name=${encodeURIComponent(name)}${fach ? `&fach_id=${fach}` : ""}`,
    { method: "POST", body: inhalt });
  const text = await r.text();
  assert.equal(r.status, 200, text);
  return JSON.parse(text).id;
}

// A child of the language's country with its data, created in that language.
async function kindMitDaten(sprache, nr) {
  const [name, land] = { de: ["Lena", "AT"], en: ["Emma", "IE"], nl: ["Sanne", "NL"], fr: ["Léa", "FR"], it: ["Giulia", "IT"], es: ["Lucía", "ES"] }[sprache];
  const kind = await server.api("POST", "/api/kinder", { name, schulstufe: 5, land, region: "", sprache, thema: ["ozean", "beere", "wald", "sonne", "lavendel", "lagune"][nr], modus: "auto" });
  const faecher = await server.api("GET", `/api/kinder/${kind.id}/faecher`);
  const fach = faecher[0].id;
  const text = "Der Wasserkreislauf beginnt mit der Verdunstung des Wassers. Aus dem Wasserdampf bilden sich Wolken.";
  const frei = await seite(kind.id, fach, "Wasserkreislauf.txt", text);
  const offen = await seite(kind.id, fach, "Wetter.txt", text + " Der Regen fällt.");
  const fehler = await seite(kind.id, fach, "Kaputt.txt", "KAPUTT " + text);
  const q = await bisStatus(frei, ["zur_freigabe"]);
  await server.api("POST", `/api/quellen/${frei}/freigeben`, {
    titel: q.titel, fach_id: fach, einheiten: q.einheiten.map((e) => ({ id: e.id, freigegeben: true, titel: e.titel, inhalt: e.inhalt })),
  });
  await Promise.all([bisStatus(offen, ["zur_freigabe"]), bisStatus(fehler, ["fehler"])]);
  const fertig = await server.api("POST", "/api/uebungen", { fach_id: fach });
  for (const f of FRAGEN) await server.api("POST", `/api/uebungen/${fertig.id}/antworten`, { nr: f.nr, antwort: f.nr === 1 ? "Regen fällt" : "Aus Wasserdampf" });
  const uebung = await server.api("POST", "/api/uebungen", { fach_id: fach });
  await server.api("POST", `/api/uebungen/${uebung.id}/antworten`, { nr: 1, antwort: "Wasser wird zu Dampf" });
  await server.api("POST", `/api/kinder/${kind.id}/vokabeln?art=vokabel`, { liste: "dog = Hund\ncat = Katze\nbreakfast = Frühstück\nthe day after tomorrow = übermorgen" });
  await server.api("POST", `/api/kinder/${kind.id}/vokabeln?art=rechtschreibung`, { liste: "Fahrrad = Ich fahre mit dem Fahrrad zur Schule.\nvielleicht\nTemperaturunterschied" });
  for (const [tage, art] of [[5, "Test"], [1, "Referat"], [-12, "Wiederholung"]]) {
    await server.api("POST", "/api/pruefungen", { kind_id: kind.id, fach_id: faecher[tage > 0 ? 0 : 1].id, art, datum: tagIn(tage), themen: ["Wasserkreislauf", "Kapitel 3, Seite 24 bis 31"], notiz: "Heft mitnehmen" });
  }
  DATEN[sprache] = { kind: kind.id, fach, offen, fehler, fertig: fertig.id, uebung: uebung.id };
}

before(async () => {
  await u.starten();
  ({ server } = u);
  await server.api("PUT", "/api/einstellungen/ki", { anbieter: "anthropic", modell: "claude-haiku-5-5", schluessel: "sk-ant-test", adresse: "" });
  // An access for another program, whose check names every tool.
  await server.api("POST", "/api/einstellungen/agent/zugang", { name: "OpenClaw", rechte: ["read", "material.write", "exam.write", "vocabulary.write"], heimnetz: false, ablauf_tage: 90 });
  for (const [i, s] of SPRACHEN.entries()) await kindMitDaten(s, i);
});
after(async () => {
  fs.writeFileSync(STOPP, "");
  await u.stoppen();
  fs.rmSync(ordner, { recursive: true, force: true });
});

// Shows a screen afresh without loading the page again.
async function gehe(page, hash) {
  await page.evaluate((h) => {
    if (location.hash === h) zeigen();
    else location.hash = h;
  }, hash);
}
// The views in order; one that names the screen of the one before (`bleibt`)
// is reached on it without drawing it again (the settings' areas).
function ansichten(d) {
  const einstellungen = (bereich, warte, dann) => ({ name: `einstellungen-${bereich}`, hash: "#einstellungen", bleibt: true, warte: ".bkachel", bereich, warte2: warte, dann });
  return [
    // A page the AI is still working on is made for each visit: the AI call
    // behind it ends, unanswered, after some minutes.
    { name: "stoff-arbeit", hash: () => `#stoff/${d.langsam}`, warte: ".arbeit" },
    { name: "uebersicht", hash: "#uebersicht", warte: ".grusstext" },
    { name: "stoff", hash: "#stoff", warte: ".seitenkarte" },
    { name: "stoff-pruefen", hash: `#stoff/${d.offen}`, warte: ".einheit" },
    { name: "stoff-fehler", hash: `#stoff/${d.fehler}`, warte: ".pruefen .fehlertext" },
    { name: "pruefungen", hash: "#pruefungen", warte: ".kalender" },
    { name: "pruefung-dialog", hash: "#pruefungen", warte: ".kalender", dann: (p) => p.locator("#pneu").click(), warte2: "#dlg[open] .lesung" },
    { name: "kind-dialog", hash: "#einstellungen", warte: "#kneu", dann: (p) => p.locator("#kneu").click(), warte2: "#dlg[open] .themen" },
    { name: "fach", hash: `#fach/${d.fach}`, warte: ".seitenkarten" },
    { name: "ueben", hash: "#ueben", warte: ".uzeile" },
    { name: "uebung-frage", hash: `#ueben/${d.uebung}`, warte: ".frage textarea" },
    { name: "uebung-ergebnis", hash: `#ueben/${d.fertig}`, warte: ".ergebnis" },
    { name: "vokabeln", hash: "#vokabeln", warte: ".kzeile" },
    { name: "vokabeln-runde", hash: "#vokabeln/ueben", warte: ".runde" },
    { name: "rechtschreibung", hash: "#rechtschreibung", warte: ".kzeile" },
    { name: "rechtschreibung-runde", hash: "#rechtschreibung/ueben", warte: ".runde" },
    { ...einstellungen("familie", ".fachzeile"), bleibt: false },
    einstellungen("ki", ".kistand"),
    // The chooser opened at the active provider, with its models.
    { ...einstellungen("ki", "#kiwahl .kiform select[name=modell]", (p) => p.locator("#kiwahl > summary").click()), name: "einstellungen-ki-wahl" },
    { ...einstellungen("ki", ".kiform [name=adresse]", async (p) => {
      if ((await p.locator("#kiwahl").getAttribute("open")) === null) await p.locator("#kiwahl > summary").click();
      await p.locator('#kiwahl input[value="agent"]').check();
    }), name: "einstellungen-ki-server" },
    einstellungen("claude", "#programme"),
    { ...einstellungen("claude", ".zugang .ergebniszeile.erfolgtext", (p) => p.locator(".zugang [data-zpruefen]").first().click()), name: "einstellungen-zugang-pruefen" },
    { ...einstellungen("claude", "#zugangneu [name=zname]", async (p) => {
      await p.locator("#programme").waitFor();
      if ((await p.locator("#programme").getAttribute("open")) === null) await p.locator("#programme > summary").click();
      await p.locator("#zugangneu > summary").click();
    }), name: "einstellungen-programme" },
    einstellungen("schutz", "#ipadkarte"),
    einstellungen("app", "#updkarte"),
  ];
}

// What a view shows wrongly: reaching past the edge; on a page in another
// language German server messages and German words; on the desktop what
// axe-core finds serious or critical.
async function pruefen(page, sprache, wo, { axe = false } = {}) {
  const funde = (await ueberstaende(page)).map((f) => `${wo}: ${f}`);
  if (sprache !== "de") {
    // The visible text and the choices of the visible selectors.
    const text = await page.evaluate(() => [document.body.innerText,
      ...[...document.querySelectorAll("select")].filter((s) => s.checkVisibility()).flatMap((s) => [...s.options].map((o) => o.text))].join("\n"));
    for (const { muster, re } of DEUTSCH) {
      const m = re.exec(text);
      if (m) funde.push(`${wo}: deutsche Servermeldung „${m[0]}“ (${muster})`);
    }
    let eigen = text;
    for (const t of INHALT) eigen = eigen.split(t).join(" ");
    const woerter = [...new Set((eigen.match(/\p{L}+/gu) || []).filter((w) => DEUTSCHE_WOERTER.has(w.toLowerCase())))];
    if (woerter.length) funde.push(`${wo}: deutsche Wörter ${woerter.join(", ")}`);
    const zeichen = eigen.split("\n").filter((z) => (DEUTSCHE_ZEICHEN[sprache] || DEUTSCHE_ZEICHEN.andere).test(z));
    if (zeichen.length) funde.push(`${wo}: deutsche Zeichen in „${zeichen.slice(0, 3).join(" / ")}“`);
  }
  if (axe) funde.push(...(await barrieren(page)).map((v) => `${wo}: ${v}`));
  return funde;
}

async function nebeneinander(aufgaben) {
  const ergebnisse = [];
  let naechste = 0;
  await Promise.all(Array.from({ length: GLEICHZEITIG }, async () => {
    while (naechste < aufgaben.length) ergebnisse.push(...(await aufgaben[naechste++]()));
  }));
  return ergebnisse;
}

// The welcome and the demo bar: an empty demo shows the welcome over a
// database of its own, the real one stays as it was. First, while no page is
// being prepared (the demo waits for that).
test("die Begrüßung und die Leiste der Vorführung passen in jeder Sprache", async () => {
  await server.api("POST", "/api/einstellungen/vorfuehrung", { beispiel: false });
  try {
    const aufgaben = [];
    for (const sprache of SPRACHEN) {
      for (const [breite, hoehe, touch] of GROESSEN) {
        aufgaben.push(async () => {
          const page = await seiteOeffnen(u.browser, server, { sprache, locale: LOCALE[sprache], breite, hoehe, touch });
          const funde = [];
          await laden(page, server);
          await page.locator("#wname").waitFor();
          await page.locator("#vorfbar").waitFor();
          for (let schritt = 1; schritt <= 4; schritt++) {
            const wo = `${sprache} ${breite} Begrüßung ${schritt}`;
            await page.locator(`.schritte span:nth-child(${schritt}).jetzt`).waitFor();
            if (schritt === 1) await page.locator("#wname").fill("Maximilian-Alexander");
            if (schritt === 3) await page.locator(".stufe").nth(4).click();
            funde.push(...(await pruefen(page, sprache, wo, { axe: !touch })));
            await bild(page, `alle-willkommen${schritt}-${sprache}-${breite}`, { fenster: true });
            if (schritt < 4) await page.locator("#wweiter").click();
          }
          funde.push(...page.probleme.map((p) => `${sprache} ${breite}: ${p}`));
          await page.schliessen();
          return funde;
        });
      }
    }
    assert.deepEqual(await nebeneinander(aufgaben), []);
  } finally {
    await server.api("DELETE", "/api/einstellungen/vorfuehrung");
  }
  assert.equal((await server.api("GET", "/api/kinder")).length, SPRACHEN.length);
});

test("jede Ansicht passt in jeder Sprache auf das Telefon und den Rechner", async () => {
  // A photo in recognition, for each child's list.
  for (const s of SPRACHEN) await seite(DATEN[s].kind, null, "langsam-foto.png", Buffer.from("\x89PNG\r\n\x1a\nfoto", "latin1"));
  const aufgaben = [];
  for (const sprache of SPRACHEN) {
    for (const [breite, hoehe, touch] of GROESSEN) {
      aufgaben.push(async () => {
        const d = { ...DATEN[sprache] };
        d.langsam = await seite(d.kind, d.fach, "Langsam.txt", "LANGSAM Der Wasserkreislauf.");
        await bisStatus(d.langsam, ["strukturieren"]);
        const page = await seiteOeffnen(u.browser, server, { sprache, locale: LOCALE[sprache], breite, hoehe, touch });
        await page.context().addCookies([{ name: "mw_kind", value: String(d.kind), url: server.url }]);
        const funde = [];
        await laden(page, server, "#uebersicht");
        for (const a of ansichten(d)) {
          const wo = `${sprache} ${breite} ${a.name}`;
          try {
            await page.evaluate(() => document.querySelectorAll("dialog[open]").forEach((dlg) => dlg.close()));
            if (!a.bleibt) await gehe(page, typeof a.hash === "function" ? a.hash() : a.hash);
            await page.locator(a.warte).first().waitFor();
            if (a.bereich) await page.locator(`.bkachel[data-b="${a.bereich}"]`).click();
            if (a.dann) await a.dann(page);
            if (a.warte2) await page.locator(a.warte2).first().waitFor();
            const gefunden = await pruefen(page, sprache, wo, { axe: !touch });
            funde.push(...gefunden);
            // The search for German messages finds them where they belong.
            if (sprache === "de" && a.name === "stoff-fehler") {
              const text = await page.evaluate(() => document.body.innerText);
              if (!DEUTSCH.some(({ muster, re }) => muster === "{} meldet einen Fehler ({}).{}" && re.test(text))) funde.push(`${wo}: die Suche findet die deutsche Meldung nicht`);
            }
            if (MIT_BILD.includes(sprache)) await bild(page, `alle-${a.name}-${sprache}-${breite}`, breite < 700 ? { lang: true } : { fenster: true });
          } catch (e) {
            funde.push(`${wo}: ${e.message.split("\n")[0]}`);
          }
        }
        funde.push(...page.probleme.map((p) => `${sprache} ${breite}: ${p}`));
        await page.schliessen();
        return funde;
      });
    }
  }
  assert.deepEqual(await nebeneinander(aufgaben), []);
});

