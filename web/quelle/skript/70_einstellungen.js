// Settings: the PIN lock with its keypad, the area tiles, children and
// subjects, the child lock, phones and tablets, data, language, updates, demo.

const BEREICHE = [
  { id: "familie", name: T("Kinder & Fächer"), sym: SYM.leute, farbe: "#f2994a", lead: T("Wer lernt, und welche Fächer angezeigt werden.") },
  { id: "ki", name: T("KI für Quarzmolch"), sym: SYM.funke, farbe: "#8e6cf1", lead: "" },
  { id: "claude", name: T("Claude & Programme"), sym: SYM.buch, farbe: "#d97757", lead: "", ohneIos: true },
  { id: "schutz", name: T("Schutz & Geräte"), nameIos: T("Schutz & Daten"), sym: SYM.schild, farbe: "#34c759",
    lead: T("Code für die Einstellungen, iPad und iPhone im Heimnetz, und wo eure Daten liegen."),
    leadIos: T("Code für die Einstellungen und wo eure Daten liegen.") },
  { id: "app", name: T("App"), sym: SYM.app, farbe: "#0a84ff", lead: T("Sprache, Updates und eine Vorführung für andere.") },
];
const ANBIETER_NAME = {
  felsgrat: T("Über FELSGRAT"), anthropic: T("Eigener Schlüssel (Anthropic)"),
  openai: T("Eigener Schlüssel (OpenAI)"), agent: T("Eigener KI-Server"),
};
const BUCHST = { 2: "ABC", 3: "DEF", 4: "GHI", 5: "JKL", 6: "MNO", 7: "PQRS", 8: "TUV", 9: "WXYZ" };
const ENTSPERRT_MS = 600000;

function entsperrt() {
  const t = Number(sessionStorage.getItem("mw-pin"));
  return t > 0 && Date.now() - t < ENTSPERRT_MS;
}
function entsperren() { sessionStorage.setItem("mw-pin", String(Date.now())); }

// Keypad: four digits from the keys or the keyboard; only the newest keypad
// on the page listens to the keyboard.
let pinAktiv = null;
document.addEventListener("keydown", (ev) => {
  const p = pinAktiv;
  if (!p || !p.el.isConnected || ev.ctrlKey || ev.metaKey || ev.altKey) return;
  if (/^[0-9]$/.test(ev.key)) { ev.preventDefault(); p.taste(ev.key); }
  else if (ev.key === "Backspace") { ev.preventDefault(); p.taste("weg"); }
});
function pinFeld(el, titel, text, pruefen) {
  el.innerHTML = einsetzen(h`<div class="pinfeld">
    <h2>${titel}</h2><p class="blass">${text}</p>
    <div class="punkte">${[0, 1, 2, 3].map(() => h`<i></i>`)}</div>
    <p class="pinmeldung fehlertext" aria-live="polite"></p>
    <div class="tasten">${[1, 2, 3, 4, 5, 6, 7, 8, 9].map((z) => h`<button type="button" class="taste" data-t="${z}"><b>${z}</b><small>${BUCHST[z] || ""}</small></button>`)}
      <span></span><button type="button" class="taste" data-t="0"><b>0</b><small></small></button>
      <button type="button" class="taste loeschen" data-t="weg">${T("Löschen")}</button></div></div>`);
  const feld = el.querySelector(".pinfeld");
  const punkte = [...feld.querySelectorAll(".punkte i")];
  const meldung = feld.querySelector(".pinmeldung");
  let code = "";
  let beschaeftigt = false;
  const malen = () => punkte.forEach((p, i) => p.classList.toggle("voll", i < code.length));
  const p = {
    el: feld,
    taste: async (t) => {
      if (beschaeftigt) return;
      if (t === "weg") code = code.slice(0, -1);
      else if (code.length < 4) code += t;
      else return;
      feld.classList.remove("falsch");
      meldung.textContent = "";
      malen();
      if (code.length < 4) return;
      beschaeftigt = true;
      let antwort;
      try {
        antwort = await pruefen(code);
      } catch (e) {
        antwort = e && e.message ? e.message : false;
      }
      beschaeftigt = false;
      if (antwort === true) return;
      code = "";
      malen();
      feld.classList.add("falsch");
      meldung.textContent = typeof antwort === "string" && antwort ? antwort : T("Der Code stimmt nicht.");
    },
  };
  feld.querySelectorAll("[data-t]").forEach((b) => { b.onclick = () => p.taste(b.dataset.t); });
  pinAktiv = p;
}
// true for the right code, false for a wrong one, or the server's message
// when it did not check the code (too many checks at once).
async function pinStimmt(code) {
  try {
    const r = await api("POST", "/api/pin/pruefen", { pin: code });
    return !!(r && r.ok === true);
  } catch (e) {
    return e && e.meldung ? e.message : false;
  }
}

BILDSCHIRME.einstellungen = async function () {
  const hash = location.hash;
  S.status = await api("GET", "/api/status");
  seitenleiste();
  if (!nochDa(hash)) return;
  kopf(T("Einstellungen"), "", "");
  const st = S.status;
  if (st.pin && !entsperrt()) {
    $("inhalt").innerHTML = h`<section class="karte glass sperre"></section>`;
    pinFeld($("inhalt").querySelector(".sperre"), T("Einstellungen gesperrt"), T("Bitte den Code eingeben. Ihn kennen Mama oder Papa."), async (code) => {
      const stimmt = await pinStimmt(code);
      if (stimmt !== true) return stimmt;
      entsperren();
      if (nochDa(hash)) await zeigen();
      return true;
    });
    return;
  }
  if (st.fern) return geraetEinstellungen(hash);
  const ios = st.plattform === "ios";
  const [upd, fern] = await Promise.all([
    ios ? null : api("GET", "/api/update").catch(() => null),
    ios ? null : api("GET", "/api/fern").catch(() => null),
  ]);
  if (!nochDa(hash)) return;
  const E = { st, upd, fern, ios, hash };
  const bereiche = BEREICHE.filter((b) => !(ios && b.ohneIos));
  if (!bereiche.some((b) => b.id === S.einstBereich)) S.einstBereich = "familie";
  $("inhalt").innerHTML = h`
    <div class="bereiche n${bereiche.length}">${bereiche.map((b) => h`<button type="button" class="bkachel glass${b.id === S.einstBereich ? " gewaehlt" : ""}" data-b="${b.id}">
      <span class="bsym" style="background:${b.farbe}">${b.sym}</span><span class="btext"><b>${ios && b.nameIos ? b.nameIos : b.name}</b><span class="bzustand blass klein">${bereichZustand(b.id, E)}</span></span>
      ${b.id === "app" && !ios && upd && upd.zustand && upd.zustand.verfuegbar && !upd.zustand.laeuft ? h`<span class="badge upd">${T("Update")}</span>` : ""}</button>`)}</div>
    ${bereiche.map((b) => h`<div class="bereich" id="bereich-${b.id}"${b.id === S.einstBereich ? "" : " hidden"}>
      ${(ios && b.leadIos) || b.lead ? h`<p class="lead blass">${ios && b.leadIos ? b.leadIos : b.lead}</p>` : ""}<div class="binhalt"></div></div>`)}`;
  $("inhalt").querySelectorAll("[data-b]").forEach((k) => {
    k.onclick = () => {
      S.einstBereich = k.dataset.b;
      $("inhalt").querySelectorAll("[data-b]").forEach((x) => x.classList.toggle("gewaehlt", x === k));
      $("inhalt").querySelectorAll(".bereich").forEach((x) => { x.hidden = x.id !== "bereich-" + k.dataset.b; });
    };
  });
  const platz = (id) => $("bereich-" + id) && $("bereich-" + id).querySelector(".binhalt");
  familieBereich(platz("familie"), E);
  kiBereich(platz("ki"), E);
  if (platz("claude")) agentBereich(platz("claude"), E);
  schutzBereich(platz("schutz"), E);
  appBereich(platz("app"), E);
  if (S.kiZeigen && S.einstBereich === "ki") {
    S.kiZeigen = false;
    const ki = $("bereich-ki");
    if (ki.getBoundingClientRect().top > innerHeight / 2) ki.scrollIntoView({ block: "start" });
  }
};

// Opens the settings at the AI area, brought into view once drawn (on a
// phone it lies below the area tiles).
function kiEinstellungenOeffnen() {
  S.einstBereich = "ki";
  S.kiZeigen = true;
  if (location.hash === "#einstellungen") zeigen();
  else location.hash = "#einstellungen";
}

// Rewrites the tiles' state lines after a change inside an area that does
// not redraw the screen.
function zustaendeZeigen(E) {
  document.querySelectorAll(".bkachel[data-b]").forEach((k) => {
    const el = k.querySelector(".bzustand");
    if (el && k.dataset.b !== "claude") el.textContent = bereichZustand(k.dataset.b, E);
  });
}

function bereichZustand(id, E) {
  const { st, upd, fern, ios } = E;
  if (id === "familie") {
    const n = S.kinder.length;
    const aktiv = S.faecher.filter((f) => f.aktiv).length;
    return (n === 1 ? T("1 Kind") : T("{0} Kinder", n)) + (S.kind ? " · " + T("{0} Fächer bei {1}", aktiv, S.kind.name) : "");
  }
  if (id === "ki") {
    const ki = st.ki || {};
    const aufrufe = ganz(ki.verbrauch && ki.verbrauch.aufrufe);
    return (ki.bereit ? ANBIETER_NAME[ki.anbieter] || ki.anbieter : T("nicht eingerichtet")) + " · " + T("{0} Aufrufe diesen Monat", aufrufe);
  }
  if (id === "claude") return T("Quarzmolch in Claude Desktop, Claude Code oder OpenClaw nutzen");
  if (id === "schutz") {
    return (st.pin ? T("Code aktiv") : T("Ohne Code")) + (ios || !fern ? "" : " · " + (fern.an ? T("iPad/iPhone erlaubt") : T("nur dieser Mac")));
  }
  const version = (upd && upd.version) || st.version || "";
  return T("Version {0}", version);
}

// Area "Kinder & Fächer".
function familieBereich(el, E) {
  const k = S.kind;
  el.innerHTML = einsetzen(h`
    <section class="karte glass"><h3>${T("Kinder")}</h3>
      ${S.kinder.map((x) => {
        const t = THEMEN[x.thema] || THEMEN.beere;
        return h`<div class="ezeile kindzeile2"><span class="initiale" style="background:${farbe(x.farbe)};color:${textAuf(x.farbe)}">${(x.name || "?").slice(0, 1).toUpperCase()}</span>
          <div class="frei"><b>${x.name}</b><div class="blass klein">${[stufeText(x.land, x.schulstufe), T("Farbe {0}", t.name), MODI[x.modus] || ""].filter(Boolean).join(" · ")}</div></div>
          <div class="aktionen">${x.id === (k && k.id) ? h`<span class="pill erfolg">${T("aktiv")}</span>` : h`<button type="button" class="knopf klein" data-waehlen="${ganz(x.id)}">${T("Auswählen")}</button>`}
            <button type="button" class="knopf klein" data-bearbeiten="${ganz(x.id)}">${T("Bearbeiten")}</button>
            <button type="button" class="knopf klein gefahr" data-kloeschen="${ganz(x.id)}">${T("Löschen")}</button></div></div>`;
      })}
      <div class="aktionen unten"><button type="button" class="knopf" id="kneu">${SYM.plus}${T("Kind hinzufügen")}</button></div>
    </section>
    ${k ? h`<section class="karte glass"><h3>${T("Fächer von {0}", k.name)}</h3>
      <p class="blass klein">${T("Ausgeblendete Fächer verschwinden aus Seitenleiste, Übersicht und Auswahl. Stoff und Übungen bleiben erhalten.")}</p>
      ${S.faecher.map((f) => h`<div class="ezeile fachzeile${f.aktiv ? "" : " aus"}" data-fid="${ganz(f.id)}">
        <span class="punkt" style="background:${farbe(f.farbe, "var(--blass)")}"></span>
        <div class="frei"><b class="fachname">${f.name}</b>
          <label class="haken klein"><input type="checkbox" data-bild${f.mit_bild ? " checked" : ""}> ${T("Foto der Seite mitschicken (für Formeln, Skizzen, Karten)")}</label></div>
        <label class="schalter"><input type="checkbox" data-aktiv${f.aktiv ? " checked" : ""}><span class="bahn"></span><span class="slabel">${f.aktiv ? T("wird angezeigt") : T("ausgeblendet")}</span></label>
        <button type="button" class="knopf klein gefahr" data-floeschen>${T("Entfernen")}</button></div>`)}
      <div class="neufach"><input id="fneu" maxlength="60" placeholder="${T("Neues Fach")}" autocomplete="off"><button type="button" class="knopf" id="fneuknopf">${T("Hinzufügen")}</button></div>
    </section>` : ""}`);
  const kind = (id) => S.kinder.find((x) => String(x.id) === String(id));
  el.querySelectorAll("[data-waehlen]").forEach((b) => {
    b.onclick = () => sicher(async () => { await kindLaden(kind(b.dataset.waehlen)); await zeigen(); });
  });
  el.querySelectorAll("[data-bearbeiten]").forEach((b) => { b.onclick = () => kindDialog(kind(b.dataset.bearbeiten)); });
  el.querySelectorAll("[data-kloeschen]").forEach((b) => {
    b.onclick = () => sicher(async () => {
      const x = kind(b.dataset.kloeschen);
      if (!(await frage(T("{0} mit allem Stoff, allen Prüfungen und Übungen löschen? Das lässt sich nicht rückgängig machen.", x.name), { ja: T("Löschen"), gefahr: true }))) return;
      await api("DELETE", `/api/kinder/${ganz(x.id)}`);
      if (S.kind && S.kind.id === x.id) kindVergessen();
      await start();
    });
  });
  $("kneu").onclick = () => kindDialog(null);
  if (!k) return;
  const fach = (zeile) => S.faecher.find((f) => String(f.id) === zeile.dataset.fid);
  el.querySelectorAll(".fachzeile").forEach((z) => {
    const f = fach(z);
    z.querySelector("[data-bild]").onchange = (ev) => sicher(async () => {
      await api("PATCH", `/api/faecher/${ganz(f.id)}`, { mit_bild: ev.target.checked });
      S.faecher = await api("GET", `/api/kinder/${ganz(k.id)}/faecher`);
    });
    z.querySelector("[data-aktiv]").onchange = (ev) => sicher(async () => {
      const an = ev.target.checked;
      try {
        await api("PATCH", `/api/faecher/${ganz(f.id)}`, { aktiv: an });
      } catch (e) {
        ev.target.checked = !an;
        throw e;
      }
      z.classList.toggle("aus", !an);
      z.querySelector(".slabel").textContent = an ? T("wird angezeigt") : T("ausgeblendet");
      await kindLaden(S.kind);
      zustaendeZeigen(E);
    });
    z.querySelector("[data-floeschen]").onclick = () => sicher(async () => {
      if (!(await frage(T("Dieses Fach entfernen?"), { ja: T("Entfernen"), gefahr: true }))) return;
      await api("DELETE", `/api/faecher/${ganz(f.id)}`);
      await kindLaden(S.kind);
      await zeigen();
    });
  });
  const neu = () => sicher(async () => {
    const name = $("fneu").value.trim();
    if (!name) { $("fneu").focus(); return; }
    await api("POST", "/api/faecher", { kind_id: ganz(k.id), name });
    await kindLaden(S.kind);
    await zeigen();
  });
  $("fneuknopf").onclick = neu;
  $("fneu").onkeydown = (ev) => { if (ev.key === "Enter") neu(); };
}

// Area "Schutz & Geräte": child lock, phones and tablets, data.
function schutzBereich(el, E) {
  const { st, fern, ios } = E;
  const teile = String(st.daten || "").split("/").filter(Boolean).slice(-2).join(" › ");
  el.innerHTML = einsetzen(h`
    <section class="karte glass"><div class="kartenkopf"><h3>${T("Kinderschutz")}</h3>${st.pin ? h`<span class="pill erfolg">${T("Code aktiv")}</span>` : ""}</div>
      <p>${T("Mit einem 4-stelligen Code sind die Einstellungen gesperrt, damit das Kind nichts verstellen kann. Nach der Eingabe bleiben sie 10 Minuten offen.")}</p>
      <div class="aktionen">${st.pin ? h`<button type="button" class="knopf" id="pinaendern">${T("Code ändern")}</button><button type="button" class="knopf gefahr" id="pinweg">${T("Code entfernen")}</button>`
                                 : h`<button type="button" class="knopf primaer" id="pinneu">${T("Code festlegen")}</button>`}</div>
    </section>
    ${!ios && fern ? h`<section class="karte glass" id="ipadkarte"></section>` : ""}
    <section class="karte glass"><h3>${T("Daten")}</h3>
      ${ios ? h`<p>${T("Alle Daten bleiben auf diesem {0} und werden mit seiner iCloud-Sicherung gesichert.", geraetWort())}</p>`
            : h`<p>${T("Alles bleibt auf diesem Mac, im Ordner {0}.", teile)}</p>`}
      <p class="blass">${T("An die KI gehen nur der erkannte Text (bei manchen Fächern auch das Foto), ohne Namen.")}</p>
      ${ios ? "" : h`<button type="button" class="knopf" id="ordner">${T("Ordner im Dateimanager zeigen")}</button>`}
    </section>`);
  if ($("pinneu")) $("pinneu").onclick = () => codeDialog(null);
  if ($("pinaendern")) $("pinaendern").onclick = () => codeDialog("aendern");
  if ($("pinweg")) $("pinweg").onclick = () => codeDialog("entfernen");
  if ($("ordner")) $("ordner").onclick = () => sicher(() => api("POST", "/api/einstellungen/daten/zeigen"));
  if ($("ipadkarte")) ipadKarte($("ipadkarte"), fern, (neu) => { E.fern = neu; zustaendeZeigen(E); });
}

// Setting, changing or removing the code, in the dialog.
function codeDialog(art) {
  const d = dialogOeffnen(T("Kinderschutz"), h`<div class="pinplatz"></div>`,
    h`<button type="button" class="knopf" data-a="abbrechen">${T("Abbrechen")}</button>`);
  d.querySelector('[data-a="abbrechen"]').onclick = () => dialogZu();
  d.onclose = () => { if (pinAktiv && !pinAktiv.el.isConnected) pinAktiv = null; };
  const platz = d.querySelector(".pinplatz");
  const fertig = async (meldung, fehler) => {
    dialogZu();
    await zeigen();
    toast(meldung, fehler);
  };
  const neuerCode = (alt) => {
    pinFeld(platz, T("Neuer Code"), T("Vier Ziffern, die das Kind nicht kennt."), async (erster) => {
      pinFeld(platz, T("Code wiederholen"), T("Zur Sicherheit noch einmal."), async (zweiter) => {
        if (zweiter !== erster) {
          toast(T("Die Codes waren verschieden. Bitte nochmal."), true);
          neuerCode(alt);
          return true;
        }
        await api("PUT", "/api/einstellungen/pin", { pin: erster, alt });
        entsperren();
        await fertig(T("Code gespeichert"));
        return true;
      });
      return true;
    });
  };
  if (!art) return neuerCode(null);
  pinFeld(platz, T("Bisheriger Code"), T("Zuerst den bisherigen Code eingeben."), async (alt) => {
    if (art === "aendern") {
      const stimmt = await pinStimmt(alt);
      if (stimmt !== true) return stimmt;
      neuerCode(alt);
      return true;
    }
    try {
      const r = await api("PUT", "/api/einstellungen/pin", { pin: "", alt });
      await fertig(r && r.pin === false ? T("Code entfernt") : T("Der Code stimmt nicht."), !(r && r.pin === false));
    } catch (e) {
      await fertig(e.message, true);
    }
    return true;
  });
}

// Card "iPad und iPhone", drawn from the remote-access overview; `geaendert`
// hears of every new overview.
function ipadKarte(el, f, geaendert) {
  if (!f) return;
  const an = !!f.an;
  const laeuft = an && !!f.laeuft;
  const port = ganz(f.port);
  const adressen = (Array.isArray(f.adressen) ? f.adressen : []).map((a) => String(a) + (port && port !== 8795 ? ":" + port : ""));
  const geraete = Array.isArray(f.geraete) ? f.geraete : [];
  let rest = f.code ? Math.max(0, ganz(f.gueltig_sek)) : 0;
  const uhr = (s) => `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
  const code = String(f.code || "");
  const gilt = T("Am iPad oder iPhone eintippen. Gilt noch {0} Minuten und nur für ein Gerät.", "\u0000").split("\u0000");
  el.innerHTML = einsetzen(h`<h3>${T("iPad und iPhone")}</h3>
    <p>${T("Ein iPad oder iPhone im selben WLAN kann diesen Mac mit der Quarzmolch-App nutzen. Daten, KI und Texterkennung bleiben auf dem Mac. Die App findet den Mac von selbst („Mit unserem Mac verbinden“); dafür muss der Mac an sein und Quarzmolch laufen.")}</p>
    <label class="schalter"><input type="checkbox" id="fernan"${an ? " checked" : ""}><span class="bahn"></span><span class="slabel">${T("Im Heimnetz erlauben")}</span></label>
    ${laeuft && adressen.length ? h`<p class="blass">${T("iPad und iPhone finden diesen Mac von selbst. Falls nicht, Adresse:")} <span class="mono">${adressen.join(T(" oder "))}</span></p>` : ""}
    ${f.fehler ? h`<p class="fehlertext">${srv(f.fehler)}</p>` : ""}
    ${laeuft ? (code ? h`<div class="koppeln"><div><div class="blass klein">${T("Code zum Koppeln")}</div>
          <div class="kopplungscode">${code.slice(0, 3)} ${code.slice(3)}</div>
          <div class="blass klein">${gilt[0]}<span class="rest">${uhr(rest)}</span>${gilt[1]}</div></div>
          <button type="button" class="knopf" id="fcode">${T("Neuer Code")}</button></div>`
      : h`<div class="koppeln"><div><b>${T("Neues Gerät koppeln")}</b><div class="blass klein">${T("Zeigt einen Code an, den du am iPad oder iPhone eintippst.")}</div></div>
          <button type="button" class="knopf primaer" id="fcode">${T("Code anzeigen")}</button></div>`) : ""}
    ${geraete.length ? h`<div class="geraete">${geraete.map((g) => h`<div class="ezeile"><div class="frei"><b>${g.name}</b>
        <div class="blass klein">${T("gekoppelt am {0}", datum(g.erstellt))}${g.zuletzt ? T(" · zuletzt {0}", zeitText(g.zuletzt)) : ""}</div></div>
        <button type="button" class="knopf klein gefahr" data-gweg="${ganz(g.id)}">${T("Entfernen")}</button></div>`)}</div>` : ""}`);
  const neu = (antwort) => {
    if (geaendert) geaendert(antwort);
    ipadKarte(el, antwort, geaendert);
  };
  $("fernan").onchange = (ev) => sicher(async () => {
    try {
      neu(await api("PUT", "/api/fern", { an: ev.target.checked }));
    } catch (e) {
      ev.target.checked = !ev.target.checked;
      throw e;
    }
  });
  if ($("fcode")) $("fcode").onclick = () => sicher(async () => neu(await api("POST", "/api/fern/code")));
  el.querySelectorAll("[data-gweg]").forEach((b) => {
    b.onclick = () => sicher(async () => {
      if (!(await frage(T("Dieses Gerät entkoppeln? Es braucht dann einen neuen Code."), { ja: T("Entfernen"), gefahr: true }))) return;
      neu(await api("DELETE", `/api/fern/geraete/${ganz(b.dataset.gweg)}`));
    });
  });
  clearInterval(el.uhr);
  if (!code) return;
  let takt = 0;
  el.uhr = setInterval(async () => {
    if (!el.isConnected || !el.contains($("fcode"))) {
      clearInterval(el.uhr);
      return;
    }
    rest = Math.max(0, rest - 1);
    const r = el.querySelector(".rest");
    if (r) r.textContent = uhr(rest);
    takt++;
    if (takt % 5 !== 0 && rest > 0) return;
    let frisch;
    try {
      frisch = await api("GET", "/api/fern");
    } catch (e) {
      return;
    }
    if (!el.isConnected) return;
    if (!frisch.code || (frisch.geraete || []).length !== geraete.length) {
      clearInterval(el.uhr);
      neu(frisch);
    }
  }, 1000);
}
function zeitText(zeit) {
  const d = new Date(String(zeit || "").replace(" ", "T"));
  if (isNaN(d)) return "";
  return d.toLocaleString(LOC, { day: "numeric", month: "long", hour: "2-digit", minute: "2-digit" });
}

// Area "App": language, updates (or the device card), demo.
function appBereich(el, E) {
  const { st, upd, ios } = E;
  const wahl = (/(?:^|;\s*)mw_lang=([a-z]{2})(?:;|$)/.exec(document.cookie) || [])[1] || "auto";
  const z = (upd && upd.zustand) || {};
  const geprueft = z.geprueft ? zeitText(z.geprueft) : "";
  el.innerHTML = einsetzen(h`
    <section class="karte glass"><h3>${T("Sprache")}</h3>
      <label class="feld"><span>${T("Sprache der App")}</span><select id="sprache">
        <option value="auto">${T("Automatisch (wie das System)")}</option>
        ${SPRACHEN.map(([c, n]) => h`<option value="${c}"${c === wahl ? " selected" : ""}>${n}</option>`)}</select></label>
      <p class="blass klein">${T("Gilt für dieses Gerät. Stoff, Fragen und Rückmeldungen der KI bleiben in der Sprache des Schulstoffs.")}</p>
    </section>
    ${ios ? h`<section class="karte glass"><h3>${T("Dieses {0}", geraetWort())}</h3>
        <p>${T("Quarzmolch läuft hier ganz für sich. Alle Daten bleiben auf diesem Gerät.")}</p>
        <p class="blass">${T("Version {0}", st.version || "")} · ${T("Updates kommen über den App Store oder TestFlight.")}</p>
        ${window.__MW_IPAD_START ? h`<button type="button" class="knopf" id="zurauswahl">${T("Zur Auswahl: hier lernen oder mit dem Mac")}</button>` : ""}</section>`
    : h`<section class="karte glass" id="updkarte"><h3>${T("Updates")}</h3>
      ${upd && upd.moeglich ? h`<p>${T("Installiert: Version {0}", upd.version || st.version || "")}</p>
        <p class="${z.verfuegbar && !z.laeuft ? "updneu" : "blass"}">${z.laeuft ? T("Update wird geladen und installiert, danach startet die App neu …")
          : z.verfuegbar ? T("Version {0} ist verfügbar.", z.verfuegbar)
          : geprueft ? (z.fehler ? T("Zuletzt geprüft {0}.", geprueft) : T("Aktuell. Zuletzt geprüft {0}.", geprueft)) : T("Noch nicht geprüft.")}</p>
        ${z.fehler ? h`<p class="fehlertext">${srv(z.fehler)}</p>` : ""}
        ${z.verfuegbar && z.notizen ? h`<div class="notizen">${z.notizen}</div>` : ""}
        <div class="aktionen">${z.laeuft ? h`<span class="kreisel"></span>` : z.verfuegbar ? h`<button type="button" class="knopf primaer" id="updinst">${T("Jetzt installieren")}</button>`
          : h`<button type="button" class="knopf" id="updpruef">${T("Nach Updates suchen")}</button>`}<span class="blass klein" id="updzeile"></span></div>
        <label class="schalter"><input type="checkbox" id="updauto"${upd.automatisch ? " checked" : ""}><span class="bahn"></span><span class="slabel">${T("Automatisch nach Updates suchen")}</span></label>
        <p class="blass klein">${T("Einmal am Tag. Installiert wird nur, wenn du es bestätigst, damit kein Neustart mitten in eine Übung fällt.")}</p>`
      : h`<p class="blass">${T("Version {0}. Updates gibt es in der App, nicht im Entwicklungsserver.", (upd && upd.version) || st.version || "")}</p>`}</section>`}
    <section class="karte glass"><h3>${T("Ausprobieren und vorführen")}</h3>
      ${st.vorfuehrung ? h`<p>${T("Die Vorführung läuft. Beim Beenden ist alles daraus weg und eure echten Kinder und Daten sind wieder da.")}</p>
          <button type="button" class="knopf" id="vorfaus">${T("Vorführung beenden")}</button>`
        : h`<p>${T("Mit einem Beispielkind samt Stoff, Prüfungen und Vokabeln umsehen, oder jemandem Quarzmolch von der Willkommensseite an zeigen. Eure Kinder und Daten werden dabei nicht angefasst und sind nach dem Beenden wieder da. Was in der Vorführung angelegt wird, wird danach gelöscht.")}</p>
          <div class="aktionen"><button type="button" class="knopf primaer" id="vorfbeispiel">${T("Mit Beispielstoff ausprobieren")}</button>
          <button type="button" class="knopf" id="vorfleer">${T("Leer von vorne starten")}</button></div>`}
    </section>`);
  $("sprache").onchange = (ev) => spracheSetzen(ev.target.value);
  if ($("zurauswahl")) {
    $("zurauswahl").onclick = () => sicher(async () => {
      const g = geraetWort();
      if (!(await frage(T("Zurück zur Auswahl „Auf diesem {0} lernen“ oder „Mit unserem Mac verbinden“? Der Stoff auf diesem {0} bleibt gespeichert.", g), { ja: T("Zur Auswahl") }))) return;
      location.href = window.__MW_ZUR_AUSWAHL || window.__MW_IPAD_START + "?aendern=1";
    });
  }
  if ($("updpruef")) {
    $("updpruef").onclick = () => sicher(async () => {
      $("updpruef").disabled = true;
      $("updzeile").textContent = T("Wird geprüft …");
      try {
        await api("POST", "/api/update/pruefen");
      } finally {
        await zeigen();
      }
    });
  }
  if ($("updinst")) {
    $("updinst").onclick = () => sicher(async () => {
      await api("POST", "/api/update/installieren");
      await zeigen();
      installBeobachten(E.hash);
    });
  }
  if ($("updauto")) $("updauto").onchange = (ev) => sicher(async () => { await api("PUT", "/api/update/automatisch", { an: ev.target.checked }); });
  if ($("vorfaus")) $("vorfaus").onclick = () => sicher(() => vorfuehrung(false));
  if ($("vorfbeispiel")) $("vorfbeispiel").onclick = () => sicher(() => vorfuehrung(true, true));
  if ($("vorfleer")) $("vorfleer").onclick = () => sicher(() => vorfuehrung(true, false));
}

// Asks every 2 s until the install no longer runs. A successful install ends
// the program, so a missing answer counts as still running, for at most 5 minutes.
function installBeobachten(hash) {
  const ende = Date.now() + 5 * 60000;
  const schritt = async () => {
    let laeuft = true;
    try {
      const u = await api("GET", "/api/update");
      laeuft = !!(u && u.zustand && u.zustand.laeuft);
    } catch (e) {
      laeuft = true;
    }
    if (laeuft && Date.now() < ende) {
      setTimeout(schritt, 2000);
      return;
    }
    if (location.hash === hash) zeigen();
  };
  setTimeout(schritt, 2000);
}

// On a paired phone or tablet: what the device may do here.
function geraetEinstellungen(hash) {
  const g = geraetWort();
  const k = S.kind;
  $("inhalt").innerHTML = h`
    <section class="karte glass"><h3>${T("Verbindung")}</h3>
      <p>${T("Dieses {0} arbeitet mit Quarzmolch auf dem Mac. Stoff, Übungen und KI laufen dort. KI-Zugang und Updates stellen Mama oder Papa am Mac ein.", g)}</p>
      ${window.__MW_IPAD_START ? h`<button type="button" class="knopf" id="zurauswahl">${T("Zur Auswahl: hier lernen oder mit dem Mac")}</button>` : ""}
      <p class="blass klein">${T("Version am Mac: {0}", (S.status && S.status.version) || "")}</p></section>
    <section class="karte glass"><h3>${T("Kinder")}</h3>${S.kinder.map((x) => h`<div class="ezeile"><span class="initiale" style="background:${farbe(x.farbe)};color:${textAuf(x.farbe)}">${(x.name || "?").slice(0, 1).toUpperCase()}</span>
      <div class="frei"><b>${x.name}</b><div class="blass klein">${stufeText(x.land, x.schulstufe)}</div></div>
      <div class="aktionen">${x.id === (k && k.id) ? h`<span class="pill erfolg">${T("aktiv")}</span>` : h`<button type="button" class="knopf klein" data-waehlen="${ganz(x.id)}">${T("Auswählen")}</button>`}
      <button type="button" class="knopf klein" data-bearbeiten="${ganz(x.id)}">${T("Bearbeiten")}</button></div></div>`)}</section>`;
  if ($("zurauswahl")) $("zurauswahl").onclick = () => { location.href = window.__MW_ZUR_AUSWAHL || window.__MW_IPAD_START + "?aendern=1"; };
  const kind = (id) => S.kinder.find((x) => String(x.id) === String(id));
  $("inhalt").querySelectorAll("[data-waehlen]").forEach((b) => {
    b.onclick = () => sicher(async () => { await kindLaden(kind(b.dataset.waehlen)); if (nochDa(hash)) await zeigen(); });
  });
  $("inhalt").querySelectorAll("[data-bearbeiten]").forEach((b) => { b.onclick = () => kindDialog(kind(b.dataset.bearbeiten)); });
}
