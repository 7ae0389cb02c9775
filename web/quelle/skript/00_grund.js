"use strict";
// Shared ground of the page: texts, escaping, server access, notices, dialogs.

// German server messages with their translation, longest fixed text first;
// the build fills it for every language but German. "{}" marks a part the
// server fills in.
const SRV = /*@SRV@*/[];
const SRV_MUSTER = SRV.map(([muster, uebersetzung]) => [
  new RegExp("^" + muster.split("{}").map((s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join("(.*?)") + "$"),
  uebersetzung,
]);

const SPRACHE = document.documentElement.lang || "de";
const DEUTSCH = SPRACHE === "de";
const LOC = { de: "de-AT", en: "en-GB", nl: "nl-NL", fr: "fr-FR", it: "it-IT", es: "es-ES" }[SPRACHE] || "de-AT";

// Fills {0}, {1}, ... of a (translated) text.
function T(text, ...werte) {
  return text.replace(/\{(\d+)\}/g, (_, i) => String(werte[Number(i)] ?? ""));
}

// The same German text with a second translation, told apart by a context word.
function Tk(kontext, text, ...werte) {
  return T.call(null, text, ...werte);
}

// A server message in the page's language; unknown messages stay German.
// The parts a message fills in ($1, $2, ...) are translated the same way, so
// a provider's name or a detail line inside a message follows the language.
function srv(text, tiefe = 0) {
  const s = String(text ?? "");
  if (tiefe > 3) return s;
  for (const [re, uebersetzung] of SRV_MUSTER) {
    const m = re.exec(s);
    if (m) return uebersetzung.replace(/\$(\d)/g, (_, i) => srv(m[Number(i)] ?? "", tiefe + 1));
  }
  return s;
}

// Escaping: every value written into HTML goes through esc. Markup is built
// with the tag h`...`, which escapes each inserted value unless it is markup
// made by h itself (or an icon).
function esc(wert) {
  return String(wert ?? "")
    .replace(/&/g, "&amp;").replace(/[<]/g, "&lt;").replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;").replace(/'/g, "&#39;");
}
class Roh {
  constructor(s) { this.s = s; }
  toString() { return this.s; }
}
function einsetzen(w) {
  if (w instanceof Roh) return w.s;
  if (Array.isArray(w)) return w.map(einsetzen).join("");
  if (w === null || w === undefined || w === false) return "";
  return esc(w);
}
function h(teile, ...werte) {
  let s = teile[0];
  for (let i = 0; i < werte.length; i++) s += einsetzen(werte[i]) + teile[i + 1];
  return new Roh(s);
}
// Colours from the server are used only in their plain form.
function farbe(f, ersatz = "var(--akzent)") {
  return typeof f === "string" && /^#[0-9a-fA-F]{6}$/.test(f) ? f : ersatz;
}
// The text colour that reads on a background colour: white or black,
// whichever stands out more (WCAG contrast; one of them reaches 4.5:1 on
// any colour).
function textAuf(hex) {
  const f = farbe(hex, "#c2366f");
  const kanal = (i) => {
    const c = parseInt(f.slice(i, i + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const l = 0.2126 * kanal(1) + 0.7152 * kanal(3) + 0.0722 * kanal(5);
  return 1.05 / (l + 0.05) >= (l + 0.05) / 0.05 ? "#ffffff" : "#000000";
}
const $ = (id) => document.getElementById(id);
const ganz = (x) => Number.isInteger(Number(x)) ? Number(x) : 0;

// Dates are computed at local noon, so a change of summer time cannot shift a day.
function mittag(iso) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(iso || ""));
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12) : null;
}
function isoAus(d) {
  const z = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${z(d.getMonth() + 1)}-${z(d.getDate())}`;
}
function heuteIso() { return isoAus(new Date()); }
function datum(iso, lang = false) {
  const d = mittag(iso);
  if (!d) return "";
  return d.toLocaleDateString(LOC, lang
    ? { weekday: "long", day: "numeric", month: "long", year: "numeric" }
    : { weekday: "short", day: "numeric", month: "long" });
}
function tageZwischen(iso) {
  const d = mittag(iso);
  const heute = mittag(heuteIso());
  return d ? Math.round((d - heute) / 86400000) : 0;
}
function tageBis(iso) {
  const n = tageZwischen(iso);
  if (n === 0) return T("heute");
  if (n === 1) return T("morgen");
  if (n < 0) return T("vor {0} Tagen", -n);
  return T("in {0} Tagen", n);
}
function prozent(teil, max) {
  return max ? Math.round((Number(teil) / Number(max)) * 100) : null;
}
function zahl(n) { return new Intl.NumberFormat(LOC).format(n); }
function landName(code) {
  try {
    return new Intl.DisplayNames([LOC], { type: "region" }).of(code) || code;
  } catch (e) {
    return code;
  }
}
// Grade and school type of a child in its country, from the country list.
function stufeText(land, stufe) {
  const l = (S.laender || []).find((x) => x.code === land);
  const s = l && (l.stufen || []).find((x) => x.stufe === stufe);
  if (!s) return stufe ? String(stufe) : "";
  return s.schulart ? `${s.klasse} · ${s.schulart}` : s.klasse;
}

// Server access. Errors come out as texts ready to show.
let verbindungsLeiste = false;
async function api(methode, pfad, body, roh) {
  const init = { method: methode, headers: {} };
  if (roh !== undefined) init.body = roh;
  else if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers["content-type"] = "application/json";
  }
  // An answer the page asked for while it loaded is taken once, at start-up.
  const vorab = methode === "GET" && init.body === undefined && window.__mwVorab ? window.__mwVorab.get(pfad) : undefined;
  if (vorab) window.__mwVorab.delete(pfad);
  let antwort;
  try {
    antwort = await (vorab || fetch(pfad, init));
  } catch (e) {
    if (window.__MW_IPAD === true) verbindungZeigen();
    throw new Error(window.__MW_IPAD === true ? T("Keine Verbindung zum Mac.") : T("Keine Verbindung zur App."));
  }
  if (antwort.status === 401 && typeof window.__MW_IPAD !== "undefined") {
    location.href = "/koppeln";
    throw new Error(T("Nicht gekoppelt"));
  }
  if (antwort.status === 204) return null;
  let daten = null;
  try {
    daten = JSON.parse(await antwort.text());
  } catch (e) {
    daten = null;
  }
  if (!antwort.ok) {
    const meldung = daten && typeof daten.fehler === "string";
    const fehler = new Error(meldung ? srv(daten.fehler) : T("Fehler {0}", antwort.status));
    fehler.status = antwort.status;
    fehler.meldung = meldung;
    throw fehler;
  }
  return daten;
}
function geraetWort() { return /iPhone|iPod/.test(navigator.userAgent) ? "iPhone" : "iPad"; }
function verbindungZeigen() {
  if (verbindungsLeiste) return;
  verbindungsLeiste = true;
  const el = document.createElement("div");
  el.className = "verbindung glass";
  el.innerHTML = h`<b>${T("Keine Verbindung zum Mac.")}</b> <span>${T("Läuft Quarzmolch am Mac und ist das {0} im selben WLAN?", geraetWort())}</span>
    <button type="button" class="knopf primaer klein">${T("Neu verbinden")}</button>`;
  el.querySelector("button").onclick = () => { location.href = window.__MW_IPAD_START || "/"; };
  document.body.appendChild(el);
}

// Notices: one at a time, an error stays longer.
let toastUhr = 0;
function toast(text, fehler = false) {
  const el = $("toast");
  el.textContent = text;
  el.className = fehler ? "fehler" : "";
  el.hidden = false;
  clearTimeout(toastUhr);
  toastUhr = setTimeout(() => { el.hidden = true; }, fehler ? 6000 : 2600);
}
// Runs a button action; a failure becomes an error notice.
async function sicher(aktion) {
  try {
    return await aktion();
  } catch (e) {
    toast(e && e.message ? e.message : String(e), true);
    return undefined;
  }
}

// The page's own confirmation box; the desktop web view shows no browser dialogs.
function frage(text, { ja = T("Ja"), nein = T("Abbrechen"), gefahr, kopieren } = {}) {
  if (gefahr === undefined) gefahr = DEUTSCH && /lösch|entfern|widerruf|trenn|entkoppel/i.test(text);
  const d = $("frage");
  d.innerHTML = h`<form method="dialog" class="frageform">
      <p class="fragetext"></p>
      ${kopieren !== undefined ? h`<pre class="kopierbox" tabindex="0"></pre>` : ""}
      <div class="knoepfe">
        ${nein ? h`<button type="button" class="knopf" data-a="nein">${nein}</button>` : ""}
        <button type="submit" class="knopf ${gefahr ? "gefahr" : "primaer"}" data-a="ja">${ja}</button>
      </div></form>`;
  d.querySelector(".fragetext").textContent = text;
  if (kopieren !== undefined) d.querySelector(".kopierbox").textContent = kopieren;
  return new Promise((fertig) => {
    let antwort = false;
    d.querySelector("form").onsubmit = () => { antwort = true; };
    const n = d.querySelector('[data-a="nein"]');
    if (n) n.onclick = () => d.close();
    d.onclose = () => { d.onclose = null; fertig(antwort); };
    d.showModal();
    d.querySelector('[data-a="ja"]').focus();
  });
}

// The general form dialog: fills it and opens it.
function dialogOeffnen(titel, inhalt, knoepfe) {
  const d = $("dlg");
  d.innerHTML = h`<form method="dialog" class="dlgform" novalidate>
    <h2>${titel}</h2><div class="dlginhalt">${inhalt}</div>
    <div class="knoepfe">${knoepfe}</div></form>`;
  d.onclose = null;
  if (!d.open) d.showModal();
  return d;
}
function dialogZu() {
  const d = $("dlg");
  if (d.open) d.close();
}

// Top bar: title, subtitle, actions; the document title follows.
function kopf(titel, untertitel, aktionen) {
  $("titel").textContent = titel || "";
  $("untertitel").textContent = untertitel || "";
  $("topaktion").innerHTML = einsetzen(aktionen || "");
  document.title = titel ? titel + " – " + T("Quarzmolch") : T("Quarzmolch");
}
