// Settings areas "KI für Quarzmolch" (which AI computes for the program, its
// test and choice) and "Claude & Programme" (access for Claude and other programs).

const WEGE = {
  felsgrat: { name: T("Über FELSGRAT"), text: T("Nichts einzurichten.") },
  anthropic: { name: T("Eigener Schlüssel von Anthropic"), text: T("Für die Claude-Modelle. Den Schlüssel gibt es in der Entwickler-Konsole von Anthropic, abgerechnet nach Verbrauch, meist unter 1 US-Dollar pro Kind und Monat.") },
  openai: { name: T("Eigener Schlüssel von OpenAI"), text: T("Für die ChatGPT-Modelle. Den Schlüssel gibt es auf der Entwickler-Plattform von OpenAI, abgerechnet direkt bei OpenAI.") },
  agent: { name: T("Eigener KI-Server (Fachleute)"), text: T("Ein Server, der statt FELSGRAT oder Anthropic für Quarzmolch rechnet, mit einer Schnittstelle wie OpenAI. Quarzmolch schickt ihm die Aufträge.") },
};
const RKURZ = { read: T("lesen"), "material.write": T("Stoff"), "exam.write": T("Prüfungen"), "vocabulary.write": T("Vokabeln") };
const SCHLUESSEL_QUELLE = {
  schluesselbund: T("✓ Schlüssel im Schlüsselbund gespeichert. Nur ausfüllen, um ihn zu ersetzen."),
  datei: T("✓ Schlüssel gespeichert. Nur ausfüllen, um ihn zu ersetzen."),
  entwicklung: T("✓ Schlüssel aus der Entwickler-Datei."),
};

function zeileSetzen(el, text, art) {
  if (!el) return;
  el.textContent = text;
  el.className = "ergebniszeile " + (art || "");
}

// Tests the AI: a small question, then the photo. Answers the result line's
// text and colour, or null when the first part failed.
async function kiPruefen(werte, zeile) {
  zeileSetzen(zeile, T("Wird geprüft …"), "blass");
  let erst;
  try {
    erst = await api("POST", "/api/einstellungen/ki/testen", werte);
  } catch (e) {
    zeileSetzen(zeile, e.message, "fehlertext");
    return null;
  }
  if (!erst || erst.ok !== true) {
    zeileSetzen(zeile, T("Die KI antwortet nicht wie verlangt. Bitte Modell und Adresse prüfen."), "fehlertext");
    return null;
  }
  zeileSetzen(zeile, T("Antwortet, jetzt noch das Foto …"), "blass");
  const s1 = Number(erst.sekunden) || 0;
  const sekunden = (s) => new Intl.NumberFormat(LOC, { maximumFractionDigits: 1 }).format(s);
  let ergebnis;
  try {
    const foto = await api("POST", "/api/einstellungen/ki/testen?foto=true", werte);
    ergebnis = { text: T("✓ Die KI antwortet und liest Fotos ({0} s).", sekunden(s1 + (Number(foto && foto.sekunden) || 0))), art: "erfolgtext" };
  } catch (e) {
    ergebnis = { text: T("✓ Die KI antwortet ({0} s). Aber: {1}", sekunden(s1), e.message), art: "warntext" };
  }
  zeileSetzen(zeile, ergebnis.text, ergebnis.art);
  return ergebnis;
}

// The last test of the saved settings stays in their result line across
// redraws (a save redraws at once), as long as the settings are the same.
function kiErgebnisMerken(ergebnis) {
  const ki = (S.status && S.status.ki) || {};
  S.kiErgebnis = ergebnis ? { ...ergebnis, anbieter: ki.anbieter, modell: ki.modell, adresse: ki.adresse } : null;
}
function kiErgebnisZeigen(ki, zeile) {
  const e = S.kiErgebnis;
  if (e && e.anbieter === ki.anbieter && e.modell === ki.modell && e.adresse === ki.adresse) zeileSetzen(zeile, e.text, e.art);
}

// Buttons that would start a second test are off while one runs.
async function waehrendDessen(knoepfe, arbeit) {
  const liste = knoepfe.filter(Boolean);
  liste.forEach((k) => { k.disabled = true; });
  try {
    return await arbeit();
  } finally {
    liste.forEach((k) => { k.disabled = false; });
  }
}

function modellName(ki, id) {
  const m = (ki.modelle || []).find((x) => x.id === id);
  return m ? srv(m.name) : id;
}

function kiBereich(el, E) {
  const ki = E.st.ki || {};
  const v = ki.verbrauch || {};
  const tokens = zahl((Number(v.eingabe) || 0) + (Number(v.ausgabe) || 0));
  const kosten = Number(v.kosten_usd) || 0;
  const stand = ki.anbieter === "agent"
    ? h`${T("Dein KI-Server")}${ki.adresse ? h` · <span class="mono">${ki.adresse}</span>` : ""}${ki.modell ? " · " + ki.modell : ""}`
    : h`${ANBIETER_NAME[ki.anbieter] || ki.anbieter || ""} · ${modellName(ki, ki.modell)}`;
  el.innerHTML = einsetzen(h`
    <section class="karte glass erklaerung">
      <div class="fluss"><span>${T("📷 Foto vom Stoff")}</span><i>→</i><span>${T("Quarzmolch")}</span><i>→</i><span>${T("KI")}</span><i>→</i><span>${T("Lernkarten, Fragen, Bewertungen")}</span></div>
      <p>${T("Die KI liest den erkannten Text einer Seite, macht daraus Lerneinheiten, stellt Fragen dazu und bewertet freie Antworten.")}
        ${T("Ein Claude- oder ChatGPT-Abo lässt sich dafür nicht verwenden.")}${E.ios ? "" : h` ${T("Wer Quarzmolch aus Claude heraus nutzen will: „Claude & Programme“.")}`}</p>
    </section>
    <section class="karte glass"><h3>${T("Quarzmolch rechnet gerade mit")}</h3>
      <div class="kistand"><span class="pill ${ki.bereit ? "erfolg" : "warnung"}">${ki.bereit ? T("Eingerichtet") : T("Fehlt noch")}</span><span>${stand}</span></div>
      ${!ki.bereit && ki.fehlt ? h`<p class="warntext">${srv(ki.fehlt)}</p>` : ""}
      <p class="ergebniszeile" id="kistandzeile"></p>
      ${ki.bereit ? h`<button type="button" class="knopf" id="kipruefen" title="${T("Schickt eine kleine Frage und eine erfundene Schulbuchseite an die KI")}">${T("Prüfen")}</button>` : ""}
    </section>
    <details class="karte glass" id="kiwahl"${ki.bereit ? "" : " open"}><summary>${T("Andere KI wählen")}</summary><div class="kiwege"></div></details>
    <p class="blass klein verbrauch">${T("Diesen Monat: {0} Aufrufe, {1} Tokens", zahl(ganz(v.aufrufe)), tokens)}${kosten > 0 ? T(", rund {0} US-Dollar", new Intl.NumberFormat(LOC, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(kosten)) : ""}.</p>`);
  kiErgebnisZeigen(ki, $("kistandzeile"));
  if ($("kipruefen")) {
    $("kipruefen").onclick = () => waehrendDessen([$("kipruefen"), $("kispeichern")], async () => {
      kiErgebnisMerken(await kiPruefen(undefined, $("kistandzeile")));
    });
  }
  const angeboten = (ki.anbieter_liste || []).map((a) => a.id);
  const liste = Object.keys(WEGE).filter((id) => angeboten.includes(id));
  // Without the relay a key of one's own is needed: its form comes first.
  const erst = ohneDienst(ki) && liste.includes("anthropic") ? "anthropic" : liste.includes(ki.anbieter) ? ki.anbieter : liste[0];
  kiWahl(el.querySelector(".kiwege"), ki, liste, erst);
}

// The relay is the only provider that needs nothing set up; it is not ready
// only in a build that has no address for it.
function ohneDienst(ki) {
  return ki.anbieter === "felsgrat" && ki.bereit === false;
}

// The provider chooser; the chosen provider's row holds its form.
function kiWahl(el, ki, liste, gewaehlt) {
  const aktiv = ki.anbieter;
  const je = ki.schluessel_je || {};
  const gespeichert = (id) => je[id] !== null && je[id] !== undefined;
  const modell = (id, standard) => (id === aktiv ? ki.modell : standard);
  const formular = (id) => {
    const teile = [];
    if (id === "anthropic" || id === "openai") {
      teile.push(h`<label class="feld"><span>${T("API-Schlüssel")}</span><input type="password" name="schluessel" autocomplete="off" placeholder="${gespeichert(id) ? "••••••••" : id === "anthropic" ? "sk-ant-…" : "sk-…"}"></label>`);
    }
    if (id === "felsgrat" || id === "anthropic") {
      teile.push(h`<label class="feld"><span>${T("Modell")}</span><select name="modell">${(ki.modelle || []).map((m) => h`<option value="${m.id}"${id === aktiv && m.id === ki.modell ? " selected" : ""}>${modellName(ki, m.id)}</option>`)}</select></label>`);
    }
    if (id === "openai") teile.push(h`<label class="feld"><span>${T("Modell")}</span><input name="modell" autocomplete="off" value="${modell(id, "gpt-5-mini")}"></label>`);
    if (id === "agent") {
      teile.push(h`<div class="hinweis"><b>${T("Richtung beachten:")}</b> ${T("Hier gehört ein Server hin, der für Quarzmolch rechnet. Programme, die Quarzmolch abfragen (Lernstand lesen, Prüfungen eintragen), gehören zu „Andere Programme“.")}
          ${!istIos() ? h`<div><button type="button" class="knopf klein" id="zuprogrammen">${T("Zu „Andere Programme“")}</button></div>` : ""}</div>
        <label class="feld"><span>${T("Adresse des Servers")}</span><input name="adresse" autocomplete="off" value="${ki.adresse || ""}" placeholder="http://192.168.1.20:8080/v1"></label>
        <label class="feld"><span>${T("Modellname")}</span><input name="modell" autocomplete="off" value="${id === aktiv ? ki.modell || "" : ""}" placeholder="${T("wie der Server es nennt")}"></label>
        <label class="feld"><span>${T("Schlüssel (falls nötig)")}</span><input type="password" name="schluessel" autocomplete="off" placeholder="${gespeichert(id) ? "••••••••" : ""}"></label>
        <p class="blass klein">${T("Nur einen eigenen, eingeschränkten Schlüssel für Quarzmolch eintragen, nie einen Administrator- oder Betreiber-Schlüssel des KI-Systems. Quarzmolch legt ihn im Schlüsselbund ab.")}</p>
        <div class="warnungen"></div>
        <div class="aktionen"><button type="button" class="knopf klein" id="anleitung">${T("Anleitung für den Server speichern (.md)")}</button>
          <button type="button" class="knopf klein" id="adapter">${T("OpenClaw-Adapter speichern")}</button></div>
        <p class="blass klein">${T("Die Anleitung beschreibt alle Aufträge mit Beispielen und enthält keine Schlüssel. Für OpenClaw gehört der Adapter dazwischen, damit der Betreiberzugang von OpenClaw nicht in Quarzmolch liegt. Beides landet in „Downloads“, der Dateimanager zeigt es dann.")}</p>`);
    }
    if (id !== "felsgrat" && SCHLUESSEL_QUELLE[je[id]]) {
      teile.push(h`<p class="erfolgtext klein">${SCHLUESSEL_QUELLE[je[id]]}${id === aktiv && je[id] !== "entwicklung" ? h` <button type="button" class="knopf klein gefahr" id="schluesselweg">${T("Schlüssel entfernen")}</button>` : ""}</p>`);
    }
    if (id === "anthropic" || id === "openai") {
      teile.push(h`<p class="blass klein">${T("Ein API-Schlüssel ist nicht dasselbe wie ein Claude- oder ChatGPT-Abo. Er wird nach Verbrauch abgerechnet und bleibt auf diesem Gerät.")}</p>`);
    }
    teile.push(h`<div class="aktionen"><button type="button" class="knopf primaer" id="kispeichern">${T("Prüfen und speichern")}</button></div><p class="ergebniszeile" id="kizeile"></p>`);
    return h`<div class="kiform">${teile}</div>`;
  };
  el.innerHTML = einsetzen(h`${liste.map((id) => h`<div class="kiweg${id === gewaehlt ? " gewaehlt" : ""}">
      <label class="kiwegkopf"><input type="radio" name="kiweg" value="${id}"${id === gewaehlt ? " checked" : ""}>
        <span><b>${WEGE[id].name}</b>${id === aktiv ? h` <span class="pill erfolg">${T("aktiv")}</span>` : ""}<span class="blass klein block">${id === "felsgrat" && ohneDienst(ki) ? T("In dieser Ausgabe nicht verfügbar.") : WEGE[id].text}</span></span></label>
      ${id === gewaehlt ? formular(id) : ""}</div>`)}`);
  el.querySelectorAll('input[name="kiweg"]').forEach((r) => { r.onchange = () => kiWahl(el, ki, liste, r.value); });
  const form = el.querySelector(".kiform");
  if (!form) return;
  const feld = (n) => form.querySelector(`[name="${n}"]`);
  const zeile = $("kizeile");
  let gesperrt = false;
  const werte = () => {
    const w = { anbieter: gewaehlt };
    if (feld("modell")) w.modell = feld("modell").value.trim();
    // An empty key field keeps the stored key; only the remove button clears it.
    if (feld("schluessel") && feld("schluessel").value.trim()) w.schluessel = feld("schluessel").value.trim();
    if (gewaehlt === "agent") {
      w.adresse = feld("adresse").value.trim();
      const risiko = form.querySelector('[name="risiko_ok"]');
      w.risiko_ok = !!(risiko && risiko.checked);
    }
    return w;
  };
  const speichern = async (w, ergebnis) => {
    S.status = await api("PUT", "/api/einstellungen/ki", w);
    kiErgebnisMerken(ergebnis);
    toast(T("Gespeichert"));
    await zeigen();
  };
  const knopf = $("kispeichern");
  knopf.onclick = () => sicher(() => waehrendDessen([knopf, $("kipruefen")], async () => {
    const alt = form.querySelector("#kitrotzdem");
    if (alt) alt.remove();
    if (gesperrt) {
      zeileSetzen(zeile, T("Diese Adresse passt hier nicht, siehe Hinweis oben."), "fehlertext");
      return;
    }
    const w = werte();
    const ergebnis = await kiPruefen(w, zeile);
    if (ergebnis) return speichern(w, ergebnis);
    const b = document.createElement("button");
    b.type = "button";
    b.className = "knopf gefahr";
    b.id = "kitrotzdem";
    b.textContent = T("Trotzdem speichern");
    b.onclick = () => sicher(() => waehrendDessen([b, knopf], () => speichern(werte(), null)));
    knopf.parentElement.appendChild(b);
  }));
  if ($("schluesselweg")) {
    $("schluesselweg").onclick = () => sicher(async () => {
      if (!(await frage(T("Den gespeicherten Schlüssel entfernen? Ohne Schlüssel kann die KI nicht mehr arbeiten."), { ja: T("Entfernen"), gefahr: true }))) return;
      S.status = await api("PUT", "/api/einstellungen/ki", { anbieter: gewaehlt, schluessel: "" });
      kiErgebnisMerken(null);
      toast(T("Schlüssel entfernt"));
      await zeigen();
    });
  }
  if (gewaehlt !== "agent") return;
  // Warnings about the own server's address, 300 ms after the last keystroke.
  const warnPlatz = form.querySelector(".warnungen");
  let uhr = 0;
  const warnen = async () => {
    let liste = [];
    try {
      const r = await api("POST", "/api/einstellungen/ki/warnungen", { adresse: feld("adresse").value, modell: feld("modell").value });
      liste = Array.isArray(r && r.warnungen) ? r.warnungen : [];
    } catch (e) {
      liste = [];
    }
    if (!warnPlatz.isConnected) return;
    const haken = form.querySelector('[name="risiko_ok"]');
    const warHaken = !!(haken && haken.checked);
    gesperrt = liste.some((w) => w.gesperrt);
    warnPlatz.innerHTML = einsetzen(h`${liste.map((w) => h`<div class="hinweis ${w.gesperrt ? "fehler" : "warnung"}"><b>${w.gesperrt ? T("Diese Adresse passt hier nicht.") : T("Achtung:")}</b> ${srv(w.text)}</div>`)}
      ${liste.length && !gesperrt ? h`<label class="haken"><input type="checkbox" name="risiko_ok"${warHaken ? " checked" : ""}> ${T("Verstanden, ich nehme das in Kauf.")}</label>` : ""}`);
  };
  const spaeter = () => { clearTimeout(uhr); uhr = setTimeout(warnen, 300); };
  feld("adresse").oninput = spaeter;
  feld("modell").oninput = spaeter;
  warnen();
  $("anleitung").onclick = () => sicher(async () => anleitungSpeichern());
  $("adapter").onclick = () => sicher(async () => {
    const r = await api("POST", "/api/einstellungen/agent/adapter");
    toast(T("Adapter in „{0}“ gespeichert. Die Anleitung steht oben in der Datei.", ordnerVon(r && r.pfad)));
  });
  if ($("zuprogrammen")) {
    $("zuprogrammen").onclick = () => {
      const kachel = document.querySelector('[data-b="claude"]');
      if (kachel) kachel.click();
      const d = $("programme");
      if (d) {
        d.open = true;
        d.scrollIntoView({ behavior: "smooth", block: "start" });
      }
    };
  }
}
function istIos() { return !!(S.status && S.status.plattform === "ios"); }

// The folder the server saved a file in, by its name: Downloads when there
// is one, else another the server chose.
function ordnerVon(pfad) {
  const teile = String(pfad || "").split("/").filter(Boolean);
  return teile.length > 1 ? teile[teile.length - 2] : "/";
}
async function anleitungSpeichern() {
  const r = await api("POST", "/api/einstellungen/agent/anleitung");
  toast(T("In „{0}“ gespeichert, der Dateimanager zeigt die Datei.", ordnerVon(r && r.pfad)));
}

// Copies a text; false when the clipboard refuses.
async function kopieren(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch (e) {
    const t = document.createElement("textarea");
    t.value = text;
    t.style.position = "fixed";
    t.style.opacity = "0";
    document.body.appendChild(t);
    t.select();
    let ok = false;
    try {
      ok = document.execCommand("copy");
    } catch (x) {
      ok = false;
    }
    t.remove();
    return ok;
  }
}

// Area "Claude & Programme".
function agentBereich(el, E) {
  const beispiel = S.kind ? S.kind.name : T("Lena");
  el.innerHTML = einsetzen(h`
    <section class="karte glass erklaerung">
      <div class="fluss"><span>${T("Du fragst in der Claude-App")}</span><i>→</i><span>${T("Claude schaut in Quarzmolch nach")}</span></div>
      <p>${T("Zum Beispiel: „Was steht bei {0} diese Woche an, und wo hakt es noch?“ Das bezahlt euer Claude-Abo, nicht Quarzmolch.", beispiel)}</p>
    </section>
    <div class="agentkarte"></div>`);
  agentPro(el.querySelector(".agentkarte"), E, null);
}

async function agentPro(el, E, neuerSchluessel) {
  let a;
  try {
    a = await api("GET", "/api/einstellungen/agent");
  } catch (e) {
    el.innerHTML = "";
    return;
  }
  if (!el.isConnected) return;
  const zugaenge = Array.isArray(a.zugaenge) ? a.zugaenge : [];
  const programme = zugaenge.filter((z) => z.art !== "claude");
  const kachel = document.querySelector('[data-b="claude"] .bzustand');
  if (kachel) {
    kachel.textContent = T("Claude Desktop {0}", a.claude_eingetragen ? T("verbunden") : T("nicht verbunden")) + " · " +
      (programme.length === 1 ? T("1 Programm") : T("{0} Programme", programme.length));
  }
  const befehl = a.befehl ? `claude mcp add quarzmolch -- "${a.befehl}" --mcp` : "";
  const adresse = a.heimnetz ? `http://${(a.adressen || [])[0] || T("Mac-Adresse")}:${ganz(a.port)}/mcp` : "";
  const sortiert = [...zugaenge].sort((x, y) => (x.art === "claude" ? -1 : 0) - (y.art === "claude" ? -1 : 0));
  const neu = (schluessel) => agentPro(el, E, schluessel);
  el.innerHTML = einsetzen(h`
    ${a.sicherheitshinweis ? h`<div class="hinweis warnung"><b>${T("Sicherheitsumstellung:")}</b> ${T("Der frühere gemeinsame Agenten-Schlüssel wurde gesperrt. Ältere Anleitungen, in denen er steht, bitte löschen. Jedes Programm bekommt jetzt seinen eigenen Schlüssel; Claude Desktop wurde von selbst umgestellt.")}
      <div><button type="button" class="knopf klein" id="hinweisweg">${T("Verstanden")}</button></div></div>` : ""}
    <section class="karte glass"><h3>${T("Claude Desktop")}</h3>
      <p class="blass">${T("Claude kann lesen und eintragen, aber nichts löschen oder freigeben: Stoff von Claude wartet unter „Stoff“ auf eure Freigabe. Quarzmolch startet dafür bei Bedarf von selbst.")}</p>
      ${a.claude_eingetragen ? h`<p><span class="pill erfolg">${T("Eingetragen")}</span> ${T("Kennt Claude Quarzmolch noch nicht: Claude Desktop mit ⌘Q beenden und neu öffnen.")}</p>`
        : h`${a.claude_desktop || !a.befehl ? "" : h`<p class="hinweis">${T("Dafür braucht es zuerst die Claude-App für den Mac.")}</p>`}
          <button type="button" class="knopf primaer" id="claudeein"${a.befehl ? "" : h` disabled title="${T("Nur in der installierten App")}"`}>${T("In Claude Desktop eintragen")}</button>`}
      ${befehl ? h`<details class="unterteil"><summary>${T("Claude Code (Terminal)")}</summary>
          <p class="blass klein">${T("Einmal im Terminal ausführen. Der Schlüssel bleibt im Schlüsselbund, im Befehl steht keiner.")}</p>
          <div class="befehl"><code class="mono">${befehl}</code><button type="button" class="knopf klein" id="befehlkopieren">${T("Kopieren")}</button></div></details>` : ""}
    </section>
    <details class="karte glass" id="programme"${neuerSchluessel || programme.length ? " open" : ""}><summary>${T("Andere Programme (Fachleute)")}</summary>
      <p class="blass">${T("Andere Programme erreichen Quarzmolch über MCP, jedes mit seinem eigenen Schlüssel. Adresse auf diesem Mac:")} <code class="mono">${a.mcp_url || ""}</code>
        ${adresse ? h`<br>${T("Aus dem Heimnetz (unverschlüsselt):")} <code class="mono">${adresse}</code>` : ""}</p>
      ${neuerSchluessel ? h`<div class="hinweis neuschluessel"><b>${T("Neuer Schlüssel für „{0}“, nur jetzt sichtbar:", neuerSchluessel.name)}</b>
          <div class="befehl"><code class="mono" id="schluesseltext"></code><button type="button" class="knopf klein" id="schluesselkopieren">${T("Kopieren")}</button></div>
          <p class="klein">${T("Direkt in den Secret Store bzw. die geschützten Einstellungen des Programms legen. Nicht in Chats, E-Mails, Tickets, Screenshots oder Anleitungen einfügen. Geht er verloren: „Ersetzen“.")}</p>
          <button type="button" class="knopf klein" id="schluesselweg2">${T("Erledigt, ausblenden")}</button></div>` : ""}
      ${sortiert.length ? sortiert.map((z) => {
        const rechte = (Array.isArray(z.rechte) ? z.rechte : []).map((r) => RKURZ[r] || r).join(", ");
        return h`<div class="ezeile zugang" data-zid="${ganz(z.id)}"><div class="frei"><b>${srv(z.name)}</b> <code class="mono blass">${z.kennung}</code>
          <div class="blass klein">${rechte}${z.heimnetz ? T(" · auch im Heimnetz") : ""}${T(" · angelegt {0}", datum(z.erstellt))}${z.zuletzt ? T(" · zuletzt {0}", datum(z.zuletzt)) : T(" · noch nie benutzt")}${z.ablauf ? T(" · gilt bis {0}", datum(z.ablauf)) : ""}</div>
          <p class="ergebniszeile"></p></div>
          <div class="aktionen"><button type="button" class="knopf klein" data-zpruefen>${T("Prüfen")}</button>
          ${z.art === "claude" ? "" : h`<button type="button" class="knopf klein" data-zersetzen>${T("Ersetzen")}</button>`}
          <button type="button" class="knopf klein gefahr" data-zweg>${T("Widerrufen")}</button></div></div>`;
      }) : h`<p class="blass">${T("Noch keine Zugänge für andere Programme.")}</p>`}
      <details class="unterteil" id="zugangneu"><summary>${T("Neuen Zugang anlegen")}</summary>
        <label class="feld"><span>${T("Name des Programms")}</span><input name="zname" maxlength="60" autocomplete="off" placeholder="${T("z. B. OpenClaw, Claude Code am MacBook")}"></label>
        <div class="feld"><span>${T("Was darf es?")}</span>${(Array.isArray(a.rechte) ? a.rechte : []).map((r) => h`<label class="haken"><input type="checkbox" name="zrecht" value="${r.id}"${r.id === "read" ? " checked" : ""}> ${srv(r.text)}</label>`)}</div>
        <label class="feld"><span>${T("Gilt")}</span><select name="zablauf"><option value="">${T("ohne Ablauf")}</option><option value="30">${T("30 Tage")}</option>
          <option value="90" selected>${T("90 Tage")}</option><option value="365">${T("ein Jahr")}</option></select></label>
        <label class="haken"><input type="checkbox" name="zheim"> ${T("Auch aus dem Heimnetz (unverschlüsselt). Nur für Programme auf einem anderen Rechner im eigenen WLAN; über fremde Netze nur mit Tailscale.")}</label>
        <div class="aktionen"><button type="button" class="knopf primaer" id="zanlegen">${T("Schlüssel erzeugen")}</button></div>
      </details>
      <div class="aktionen unten"><button type="button" class="knopf klein" id="anleitung2">${T("Anleitung speichern (.md, ohne Schlüssel)")}</button></div>
    </details>`);
  if (neuerSchluessel) {
    $("schluesseltext").textContent = neuerSchluessel.schluessel;
    $("schluesselkopieren").onclick = async () => {
      if (await kopieren(neuerSchluessel.schluessel)) toast(T("Schlüssel kopiert"));
      else window.getSelection().selectAllChildren($("schluesseltext"));
    };
    $("schluesselweg2").onclick = () => neu(null);
  }
  if ($("hinweisweg")) $("hinweisweg").onclick = () => sicher(async () => { await api("DELETE", "/api/einstellungen/agent/hinweis"); neu(null); });
  if ($("claudeein")) {
    $("claudeein").onclick = () => sicher(async () => {
      await api("POST", "/api/einstellungen/agent/claude");
      await neu(null);
      toast(T("Eingetragen. Jetzt Claude Desktop mit ⌘Q beenden und neu öffnen."));
    });
  }
  if ($("befehlkopieren")) {
    $("befehlkopieren").onclick = () => sicher(async () => {
      await api("POST", "/api/einstellungen/agent/claude-code");
      if (await kopieren(befehl)) toast(T("Befehl kopiert"));
      else await frage(T("Kopieren ging nicht. Befehl zum Markieren:"), { kopieren: befehl, ja: T("Fertig"), nein: "" });
    });
  }
  $("anleitung2").onclick = () => sicher(anleitungSpeichern);
  el.querySelectorAll(".zugang").forEach((zeile) => {
    const z = zugaenge.find((x) => String(x.id) === zeile.dataset.zid);
    const ergebnis = zeile.querySelector(".ergebniszeile");
    zeile.querySelector("[data-zpruefen]").onclick = () => sicher(async () => {
      zeileSetzen(ergebnis, T("Wird geprüft …"), "blass");
      let r;
      try {
        r = await api("POST", `/api/einstellungen/agent/zugang/${ganz(z.id)}/pruefen`);
      } catch (e) {
        zeileSetzen(ergebnis, e.message, "fehlertext");
        return;
      }
      const werkzeuge = Array.isArray(r.werkzeuge) ? r.werkzeuge : [];
      const titel = (schreibt) => werkzeuge.filter((w) => !!w.schreibt === schreibt).map((w) => srv(w.titel || w.name)).filter(Boolean).join(", ") || T("nichts");
      if (r.abgelaufen) zeileSetzen(ergebnis, T("Abgelaufen: Dieser Schlüssel gilt nicht mehr. „Ersetzen“ oder neu anlegen."), "fehlertext");
      else if (!r.erreichbar || !r.initialisiert) zeileSetzen(ergebnis, T("Die MCP-Schnittstelle antwortet nicht wie erwartet. Bitte Quarzmolch neu starten."), "fehlertext");
      else zeileSetzen(ergebnis, T("✓ MCP erreichbar. Lesen: {0}. Ändern: {1}.", titel(false), titel(true)), "erfolgtext");
    });
    const ersetzen = zeile.querySelector("[data-zersetzen]");
    if (ersetzen) {
      ersetzen.onclick = () => sicher(async () => {
        if (!(await frage(T("Neuen Schlüssel für „{0}“ erzeugen? Der alte gilt sofort nicht mehr.", z.name), { ja: T("Ersetzen"), gefahr: true }))) return;
        const r = await api("POST", `/api/einstellungen/agent/zugang/${ganz(z.id)}/ersetzen`);
        await neu(r && r.schluessel ? { name: z.name, schluessel: r.schluessel } : null);
      });
    }
    zeile.querySelector("[data-zweg]").onclick = () => sicher(async () => {
      const text = z.art === "claude"
        ? T("Claude Desktop und Claude Code trennen? Claude kommt dann nicht mehr an Quarzmolch, bis du es wieder einträgst.")
        : T("Zugang „{0}“ widerrufen? Das Programm kommt sofort nicht mehr an Quarzmolch.", z.name);
      if (!(await frage(text, { ja: T("Widerrufen"), gefahr: true }))) return;
      await api("DELETE", `/api/einstellungen/agent/zugang/${ganz(z.id)}`);
      await neu(null);
    });
  });
  $("zanlegen").onclick = () => sicher(async () => {
    const f = $("zugangneu");
    const name = f.querySelector('[name="zname"]').value.trim();
    const rechte = [...f.querySelectorAll('[name="zrecht"]:checked')].map((x) => x.value);
    const heimnetz = f.querySelector('[name="zheim"]').checked;
    const ablauf = f.querySelector('[name="zablauf"]').value;
    if (heimnetz && !(await frage(T("Auch aus dem Heimnetz erlauben? Dort geht der Schlüssel unverschlüsselt durchs WLAN. Nur im eigenen, vertrauenswürdigen Netz oder über Tailscale verwenden."), { ja: T("Erlauben") }))) return;
    const r = await api("POST", "/api/einstellungen/agent/zugang", { name, rechte, heimnetz, ablauf_tage: ablauf ? Number(ablauf) : null });
    await neu({ name: (r.zugang && r.zugang.name) || name, schluessel: r.schluessel });
  });
}
