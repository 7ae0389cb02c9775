// Card trainers: English vocabulary and German spelling, with their word
// lists, import of lists and files, and practice rounds.

const TRAINER = {
  vokabel: {
    route: "vokabeln", titel: T("Vokabeln"), untertitel: T("Englisch"), einzahl: T("Vokabel"), mehrzahl: Tk("mehrzahl", "Vokabeln"),
    feld1: T("Englisch"), feld2: T("Deutsch"), beispiel: T("„dog = Hund“"),
    spalten: T("Spalte A Englisch, Spalte B Deutsch. Eine Kopfzeile wird erkannt und übersprungen."),
    ueben: T("Deutsch → Englisch"), neu: T("Neue Vokabel"), leerTitel: T("Dein Vokabeltrainer"),
    leer: T("Trag Vokabeln ein, lade eine Excel-Liste hoch oder gib eine Englisch-Seite mit Vokabeln frei. Wörter, die du in Übungen falsch schreibst, landen automatisch hier."),
    gibtEs: T("Dieses Vokabel gibt es schon."),
  },
  rechtschreibung: {
    route: "rechtschreibung", titel: T("Rechtschreibung"), untertitel: T("Deutsch"), einzahl: T("Wort"), mehrzahl: T("Wörter"),
    feld1: T("Wort (richtig geschrieben)"), feld2: T("Beispielsatz (freiwillig)"), beispiel: T("„Fahrrad = Ich fahre mit dem Fahrrad.“"),
    spalten: T("Spalte A das Wort, Spalte B ein Beispielsatz (freiwillig)."),
    ueben: T("Ansehen, merken, richtig schreiben"), neu: T("Neues Wort"), leerTitel: T("Dein Rechtschreibtrainer"),
    leer: T("Hier sammeln sich Wörter, die du in Übungen falsch geschrieben hast, in allen Fächern außer Englisch. Du kannst auch selbst Wörter eintragen oder eine Excel-Liste hochladen, zum Beispiel die Wörterliste aus der Schule."),
    gibtEs: T("Dieses Wort gibt es schon."),
  },
};
const QUELLE_V = {
  manuell: ["", T("selbst eingetragen")],
  stoff: ["info", T("aus dem Stoff")],
  fehler: ["warnung", T("Schreibfehler")],
};
// The server takes files up to 2 MiB; larger ones are refused here, before sending.
const DATEI_GRENZE = 2 * 1024 * 1024;
const TABELLEN = ".xlsx,.xls,.xlsm,.ods,.csv,.txt,application/vnd.openxmlformats-officedocument.spreadsheetml.sheet,application/vnd.ms-excel,application/vnd.oasis.opendocument.spreadsheet,text/csv";

function trainerArt(route) { return route === "rechtschreibung" ? "rechtschreibung" : "vokabel"; }
function kartenPfad(art, rest = "") { return `/api/kinder/${ganz(S.kind.id)}/vokabeln${rest}?art=${art}`; }
function importText(r) {
  const neu = T("{0} neu", ganz(r && r.neu));
  return r && r.ignoriert ? neu + T(", {0} übersprungen (doppelt oder unvollständig)", ganz(r.ignoriert)) : neu;
}

// Reading aloud only with a natural-sounding German voice; plain system voices are never used.
let stimmen = [];
function stimmenLaden() {
  try {
    stimmen = window.speechSynthesis ? window.speechSynthesis.getVoices() || [] : [];
  } catch (e) {
    stimmen = [];
  }
}
function guteStimme() {
  return stimmen.find((v) => String(v.lang || "").toLowerCase().startsWith("de") &&
    /premium|enhanced|erweitert|siri|neural/i.test(`${v.name || ""} ${v.voiceURI || ""}`)) || null;
}
function vorlesen(text) {
  const stimme = guteStimme();
  if (!stimme || !window.speechSynthesis) return;
  window.speechSynthesis.cancel();
  const u = new SpeechSynthesisUtterance(text);
  try {
    u.voice = stimme;
  } catch (e) {
    /* a voice object the engine does not know: its language still applies */
  }
  u.lang = stimme.lang;
  u.rate = 0.9;
  window.speechSynthesis.speak(u);
}
if (window.speechSynthesis) {
  stimmenLaden();
  window.speechSynthesis.addEventListener("voiceschanged", stimmenLaden);
}

async function trainerZeigen(route, id) {
  if (id === "ueben") return rundeZeigen(route);
  const hash = location.hash;
  const art = trainerArt(route);
  const t = TRAINER[art];
  const daten = await api("GET", kartenPfad(art));
  if (!nochDa(hash)) return;
  const liste = Array.isArray(daten.liste) ? daten.liste : [];
  const z = daten.zahlen || {};
  const faellig = ganz(z.faellig), gesamt = ganz(z.gesamt), sicherZahl = ganz(z.sicher);
  kopf(t.titel, t.untertitel, "");
  const kopfTitel = faellig ? (faellig === 1 ? T("{0} {1} ist heute dran", faellig, t.einzahl) : T("{0} {1} sind heute dran", faellig, t.mehrzahl))
    : gesamt ? T("Heute ist alles geübt!") : t.leerTitel;
  $("inhalt").innerHTML = h`
    <section class="karte glass trainerkopf">
      <div class="tktext"><h2>${kopfTitel}</h2>
        <p class="blass">${gesamt ? T("{0} {1}, davon {2} schon sicher. Was du falsch schreibst, kommt bald wieder.", gesamt, gesamt === 1 ? t.einzahl : t.mehrzahl, sicherZahl) : t.leer}</p>
        ${faellig ? h`<a class="knopf primaer" href="#${t.route}/ueben">${T("Jetzt üben")}</a>` : ""}</div>
      ${faellig ? h`<div class="rundenbox"><b>${Math.min(faellig, 15)}</b><span>${T("in dieser Runde")}</span></div>` : ""}
    </section>
    <div class="trainerraster">
      <section class="karte glass"><h3>${t.neu}</h3>
        <div class="zwei"><label class="feld"><span>${t.feld1}</span><input id="tfremd" maxlength="120" autocomplete="off"></label>
        <label class="feld"><span>${t.feld2}</span><input id="tdeutsch" maxlength="400" autocomplete="off"></label></div>
        <button type="button" class="knopf primaer" id="tneu">${SYM.plus}${T("Hinzufügen")}</button>
      </section>
      <section class="karte glass"><h3>${T("Excel-Liste hochladen")}</h3>
        <p class="blass klein">${T("Excel (.xlsx, .xls), Numbers als Excel exportiert oder CSV: ")}${t.spalten}</p>
        <input type="file" id="tdatei" accept="${TABELLEN}" hidden>
        <button type="button" class="knopf" id="tdateiwahl">${SYM.datei}${T("Datei wählen")}</button>
        <details class="einfuegen"><summary>${T("Ganze Liste einfügen")}</summary>
          <p class="blass klein">${T("Eine Zeile pro {0}, zum Beispiel {1}, oder aus einer Tabelle kopiert.", t.einzahl, t.beispiel)}</p>
          <textarea id="tliste" rows="5"></textarea>
          <button type="button" class="knopf" id="tliste_senden">${T("Einfügen")}</button>
        </details>
      </section>
    </div>
    <section class="karte glass"><div class="kartenkopf"><h3>${T("Alle {0}", t.mehrzahl)}</h3>
        ${liste.length ? h`<input type="search" id="tsuche" placeholder="${T("Suchen")}" autocomplete="off">` : ""}</div>
      ${liste.length ? h`<div class="kliste">${liste.map((k) => {
        const [stil, name] = QUELLE_V[k.quelle] || ["", k.quelle || ""];
        const stufe = Math.max(0, Math.min(6, ganz(k.stufe)));
        return h`<div class="kzeile" data-such="${`${k.fremd || ""}\n${k.deutsch || ""}`.toLowerCase()}">
          <div class="kwort"><b>${k.fremd}</b>${k.deutsch ? h`<span class="blass"> – ${k.deutsch}</span>` : ""}
            <div class="kinfo"><span class="pill ${stil}">${name}</span>${art === "rechtschreibung" && k.quelle === "fehler" && k.fach ? h`<span class="blass klein">${k.fach}</span>` : ""}${k.hinweis ? h`<span class="blass klein">${srv(k.hinweis)}</span>` : ""}</div></div>
          <span class="stufen" title="${T("Stufe {0} von 6", stufe)}">${[1, 2, 3, 4, 5, 6].map((i) => h`<i class="${i <= stufe ? "voll" : ""}"></i>`)}</span>
          <button type="button" class="knopf klein gefahr" data-loeschen="${ganz(k.id)}">${T("Löschen")}</button></div>`;
      })}</div>` : h`<p class="blass">${t.leer}</p>`}
    </section>`;
  trainerVerbinden(art, t);
}

function trainerVerbinden(art, t) {
  const fremd = $("tfremd"), deutsch = $("tdeutsch");
  const neu = () => sicher(async () => {
    const r = await api("POST", kartenPfad(art), { fremd: fremd.value, deutsch: deutsch.value });
    toast(ganz(r && r.neu) ? T("Hinzugefügt") : t.gibtEs);
    await trainerZeigen(t.route);
    $("tfremd").focus();
  });
  $("tneu").onclick = neu;
  deutsch.onkeydown = (ev) => { if (ev.key === "Enter") neu(); };
  if (art === "rechtschreibung") fremd.onkeydown = (ev) => { if (ev.key === "Enter") neu(); };
  const datei = $("tdatei");
  $("tdateiwahl").onclick = () => { datei.value = ""; datei.click(); };
  datei.onchange = () => sicher(async () => {
    const d = datei.files && datei.files[0];
    if (!d) return;
    if (d.size > DATEI_GRENZE) throw new Error(T("Die Datei ist größer als 2 MB."));
    const r = await api("POST", kartenPfad(art, "/datei"), undefined, d);
    toast(importText(r));
    await trainerZeigen(t.route);
  });
  $("tliste_senden").onclick = () => sicher(async () => {
    const r = await api("POST", kartenPfad(art), { liste: $("tliste").value });
    toast(importText(r));
    await trainerZeigen(t.route);
  });
  const suche = $("tsuche");
  if (suche) {
    suche.oninput = () => {
      const q = suche.value.trim().toLowerCase();
      document.querySelectorAll(".kzeile").forEach((z) => { z.hidden = !!q && !z.dataset.such.includes(q); });
    };
  }
  document.querySelectorAll("[data-loeschen]").forEach((b) => {
    b.onclick = () => sicher(async () => {
      await api("DELETE", `/api/vokabeln/${ganz(b.dataset.loeschen)}`);
      await trainerZeigen(t.route);
    });
  });
}

// A practice round: the due cards one after another.
async function rundeZeigen(route) {
  const hash = location.hash;
  const art = trainerArt(route);
  const t = TRAINER[art];
  const karten = await api("GET", kartenPfad(art, "/abfrage"));
  if (!nochDa(hash)) return;
  if (!Array.isArray(karten) || !karten.length) {
    location.hash = "#" + t.route;
    return;
  }
  kopf(t.titel, t.ueben, h`<a class="knopf" href="#${t.route}">${T("Beenden")}</a>`);
  const r = { karten, pos: 0, ergebnisse: [], phase: art === "rechtschreibung" ? "ansehen" : "schreiben", gemerkt: new Set(), rueck: null };
  rundeZeichnen(r, art, t, hash);
}

function rundeZeichnen(r, art, t, hash) {
  if (!nochDa(hash)) return;
  const inhalt = $("inhalt");
  const streifen = h`<div class="streifen">${r.karten.map((_, i) => {
    const e = r.ergebnisse[i];
    return h`<span class="${e ? (e.richtig ? "richtig" : e.fast || e.gross ? "teils" : "falsch") : i === r.pos ? "jetzt" : ""}"></span>`;
  })}</div>`;
  if (r.pos >= r.karten.length) {
    inhalt.innerHTML = einsetzen(h`${streifen}${rundeEnde(r, art, t)}`);
    return;
  }
  const k = r.karten[r.pos];
  const zeile = T("{0} von {1}", r.pos + 1, r.karten.length) + (art === "rechtschreibung" && k.quelle === "fehler" && k.hinweis ? " · " + srv(k.hinweis) : "");
  let koerper;
  if (r.rueck) {
    const e = r.rueck;
    const text = e.richtig ? T("Richtig!") : e.gross ? T("Fast! Achte auf Groß- und Kleinschreibung.") : e.fast ? T("Fast! Achte auf die Schreibweise.") : T("Noch nicht.");
    const klasse = e.richtig ? "richtig" : e.fast || e.gross ? "teils" : "falsch";
    const frage = art === "vokabel" ? k.deutsch : k.luecke;
    koerper = h`${frage ? h`<h2 class="fragetitel">${frage}</h2>` : ""}<div class="gegeben">${e.antwort || "–"}</div>
      <div class="rueck ${klasse}"><b>${text}</b>${e.richtig ? "" : h`<p>${T("Richtig ist: ")}<b>${e.loesung}</b></p>`}</div>
      <div class="aktionen"><button type="button" class="knopf primaer" id="rweiter">${T("Weiter")}</button></div>`;
  } else if (r.phase === "ansehen") {
    koerper = h`<p class="blass">${T("Schau dir das Wort genau an und merk es dir.")}</p>
      <div class="wortgross">${k.vorlesen}</div>
      ${k.luecke ? h`<p class="luecke">${k.luecke}</p>` : ""}
      <div class="aktionen"><button type="button" class="knopf primaer" id="rgemerkt">${T("Gemerkt, Wort verdecken")}</button>
        ${guteStimme() ? h`<button type="button" class="knopf" id="rhoeren">${T("Anhören")}</button>` : ""}</div>`;
  } else {
    const frage = art === "vokabel" ? k.deutsch : k.luecke || T("Schreib das Wort aus dem Kopf.");
    koerper = h`<h2 class="fragetitel">${frage}</h2>
      <input id="rantwort" autocomplete="off" autocapitalize="off" spellcheck="false" aria-label="${art === "vokabel" ? T("auf Englisch") : T("Wort schreiben")}" placeholder="${art === "vokabel" ? T("auf Englisch") : T("Wort schreiben")}" value="${r.entwurf || ""}">
      <div class="aktionen"><button type="button" class="knopf primaer" id="rpruefen">${T("Prüfen")}</button>
        <button type="button" class="knopf" id="rweiss">${T("Weiß ich nicht")}</button>
        ${art === "rechtschreibung" ? h`<button type="button" class="knopf" id="rnochmal">${T("Nochmal ansehen")}</button>` : ""}</div>`;
  }
  inhalt.innerHTML = einsetzen(h`${streifen}<section class="karte glass frage runde"><div class="blass klein">${zeile}</div>${koerper}</section>`);
  const weiter = () => {
    r.pos++;
    r.rueck = null;
    const n = r.karten[r.pos];
    r.phase = art === "rechtschreibung" && n && !r.gemerkt.has(n.id) ? "ansehen" : "schreiben";
    rundeZeichnen(r, art, t, hash);
  };
  const senden = (antwort) => sicher(async () => {
    inhalt.querySelectorAll("button, input").forEach((b) => { b.disabled = true; });
    try {
      // Kept for the next try should the answer not arrive.
      r.entwurf = antwort;
      const e = await api("POST", `/api/vokabeln/${ganz(k.id)}/abfrage`, { antwort });
      r.rueck = { ...e, antwort };
      r.ergebnisse[r.pos] = { ...e, antwort, karte: k };
      r.entwurf = "";
    } finally {
      rundeZeichnen(r, art, t, hash);
    }
  });
  if ($("rweiter")) {
    $("rweiter").onclick = weiter;
    $("rweiter").focus();
  }
  if ($("rgemerkt")) {
    $("rgemerkt").onclick = () => { r.gemerkt.add(k.id); r.phase = "schreiben"; rundeZeichnen(r, art, t, hash); };
    $("rgemerkt").focus();
  }
  if ($("rhoeren")) $("rhoeren").onclick = () => vorlesen(k.vorlesen);
  const feld = $("rantwort");
  if (feld) {
    const pruefen = () => { if (feld.value.trim()) senden(feld.value.trim()); else feld.focus(); };
    $("rpruefen").onclick = pruefen;
    feld.onkeydown = (ev) => { if (ev.key === "Enter") { ev.preventDefault(); pruefen(); } };
    $("rweiss").onclick = () => senden("");
    if ($("rnochmal")) $("rnochmal").onclick = () => { r.phase = "ansehen"; rundeZeichnen(r, art, t, hash); };
    feld.focus();
  }
}

function rundeEnde(r, art, t) {
  const gesamt = r.karten.length;
  const richtig = r.ergebnisse.filter((e) => e && e.richtig).length;
  const titel = richtig === gesamt ? T("Alles richtig!") : richtig / gesamt >= 0.7 ? T("Gut gemacht!") : T("Weiter so, die kommen bald wieder.");
  const falsch = r.ergebnisse.filter((e) => e && !e.richtig);
  return h`<section class="karte glass ergebnis"><h2>${titel}</h2>
      <div class="ergebniszahl"><b>${richtig} / ${gesamt}</b></div>
      <div class="aktionen"><a class="knopf primaer" href="#${t.route}">${T("Fertig")}</a></div></section>
    ${falsch.length ? h`<section class="karte glass"><h3>${T("Nochmal ansehen")}</h3>${falsch.map((e) => h`<div class="ezeile"><span class="epunkte falsch">✗</span>
      <div><b>${e.loesung}</b>${art === "vokabel" && e.karte.deutsch ? h`<span class="blass"> · ${e.karte.deutsch}</span>` : ""}
        <div class="blass klein">${T("du hast „{0}“ geschrieben", e.antwort || "–")}</div></div></div>`)}</section>` : ""}`;
}

BILDSCHIRME.vokabeln = (id) => trainerZeigen("vokabeln", id);
BILDSCHIRME.rechtschreibung = (id) => trainerZeigen("rechtschreibung", id);
