// Practice: the list of exercises, the start of a new one, one exercise
// question by question with its feedback, and the result.

// Result class of a graded answer: full points, some points, none.
function ergebnisKlasse(a) {
  if (!a) return "";
  const p = Number(a.punkte) || 0;
  const m = Number(a.max) || 0;
  return m > 0 && p >= m ? "richtig" : p > 0 ? "teils" : "falsch";
}
function punkteText(n) { return Number(n) === 1 ? T("{0} Punkt", n) : T("{0} Punkte", n); }
function fragenListe(u) { return Array.isArray(u && u.fragen) ? u.fragen.filter((f) => f && typeof f === "object") : []; }
function optionenVon(f) { return Array.isArray(f.optionen) ? f.optionen.filter((o) => typeof o === "string" || typeof o === "number").map(String) : []; }
function gleichText(a, b) { return String(a ?? "").trim().toLowerCase() === String(b ?? "").trim().toLowerCase(); }

BILDSCHIRME.ueben = async function (id) {
  if (id) return uebungZeigen(Number(id));
  const hash = location.hash;
  const liste = await api("GET", `/api/kinder/${ganz(S.kind.id)}/uebungen`);
  if (!nochDa(hash)) return;
  S.uebung = null;
  S.zeigeNr = null;
  kopf(T("Üben"), T("Fragen aus deinem freigegebenen Stoff"), "");
  const faecher = (S.uebersicht && S.uebersicht.faecher) || S.faecher.filter((f) => f.aktiv);
  $("inhalt").innerHTML = h`
    <section class="karte glass"><h3>${T("Neue Übung")}</h3>
      <p class="blass">${T("Wähle ein Fach. Die KI erstellt bis zu 10 Fragen nur aus dem Stoff, den ihr freigegeben habt.")}</p>
      <div class="fachwahl">${faecher.map((f) => h`<button type="button" class="fachknopf" data-fach="${ganz(f.id)}" style="--f:${farbe(f.farbe, "var(--blass)")}"${ganz(f.einheiten) ? "" : " disabled"}>
        <b>${f.name}</b><span class="blass klein">${ganz(f.einheiten) ? T("{0} Lerneinheiten", ganz(f.einheiten)) : T("noch kein Stoff")}</span></button>`)}</div>
    </section>
    <section class="karte glass"><h3>${T("Bisherige Übungen")}</h3>
      ${liste.length ? h`<div class="uliste">${liste.map((u) => {
        const fertig = !!u.abgeschlossen;
        const pz = prozent(u.punkte, u.max) ?? 0;
        const art = pz >= 80 ? "erfolg" : pz >= 50 ? "warnung" : "fehler";
        return h`<a class="uzeile" href="#ueben/${ganz(u.id)}">${fachPill(u.fach, u.farbe)}
          <span class="udatum">${datumKurz(u.erstellt)} · ${T("{0} Fragen", ganz(u.fragen))}</span><span class="frei"></span>
          ${fertig ? h`<span class="pill ${art}">${T("{0} / {1} Punkte", ganz(u.punkte), ganz(u.max))}</span>`
                   : h`<span class="pill info">${T("{0} von {1} beantwortet", ganz(u.beantwortet), ganz(u.fragen))}</span>`}</a>`;
      })}</div>` : h`<p class="blass">${T("Noch keine Übung. Such dir oben ein Fach aus.")}</p>`}
    </section>`;
  $("inhalt").querySelectorAll("[data-fach]").forEach((b) => {
    b.onclick = () => sicher(() => uebungStarten(faecher.find((f) => String(f.id) === b.dataset.fach)));
  });
};
// Day and long month of a time stamp.
function datumKurz(zeit) {
  const d = mittag(zeit);
  return d ? d.toLocaleDateString(LOC, { day: "numeric", month: "long" }) : "";
}

// A new exercise of a subject; the AI needs a while.
async function uebungStarten(fach) {
  if (!fach) return;
  const hash = location.hash;
  kopf(T("Üben"), fach.name, "");
  $("inhalt").innerHTML = h`<section class="karte glass arbeit"><span class="kreisel"></span><p>${T("Fragen werden aus deinem Stoff erstellt. Das dauert etwa eine halbe Minute …")}</p></section>`;
  try {
    const u = await api("POST", "/api/uebungen", { fach_id: ganz(fach.id) });
    S.uebung = u;
    S.zeigeNr = null;
    if (location.hash === hash || location.hash === `#ueben/${ganz(u.id)}`) {
      if (location.hash === `#ueben/${ganz(u.id)}`) await zeigen();
      else location.hash = `#ueben/${ganz(u.id)}`;
    }
  } catch (e) {
    if (location.hash !== hash) return;
    $("inhalt").innerHTML = h`<div class="hinweis fehler">${e.message}</div><a class="knopf" href="#ueben">${SYM.pfeil}${T("Zurück")}</a>`;
  }
}

async function uebungZeigen(id) {
  const hash = location.hash;
  let u = S.uebung && S.uebung.id === id ? S.uebung : null;
  if (!u) u = await api("GET", `/api/uebungen/${ganz(id)}`);
  if (!nochDa(hash)) return;
  S.uebung = u;
  const fragen = fragenListe(u);
  const beantwortet = fragen.filter((f) => f.antwort).length;
  kopf(u.fach || T("Üben"), T("{0} von {1} beantwortet", beantwortet, fragen.length),
    h`<a class="knopf" href="#ueben" id="ubeenden">${T("Beenden")}</a>`);
  const gezeigt = (S.zeigeNr !== null && S.zeigeNr !== undefined && fragen.find((f) => f.nr === S.zeigeNr)) || fragen.find((f) => !f.antwort);
  const streifen = h`<div class="streifen">${fragen.map((f) => h`<span class="${f.antwort ? ergebnisKlasse(f.antwort) : f === gezeigt ? "jetzt" : ""}"></span>`)}</div>`;
  const inhalt = $("inhalt");
  if (!gezeigt) {
    inhalt.innerHTML = einsetzen(h`${streifen}${uebungErgebnis(u, fragen)}`);
    $("uneu").onclick = () => sicher(() => uebungStarten({ id: u.fach_id, name: u.fach }));
    return;
  }
  inhalt.innerHTML = einsetzen(h`${streifen}${frageKarte(u, fragen, gezeigt)}`);
  frageVerbinden(u, fragen, gezeigt);
}

function frageKarte(u, fragen, f) {
  const a = f.antwort;
  const optionen = optionenVon(f);
  const auswahl = f.typ === "auswahl" && optionen.length > 0;
  const kopfzeile = T("Frage {0} von {1}", fragen.indexOf(f) + 1, fragen.length) + " · " + punkteText(ganz(f.punkte) || 1);
  let koerper;
  if (!a && auswahl) {
    koerper = h`<div class="optionen">${optionen.map((o, i) => h`<button type="button" class="option" data-o="${i}">${o}</button>`)}</div>`;
  } else if (!a) {
    const e = S.entwurf && S.entwurf.uebung === u.id && S.entwurf.nr === f.nr ? S.entwurf.text : "";
    koerper = h`<textarea id="uantwort" rows="3" aria-label="${T("Deine Antwort")}" placeholder="${f.typ === "rechnen" ? T("Deine Antwort mit Rechenweg") : T("Deine Antwort")}">${e}</textarea>
      <div class="aktionen"><button type="button" class="knopf primaer" id="upruefen">${T("Antwort prüfen")}</button><span class="blass klein" id="uwarte"></span></div>`;
  } else {
    const klasse = ergebnisKlasse(a);
    const titel = klasse === "richtig" ? T("Richtig!") : klasse === "teils" ? T("Teilweise richtig") : T("Noch nicht richtig");
    const max = ganz(a.max);
    const offen = fragen.some((x) => !x.antwort);
    koerper = h`
      ${auswahl ? h`<div class="optionen">${optionen.map((o) => {
        const korrekt = gleichText(o, f.loesung);
        const gewaehlt = gleichText(o, a.antwort);
        return h`<div class="option fest${korrekt ? " richtig" : gewaehlt ? " falsch" : ""}">${o}</div>`;
      })}</div>` : h`<div class="gegeben">${a.antwort}</div>`}
      <div class="rueck ${klasse}"><b>${titel} · ${max === 1 ? T("{0} von {1} Punkt", ganz(a.punkte), max) : T("{0} von {1} Punkten", ganz(a.punkte), max)}</b>
        ${!auswahl && a.rueckmeldung ? h`<p>${srv(a.rueckmeldung)}</p>` : ""}
        ${auswahl && klasse === "richtig" ? "" : f.loesung !== undefined && f.loesung !== null && f.loesung !== "" ? h`<p>${T("Lösung: ")}<b>${f.loesung}</b></p>` : ""}
        ${typeof f.loesungsweg === "string" && f.loesungsweg.trim() ? h`<p class="weg">${f.loesungsweg}</p>` : ""}</div>
      <div class="aktionen"><button type="button" class="knopf primaer" id="uweiter">${offen ? T("Weiter") : T("Ergebnis ansehen")}</button></div>`;
  }
  return h`<section class="karte glass frage"><div class="blass klein">${kopfzeile}</div><h2 class="fragetitel">${f.frage}</h2>${koerper}</section>`;
}

function frageVerbinden(u, fragen, f) {
  const inhalt = $("inhalt");
  const senden = async (antwort, frei) => {
    inhalt.querySelectorAll("button, textarea").forEach((b) => { b.disabled = true; });
    if (frei) $("uwarte").textContent = T("Wird bewertet …");
    const hash = location.hash;
    try {
      const neu = await api("POST", `/api/uebungen/${ganz(u.id)}/antworten`, { nr: f.nr, antwort });
      S.uebung = neu;
      S.zeigeNr = f.nr;
      S.entwurf = null;
    } catch (e) {
      toast(e.message, true);
      S.uebung = null;
      S.zeigeNr = null;
      // The typed answer waits in its field for the next try.
      if (frei) S.entwurf = { uebung: u.id, nr: f.nr, text: antwort };
    }
    if (location.hash === hash) await zeigen();
  };
  const optionen = optionenVon(f);
  inhalt.querySelectorAll("[data-o]").forEach((b) => { b.onclick = () => senden(optionen[Number(b.dataset.o)], false); });
  const feld = $("uantwort");
  if (feld) {
    const pruefen = () => {
      if (!feld.value.trim()) {
        feld.focus();
        return;
      }
      senden(feld.value, true);
    };
    $("upruefen").onclick = pruefen;
    feld.onkeydown = (ev) => {
      if (ev.key === "Enter" && (ev.ctrlKey || ev.metaKey)) {
        ev.preventDefault();
        pruefen();
      }
    };
    feld.focus();
  }
  const weiter = $("uweiter");
  if (weiter) {
    weiter.onclick = () => {
      S.zeigeNr = null;
      zeigen();
    };
    weiter.focus();
  }
}

function uebungErgebnis(u, fragen) {
  let punkte = 0;
  let max = 0;
  for (const f of fragen) if (f.antwort) { punkte += Number(f.antwort.punkte) || 0; max += Number(f.antwort.max) || 0; }
  const pz = prozent(punkte, max) ?? 0;
  const titel = pz >= 80 ? T("Super gemacht!") : pz >= 50 ? T("Gut, da geht noch was.") : T("Dranbleiben lohnt sich.");
  return h`<section class="karte glass ergebnis">
      <h2>${titel}</h2>
      <div class="ergebniszahl"><b>${T("{0} / {1} Punkte", punkte, max)}</b><span class="blass">${T("{0} % richtig", pz)}</span></div>
      <div class="aktionen"><button type="button" class="knopf primaer" id="uneu">${T("Neue Fragen")}</button><a class="knopf" href="#uebersicht">${T("Zur Übersicht")}</a></div>
    </section>
    <section class="karte glass"><h3>${T("Alle Fragen")}</h3>${fragen.map((f) => {
      const a = f.antwort || {};
      const voll = ergebnisKlasse(a) === "richtig";
      return h`<div class="ezeile"><span class="epunkte ${ergebnisKlasse(a)}">${ganz(a.punkte)}/${ganz(a.max)}</span>
        <div><div>${f.frage}</div><div class="blass klein">${T("Deine Antwort: ")}${a.antwort || "–"}${voll || f.loesung === undefined || f.loesung === null ? "" : h` · ${T("Lösung: ")}${f.loesung}`}</div></div></div>`;
    })}</section>`;
}
