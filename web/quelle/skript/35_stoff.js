// Learning material: list with upload, review and release of one page.

const STATUS = {
  neu: ["", T("Neu")],
  erkennen: ["info", T("Text wird erkannt …")],
  strukturieren: ["info", T("KI bereitet auf …")],
  zur_freigabe: ["warnung", T("Zur Freigabe")],
  freigegeben: ["erfolg", T("Freigegeben")],
  fehler: ["fehler", T("Fehler")],
};
const SEITENTYP = {
  merkstoff: T("Merkstoff"),
  uebungsblatt: T("Übungsblatt"),
  organisatorisch: T("Prüfungsstoff / Organisatorisches"),
  gemischt: T("Merkstoff mit Aufgaben"),
};
const IN_ARBEIT = ["erkennen", "strukturieren"];
// The kinds of learning units the AI names, in the page's language.
const EINHEITART = {
  begriff: T("Begriff"), regel: T("Regel"), formel: T("Formel"),
  beispiel: T("Beispiel"), vokabel: Tk("einheit", "Vokabel"), fakt: T("Fakt"),
};

// A page has a preview picture once its text was recognised from an image.
function hatBild(q) {
  return !/\.txt$/i.test(q.dateiname || "") && q.ocr_sicherheit !== null && q.ocr_sicherheit !== undefined;
}
function statusPill(q) {
  const [art, text] = STATUS[q.status] || ["", q.status];
  const zusatz = q.status === "freigegeben" ? " · " + ganz(q.freigegeben) : "";
  return h`<span class="pill ${art}">${text}${zusatz}</span>`;
}
function seitenKarte(q) {
  return h`<a class="seitenkarte glass" href="#stoff/${ganz(q.id)}">
    <span class="vorschau${hatBild(q) ? "" : " ohne"}"${hatBild(q) ? h` style="background-image:url('/api/quellen/${ganz(q.id)}/bild')"` : ""}>${hatBild(q) ? "" : SYM.datei}</span>
    <span class="skoerper"><b class="stitel">${q.titel || q.dateiname}</b>
      <span class="pills">${q.fach ? fachPill(q.fach, q.farbe) : ""}${statusPill(q)}</span>
      <span class="blass klein">${SEITENTYP[q.seitentyp] || ""}</span></span></a>`;
}

// The AI prepares every page: while it is not set up an upload could only
// end in an error, so the way leads to its settings first (on a paired
// device, which has no settings, to a notice).
function kiFehlt() {
  return !!(S.status && S.status.ki && S.status.ki.bereit === false);
}
function kiZuerst() {
  if (S.status && S.status.fern) toast(T("Die KI ist noch nicht eingerichtet.") + " " + T("Das erledigen Mama oder Papa am Mac unter Einstellungen."), true);
  else kiEinstellungenOeffnen();
}

// The server takes a page of up to 80 MiB; a larger file is named here
// with the limit instead of being sent.
const QUELLE_GRENZE = 80 * 1024 * 1024;

// File chooser; the chosen files go to the given subject.
let wahlFach = null;
function dateienWaehlen(fach) {
  if (kiFehlt()) return kiZuerst();
  wahlFach = fach;
  const w = $("dateiwahl");
  w.value = "";
  w.click();
}
async function hochladen(dateien, fach) {
  const liste = [...dateien];
  if (!liste.length) return;
  if (kiFehlt()) return kiZuerst();
  const wahl = $("stofffach");
  const fachId = fach ? fach.id : wahl && wahl.value ? Number(wahl.value) : null;
  let gut = 0;
  const zuGross = (d) => T("„{0}“ ist größer als 80 MB. Bitte kleiner speichern oder in mehrere Dateien teilen.", d.name);
  for (const d of liste) {
    if (d.size > QUELLE_GRENZE) {
      toast(zuGross(d), true);
      continue;
    }
    const q = `kind_id=${ganz(S.kind.id)}&name=${encodeURIComponent(d.name)}${fachId ? `&fach_id=${ganz(fachId)}` : ""}`;
    try {
      await api("POST", `/api/quellen?${q}`, undefined, d);
      gut++;
    } catch (e) {
      toast(e.status === 413 ? zuGross(d) : e.message, true);
    }
  }
  if (!gut) return;
  toast(gut === 1 ? T("Seite wird aufbereitet …") : T("{0} Seiten werden aufbereitet …", gut));
  await kindLaden(S.kind);
  if (location.hash === "#stoff") await zeigen();
  else location.hash = "#stoff";
}

BILDSCHIRME.stoff = async function (id) {
  if (id) return stoffPruefen(Number(id));
  const hash = location.hash;
  // A status that said "not ready" may be old: the AI may have been set up since.
  const [seiten] = await Promise.all([api("GET", `/api/kinder/${ganz(S.kind.id)}/quellen`), kiFehlt() ? statusAktualisieren() : null]);
  if (!nochDa(hash)) return;
  kopf(T("Stoff"), T("Fotos, Scans und PDFs aus der Schule"), "");
  const alteWahl = $("stofffach") ? $("stofffach").value : "";
  const ohneKi = kiFehlt();
  const geraet = !!(S.status && S.status.fern);
  $("inhalt").innerHTML = h`
    <section class="ablage glass" id="ablage">
      <div class="ablagesym">${SYM.kamera}</div>
      <div class="ablagetext"><h3>${T("Stoff hinzufügen")}</h3>
        <p class="blass">${T("Fotos der Heft- oder Buchseiten, Arbeitsblätter oder PDFs hierher ziehen oder auswählen. Der Text wird auf diesem Gerät erkannt, danach bereitet die KI den Stoff auf. Du prüfst und gibst frei, was stimmt.")}</p>
        ${ohneKi ? h`<div class="hinweis warnung" id="stoffohneki"><b>${T("Die KI ist noch nicht eingerichtet.")}</b> ${T("Ohne sie kann die App den Stoff nicht aufbereiten und keine Fragen erstellen.")}
          ${geraet ? T("Das erledigen Mama oder Papa am Mac unter Einstellungen.") : ""}</div>
          ${geraet ? "" : h`<div class="aktionen"><button type="button" class="knopf primaer" id="kieinrichten">${T("KI einrichten")}</button></div>`}`
        : h`<div class="aktionen"><select id="stofffach" aria-label="${T("Fach")}"><option value="">${T("Fach automatisch erkennen")}</option>${S.faecher.filter((f) => f.aktiv).map((f) => h`<option value="${f.id}"${String(f.id) === alteWahl ? " selected" : ""}>${f.name}</option>`)}</select>
        <button type="button" class="knopf primaer" id="stoffwahl">${T("Dateien wählen")}</button></div>`}</div>
    </section>
    ${seiten.length ? h`<div class="seitenkarten">${seiten.map(seitenKarte)}</div>` : h`<div class="karte glass leer">${T("Noch kein Stoff. Fang mit einer Seite aus dem Heft an.")}</div>`}`;
  if ($("stoffwahl")) $("stoffwahl").onclick = () => dateienWaehlen(null);
  if ($("kieinrichten")) $("kieinrichten").onclick = kiEinstellungenOeffnen;
  const ablage = $("ablage");
  ablage.ondragover = (ev) => { ev.preventDefault(); ablage.classList.add("ueber"); };
  ablage.ondragleave = () => ablage.classList.remove("ueber");
  ablage.ondrop = (ev) => {
    ev.preventDefault();
    ablage.classList.remove("ueber");
    sicher(() => hochladen(ev.dataTransfer.files, null));
  };
  if (seiten.some((q) => IN_ARBEIT.includes(q.status))) {
    S.timer = setTimeout(() => { if (location.hash === hash) zeigen(); }, 2500);
  } else if (S.uebersicht && ganz(S.uebersicht.offen) !== seiten.filter((q) => q.status !== "freigegeben").length) {
    await kindLaden(S.kind);
  }
};

// The AI result is free JSON: only what has the expected shape is used.
function kiLesen(ki) {
  const o = ki && typeof ki === "object" && !Array.isArray(ki) ? ki : {};
  const texte = (x) => (Array.isArray(x) ? x.filter((t) => typeof t === "string" && t.trim()) : []);
  const p = o.pruefung && typeof o.pruefung === "object" ? o.pruefung : {};
  return {
    art: typeof p.art === "string" && ARTNAME.includes(p.art) ? p.art : null,
    datum: typeof p.datum === "string" ? p.datum : null,
    themen: texte(o.themen),
    unsicher: texte(o.unsicher),
    aufgaben: (Array.isArray(o.aufgaben) ? o.aufgaben : []).filter((a) => a && typeof a === "object").map((a) => ({
      nummer: typeof a.nummer === "string" || typeof a.nummer === "number" ? String(a.nummer) : "",
      art: typeof a.art === "string" ? a.art : "",
      beschreibung: typeof a.beschreibung === "string" ? a.beschreibung : "",
    })),
  };
}

async function stoffPruefen(id) {
  const hash = location.hash;
  const q = await api("GET", `/api/quellen/${ganz(id)}`);
  if (!nochDa(hash)) return;
  const fach = q.fach_id ? S.faecher.find((f) => f.id === q.fach_id) : null;
  kopf(q.titel || q.dateiname, [q.fach, SEITENTYP[q.seitentyp]].filter(Boolean).join(" · "),
    h`<a class="knopf" href="#stoff">${SYM.pfeil}${T("Zurück")}</a>`);
  const ki = kiLesen(q.ki);
  const einheiten = Array.isArray(q.einheiten) ? q.einheiten : [];
  const freigegeben = q.status === "freigegeben";
  const sicherheit = typeof q.ocr_sicherheit === "number" ? T(" (Sicherheit {0} %)", Math.round(q.ocr_sicherheit * 100)) : "";
  const links = h`<div class="spalte links">
    ${hatBild(q) ? h`<img class="foto glass" src="/api/quellen/${ganz(q.id)}/bild" alt="">` : ""}
    ${q.text ? h`<details class="karte glass"><summary>${T("Erkannter Text")}${sicherheit}</summary><pre class="erkannt">${q.text}</pre></details>` : ""}</div>`;
  let rechts;
  if (IN_ARBEIT.includes(q.status)) {
    rechts = h`<section class="karte glass arbeit"><span class="kreisel"></span><p>${q.status === "erkennen" ? T("Text wird auf diesem Gerät erkannt …") : T("Die KI bereitet den Stoff auf. Das dauert meist 10–30 Sekunden …")}</p></section>`;
  } else if (q.status === "fehler") {
    rechts = h`<section class="karte glass"><h3>${T("Das hat nicht geklappt")}</h3><p class="fehlertext">${srv(q.fehler)}</p>
      <div class="aktionen"><button type="button" class="knopf primaer" id="qneu">${T("Nochmal versuchen")}</button>
      <button type="button" class="knopf gefahr" id="qloeschen">${T("Seite löschen")}</button></div></section>`;
  } else {
    const aktive = S.faecher.filter((f) => f.aktiv || f.id === q.fach_id);
    const erkannt = ki.datum || ki.themen.length;
    rechts = h`<section class="karte glass formular">
        <label class="feld"><span>${T("Titel")}</span><input id="qtitel" maxlength="200" value="${q.titel || ""}"></label>
        <div class="zwei"><label class="feld"><span>${T("Fach")}</span><select id="qfach"><option value="">${T("bitte wählen")}</option>${aktive.map((f) => h`<option value="${f.id}"${f.id === q.fach_id ? " selected" : ""}>${f.name}</option>`)}</select></label>
        <div class="feld"><span>${T("Seitentyp")}</span><div class="wert">${SEITENTYP[q.seitentyp] || T("unbekannt")}</div></div></div>
      </section>
      ${erkannt ? h`<div class="hinweis info zeile"><div><b>${T("Prüfungsstoff erkannt")}</b> ${ki.art ? artName(ki.art) : T("Prüfung")}${ki.datum && mittag(ki.datum) ? T(" am {0}", datum(ki.datum)) : ""}${ki.themen.length ? " · " + (ki.themen.length === 1 ? T("1 Thema") : T("{0} Themen", ki.themen.length)) : ""}</div>
        <button type="button" class="knopf klein" id="qpruefung">${T("Als Prüfung anlegen")}</button></div>` : ""}
      ${ki.unsicher.length ? h`<details class="hinweis warnung"><summary>${ki.unsicher.length === 1 ? T("1 Stelle, an der die KI unsicher war") : T("{0} Stellen, an denen die KI unsicher war", ki.unsicher.length)}</summary><ul>${ki.unsicher.map((t) => h`<li>${t}</li>`)}</ul></details>` : ""}
      <section class="karte glass"><div class="kartenkopf"><h3>${T("Lerneinheiten")}</h3>${!freigegeben && einheiten.length ? h`<button type="button" class="knopf klein" id="qalle">${T("Alle an/aus")}</button>` : ""}</div>
        ${einheiten.length ? h`<div class="einheiten">${einheiten.map((e) => h`<div class="einheit${freigegeben && !e.freigegeben ? " aus" : ""}" data-eid="${ganz(e.id)}">
          <label class="haken"><input type="checkbox"${freigegeben ? (e.freigegeben ? " checked" : "") : " checked"}${freigegeben ? " disabled" : ""}><span class="pill">${EINHEITART[e.art] || e.art || ""}</span></label>
          <input class="etitel" aria-label="${T("Titel")}" value="${e.titel || ""}"${freigegeben ? " readonly" : ""}>
          <textarea class="einhalt" aria-label="${T("Inhalt")}" rows="2"${freigegeben ? " readonly" : ""}>${e.inhalt || ""}</textarea>
          <p class="beleg ${e.beleg_gefunden ? "ok" : "warn"}">${e.beleg_gefunden ? T("✓ steht so auf der Seite") : e.beleg ? T("⚠ nicht wörtlich im erkannten Text, bitte mit dem Foto vergleichen: „{0}“", e.beleg) : T("⚠ nicht wörtlich im erkannten Text, bitte mit dem Foto vergleichen")}</p></div>`)}</div>`
          : h`<p class="blass">${q.seitentyp === "uebungsblatt" ? T("Auf einem Übungsblatt steht kein gesichertes Wissen, nur Aufgaben. Übungsblätter als eigene Übung kommen in einer der nächsten Versionen.") : T("Auf dieser Seite wurde kein Lernstoff gefunden.")}</p>`}
      </section>
      ${ki.aufgaben.length ? h`<details class="karte glass"><summary>${T("{0} Aufgaben auf der Seite", ki.aufgaben.length)} <span class="blass">${T("(werden später als Übung angeboten)")}</span></summary>
        <ul class="aufgaben">${ki.aufgaben.map((a) => h`<li><b>${a.nummer}</b> ${a.beschreibung}</li>`)}</ul></details>` : ""}
      <div class="aktionen unten">
        ${freigegeben ? h`<span class="pill erfolg">${T("Freigegeben")}</span>` : h`<button type="button" class="knopf primaer" id="qfrei"></button>`}
        <span class="frei"></span>
        <button type="button" class="knopf" id="qneu">${T("Neu aufbereiten")}</button>
        <button type="button" class="knopf gefahr" id="qloeschen">${T("Seite löschen")}</button></div>`;
  }
  $("inhalt").innerHTML = h`<div class="pruefen">${links}<div class="spalte rechts">${rechts}</div></div>`;

  if (IN_ARBEIT.includes(q.status)) {
    S.timer = setTimeout(() => { if (location.hash === hash) zeigen(); }, 2000);
    return;
  }
  const inhalt = $("inhalt");
  const foto = inhalt.querySelector(".foto");
  if (foto) foto.onerror = () => { foto.hidden = true; };
  const neuKnopf = $("qneu");
  if (neuKnopf) neuKnopf.onclick = () => sicher(async () => { await api("POST", `/api/quellen/${ganz(q.id)}/neu`); await zeigen(); });
  $("qloeschen").onclick = () => sicher(async () => {
    if (!(await frage(T("Diese Seite samt Lerneinheiten löschen?"), { ja: T("Löschen"), gefahr: true }))) return;
    await api("DELETE", `/api/quellen/${ganz(q.id)}`);
    await kindLaden(S.kind);
    location.hash = "#stoff";
  });
  if (q.status === "fehler") return;

  const fachWahl = $("qfach");
  fachWahl.onchange = () => sicher(async () => {
    await api("PATCH", `/api/quellen/${ganz(q.id)}`, { fach_id: fachWahl.value ? Number(fachWahl.value) : null });
    q.fach_id = fachWahl.value ? Number(fachWahl.value) : null;
  });
  // Text fields grow with their content.
  const wachsen = (t) => { t.style.height = "auto"; t.style.height = t.scrollHeight + 2 + "px"; };
  inhalt.querySelectorAll("textarea.einhalt").forEach((t) => { wachsen(t); t.oninput = () => wachsen(t); });
  const haken = () => [...inhalt.querySelectorAll(".einheit input[type=checkbox]")];
  const beschriften = () => {
    const k = $("qfrei");
    if (!k) return;
    const n = haken().filter((c) => c.checked).length;
    k.textContent = n === 0 ? T("Ohne Einheiten abschließen") : n === 1 ? T("1 Einheit freigeben") : T("{0} Einheiten freigeben", n);
    haken().forEach((c) => c.closest(".einheit").classList.toggle("aus", !c.checked));
  };
  haken().forEach((c) => { c.onchange = beschriften; });
  beschriften();
  const alle = $("qalle");
  if (alle) alle.onclick = () => {
    const an = haken().some((c) => !c.checked);
    haken().forEach((c) => { c.checked = an; });
    beschriften();
  };
  const freigeben = async (mitEinheiten) => {
    const body = {
      titel: $("qtitel").value,
      fach_id: fachWahl.value ? Number(fachWahl.value) : null,
      einheiten: mitEinheiten ? [...inhalt.querySelectorAll(".einheit")].map((e) => ({
        id: Number(e.dataset.eid),
        freigegeben: e.querySelector("input[type=checkbox]").checked,
        titel: e.querySelector(".etitel").value,
        inhalt: e.querySelector(".einhalt").value,
      })) : [],
    };
    await api("POST", `/api/quellen/${ganz(q.id)}/freigeben`, body);
  };
  const frei = $("qfrei");
  if (frei) frei.onclick = () => sicher(async () => {
    await freigeben(true);
    toast(T("Freigegeben. Daraus kann jetzt geübt werden."));
    await kindLaden(S.kind);
    location.hash = "#stoff";
  });
  const pk = $("qpruefung");
  if (pk) pk.onclick = () => {
    const d = ki.datum && mittag(ki.datum) ? ki.datum : "";
    const ohneEinheiten = !einheiten.length && !freigegeben;
    pruefungDialog({
      fach_id: fachWahl.value ? Number(fachWahl.value) : null, art: ki.art || null, datum: d,
      themen: ki.themen, notiz: "",
    }, ohneEinheiten ? () => freigeben(false) : null);
  };
}

// Files from the chooser go up; a file dropped beside the zone must not open in the window.
function hochladenVerbinden() {
  const w = $("dateiwahl");
  w.onchange = () => {
    const dateien = [...w.files];
    w.value = "";
    sicher(() => hochladen(dateien, wahlFach));
  };
  document.addEventListener("dragover", (ev) => ev.preventDefault());
  document.addEventListener("drop", (ev) => ev.preventDefault());
}
