// The frame: themes, side bar and tab bar, routes, child, language, demo, child dialog.

const THEMEN = {
  beere: { name: T("Beere"), hell: ["#c2366f", "#dc5a8e"], dunkel: ["#e8679a", "#f08ab2"], rgb: "194,54,111" },
  ozean: { name: T("Ozean"), hell: ["#0b6bcb", "#3a8ee6"], dunkel: ["#5aa9ff", "#86c1ff"], rgb: "11,107,203" },
  wald: { name: T("Wald"), hell: ["#1f8a4c", "#36a867"], dunkel: ["#4cd38a", "#7fe3ab"], rgb: "31,138,76" },
  sonne: { name: T("Sonne"), hell: ["#d9480f", "#f2702f"], dunkel: ["#ff8f4d", "#ffad7a"], rgb: "217,72,15" },
  lavendel: { name: T("Lavendel"), hell: ["#7c4dcc", "#9a6ee3"], dunkel: ["#b18cff", "#c9aeff"], rgb: "124,77,204" },
  lagune: { name: T("Lagune"), hell: ["#0a8f8f", "#1aabab"], dunkel: ["#3fd1cf", "#74e0de"], rgb: "10,143,143" },
};
const MODI = { auto: T("Automatisch"), hell: T("Hell"), dunkel: T("Dunkel") };
const ANSICHTEN = [
  { route: "uebersicht", name: T("Übersicht"), kurz: T("Start"), farbe: "var(--akzent)", sym: SYM.haus },
  { route: "stoff", name: T("Stoff"), kurz: T("Stoff"), farbe: "#3e63dd", sym: SYM.kamera },
  { route: "pruefungen", name: T("Prüfungen"), kurz: T("Termine"), farbe: "#f76b15", sym: SYM.kalender },
  { route: "ueben", name: T("Üben"), kurz: Tk("kurz", "Üben"), farbe: "#1f9d55", sym: SYM.stern },
  { route: "vokabeln", name: T("Vokabeln"), kurz: Tk("kurz", "Vokabeln"), farbe: "#0090ff", sym: SYM.buch },
  { route: "rechtschreibung", name: T("Rechtschreibung"), kurz: T("Schreiben"), farbe: "#8e4ec6", sym: SYM.stift },
];
const SPRACHEN = [
  ["de", "Deutsch · de"], ["en", "English · en"], ["nl", "Nederlands · nl"],
  ["fr", "Français · fr"], ["it", "Italiano · it"], ["es", "Español · es"],
];

// Page state for the page's lifetime.
const S = { kinder: [], kind: null, faecher: [], status: null, uebersicht: null, timer: 0, laender: null };

// Screens register here: route -> function(id) drawing into #inhalt.
const BILDSCHIRME = {};
// The screen area of each route; its styles apply only while it is shown.
const BEREICH_VON = {
  uebersicht: "lernen", stoff: "lernen", pruefungen: "lernen", fach: "lernen",
  ueben: "ueben", vokabeln: "ueben", rechtschreibung: "ueben", einstellungen: "einstellungen",
};
function bereichSetzen(bereich) { document.body.dataset.bereich = bereich; }

// Colour theme and light/dark mode of the selected child.
let themaPaar = ["beere", "auto"];
const dunkelAbfrage = window.matchMedia("(prefers-color-scheme: dark)");
function themaAnwenden(thema, modus) {
  themaPaar = [thema, modus];
  const t = THEMEN[thema] || THEMEN.beere;
  const wurzel = document.documentElement;
  if (modus === "hell") wurzel.dataset.theme = "light";
  else if (modus === "dunkel") wurzel.dataset.theme = "dark";
  else delete wurzel.dataset.theme;
  const dunkel = modus === "dunkel" || (modus !== "hell" && dunkelAbfrage.matches);
  const [a, a2] = dunkel ? t.dunkel : t.hell;
  const st = wurzel.style;
  st.setProperty("--akzent", a);
  st.setProperty("--akzent2", a2);
  st.setProperty("--akzent-weich", `rgba(${t.rgb},${dunkel ? 0.22 : 0.12})`);
  st.setProperty("--glanz1", `rgba(${t.rgb},${dunkel ? 0.18 : 0.14})`);
  // White on the light palette's accent where it reads, else black.
  st.setProperty("--auf-akzent", dunkel ? "#0d0a10" : textAuf(a));
  st.colorScheme = modus === "hell" ? "light" : modus === "dunkel" ? "dark" : "light dark";
}
dunkelAbfrage.addEventListener("change", () => themaAnwenden(...themaPaar));

function routeTeile() {
  const frag = location.hash.replace(/^#/, "");
  const [ansicht, ...rest] = frag.split("/");
  return [ansicht || "uebersicht", rest.join("/")];
}

function navLink(a, aktuell, badge) {
  return h`<a href="#${a.route}" class="navlink${aktuell ? " aktuell" : ""}" data-route="${a.route}">
    <span class="ico" style="color:${a.farbe}">${a.sym}</span><span class="navtext">${a.name}</span>${badge ? h`<span class="badge">${badge}</span>` : ""}</a>`;
}

// Side bar and tab bar from the state.
function seitenleiste() {
  const k = S.kind;
  if (!k) return;
  const [ansicht, id] = routeTeile();
  $("kidsel").innerHTML = h`<span class="initiale" style="background:${farbe(k.farbe)};color:${textAuf(k.farbe)}">${(k.name || "?").slice(0, 1).toUpperCase()}</span><span class="kidname">${k.name}</span><span class="pfeilchen">▾</span>`;
  $("kidwahl").innerHTML = h`${S.kinder.map((x) => h`<option value="${x.id}"${x.id === k.id ? " selected" : ""}>${x.name}</option>`)}<option value="neu">${T("+ Kind hinzufügen …")}</option>`;
  const offen = S.uebersicht ? ganz(S.uebersicht.offen) : 0;
  $("hauptnav").innerHTML = einsetzen(ANSICHTEN.map((a) => navLink(a, a.route === ansicht, a.route === "stoff" && offen ? offen : "")));
  const faecher = S.uebersicht ? S.uebersicht.faecher : S.faecher.filter((f) => f.aktiv);
  $("fachnav").innerHTML = einsetzen((faecher || []).map((f) => h`<a href="#fach/${ganz(f.id)}" class="navlink${ansicht === "fach" && Number(id) === f.id ? " aktuell" : ""}">
      <span class="punkt" style="background:${farbe(f.farbe)}"></span><span class="navtext">${f.name}</span>${f.einheiten ? h`<span class="zahl">${f.einheiten}</span>` : ""}</a>`));
  const st = S.status || {};
  $("einstico").innerHTML = einsetzen(SYM.zahnrad);
  $("ver").textContent = st.version ? T("Version {0}", st.version) : "";
  $("updbadge").hidden = !(st.update && st.update.verfuegbar);
  document.querySelector('#seite .fuss .navlink').classList.toggle("aktuell", ansicht === "einstellungen");
  $("tabbar").innerHTML = h`${ANSICHTEN.map((a) => h`<a href="#${a.route}" class="tab${a.route === ansicht ? " aktuell" : ""}">
      <span class="ico" style="color:${a.farbe}">${a.sym}</span><span>${a.kurz}</span>${a.route === "stoff" && offen ? h`<span class="badge">${offen}</span>` : ""}</a>`)}
    <a href="#einstellungen" class="tab${ansicht === "einstellungen" ? " aktuell" : ""}"><span class="ico">${SYM.zahnrad}</span><span>${T("Mehr")}</span></a>`;
}

// Keyboard focus across redraws: a screen or bar drawn anew replaces the
// element that had the focus, which then falls to the page's start. The
// focused element is remembered by what names it (id, data attributes,
// name, link, text); once it is gone and nothing has the focus, its
// successor in the new drawing gets it, on the same screen, or anywhere for
// the frame's own links.
let fokus = null;
function fokusSchluessel(el) {
  const tag = el.tagName.toLowerCase();
  if (el.id) return { sel: "#" + CSS.escape(el.id) };
  const merkmale = [...el.attributes].filter((a) => a.name.startsWith("data-") || ["name", "href", "value", "type"].includes(a.name));
  const sel = tag + merkmale.map((a) => `[${a.name}="${CSS.escape(a.value)}"]`).join("");
  const gleiche = [...document.querySelectorAll(sel)];
  return { sel, text: el.textContent.trim(), nr: gleiche.indexOf(el) };
}
document.addEventListener("focusin", (ev) => {
  const el = ev.target;
  if (!(el instanceof HTMLElement) || el === document.body || el.closest("dialog")) return;
  fokus = { el, ...fokusSchluessel(el), hash: location.hash, rahmen: !!el.closest("#seite, #tabbar") };
});
new MutationObserver(() => {
  const f = fokus;
  if (!f || f.el.isConnected || (document.activeElement && document.activeElement !== document.body)) return;
  if (!f.rahmen && f.hash !== location.hash) return;
  const kandidaten = [...document.querySelectorAll(f.sel)].filter((x) => x.checkVisibility() && !x.closest("dialog"));
  const nach = kandidaten.find((x) => x.textContent.trim() === f.text) || kandidaten[f.nr] || kandidaten[0];
  if (nach) nach.focus({ preventScroll: true });
}).observe(document.body, { childList: true, subtree: true });

// Draws the screen of the current fragment.
async function zeigen(ereignis) {
  // A navigation draws fresh data; only the first drawing after a load may reuse it.
  if (ereignis) S.uebersichtFrisch = null;
  clearTimeout(S.timer);
  S.timer = 0;
  const [ansicht, id] = routeTeile();
  const bekannt = ["uebersicht", "stoff", "pruefungen", "fach", "ueben", "vokabeln", "rechtschreibung", "einstellungen"];
  if (!bekannt.includes(ansicht)) {
    location.hash = "#uebersicht";
    return;
  }
  seitenleiste();
  bereichSetzen(BEREICH_VON[ansicht]);
  // Another screen starts at its top; a redraw of the same one keeps its place.
  const anderer = location.hash !== S.gezeichnet;
  S.gezeichnet = location.hash;
  const inhalt = $("inhalt");
  const zeichnen = BILDSCHIRME[ansicht];
  try {
    if (anderer) window.scrollTo(0, 0);
    if (zeichnen) await zeichnen(id);
    else {
      const a = ANSICHTEN.find((x) => x.route === ansicht);
      kopf(a ? a.name : T("Einstellungen"), "", "");
      inhalt.innerHTML = h`<div class="karte glass leer">${T("Dieser Bereich kommt mit einer der nächsten Versionen.")}</div>`;
    }
  } catch (e) {
    inhalt.innerHTML = h`<div class="hinweis fehler">${e && e.message ? e.message : String(e)}</div>`;
  }
}
// The hash the drawing was started for; a screen drawn after a navigation is dropped.
function nochDa(hash) { return location.hash === hash || (hash === "" && !location.hash); }

// The chosen child. Page storage belongs to the origin, port included, so a
// start on another port would lose it; a cookie belongs to the host alone.
function kindMerken(id) {
  localStorage.setItem("mw-kind", String(id));
  document.cookie = `mw_kind=${ganz(id)}; Path=/; Max-Age=31536000; SameSite=Lax`;
}
function gemerktesKind() {
  const m = /(?:^|;\s*)mw_kind=(\d+)(?:;|$)/.exec(document.cookie);
  return m ? m[1] : localStorage.getItem("mw-kind");
}
function kindVergessen() {
  localStorage.removeItem("mw-kind");
  document.cookie = "mw_kind=; Path=/; Max-Age=0; SameSite=Lax";
}

// The requests for a child's subjects and overview (a failed overview is none).
function kindDaten(kind) {
  const daten = Promise.all([
    api("GET", `/api/kinder/${ganz(kind.id)}/faecher`),
    api("GET", `/api/kinder/${ganz(kind.id)}/uebersicht`).catch(() => null),
  ]);
  daten.catch(() => {});  // answered where it is awaited
  return daten;
}
async function kindLaden(kind, daten = kindDaten(kind)) {
  S.kind = kind;
  kindMerken(kind.id);
  themaAnwenden(kind.thema, kind.modus);
  const [faecher, uebersicht] = await daten;
  S.faecher = faecher;
  S.uebersicht = uebersicht;
  // The overview drawn right after this load needs not ask again.
  S.uebersichtFrisch = uebersicht;
  seitenleiste();
}

async function statusAktualisieren() {
  try {
    S.status = await api("GET", "/api/status");
  } catch (e) {
    /* keep the previous status */
  }
  seitenleiste();
}

function spracheSetzen(code) {
  document.cookie = code === "auto"
    ? "mw_lang=; Path=/; Max-Age=0; SameSite=Lax"
    : `mw_lang=${encodeURIComponent(code)}; Path=/; Max-Age=31536000; SameSite=Lax`;
  location.reload();
}

async function vorfuehrung(an, beispiel) {
  if (an) await api("POST", "/api/einstellungen/vorfuehrung", { beispiel: !!beispiel });
  else await api("DELETE", "/api/einstellungen/vorfuehrung");
  sessionStorage.removeItem("mw-pin");
  if (location.hash !== "#uebersicht") history.replaceState(null, "", "#uebersicht");
  await start();
  if (!an) toast(T("Vorführung beendet. Alles ist wieder wie vorher."));
}

// Country suggestion: the browser's region, else the page language, else AT.
function landVorschlag() {
  const codes = (S.laender || []).map((l) => l.code);
  for (const tag of navigator.languages || []) {
    const teil = String(tag).split("-")[1];
    if (teil && codes.includes(teil.toUpperCase())) return teil.toUpperCase();
  }
  const nachSprache = { de: "AT", en: "IE", nl: "NL", fr: "FR", it: "IT", es: "ES" }[SPRACHE];
  return nachSprache && (!codes.length || codes.includes(nachSprache)) ? nachSprache : "AT";
}
function regionWort(land) {
  if (land === "CH") return T("Kanton");
  if (land === "AT" || land === "DE") return T("Bundesland");
  return T("Region");
}
function landOptionen(gewaehlt) {
  return (S.laender || []).map((l) => h`<option value="${l.code}"${l.code === gewaehlt ? " selected" : ""}>${landName(l.code)}</option>`);
}

// The region field of a country; answers that arrive after another change are dropped.
function regionFeld(el, land, region, geaendert) {
  const wort = regionWort(land);
  el.dataset.land = land;
  if (!land || land === "LU" || land === "IE") {
    el.innerHTML = "";
    el.dataset.wert = "";
    return;
  }
  el.dataset.wert = region || "";
  el.innerHTML = h`<label class="feld"><span>${wort}</span><select disabled><option>${T("lädt …")}</option></select></label>`;
  api("GET", `/api/ferien/regionen?land=${encodeURIComponent(land)}&sprache=${encodeURIComponent(SPRACHE)}`).then(
    (liste) => {
      if (el.dataset.land !== land) return;
      if (!Array.isArray(liste) || !liste.length) {
        el.innerHTML = "";
        return;
      }
      el.innerHTML = h`<label class="feld"><span>${wort} <span class="blass">${T("(für die Schulferien)")}</span></span>
        <select><option value="">${T("bitte wählen")}</option>${liste.map((r) => h`<option value="${r.code}"${r.code === region ? " selected" : ""}>${r.name}</option>`)}</select></label>`;
      const s = el.querySelector("select");
      s.onchange = () => { el.dataset.wert = s.value; if (geaendert) geaendert(s.value); };
    },
    () => {
      if (el.dataset.land !== land) return;
      el.innerHTML = h`<p class="hinweis klein">${T("{0} lässt sich gerade nicht laden (keine Internetverbindung?). Du kannst es später in den Einstellungen wählen.", wort)}</p>`;
    });
}

function themenWahl(gewaehlt) {
  return h`<div class="themen">${Object.entries(THEMEN).map(([key, t]) => h`<button type="button" class="themaknopf${key === gewaehlt ? " gewaehlt" : ""}" data-thema="${key}" title="${t.name}">
    <span class="kreis" style="background:linear-gradient(135deg,${t.hell[0]},${t.hell[1]})">${key === gewaehlt ? "✓" : ""}</span><span>${t.name}</span></button>`)}</div>`;
}
function modusWahl(gewaehlt) {
  return h`<div class="segmente">${Object.entries(MODI).map(([key, name]) => h`<button type="button" class="segment${key === gewaehlt ? " gewaehlt" : ""}" data-modus="${key}">${name}</button>`)}</div>`;
}

// Adding or editing a child.
function kindDialog(kind) {
  const neu = !kind;
  const basis = S.kind || {};
  const w = {
    name: kind ? kind.name : "",
    land: kind ? kind.land : basis.land || landVorschlag(),
    region: kind ? kind.region : basis.region || "",
    schulstufe: kind ? kind.schulstufe : null,
    thema: kind ? kind.thema : "beere",
    modus: kind ? kind.modus : "auto",
  };
  const stufen = () => {
    const l = (S.laender || []).find((x) => x.code === w.land);
    return l ? l.stufen : [];
  };
  const d = dialogOeffnen(neu ? T("Kind hinzufügen") : T("Kind bearbeiten"), h`
    <label class="feld"><span>${T("Name")}</span><input name="name" maxlength="40" autocomplete="off" value="${w.name}"></label>
    <div class="zwei">
      <label class="feld"><span>${T("Land")}</span><select name="land">${landOptionen(w.land)}</select></label>
      <div class="region"></div>
    </div>
    <label class="feld"><span>${T("Klasse")}</span><select name="stufe"></select></label>
    <div class="feld"><span>${T("Farbe")}</span><div class="themenplatz"></div></div>
    <div class="feld"><span>${T("Darstellung")}</span><div class="modusplatz"></div></div>
    <p class="meldung fehlertext" hidden></p>`,
  h`<button type="button" class="knopf" data-a="abbrechen">${T("Abbrechen")}</button><button type="submit" class="knopf primaer">${T("Speichern")}</button>`);
  const f = d.querySelector("form");
  const stufeFeld = () => {
    f.stufe.innerHTML = h`<option value="">${T("bitte wählen")}</option>${stufen().map((s) => h`<option value="${s.stufe}"${s.stufe === w.schulstufe ? " selected" : ""}>${s.klasse}${s.schulart ? " · " + s.schulart : ""}</option>`)}`;
  };
  const farben = () => {
    d.querySelector(".themenplatz").innerHTML = einsetzen(themenWahl(w.thema));
    d.querySelector(".modusplatz").innerHTML = einsetzen(modusWahl(w.modus));
    d.querySelectorAll("[data-thema]").forEach((b) => { b.onclick = () => { w.thema = b.dataset.thema; farben(); }; });
    d.querySelectorAll("[data-modus]").forEach((b) => { b.onclick = () => { w.modus = b.dataset.modus; farben(); }; });
  };
  const region = d.querySelector(".region");
  stufeFeld();
  farben();
  regionFeld(region, w.land, w.region);
  f.land.onchange = () => {
    w.land = f.land.value;
    w.region = "";
    w.schulstufe = null;
    stufeFeld();
    regionFeld(region, w.land, "");
  };
  f.stufe.onchange = () => { w.schulstufe = f.stufe.value ? Number(f.stufe.value) : null; };
  d.querySelector('[data-a="abbrechen"]').onclick = () => dialogZu();
  f.onsubmit = (ev) => {
    ev.preventDefault();
    const meldung = d.querySelector(".meldung");
    if (!f.stufe.value) {
      meldung.textContent = T("Bitte die Klasse wählen.");
      meldung.hidden = false;
      return;
    }
    sicher(async () => {
      const body = {
        name: f.name.value.trim(), schulstufe: Number(f.stufe.value), land: w.land,
        region: region.dataset.wert || "", sprache: SPRACHE, thema: w.thema, modus: w.modus,
      };
      const gespeichert = neu ? await api("POST", "/api/kinder", body) : await api("PATCH", `/api/kinder/${ganz(kind.id)}`, body);
      dialogZu();
      S.kinder = await api("GET", "/api/kinder");
      await kindLaden(S.kinder.find((k) => k.id === gespeichert.id) || gespeichert);
      await zeigen();
    });
  };
  f.name.focus();
}

function kindWahlVerbinden() {
  const wahl = $("kidwahl");
  wahl.onchange = () => sicher(async () => {
    if (wahl.value === "neu") {
      wahl.value = String(S.kind.id);
      kindDialog(null);
      return;
    }
    const k = S.kinder.find((x) => String(x.id) === wahl.value);
    if (k) {
      await kindLaden(k);
      await zeigen();
    }
  });
}
