// Exams: month calendar with holidays, lists, and the exam dialog.

// Reads a date as the server does: Y-M-D, or day.month[.year] with "." or "/".
function datumLesen(roh, heute = new Date()) {
  const s = String(roh ?? "").trim();
  const gueltig = (j, m, t) => {
    if (j < 0 || j > 9999 || m < 1 || m > 12 || t < 1 || t > 31) return null;
    const d = new Date(2000, m - 1, t, 12);
    d.setFullYear(j);
    return d.getMonth() === m - 1 && d.getDate() === t ? isoAus(d) : null;
  };
  let m = /^\s*(\d{1,4})-\s*(\d{1,2})-\s*(\d{1,2})$/.exec(s);
  if (m) return gueltig(Number(m[1]), Number(m[2]), Number(m[3]));
  m = /^(\d+)\s*[./]\s*(\d+)\s*(?:[./]\s*(\d*)\s*)?$/.exec(s);
  if (!m) return null;
  const t = Number(m[1]), mo = Number(m[2]);
  if (m[3]) {
    let j = Number(m[3]);
    if (j < 100) j += 2000;
    return gueltig(j, mo, t);
  }
  const jahr = heute.getFullYear();
  const d = gueltig(jahr, mo, t);
  if (!d) return null;
  const heuteMittag = new Date(jahr, heute.getMonth(), heute.getDate(), 12);
  if (Math.round((heuteMittag - mittag(d)) / 86400000) >= 61) return gueltig(jahr + 1, mo, t);
  return d;
}

// Which kinds a subject offers: Austria has a Schularbeit only from grade 5 on, in three subjects.
function schularbeitMoeglich(fachName, kind = S.kind) {
  if (!kind || kind.land !== "AT") return true;
  const stufe = kind.schulstufe;
  const n = String(fachName || "").trim().toLowerCase();
  return (stufe === null || stufe === undefined || stufe >= 5) && ["deutsch", "englisch", "mathe"].some((p) => n.startsWith(p));
}

function tagMonatJahr(iso) {
  const d = mittag(iso);
  return `${d.getDate()}.${d.getMonth() + 1}.${d.getFullYear()}`;
}

function pruefungDialog(p, nachher) {
  const neu = !p || !p.id;
  p = p || {};
  const faecher = S.faecher.filter((f) => f.aktiv || f.id === p.fach_id);
  let art = p.art || null;
  const d = dialogOeffnen(neu ? T("Prüfung eintragen") : T("Prüfung bearbeiten"), h`
    <div class="zwei"><label class="feld"><span>${T("Fach")}</span><select name="fach">${faecher.map((f) => h`<option value="${f.id}"${f.id === p.fach_id ? " selected" : ""}>${f.name}</option>`)}</select></label>
    <label class="feld"><span>${T("Art")}</span><select name="art"></select></label></div>
    <label class="feld"><span>${T("Datum")}</span><input name="datum" autocomplete="off" placeholder="${T("z. B. 15.3.")}" value="${p.datum && mittag(p.datum) ? tagMonatJahr(p.datum) : ""}">
      <small class="lesung"></small></label>
    <label class="feld"><span>${T("Themen (eines pro Zeile)")}</span><textarea name="themen" rows="4">${(Array.isArray(p.themen) ? p.themen : []).filter((t) => typeof t === "string").join("\n")}</textarea></label>
    <label class="feld"><span>${T("Notiz")}</span><input name="notiz" maxlength="500" value="${p.notiz || ""}"></label>`,
  h`${neu ? "" : h`<button type="button" class="knopf gefahr" data-a="loeschen">${T("Löschen")}</button>`}<span class="frei"></span>
    <button type="button" class="knopf" data-a="abbrechen">${T("Abbrechen")}</button><button type="submit" class="knopf primaer">${T("Speichern")}</button>`);
  const f = d.querySelector("form");
  const arten = () => {
    const fach = faecher.find((x) => String(x.id) === f.fach.value);
    const moeglich = ARTNAME.filter((a) => a !== "Schularbeit" || schularbeitMoeglich(fach && fach.name));
    if (!moeglich.includes(art)) art = moeglich.includes("Schularbeit") ? "Schularbeit" : "Test";
    f.art.innerHTML = h`${moeglich.map((a) => h`<option value="${a}"${a === art ? " selected" : ""}>${artName(a)}</option>`)}`;
  };
  const lesung = d.querySelector(".lesung");
  const lesen = () => {
    const wert = f.datum.value.trim();
    const iso = datumLesen(wert);
    lesung.classList.toggle("fehlertext", !!wert && !iso);
    lesung.textContent = !wert ? T("Jahr kann wegbleiben") : iso ? datum(iso, true) : T("So nicht lesbar, bitte z. B. 15.3. schreiben");
    return iso;
  };
  arten();
  lesen();
  f.fach.onchange = arten;
  f.art.onchange = () => { art = f.art.value; };
  f.datum.oninput = lesen;
  d.querySelector('[data-a="abbrechen"]').onclick = () => dialogZu();
  const loeschen = d.querySelector('[data-a="loeschen"]');
  if (loeschen) loeschen.onclick = () => sicher(async () => {
    dialogZu();
    if (!(await frage(T("Diese Prüfung löschen?"), { ja: T("Löschen"), gefahr: true }))) return;
    await api("DELETE", `/api/pruefungen/${ganz(p.id)}`);
    await kindLaden(S.kind);
    await zeigen();
  });
  f.onsubmit = (ev) => {
    ev.preventDefault();
    const iso = lesen();
    if (!iso) {
      if (!f.datum.value.trim()) lesung.textContent = T("Bitte ein Datum eintragen, z. B. 15.3.");
      lesung.classList.add("fehlertext");
      f.datum.focus();
      return;
    }
    sicher(async () => {
      const body = {
        fach_id: Number(f.fach.value), art: f.art.value, datum: iso,
        themen: f.themen.value.split("\n").map((t) => t.trim()).filter(Boolean), notiz: f.notiz.value.trim(),
      };
      if (neu) await api("POST", "/api/pruefungen", { kind_id: S.kind.id, ...body });
      else await api("PATCH", `/api/pruefungen/${ganz(p.id)}`, body);
      dialogZu();
      toast(T("Gespeichert"));
      if (nachher) await nachher();
      await kindLaden(S.kind);
      if (location.hash === "#pruefungen") await zeigen();
      else location.hash = "#pruefungen";
    });
  };
  if (neu && !p.datum) f.datum.focus();
}

function monatPlus(jm, n) {
  const [j, m] = jm.split("-").map(Number);
  const d = new Date(j, m - 1 + n, 1, 12);
  return isoAus(d).slice(0, 7);
}

function kalender(pruefungen, ferien) {
  const jetzt = heuteIso().slice(0, 7);
  const jm = S.kalMonat || jetzt;
  const [j, m] = jm.split("-").map(Number);
  const erster = new Date(j, m - 1, 1, 12);
  const tage = new Date(j, m, 0, 12).getDate();
  const leer = (erster.getDay() + 6) % 7;
  const heute = heuteIso();
  const wochentage = [...Array(7)].map((_, i) => new Date(2024, 0, 1 + i, 12).toLocaleDateString(LOC, { weekday: "short" }));
  const zellen = [];
  for (let i = 0; i < leer; i++) zellen.push(h`<div class="ktag leer"></div>`);
  for (let t = 1; t <= tage; t++) {
    const iso = `${jm}-${String(t).padStart(2, "0")}`;
    const wt = (leer + t - 1) % 7;
    const f = (ferien || []).find((x) => x.von <= iso && iso <= (x.bis || x.von));
    const zeigeName = f && (f.von === iso || t === 1 || wt === 0);
    const hier = pruefungen.filter((p) => p.datum === iso);
    zellen.push(h`<div class="ktag${f ? " ferien" : ""}${wt >= 5 ? " wochenende" : ""}${iso === heute ? " heute" : ""}">
      <span class="knr">${t}</span>${zeigeName ? h`<span class="fname">${f.name}</span>` : ""}
      ${hier.map((p) => h`<button type="button" class="kpruefung" style="--f:${farbe(p.farbe)};color:${textAuf(p.farbe)}" title="${artName(p.art)}" data-bearbeiten="${ganz(p.id)}">${p.fach}</button>`)}</div>`);
  }
  const titel = erster.toLocaleDateString(LOC, { month: "long", year: "numeric" });
  return h`<section class="karte glass kalender">
    <div class="kalkopf"><button type="button" class="knopf rund" id="kvor" aria-label="‹">‹</button><h3>${titel}</h3><button type="button" class="knopf rund" id="knach" aria-label="›">›</button>
      ${jm !== jetzt ? h`<button type="button" class="knopf klein" id="kheute">${T("Heute")}</button>` : ""}</div>
    <div class="kgitter">${wochentage.map((w) => h`<div class="kwt">${w}</div>`)}${zellen}</div>
    <div class="legende"><span><i class="lferien"></i>${T("Schulferien")}</span><span><i class="lpruefung"></i>${T("Prüfung (antippen zum Bearbeiten)")}</span></div>
  </section>`;
}

BILDSCHIRME.pruefungen = async function () {
  const hash = location.hash;
  const k = S.kind;
  const [liste, fer] = await Promise.all([api("GET", `/api/kinder/${ganz(k.id)}/pruefungen`), ferienLaden()]);
  if (!nochDa(hash)) return;
  kopf(T("Prüfungen"), T("Kalender mit Prüfungen und Schulferien"), h`<button type="button" class="knopf primaer" id="pneu">${SYM.plus}${T("Prüfung eintragen")}</button>`);
  const heute = heuteIso();
  const kommend = liste.filter((p) => p.datum >= heute);
  const vergangen = liste.filter((p) => p.datum < heute).reverse();
  const nf = naechsteFerien(fer.ferien);
  let hinweis = "";
  if (fer.fehler) hinweis = h`<div class="hinweis warnung">${srv(fer.fehler)}</div>`;
  else if (fer.region_fehlt) {
    const wen = k.land === "CH" ? T("Wähl noch den Kanton, dann zeigt der Kalender auch die Ferien, die nur dort gelten.")
      : k.land === "AT" || k.land === "DE" ? T("Wähl noch das Bundesland, dann zeigt der Kalender auch die Ferien, die nur dort gelten.")
        : T("Wähl noch die Region, dann zeigt der Kalender auch die Ferien, die nur dort gelten.");
    hinweis = h`<div class="hinweis info zeile"><div>${wen}</div><button type="button" class="knopf klein" id="pregion">${T("Jetzt wählen")}</button></div>`;
  } else if (!fer.ohneDienst && !fer.ferien.length) hinweis = h`<div class="hinweis info">${T("Für dieses Schuljahr sind noch keine Schulferien veröffentlicht.")}</div>`;
  $("inhalt").innerHTML = h`
    ${nf ? h`<div class="ferienband">${SYM.sonne}<span>${ferienSatz(nf)} <span class="blass">${datum(nf.von)} – ${datum(nf.bis || nf.von)}${nf.vorlaeufig && !nf.laeuft ? T(" · noch vorläufig") : ""}</span></span></div>` : ""}
    ${hinweis}
    ${kalender(liste, fer.ferien)}
    <section class="karte glass"><h3>${T("Kommende Prüfungen")}</h3>
      ${kommend.length ? kommend.map((p) => pruefungZeile(p, true)) : h`<p class="blass">${T("Keine kommenden Prüfungen. Tipp: Fotografiere die Stoffliste der Lehrkraft, dann legt die App die Prüfung mit allen Themen an.")}</p>`}</section>
    ${vergangen.length ? h`<details class="karte glass"><summary>${T("Vergangene Prüfungen")} <span class="blass">(${vergangen.length})</span></summary>${vergangen.map((p) => pruefungZeile(p, false))}</details>` : ""}`;
  const inhalt = $("inhalt");
  pruefungZeilenVerbinden(inhalt, liste);
  $("pneu").onclick = () => pruefungDialog(null);
  const blaettern = (n) => { S.kalMonat = n === 0 ? null : monatPlus(S.kalMonat || heute.slice(0, 7), n); zeigen(); };
  $("kvor").onclick = () => blaettern(-1);
  $("knach").onclick = () => blaettern(1);
  if ($("kheute")) $("kheute").onclick = () => blaettern(0);
  if ($("pregion")) $("pregion").onclick = () => kindDialog(S.kind);
};
