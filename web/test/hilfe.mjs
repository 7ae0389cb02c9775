// Test support: the real merkwerk on a temporary database, a fake of the
// outside services on 127.0.0.1, and Debian's chromium through playwright-core.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

const HIER = path.dirname(fileURLToPath(import.meta.url));
export const WURZEL = path.resolve(HIER, "../..");
const BAU = process.env.MW_BAU || path.join(WURZEL, "build");
export const ZEITZONE = "Europe/Vienna";
export const SCREENSHOTS = path.join(BAU, "screenshots");

// The fake answers the AI's structuring step with units taken from the page
// text, every other AI call with {"ok": true}; holidays and regions in the
// holiday service's form.
export function strukturAntwort(text) {
  const saetze = String(text).split(/(?<=\.)\s+/).map((s) => s.trim()).filter(Boolean);
  return {
    fach: "Sachunterricht",
    thema: "Wasserkreislauf",
    seitentyp: "merkstoff",
    wissen: [
      { art: "begriff", titel: "Verdunstung", inhalt: saetze[0] || "Wasser verdunstet.", beleg: saetze[0] || "" },
      { art: "fakt", titel: "Regen", inhalt: "Aus Wolken fällt Regen.", beleg: "Der Regen kommt vom Mond." },
    ],
    aufgaben: [{ nummer: "1", art: "frei", beschreibung: "Zeichne den Kreislauf." }],
    themen: [],
    pruefung: null,
    unsicher: ["Das letzte Wort war schwer zu lesen."],
  };
}

// Questions of the fake: one choice question and one free answer.
export const FRAGEN = [
  { nr: 1, typ: "auswahl", frage: "Was passiert bei der Verdunstung?", optionen: ["Wasser wird zu Dampf", "Wasser gefriert", "Regen fällt", "Wolken verschwinden"],
    loesung: "Wasser wird zu Dampf", loesungsweg: "", bewertung: "", quelle: [1] },
  { nr: 2, typ: "kurzantwort", frage: "Woraus bilden sich Wolken?", optionen: [], loesung: "Aus Wasserdampf",
    loesungsweg: "Der Wasserdampf steigt auf, kühlt ab und wird zu kleinen Tröpfchen.", bewertung: "2: Wasserdampf genannt 1: Wasser 0: sonst", quelle: [1] },
];

// The answer text of the fake AI for one request, by the task it carries.
function kiText(anfrage, fake) {
  const alles = JSON.stringify(anfrage);
  if (alles.includes("Seitentyp")) {
    const inhalt = (anfrage.messages || []).map((m) => (typeof m.content === "string" ? m.content : JSON.stringify(m.content))).join("\n");
    const m = /Der Wasserkreislauf[^"\\]*/.exec(inhalt);
    return JSON.stringify(strukturAntwort(m ? m[0] : inhalt));
  }
  if (alles.includes("Erzeuge bis zu 10 Übungsfragen")) return JSON.stringify({ fragen: FRAGEN });
  if (alles.includes("Bewerte die Antwort des Kindes")) {
    const gut = /wasserdampf/i.test(alles.split("antwort_des_kindes")[1] || "");
    return JSON.stringify({ punkte: gut ? 2 : 1, rueckmeldung: gut ? "Genau, aus Wasserdampf." : "Fast: Es ist der Wasserdampf.", rechtschreibung: [] });
  }
  if (alles.includes("Das ist ein Fototest")) {
    return JSON.stringify(fake.fotoFalsch ? { ok: true, ueberschrift: "Kapitel 4", seite: 3 } : { ok: true, ueberschrift: "Der Wasserkreislauf", seite: 37 });
  }
  return '{"ok": true}';
}

// Page texts that steer the fake AI: "LANGSAM" is never answered while the
// fake runs (the page stays in preparation), "KAPUTT" is answered 500.
export async function fakeStarten() {
  const anfragen = [];
  const gehalten = [];
  const jahr = new Date().getFullYear();
  const fake = {
    anfragen,
    ferien: [
      { startDate: `${jahr}-07-05`, endDate: `${jahr}-09-06`, name: [{ language: "DE", text: "Sommerferien" }], nationwide: true, tags: [] },
      { startDate: tagIn(2), endDate: tagIn(2), name: [{ language: "DE", text: "Schulautonomer Tag" }], nationwide: true, tags: [] },
      { startDate: `${jahr + 1}-02-09`, endDate: `${jahr + 1}-02-14`, name: [{ language: "DE", text: "Semesterferien" }], nationwide: true, tags: ["Provisional"] },
    ],
  };
  const server = http.createServer((req, res) => {
    let daten = "";
    req.on("data", (c) => { daten += c; });
    // `fake.warten` holds every AI answer for that many milliseconds.
    req.on("end", () => setTimeout(() => {
      const url = new URL(req.url, "http://127.0.0.1");
      anfragen.push({ methode: req.method, pfad: url.pathname, koerper: daten });
      const json = (status, wert) => {
        res.writeHead(status, { "content-type": "application/json" });
        res.end(JSON.stringify(wert));
      };
      if (req.method === "POST" && url.pathname === "/v1/messages") {
        if (daten.includes("LANGSAM")) return gehalten.push(res);
        if (daten.includes("KAPUTT")) return json(500, { type: "error", error: { type: "api_error", message: "overloaded" } });
        let anfrage = {};
        try { anfrage = JSON.parse(daten); } catch (e) { /* answered below */ }
        const text = kiText(anfrage, fake);
        return json(200, {
          id: "msg_test", type: "message", role: "assistant", model: anfrage.model || "x",
          content: [{ type: "text", text }], stop_reason: "end_turn",
          usage: { input_tokens: 100, output_tokens: 50 },
        });
      }
      if (req.method === "POST" && url.pathname === "/api/mw-ki.php") {
        let huelle = {};
        try { huelle = JSON.parse(daten); } catch (e) { /* answered below */ }
        const anfrage = huelle.anfrage || {};
        return json(200, {
          id: "msg_dienst", type: "message", role: "assistant", model: anfrage.model || "x",
          content: [{ type: "text", text: kiText(anfrage, fake) }], stop_reason: "end_turn",
          usage: { input_tokens: 90, output_tokens: 30 },
        });
      }
      if (req.method === "POST" && url.pathname === "/v1/chat/completions") {
        let anfrage = {};
        try { anfrage = JSON.parse(daten); } catch (e) { /* answered below */ }
        if (fake.openaiFehler) return json(401, { error: { message: fake.openaiFehler } });
        return json(200, {
          id: "chatcmpl-test", object: "chat.completion", model: anfrage.model || "x",
          choices: [{ index: 0, message: { role: "assistant", content: kiText(anfrage, fake) }, finish_reason: "stop" }],
          usage: { prompt_tokens: 80, completion_tokens: 20 },
        });
      }
      if (fake.ferienFehler && ["/SchoolHolidays", "/Subdivisions", "/Groups"].includes(url.pathname)) return json(503, {});
      if (url.pathname === "/SchoolHolidays") return json(200, fake.ferien);
      if (url.pathname === "/Subdivisions" || url.pathname === "/Groups") {
        return json(200, [
          { code: "AT-9", name: [{ language: "DE", text: "Wien" }] },
          { code: "AT-3", name: [{ language: "DE", text: "Niederösterreich" }] },
        ]);
      }
      json(404, { error: "unbekannt" });
    }, /\/v1\/|mw-ki/.test(req.url) ? fake.warten || 0 : 0));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  fake.url = `http://127.0.0.1:${server.address().port}`;
  fake.stoppen = () => {
    for (const res of gehalten) res.destroy();
    return new Promise((ok) => server.close(ok));
  };
  return fake;
}

// Starts merkwerk on a fresh data folder; answers its address. `ohneDienst`
// leaves the maker's relay at the address the build was given, as on a
// fresh install; the other entries are added to its environment.
export async function serverStarten(fake, { ohneDienst = false, ...zusatz } = {}) {
  const ordner = fs.mkdtempSync(path.join(os.tmpdir(), "mw-web-"));
  const programm = process.env.MW_MERKWERK || path.join(BAU, "bin", "merkwerk");
  const umgebung = {
    PATH: process.env.PATH,
    HOME: ordner,
    MW_DB: path.join(ordner, "daten", "merkwerk.db"),
    MW_OHNE_SCHLUESSELBUND: "1",
    MW_KI_URL: fake.url + "/v1/messages",
    MW_OPENAI_URL: fake.url + "/v1/chat/completions",
    MW_DIENST_URL: fake.url + "/api/mw-ki.php",
    MW_FERIEN_URL: fake.url,
    MW_UPDATE_URL: fake.url + "/update",
    TZ: ZEITZONE,
  };
  if (ohneDienst) delete umgebung.MW_DIENST_URL;
  if (process.env.MW_OCR) umgebung.MW_OCR = process.env.MW_OCR;
  if (process.env.MW_TEST_UI) umgebung.MW_UI = process.env.MW_TEST_UI;
  Object.assign(umgebung, zusatz);
  const kind = spawn(programm, [], { env: umgebung, stdio: ["ignore", "pipe", "pipe"] });
  let fehler = "";
  kind.stderr.on("data", (d) => { fehler += d; });
  const url = await new Promise((ok, nein) => {
    let aus = "";
    const uhr = setTimeout(() => nein(new Error("merkwerk meldet keinen Port: " + fehler)), 15000);
    kind.stdout.on("data", (d) => {
      aus += d;
      const m = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(aus);
      if (m) {
        clearTimeout(uhr);
        ok(`http://127.0.0.1:${m[1]}`);
      }
    });
    kind.on("exit", (code) => nein(new Error(`merkwerk endete mit ${code}: ${fehler}`)));
  });
  const api = async (methode, pfad, body) => {
    const r = await fetch(url + pfad, {
      method: methode,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await r.text();
    if (!r.ok) throw new Error(`${methode} ${pfad}: ${r.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
  // A server without the holiday routes answers them 404; the page then shows no holidays.
  const ferien = await fetch(url + "/api/ferien/regionen?land=AT");
  const ohneFerien = ferien.status === 404 && !(await ferien.text());
  const quellen = await fetch(url + "/api/kinder/1/quellen");
  const ohneQuellen = quellen.status === 404 && !(await quellen.text());
  // Until the home-network routes exist the settings show no pairing card.
  const fern = await fetch(url + "/api/fern");
  const ohneFern = fern.status === 404 && !(await fern.text());
  return {
    url, ordner, api, db: umgebung.MW_DB, ohneFerien, ohneQuellen, ohneFern,
    stoppen: async () => {
      kind.removeAllListeners("exit");
      const ende = new Promise((ok) => kind.once("exit", ok));
      kind.kill("SIGTERM");
      await ende;
      fs.rmSync(ordner, { recursive: true, force: true });
    },
  };
}

export async function browserStarten() {
  return chromium.launch({
    executablePath: process.env.MW_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage"],
  });
}

// A page that records every console error, page error and failed request;
// `erlaubt` lists request paths whose error answers belong to the test.
export async function seiteOeffnen(browser, server, { sprache = "de", locale = "de-AT", breite = 1280, hoehe = 800, dunkel = false, touch = false } = {}) {
  const context = await browser.newContext({
    locale, timezoneId: ZEITZONE, viewport: { width: breite, height: hoehe },
    colorScheme: dunkel ? "dark" : "light", hasTouch: touch, isMobile: touch,
  });
  await context.route("**/*", (r) => (new URL(r.request().url()).hostname === "127.0.0.1" ? r.continue() : r.abort()));
  if (sprache !== "de") await context.addCookies([{ name: "mw_lang", value: sprache, url: server.url }]);
  const page = await context.newPage();
  const probleme = [];
  page.erlaubt = server.ohneFerien ? ["/ferien"] : [];
  const erlaubt = (u) => page.erlaubt.some((e) => (typeof e === "string" ? u.includes(e) : e.test(u)));
  page.on("console", (m) => { if (m.type() === "error" && !erlaubt(m.location().url || "")) probleme.push("Konsole: " + m.text() + " " + (m.location().url || "")); });
  page.on("pageerror", (e) => probleme.push("Seitenfehler: " + e.message));
  // A request the page itself gave up (it reloaded or navigated away while
  // the answer was still coming) is no failure of the server.
  page.on("requestfailed", (r) => {
    const grund = (r.failure() || {}).errorText || "";
    if (!erlaubt(r.url()) && grund !== "net::ERR_ABORTED") probleme.push("Anfrage gescheitert: " + r.url() + " " + grund);
  });
  page.on("response", (r) => { if (r.status() >= 400 && !erlaubt(r.url())) probleme.push(`Antwort ${r.status()}: ${r.url()}`); });
  page.probleme = probleme;
  page.sauber = () => assert.deepEqual(probleme, [], "Probleme auf der Seite");
  page.schliessen = () => context.close();
  return page;
}

// What of the page reaches past the right edge of the window, or lets it
// scroll sideways: elements and runs of text as far as they are visible
// (an ancestor that clips them cuts them off), each named by its place.
export function ueberstaende(page) {
  return page.evaluate(() => {
    const breite = document.documentElement.clientWidth;
    const funde = [];
    const wurzel = document.scrollingElement;
    if (wurzel.scrollWidth > breite + 1) funde.push(`die Seite scrollt seitlich (${wurzel.scrollWidth} > ${breite})`);
    const name = (el) => {
      const teile = [];
      for (let e = el; e && e !== document.body && teile.length < 4; e = e.parentElement) {
        teile.unshift(e.tagName.toLowerCase() + (e.id ? "#" + e.id : "") + [...e.classList].map((k) => "." + k).join(""));
      }
      return teile.join(" > ");
    };
    const gemeldet = new Set();
    const melden = (el, was, links, rechts) => {
      for (let e = el; e; e = e.parentElement) if (gemeldet.has(e)) return;
      gemeldet.add(el);
      funde.push(`${was}${name(el)} reicht bis ${Math.round(rechts)} (von ${Math.round(links)}, Breite ${breite})`);
    };
    // A box [links, rechts] inside `ab` and its ancestors: the part that shows
    // stays left of the window's edge, and nothing of it is cut off by a box
    // that hides its overflow without an ellipsis (scroll boxes may hold more).
    const pruefen = (el, was, links, rechts, ab, imFluss) => {
      let sichtbar = rechts;
      for (let a = ab; a && a !== document.documentElement; a = a.parentElement) {
        const s = getComputedStyle(a);
        if (s.overflowX !== "visible") {
          const grenze = a.getBoundingClientRect().right;
          const versteckt = ["hidden", "clip"].includes(s.overflowX) && s.textOverflow !== "ellipsis";
          if (versteckt && imFluss && (rechts > grenze + 0.5 || a.scrollLeft > 0)) {
            melden(el, `${was}abgeschnitten von ${name(a)}: `, links, rechts);
            return;
          }
          sichtbar = Math.min(sichtbar, grenze);
        }
        if (s.position === "fixed" || s.position === "absolute") imFluss = false;
        if (s.position === "fixed") break;
      }
      if (sichtbar > breite + 0.5 && links < sichtbar) melden(el, was, links, sichtbar);
    };
    const zeigt = (el) => el.checkVisibility({ opacityProperty: true, visibilityProperty: true });
    for (const el of document.body.querySelectorAll("*")) {
      if (!zeigt(el)) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      const lage = getComputedStyle(el).position;
      pruefen(el, "", r.left, r.right, el.parentElement, lage !== "absolute" && lage !== "fixed");
    }
    const gang = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let t = gang.nextNode(); t; t = gang.nextNode()) {
      const el = t.parentElement;
      if (!t.textContent.trim() || !el || !zeigt(el) || el.closest("select, option")) continue;
      const b = document.createRange();
      b.selectNodeContents(t);
      const r = b.getBoundingClientRect();
      if (r.width === 0) continue;
      pruefen(el, `Text „${t.textContent.trim().slice(0, 40)}“ in `, r.left, r.right, el, true);
    }
    return funde;
  });
}

// axe-core's findings of impact "serious" or "critical" on what the page
// shows now, each as its rule and the places it found, with the first
// finding's reason.
let axeQuelle = null;
export async function barrieren(page) {
  axeQuelle ??= fs.readFileSync(path.join(HIER, "node_modules/axe-core/axe.min.js"), "utf8");
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeQuelle);
  const verstoesse = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.filter((v) => ["serious", "critical"].includes(v.impact)).map((v) =>
      `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).slice(0, 6).join(", ")}${v.nodes.length > 6 ? ` und ${v.nodes.length - 6} weitere` : ""} – ${(v.nodes[0].failureSummary || "").split("\n").slice(1, 2).join("").trim()}`);
  });
  return verstoesse;
}

export async function bild(page, name, { fenster, lang } = {}) {
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
  // A phone shows its screen and a desktop page is taken whole, unless a
  // dialog covers it; `fenster` asks for the window only, `lang` for the
  // whole page also on a phone.
  const ganz = await page.evaluate(async ([fenster, lang]) => {
    await document.fonts.ready;
    const ganz = !fenster && (lang || innerWidth > 700) && !document.querySelector("dialog[open]");
    // A whole page is taken from its top, so the sticky side bar sits where it belongs.
    if (ganz) window.scrollTo(0, 0);
    return ganz;
  }, [fenster, lang]);
  // A spinner never stops turning, and a whole phone page on a busy two-core
  // machine can take a while to paint: still pictures, and time enough.
  await page.screenshot({ path: path.join(SCREENSHOTS, name + ".png"), fullPage: ganz, animations: "disabled", timeout: 120000 });
}

// A child with subjects, seeded through the API.
// The world of a browser test: the fake services, the real server on a
// temporary database, and chromium. `stoppen` ends whatever `starten` got to.
export function umgebung(optionen = {}) {
  const u = {
    async starten() {
      u.fake = await fakeStarten();
      u.server = await serverStarten(u.fake, optionen);
      u.browser = await browserStarten();
    },
    async stoppen() {
      await u.browser?.close();
      await u.server?.stoppen();
      await u.fake?.stoppen();
    },
  };
  return u;
}

// An AI provider with a key, so material and exercises go to the fake.
export function kiEinrichten(server) {
  return server.api("PUT", "/api/einstellungen/ki", { anbieter: "anthropic", modell: "claude-haiku-5-5", schluessel: "sk-ant-test", adresse: "" });
}

export async function kindAnlegen(server, werte = {}) {
  return server.api("POST", "/api/kinder", { name: "Lena", schulstufe: 5, land: "AT", region: "AT-9", sprache: "de", thema: "ozean", modus: "auto", ...werte });
}

// The date n days from today as the server and the page see it: both run in
// ZEITZONE, which is a day ahead of this process for an hour each night.
export function tagIn(n) {
  const heute = new Intl.DateTimeFormat("en-CA", { timeZone: ZEITZONE }).format(new Date());
  const d = new Date(`${heute}T12:00:00Z`);
  d.setUTCDate(d.getUTCDate() + n);
  return d.toISOString().slice(0, 10);
}

// Loads the page anew at a fragment (a hash change alone would not reload it).
// Screenshots of one view in every size: opened at `hash`, taken once
// `warteAuf` shows, each page free of problems.
export async function ansichtenAufnehmen(browser, server, groessen, hash, warteAuf, name) {
  for (const [sprache, breite, hoehe] of groessen) {
    const p = await seiteOeffnen(browser, server, { sprache, breite, hoehe });
    await laden(p, server, hash);
    await p.locator(warteAuf).first().waitFor();
    await bild(p, `${name}-${sprache}-${breite}`);
    p.sauber();
    await p.schliessen();
  }
}

export async function laden(page, server, hash = "") {
  await page.goto("about:blank");
  await page.goto(server.url + "/" + hash);
}
