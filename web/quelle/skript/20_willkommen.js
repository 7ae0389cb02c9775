// First run: four steps to the first child.
function willkommen() {
  $("app").hidden = true;
  bereichSetzen("willkommen");
  const el = $("start");
  el.hidden = false;
  const w = { schritt: 1, name: "", land: landVorschlag(), region: "", schulstufe: null, thema: "beere", modus: "auto" };
  themaAnwenden(w.thema, w.modus);
  const demo = S.status && S.status.vorfuehrung;

  const zeichnen = () => {
    const mitName = w.name.trim() ? ", " + w.name.trim() : "";
    const titel = w.schritt === 1
      ? h`${T("Willkommen beim")} <em>${T("Quarzmolch")}</em>`
      : w.schritt === 3 ? h`${T("In welche Klasse gehst du{0}?", mitName)}` : h`${T("Schön, dass du da bist{0}!", mitName)}`;
    let koerper;
    if (w.schritt === 1) {
      koerper = h`<p class="einleitung">${T("Fotografier deinen Schulstoff, prüf ihn kurz und üb gezielt für die nächste Prüfung. Alles bleibt auf diesem Gerät.")}</p>
        <label class="feld"><span>${T("Wie heißt du?")}</span><input id="wname" maxlength="40" autocomplete="off" placeholder="${T("Dein Vorname")}" value="${w.name}"></label>
        <p class="blass klein">${T("Mama oder Papa können das auch für dich eintragen.")}</p>`;
    } else if (w.schritt === 2) {
      koerper = h`<h3>${T("Wo gehst du zur Schule?")}</h3><p class="blass">${T("Damit Quarzmolch die richtigen Fächer und deine Schulferien kennt.")}</p>
        <label class="feld"><span>${T("Land")}</span><select id="wland">${landOptionen(w.land)}</select></label>
        <div class="region" id="wregion"></div>`;
    } else if (w.schritt === 3) {
      const l = (S.laender || []).find((x) => x.code === w.land);
      koerper = h`<div class="stufen">${(l ? l.stufen : []).map((s) => h`<button type="button" class="stufe${s.stufe === w.schulstufe ? " gewaehlt" : ""}" data-stufe="${s.stufe}"><b>${s.klasse}</b><span>${s.schulart}</span></button>`)}</div>`;
    } else {
      koerper = h`<h3>${T("Such dir deine Farbe aus")}</h3>${themenWahl(w.thema)}${modusWahl(w.modus)}
        <p class="blass klein">${T("Das kannst du später jederzeit in den Einstellungen ändern.")}</p>`;
    }
    const weiterAn = w.schritt === 1 ? !!w.name.trim() : w.schritt === 3 ? w.schulstufe !== null : true;
    el.innerHTML = h`<div class="blobs"><i></i><i></i><i></i></div>
      <div class="willkommen glass">
        ${LOGO}
        <h1>${titel}</h1>
        <div class="schritte">${[1, 2, 3, 4].map((n) => h`<span class="${n === w.schritt ? "jetzt" : n < w.schritt ? "fertig" : ""}"></span>`)}</div>
        <div class="wkoerper">${koerper}</div>
        <div class="knoepfe">
          ${w.schritt > 1 ? h`<button type="button" class="knopf" id="wzurueck">${T("Zurück")}</button>` : ""}
          ${w.schritt === 1 && !demo ? h`<button type="button" class="knopf" id="wdemo" title="${T("Ein Beispielkind mit Stoff, Prüfungen und Vokabeln. Nichts davon wird gespeichert.")}">${T("Erst mit Beispielstoff umsehen")}</button>` : ""}
          <span class="frei"></span>
          <button type="button" class="knopf primaer" id="wweiter"${weiterAn ? "" : " disabled"}>${w.schritt === 4 ? T("Los geht's") : T("Weiter")}</button>
        </div>
      </div>`;
    verbinden();
  };

  const weiter = () => {
    if (w.schritt === 1 && !w.name.trim()) return;
    if (w.schritt === 3 && w.schulstufe === null) return;
    if (w.schritt < 4) {
      w.schritt++;
      zeichnen();
      return;
    }
    sicher(async () => {
      const r = $("wregion");
      await api("POST", "/api/kinder", {
        name: w.name.trim(), schulstufe: w.schulstufe, land: w.land, region: w.region,
        sprache: SPRACHE, thema: w.thema, modus: w.modus,
      });
      if (r) r.dataset.land = "";
      history.replaceState(null, "", "#uebersicht");
      await start();
    });
  };

  const verbinden = () => {
    const weiterKnopf = $("wweiter");
    weiterKnopf.onclick = weiter;
    const zurueck = $("wzurueck");
    if (zurueck) zurueck.onclick = () => { w.schritt--; zeichnen(); };
    const demoKnopf = $("wdemo");
    if (demoKnopf) demoKnopf.onclick = () => sicher(() => vorfuehrung(true, true));
    if (w.schritt === 1) {
      const n = $("wname");
      n.oninput = () => { w.name = n.value; weiterKnopf.disabled = !n.value.trim(); };
      n.onkeydown = (ev) => { if (ev.key === "Enter") weiter(); };
      n.focus();
    }
    if (w.schritt === 2) {
      const land = $("wland");
      const region = $("wregion");
      regionFeld(region, w.land, w.region, (v) => { w.region = v; });
      land.onchange = () => {
        w.land = land.value;
        w.region = "";
        w.schulstufe = null;
        regionFeld(region, w.land, "", (v) => { w.region = v; });
      };
    }
    el.querySelectorAll("[data-stufe]").forEach((b) => {
      b.onclick = () => { w.schulstufe = Number(b.dataset.stufe); zeichnen(); };
    });
    el.querySelectorAll("[data-thema]").forEach((b) => {
      b.onclick = () => { w.thema = b.dataset.thema; themaAnwenden(w.thema, w.modus); zeichnen(); };
    });
    el.querySelectorAll("[data-modus]").forEach((b) => {
      b.onclick = () => { w.modus = b.dataset.modus; themaAnwenden(w.thema, w.modus); zeichnen(); };
    });
  };
  zeichnen();
}
