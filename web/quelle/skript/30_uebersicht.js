// Overview of the selected child, school holidays, subject page.

const ARTNAME = ["Schularbeit", "Test", "Wiederholung", "Referat", "Sonstiges"];
const ARTTEXT = {
  Schularbeit: T("Schularbeit"), Test: T("Test"), Wiederholung: T("Wiederholung"),
  Referat: T("Referat"), Sonstiges: T("Sonstiges"),
};
// Shown name of an exam kind; Schularbeit is named by the child's country.
function artName(art, land = S.kind && S.kind.land) {
  if (art === "Schularbeit" && (land === "DE" || land === "LU")) return T("Klassenarbeit");
  if (art === "Schularbeit" && land === "CH") return T("Prüfung");
  return ARTTEXT[art] || art;
}
// The kind word in a sentence: German says "Prüfung" for Sonstiges.
function artWort(art) {
  if (art === "Sonstiges") return T("Prüfung");
  return artName(art);
}

// The greeting sentence about the next exam; German adds its articles.
function pruefungSatz(p) {
  if (!p) return T("Fotografier deinen Stoff und leg los. Je mehr Stoff, desto besser die Fragen.");
  const n = tageZwischen(p.datum);
  const wort = artWort(p.art);
  if (DEUTSCH) {
    const artikel = p.art === "Test" ? "der" : p.art === "Referat" ? "das" : "die";
    const zum = p.art === "Test" || p.art === "Referat" ? "zum" : "zur";
    if (n <= 0) return `Heute ist ${artikel} ${p.fach}-${wort}. Viel Erfolg!`;
    if (n === 1) return `Morgen ist ${artikel} ${p.fach}-${wort}.`;
    return `Noch ${n} Tage bis ${zum} ${p.fach}-${wort}.`;
  }
  if (n <= 0) return T("Heute ist {0}: {1}. Viel Erfolg!", wort, p.fach);
  if (n === 1) return T("Morgen ist {0}: {1}.", wort, p.fach);
  return T("Noch {0} Tage bis {1}: {2}.", n, wort, p.fach);
}
function countdownText(p) {
  const wort = artWort(p.art);
  if (DEUTSCH) return `Tage bis ${p.art === "Test" || p.art === "Referat" ? "zum" : "zur"} ${wort}`;
  return T("Tage bis {0}", wort);
}

// Holidays of the child, cached per child, country and region.
async function ferienLaden() {
  const k = S.kind;
  const c = S.ferien;
  if (c && c.id === k.id && c.land === k.land && c.region === k.region) return c.antwort;
  let antwort;
  try {
    antwort = await api("GET", `/api/kinder/${ganz(k.id)}/ferien?sprache=${encodeURIComponent(SPRACHE)}`);
  } catch (e) {
    // A server without the holiday service answers 404 without a message: no holidays then.
    antwort = e.status === 404 && !e.meldung ? { ferien: [], ohneDienst: true } : { ferien: [], fehler: e.message };
  }
  if (!antwort || typeof antwort !== "object") antwort = { ferien: [] };
  if (!Array.isArray(antwort.ferien)) antwort.ferien = [];
  S.ferien = { id: k.id, land: k.land, region: k.region, antwort };
  return antwort;
}
function naechsteFerien(liste) {
  const heute = heuteIso();
  for (const f of liste || []) {
    const von = mittag(f.von);
    const bis = mittag(f.bis || f.von);
    if (!von || !bis || isoAus(bis) < heute) continue;
    if (Math.round((bis - von) / 86400000) < 2) continue;
    const laeuft = isoAus(von) <= heute;
    return { ...f, laeuft, tage: laeuft ? 0 : tageZwischen(f.von) };
  }
  return null;
}
function ferienSatz(f) {
  if (f.laeuft) return T("Ferien! {0} bis {1}.", f.name, datum(f.bis || f.von));
  if (f.tage === 1) return T("Morgen beginnen die {0}!", f.name);
  return T("Noch {0} Tage bis zu den {1}.", f.tage, f.name);
}

function fachPill(name, f) {
  return h`<span class="pill fach" style="--f:${farbe(f, "var(--blass)")}">${name || T("ohne Fach")}</span>`;
}
// One exam row; with actions it offers practice and editing.
function pruefungZeile(p, mitAktionen) {
  const themen = Array.isArray(p.themen) ? p.themen.filter((t) => typeof t === "string") : [];
  return h`<div class="pzeile" data-pid="${ganz(p.id)}">
    <div class="pkopf">${fachPill(p.fach, p.farbe)}<span class="part">${artName(p.art)} · ${datum(p.datum)} <span class="blass">(${tageBis(p.datum)})</span></span>
      ${mitAktionen ? h`<span class="frei"></span><span class="aktionen">
        <button type="button" class="knopf klein" data-ueben="${ganz(p.fach_id)}">${T("Üben")}</button>
        <button type="button" class="knopf klein" data-bearbeiten="${ganz(p.id)}">${T("Bearbeiten")}</button></span>` : ""}</div>
    ${themen.length ? h`<ul class="themenliste">${themen.map((t) => h`<li>${t}</li>`)}</ul>` : ""}
    ${p.notiz ? h`<p class="blass klein">${p.notiz}</p>` : ""}</div>`;
}
function pruefungZeilenVerbinden(wurzel, liste) {
  wurzel.querySelectorAll("[data-bearbeiten]").forEach((b) => {
    b.onclick = () => pruefungDialog(liste.find((p) => String(p.id) === b.dataset.bearbeiten));
  });
  wurzel.querySelectorAll("[data-ueben]").forEach((b) => {
    b.onclick = () => uebenMit(Number(b.dataset.ueben));
  });
}
// Practice lives in its own screen; when it is there it takes the subject.
function uebenMit(fachId) {
  if (typeof uebungStarten === "function") {
    const f = S.faecher.find((x) => x.id === fachId);
    sicher(() => uebungStarten(f));
  } else location.hash = "#ueben";
}

BILDSCHIRME.uebersicht = async function () {
  const hash = location.hash;
  const k = S.kind;
  const frisch = S.uebersichtFrisch;
  S.uebersichtFrisch = null;
  const u = frisch && frisch.kind && frisch.kind.id === k.id ? frisch : await api("GET", `/api/kinder/${ganz(k.id)}/uebersicht`);
  S.uebersicht = u;
  seitenleiste();
  if (!nochDa(hash)) return;
  kopf("", new Date().toLocaleDateString(LOC, { weekday: "long", day: "numeric", month: "long" }), "");
  const st = S.status || {};
  const p = (u.pruefungen || [])[0];
  const tage = p ? tageZwischen(p.datum) : 0;
  const faecher = u.faecher || [];
  const mitEinheiten = faecher.some((f) => f.einheiten > 0);
  const vok = u.vokabeln || {}, rs = u.rechtschreibung || {};
  const offen = ganz(u.offen);
  const faellig = [];
  if (vok.faellig) faellig.push(vok.faellig === 1 ? T("1 Vokabel") : T("{0} Vokabeln", vok.faellig));
  if (rs.faellig) faellig.push(rs.faellig === 1 ? T("1 Wort") : T("{0} Wörter", rs.faellig));
  const letzte = (u.uebungen || [])[0];
  const ki = st.ki || {};

  $("inhalt").innerHTML = h`<div class="uebersicht">
    <section class="gruss glass">
      <span class="initiale gross" style="background:${farbe(k.farbe)};color:${textAuf(k.farbe)}">${(k.name || "?").slice(0, 1).toUpperCase()}</span>
      <div class="grusstext"><h2>${T("Hallo {0}!", k.name)}</h2><p>${pruefungSatz(p)}</p>
        <div class="aktionen"><button type="button" class="knopf primaer" id="ustoff">${SYM.kamera}${T("Stoff hinzufügen")}</button>
        ${mitEinheiten ? h`<button type="button" class="knopf" id="uueben">${SYM.stern}${T("Üben")}</button>` : ""}</div></div>
      ${p && tage > 1 ? h`<div class="countdown"><b>${tage}</b><span>${countdownText(p)}</span></div>` : ""}
    </section>
    <div id="uferien"></div>
    ${st.update && st.update.verfuegbar ? h`<div class="hinweis info zeile"><div><b>${T("Version {0} ist verfügbar.", st.update.verfuegbar)}</b> ${T("Die App wird dabei kurz neu gestartet.")}</div><a class="knopf klein" href="#einstellungen">${T("Ansehen")}</a></div>` : ""}
    ${ki.bereit !== false ? "" : h`<div class="hinweis warnung"><b>${T("Die KI ist noch nicht eingerichtet.")}</b> ${T("Ohne sie kann die App den Stoff nicht aufbereiten und keine Fragen erstellen.")}
      ${st.fern ? T("Das erledigen Mama oder Papa am Mac unter Einstellungen.") : h`<a href="#einstellungen" id="ukieinrichten">${T("Das erledigen Mama oder Papa unter Einstellungen.")}</a>`}</div>`}
    <div class="kacheln">
      <a class="kachel glass" href="#pruefungen"><span class="klabel">${SYM.kalender}${T("Nächste Prüfung")}</span>
        ${p ? h`<b style="color:${farbe(p.farbe)}">${p.fach}</b><span>${artName(p.art)} · ${tageBis(p.datum)}</span><span class="blass">${datum(p.datum)}</span>`
            : h`<b>${T("keine")}</b><span class="blass">${T("Prüfung eintragen")}</span>`}</a>
      <a class="kachel glass" href="#stoff"><span class="klabel">${SYM.kamera}${T("Zur Freigabe")}</span>
        <b>${offen}</b><span class="blass">${offen === 1 ? T("Seite wartet") : T("Seiten warten")} ${T("auf Prüfung durch dich")}</span></a>
      <a class="kachel glass" href="#${!vok.faellig && rs.faellig ? "rechtschreibung" : "vokabeln"}"><span class="klabel">${SYM.buch}${T("Vokabeln & Rechtschreibung")}</span>
        <b>${ganz(vok.faellig) + ganz(rs.faellig)}</b><span class="blass">${faellig.length ? T("heute fällig: {0}", faellig.join(", ")) : vok.gesamt || rs.gesamt ? T("heute ist nichts fällig") : T("noch nichts eingetragen")}</span></a>
      <a class="kachel glass" href="#ueben"><span class="klabel">${SYM.stern}${T("Geübt")}</span>
        <b>${(u.uebungen || []).length}</b><span class="blass">${letzte ? T("letzte: {0}", letzte.fach) : T("noch keine Übung")}</span></a>
    </div>
    <section class="karte glass"><h3>${T("Fächer")}</h3>
      <div class="fachkacheln">${faecher.map((f) => {
        const pz = prozent(f.punkte, f.max);
        return h`<a class="fachkachel" href="#fach/${ganz(f.id)}" style="--f:${farbe(f.farbe)}"><b>${f.name}</b>
          <span class="blass">${f.einheiten || f.seiten ? T("{0} Lerneinheiten aus {1}", f.einheiten, f.seiten === 1 ? T("1 Seite") : T("{0} Seiten", f.seiten)) : T("noch kein Stoff")}</span>
          ${pz !== null ? h`<span class="balken"><i style="width:${pz}%"></i></span><span class="klein">${T("{0} % richtig in den letzten Übungen", pz)}</span>` : ""}</a>`;
      })}</div>
    </section>
    ${(u.pruefungen || []).length ? h`<section class="karte glass"><h3>${T("Kommende Prüfungen")}</h3>${u.pruefungen.map((x) => pruefungZeile(x, false))}</section>` : ""}
  </div>`;
  $("ustoff").onclick = () => dateienWaehlen(null);
  if ($("ukieinrichten")) $("ukieinrichten").onclick = (ev) => { ev.preventDefault(); kiEinstellungenOeffnen(); };
  if ($("uueben")) $("uueben").onclick = () => { location.hash = "#ueben"; };
  const ferien = await ferienLaden();
  const nf = naechsteFerien(ferien.ferien);
  if (nf && nochDa(hash) && $("uferien")) {
    $("uferien").innerHTML = einsetzen(h`<div class="ferienband">${SYM.sonne}<span>${ferienSatz(nf)}</span></div>`);
  }
};

// Subject page: its exams and its pages.
BILDSCHIRME.fach = async function (id) {
  const hash = location.hash;
  const fid = Number(id);
  const f = ((S.uebersicht && S.uebersicht.faecher) || []).find((x) => x.id === fid) || S.faecher.find((x) => x.id === fid);
  if (!f) {
    location.hash = "#uebersicht";
    return;
  }
  const [seiten, pruefungen] = await Promise.all([
    api("GET", `/api/kinder/${ganz(S.kind.id)}/quellen?fach_id=${fid}`),
    api("GET", `/api/kinder/${ganz(S.kind.id)}/pruefungen`),
  ]);
  if (!nochDa(hash)) return;
  const einheiten = ganz(f.einheiten);
  const name = String(f.name || "").trim().toLowerCase();
  const trainer = name.startsWith("deutsch") ? ["rechtschreibung", T("Rechtschreibung")]
    : name.startsWith("englisch") || name.startsWith("english") ? ["vokabeln", T("Vokabeln")] : null;
  kopf(f.name, einheiten ? T("{0} Lerneinheiten", einheiten) : T("noch kein Stoff"), h`
    ${trainer ? h`<a class="knopf" href="#${trainer[0]}">${trainer[1]}</a>` : ""}
    <button type="button" class="knopf" id="fstoff">${SYM.kamera}${T("Stoff")}</button>
    <button type="button" class="knopf primaer" id="fueben"${einheiten ? "" : " disabled"}>${SYM.stern}${T("Üben")}</button>`);
  const heute = heuteIso();
  const kommend = pruefungen.filter((p) => p.fach_id === fid && p.datum >= heute);
  $("inhalt").innerHTML = h`
    ${kommend.length ? h`<section class="karte glass"><h3>${T("Prüfungen")}</h3>${kommend.map((p) => pruefungZeile(p, true))}</section>` : ""}
    ${seiten.length ? h`<div class="seitenkarten">${seiten.map(seitenKarte)}</div>` : h`<div class="karte glass leer">${T("Zu diesem Fach gibt es noch keinen Stoff.")}</div>`}`;
  pruefungZeilenVerbinden($("inhalt"), pruefungen);
  $("fstoff").onclick = () => dateienWaehlen(f);
  $("fueben").onclick = () => uebenMit(fid);
};
