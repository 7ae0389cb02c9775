// The frame: first run, languages and server messages, layout, themes, escaping.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { bild, kindAnlegen, laden, seiteOeffnen, tagIn, ueberstaende, umgebung, WURZEL } from "./hilfe.mjs";

const SERVERTEXTE = JSON.parse(fs.readFileSync(path.join(WURZEL, "web/i18n/server.de.json"), "utf8"));

const u = umgebung();
let server, browser;
before(async () => {
  await u.starten();
  ({ server, browser } = u);
});
after(() => u.stoppen());

// The welcome on a phone (touch, 390 px) and on a desktop window, in German
// and English: every step fits the window, and the last one creates the child.
test("der erste Start legt über die Begrüßung ein Kind an, auf dem Telefon wie am Rechner", async () => {
  const faelle = [
    { sprache: "de", locale: "de-AT", breite: 390, hoehe: 844, touch: true, land: "AT", los: "Los geht's", hallo: "Hallo Lena!" },
    { sprache: "en", locale: "en-GB", breite: 390, hoehe: 844, touch: true, land: "IE", los: "Let’s go", hallo: "Hello Lena!" },
    { sprache: "de", locale: "de-AT", breite: 1280, hoehe: 800, touch: false, land: "AT", los: "Los geht's", hallo: "Hallo Lena!" },
    { sprache: "en", locale: "en-GB", breite: 1280, hoehe: 800, touch: false, land: "IE", los: "Let’s go", hallo: "Hello Lena!" },
  ];
  for (const f of faelle) {
    const ort = `${f.sprache} ${f.breite}`;
    const page = await seiteOeffnen(browser, server, f);
    await laden(page, server);
    const weiter = page.locator("#wweiter");
    // Each step fits the window and its primary button lies inside it.
    const schritt = async (n) => {
      await page.locator(`.schritte span:nth-child(${n}).jetzt`).waitFor();
      assert.deepEqual(await ueberstaende(page), [], `${ort}, Schritt ${n}`);
      await weiter.scrollIntoViewIfNeeded();
      const box = await weiter.boundingBox();
      assert.ok(box && box.x >= 0 && box.x + box.width <= f.breite, `${ort}, Schritt ${n}: „Weiter“ bei ${JSON.stringify(box)}`);
      await bild(page, `willkommen-schritt${n}-${f.sprache}-${f.breite}`);
    };
    const drücken = (ziel) => (f.touch ? ziel.tap() : ziel.click());
    await schritt(1);
    assert.equal(await weiter.isDisabled(), true);
    await page.locator("#wname").fill("  Lena ");
    if (f.sprache === "de") {
      await page.locator("#wname").press("Enter");
      await page.getByText("Schön, dass du da bist, Lena!").waitFor();
    } else await drücken(weiter);
    await schritt(2);
    assert.equal(await page.locator("#wland").inputValue(), f.land);
    await drücken(weiter);
    await schritt(3);
    if (f.sprache === "de") await page.getByText("In welche Klasse gehst du, Lena?").waitFor();
    assert.equal(await weiter.isDisabled(), true);
    await drücken(page.locator(".stufe").nth(4));
    await schritt(3);
    await drücken(weiter);
    await schritt(4);
    await drücken(page.locator('[data-thema="wald"]'));
    await drücken(page.locator('[data-modus="dunkel"]'));
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
    await drücken(page.getByRole("button", { name: f.los }));
    await page.getByText(f.hallo).waitFor();

    const kinder = await server.api("GET", "/api/kinder");
    assert.equal(kinder.length, 1, ort);
    assert.deepEqual([kinder[0].name, kinder[0].land, kinder[0].schulstufe, kinder[0].thema, kinder[0].modus], ["Lena", f.land, 5, "wald", "dunkel"]);
    assert.equal(await page.evaluate(() => localStorage.getItem("mw-kind")), String(kinder[0].id));
    assert.deepEqual(await ueberstaende(page), [], `${ort}, Übersicht`);
    page.sauber();
    await page.schliessen();
    await server.api("DELETE", `/api/kinder/${kinder[0].id}`);
  }
});

test("eine deutsche Servermeldung erscheint in jeder der sechs Sprachen übersetzt", async () => {
  const kind = await kindAnlegen(server, { name: "Mira" });
  const erwartet = {
    de: "Bitte einen Namen eingeben.", en: "Please enter a name.", nl: "Vul een naam in.",
    fr: "Saisis un nom.", it: "Inserisci un nome.", es: "Escribe un nombre.",
  };
  try {
    for (const [sprache, text] of Object.entries(erwartet)) {
      const page = await seiteOeffnen(browser, server, { sprache });
      page.erlaubt.push(/\/api\/kinder$/, "/api/ohne-json");
      await laden(page, server, "#uebersicht");
      assert.equal(await page.evaluate(() => document.documentElement.lang), sprache);
      await page.locator("#kidwahl").selectOption("neu");
      await page.locator('#dlg input[name="name"]').waitFor();
      await page.locator('#dlg select[name="stufe"]').selectOption({ index: 1 });
      await page.locator('#dlg [data-a="abbrechen"] + button').click();
      await page.locator("#toast.fehler").waitFor();
      assert.equal(await page.locator("#toast").textContent(), text);
      // A message without its row stays German; an answer without JSON names its status.
      await page.route("**/api/ohne-json", (r) => r.fulfill({ status: 500, body: "x" }));
      const [unbekannt, ohneJson, srvZahl] = await page.evaluate(async () => {
        const a = srv("Irgendwas Neues.");
        const b = await api("GET", "/api/ohne-json").catch((e) => e.message);
        return [a, b, SRV.length];
      });
      assert.equal(unbekannt, "Irgendwas Neues.");
      assert.equal(ohneJson, { de: "Fehler 500", en: "Error 500", nl: "Fout 500", fr: "Erreur 500", it: "Errore 500", es: "Error 500" }[sprache]);
      assert.equal(srvZahl, sprache === "de" ? 0 : SERVERTEXTE.length);
      page.sauber();
      await page.schliessen();
    }
    const page = await seiteOeffnen(browser, server, { sprache: "en" });
    await laden(page, server, "#uebersicht");
    // Parts filled in are translated too; a message may hold several.
    const faelle = [
      ["Zu diesem Fach gibt es noch 3 Stoffseiten. Bitte diese zuerst löschen oder einem anderen Fach zuordnen.",
        "This subject still has 3 material pages. Please delete them first or assign them to another subject."],
      ["„x.docx“ wird nicht unterstützt. Möglich sind Fotos (JPEG, PNG, HEIC), PDF und Textdateien.",
        "“x.docx” isn’t supported. Possible are photos (JPEG, PNG, HEIC), PDF and text files."],
      ["Anthropic hat keine Antwort geliefert.", "Anthropic returned no answer."],
      ["Der KI-Dienst hat keine Antwort geliefert.", "The AI service returned no answer."],
      ["Texterkennung fehlgeschlagen: Bild lässt sich nicht lesen.", "Text recognition failed: The picture can’t be read."],
      ["Dein KI-Server meldet einen Fehler (502). (Meldung: upstream down)", "Your AI server reports an error (502). (message: upstream down)"],
      ["OpenAI kennt das Modell nicht (Fehler 400). Bitte den Modellnamen prüfen.", "OpenAI doesn’t know the model (error 400). Please check the model name."],
      ["Kind nicht gefunden", "Child not found"],
    ];
    assert.deepEqual(await page.evaluate((f) => f.map(([de]) => srv(de)), faelle), faelle.map(([, en]) => en));
    page.sauber();
    await page.schliessen();
  } finally {
    await server.api("DELETE", `/api/kinder/${kind.id}`);
  }
});

test("bis 700 px Breite ersetzt die Tab-Leiste die Seitenleiste", async () => {
  const kind = await kindAnlegen(server);
  try {
    const page = await seiteOeffnen(browser, server, { breite: 701, hoehe: 900 });
    await laden(page, server, "#uebersicht");
    await page.getByText("Hallo Lena!").waitFor();
    assert.equal(await page.locator("#seite").isVisible(), true);
    assert.equal(await page.locator("#tabbar").isVisible(), false);
    await page.setViewportSize({ width: 700, height: 900 });
    assert.equal(await page.locator("#seite").isVisible(), false);
    assert.equal(await page.locator("#tabbar").isVisible(), true);
    assert.equal(await page.locator("#tabbar .tab").count(), 7);
    await page.locator("#tabbar .tab", { hasText: "Termine" }).click();
    await page.locator("#titel", { hasText: "Prüfungen" }).waitFor();
    assert.equal((await page.locator("#tabbar .tab.aktuell").textContent()).trim(), "Termine");
    // The icon the page names is the application's (fetched from here: the
    // test's request routing leaves out what the browser asks for as an icon).
    const href = await page.locator('link[rel="icon"]').evaluate((l) => l.href);
    assert.equal(href, server.url + "/favicon.ico");
    const symbol = await fetch(href);
    assert.deepEqual([symbol.status, symbol.headers.get("content-type")], [200, "image/svg+xml"]);
    assert.equal(await symbol.text(), fs.readFileSync(path.join(WURZEL, "app/paket/quarzmolch.svg"), "utf8"));
    page.sauber();
    await page.schliessen();
  } finally {
    await server.api("DELETE", `/api/kinder/${kind.id}`);
  }
});

// Texts of the page that are cut (an ellipsis, or hidden past their box) or
// whose words break across lines, each with its place.
function zerbrochen(page, selektor) {
  return page.evaluate((selektor) => {
    const funde = [];
    for (const el of document.querySelectorAll(selektor)) {
      if (!el.checkVisibility()) continue;
      const text = el.textContent.trim();
      if (el.scrollWidth > el.clientWidth + 1) funde.push(`abgeschnitten: „${text}“`);
      const gang = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let t = gang.nextNode(); t; t = gang.nextNode()) {
        for (const m of t.textContent.matchAll(/\S+/g)) {
          const r = document.createRange();
          r.setStart(t, m.index);
          r.setEnd(t, m.index + m[0].length);
          const zeilen = new Set([...r.getClientRects()].filter((x) => x.width > 0).map((x) => Math.round(x.top)));
          if (zeilen.size > 1) funde.push(`Wort getrennt: „${m[0]}“ in „${text}“`);
        }
      }
    }
    return funde;
  }, selektor);
}

// A tablet upright gives the content beside the side bar a phone's room: the
// overview's tiles keep their words whole and the subject whole, the subject
// page its title; on the narrowest phone the tab labels fit or wrap. In every
// language.
test("Tablet hochkant und schmales Telefon: Kacheln, Titel und Tabs bleiben ganz", async () => {
  const kind = await kindAnlegen(server, { name: "Maximiliane" });
  const faecher = await server.api("GET", `/api/kinder/${kind.id}/faecher`);
  const deutsch = faecher.find((f) => f.name === "Deutsch");
  await server.api("POST", "/api/pruefungen", { kind_id: kind.id, fach_id: deutsch.id, art: "Schularbeit", datum: tagIn(4), themen: [] });
  try {
    const funde = [];
    for (const sprache of ["de", "en", "nl", "fr", "it", "es"]) {
      const tablet = await seiteOeffnen(browser, server, { sprache, breite: 768, hoehe: 1024, touch: true });
      await tablet.context().addCookies([{ name: "mw_kind", value: String(kind.id), url: server.url }]);
      await laden(tablet, server, "#uebersicht");
      await tablet.locator(".kachel").first().waitFor();
      assert.equal(await tablet.locator("#seite").isVisible(), true);
      funde.push(...(await zerbrochen(tablet, ".kachel .klabel, .kachel b, .fachkachel span")).map((f) => `${sprache} 768 Übersicht: ${f}`));
      assert.equal(await tablet.locator(".kachel b").first().textContent(), "Deutsch");
      await bild(tablet, `tablet-uebersicht-${sprache}-768`);
      await tablet.evaluate((id) => { location.hash = `#fach/${id}`; }, deutsch.id);
      await tablet.locator("#titel", { hasText: "Deutsch" }).waitFor();
      funde.push(...(await zerbrochen(tablet, "#titel")).map((f) => `${sprache} 768 Fach: ${f}`));
      funde.push(...(await ueberstaende(tablet)).map((f) => `${sprache} 768 Fach: ${f}`));
      // The same page narrowed to a small phone.
      await tablet.setViewportSize({ width: 360, height: 640 });
      await tablet.locator("#tabbar .tab").first().waitFor();
      funde.push(...(await zerbrochen(tablet, "#tabbar .tab span:not(.ico):not(.badge)")).map((f) => `${sprache} 360 Tabs: ${f}`));
      await bild(tablet, `telefon-tabs-${sprache}-360`, { fenster: true });
      tablet.sauber();
      await tablet.schliessen();
    }
    assert.deepEqual(funde, []);
  } finally {
    await server.api("DELETE", `/api/kinder/${kind.id}`);
  }
});

// With the keyboard: the child selector shows its focus on the chip, and a
// redraw (a screen chosen, the status refreshed) leaves the focus where it
// was instead of at the page's start.
test("der Fokus der Tastatur ist zu sehen und bleibt beim Neuzeichnen", async () => {
  const kind = await kindAnlegen(server);
  try {
    const page = await seiteOeffnen(browser, server);
    await page.context().addCookies([{ name: "mw_kind", value: String(kind.id), url: server.url }]);
    await laden(page, server, "#uebersicht");
    await page.locator(".fachkachel").first().waitFor();
    const aktiv = () => page.evaluate(() => {
      const a = document.activeElement;
      return a ? a.id || a.dataset.route || a.tagName : "";
    });
    const tabBis = async (ziel) => {
      for (let i = 0; i < 12 && (await aktiv()) !== ziel; i++) await page.keyboard.press("Tab");
      assert.equal(await aktiv(), ziel);
    };
    await tabBis("kidwahl");
    assert.notEqual(await page.locator("#kidsel").evaluate((k) => getComputedStyle(k).outlineStyle), "none");
    await tabBis("stoff");
    await page.keyboard.press("Enter");
    await page.locator("#ablage").waitFor();
    assert.equal(await aktiv(), "stoff");
    assert.equal(await page.evaluate(() => document.activeElement.closest("#hauptnav") !== null), true);
    await page.evaluate(() => statusAktualisieren());
    assert.equal(await aktiv(), "stoff");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    const vorher = await aktiv();
    await page.evaluate(() => zeigen());
    await page.locator("#ablage").waitFor();
    assert.equal(await aktiv(), vorher);
    page.sauber();
    await page.schliessen();
  } finally {
    await server.api("DELETE", `/api/kinder/${kind.id}`);
  }
});

// The demo bar floats at the top: the page below it starts under it.
test("die Leiste der Vorführung verdeckt die Datumszeile nicht", async () => {
  await server.api("POST", "/api/einstellungen/vorfuehrung", { beispiel: true });
  try {
    for (const [breite, hoehe] of [[1280, 800], [768, 1024], [360, 640]]) {
      const page = await seiteOeffnen(browser, server, { breite, hoehe, touch: breite < 700 });
      await laden(page, server, "#uebersicht");
      await page.locator(".grusstext").waitFor();
      await page.locator("#vorfbar").waitFor();
      const leiste = await page.locator("#vorfbar").boundingBox();
      for (const el of ["#untertitel", "#kidsel"]) {
        if (!(await page.locator(el).isVisible())) continue;
        const b = await page.locator(el).boundingBox();
        assert.ok(b.y >= leiste.y + leiste.height, `${breite}: ${el} liegt unter der Leiste (${b.y} < ${leiste.y + leiste.height})`);
      }
      await bild(page, `vorfuehrung-uebersicht-de-${breite}`, { fenster: true });
      page.sauber();
      await page.schliessen();
    }
  } finally {
    await server.api("DELETE", "/api/einstellungen/vorfuehrung");
  }
});

// A long screen left at its bottom: the next screen opens at its top, a
// redraw of the same screen stays where it was.
test("ein anderer Bildschirm beginnt oben, derselbe behält seine Stelle", async () => {
  const kind = await kindAnlegen(server);
  try {
    const liste = Array.from({ length: 60 }, (_, i) => `word${i} = Wort${i}`).join("\n");
    await server.api("POST", `/api/kinder/${kind.id}/vokabeln?art=vokabel`, { liste });
    const page = await seiteOeffnen(browser, server, { breite: 390, hoehe: 844, touch: true });
    await laden(page, server, "#vokabeln");
    await page.locator(".kzeile").nth(59).waitFor();
    await page.evaluate(() => window.scrollTo(0, document.scrollingElement.scrollHeight));
    const unten = await page.evaluate(() => window.scrollY);
    assert.ok(unten > 1500, String(unten));
    await page.evaluate(() => zeigen());
    await page.locator(".kzeile").nth(59).waitFor();
    assert.equal(await page.evaluate(() => window.scrollY), unten);
    await page.locator("#tabbar .tab", { hasText: "Termine" }).tap();
    await page.locator("#titel", { hasText: "Prüfungen" }).waitFor();
    await page.locator(".kalender").waitFor();
    assert.equal(await page.evaluate(() => window.scrollY), 0);
    assert.equal(await page.locator("#titel").isVisible(), true);
    page.sauber();
    await page.schliessen();
  } finally {
    await server.api("DELETE", `/api/kinder/${kind.id}`);
  }
});

// The desktop window sets __MW_MAC; its Linux window has a title bar of its
// own, so the page starts right under it.
test("im Fenster mit eigener Titelleiste beginnt die Seite oben ohne Rand für Fensterknöpfe", async () => {
  const kind = await kindAnlegen(server);
  try {
    const page = await seiteOeffnen(browser, server);
    await page.addInitScript(() => { window.__MW_MAC = true; });
    await laden(page, server, "#uebersicht");
    await page.locator(".grusstext").waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("mac")), true);
    const rand = await page.evaluate(() => [getComputedStyle(document.getElementById("seite")).paddingTop,
      getComputedStyle(document.querySelector(".oben")).paddingTop]);
    assert.deepEqual(rand, ["14px", "14px"]);
    page.sauber();
    await page.schliessen();
  } finally {
    await server.api("DELETE", `/api/kinder/${kind.id}`);
  }
});

// Page storage belongs to the origin with its port; after a start on another
// port (reached here through a relay on a second port) the child stays chosen.
test("das gewählte Kind bleibt gewählt, wenn die App auf einem anderen Port läuft", async () => {
  const lena = await kindAnlegen(server);
  const max = await kindAnlegen(server, { name: "Max", thema: "wald" });
  const relais = http.createServer((req, res) => {
    const ziel = new URL(server.url);
    const weiter = http.request({ host: ziel.hostname, port: ziel.port, path: req.url, method: req.method, headers: req.headers }, (a) => {
      res.writeHead(a.statusCode, a.headers);
      a.pipe(res);
    });
    req.pipe(weiter);
  });
  await new Promise((ok) => relais.listen(0, "127.0.0.1", ok));
  try {
    const page = await seiteOeffnen(browser, server);
    await laden(page, server, "#uebersicht");
    await page.getByText("Hallo Lena!").waitFor();
    await page.locator("#kidwahl").selectOption(String(max.id));
    await page.getByText("Hallo Max!").waitFor();
    await page.goto(`http://127.0.0.1:${relais.address().port}/#uebersicht`);
    await page.getByText("Hallo Max!").waitFor();
    assert.equal(await page.evaluate(() => S.kind.name), "Max");
    page.sauber();
    await page.schliessen();
  } finally {
    relais.close();
    await server.api("DELETE", `/api/kinder/${max.id}`);
    await server.api("DELETE", `/api/kinder/${lena.id}`);
  }
});

test("ein gemerktes Kind, das es nicht mehr gibt: die Seite zeigt das erste Kind mit dessen Daten", async () => {
  const lena = await kindAnlegen(server);
  const max = await kindAnlegen(server, { name: "Max" });
  try {
    const page = await seiteOeffnen(browser, server);
    await page.context().addCookies([{ name: "mw_kind", value: String(max.id), url: server.url }]);
    await server.api("DELETE", `/api/kinder/${max.id}`);
    // The data of the remembered child is asked for before the children
    // are known; its 404 is expected and taken by nobody.
    page.erlaubt.push(`/api/kinder/${max.id}/`);
    const gefragt = [];
    page.on("request", (r) => { if (/\/api\/kinder\/\d+\//.test(r.url())) gefragt.push(new URL(r.url()).pathname); });
    await laden(page, server, "#uebersicht");
    await page.getByText("Hallo Lena!").waitFor();
    assert.equal(await page.evaluate(() => S.kind.name), "Lena");
    assert.ok(gefragt.includes(`/api/kinder/${lena.id}/faecher`) && gefragt.includes(`/api/kinder/${lena.id}/uebersicht`));
    page.sauber();
    // Once Lena is remembered, a reload asks for her data once, from the start.
    gefragt.length = 0;
    await laden(page, server, "#uebersicht");
    await page.getByText("Hallo Lena!").waitFor();
    assert.deepEqual(gefragt.filter((p) => p.endsWith("/faecher")), [`/api/kinder/${lena.id}/faecher`]);
    page.sauber();
    await page.schliessen();
  } finally {
    await server.api("DELETE", `/api/kinder/${lena.id}`);
  }
});

test("helle und dunkle Darstellung folgen dem Kind und dem System", async () => {
  const hg = () => getComputedStyle(document.documentElement).getPropertyValue("--hg").trim();
  const faelle = [
    { modus: "hell", dunkel: true, theme: "light", hg: "#f3f2f4", akzent: "#0b6bcb" },
    { modus: "dunkel", dunkel: false, theme: "dark", hg: "#0f0e11", akzent: "#5aa9ff" },
    { modus: "auto", dunkel: true, theme: undefined, hg: "#0f0e11", akzent: "#5aa9ff" },
    { modus: "auto", dunkel: false, theme: undefined, hg: "#f3f2f4", akzent: "#0b6bcb" },
  ];
  for (const f of faelle) {
    const kind = await kindAnlegen(server, { thema: "ozean", modus: f.modus });
    try {
      const page = await seiteOeffnen(browser, server, { dunkel: f.dunkel });
        await laden(page, server, "#uebersicht");
      await page.getByText("Hallo Lena!").waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), f.theme, f.modus);
      assert.equal(await page.evaluate(hg), f.hg, `${f.modus} ${f.dunkel}`);
      assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue("--akzent")), f.akzent);
      if (f.modus !== "auto") await bild(page, `thema-${f.modus}-de-1280`);
      page.sauber();
      await page.schliessen();
    } finally {
      await server.api("DELETE", `/api/kinder/${kind.id}`);
    }
  }
});

test("Namen aus dem Server erscheinen als Text, nie als Markup", async () => {
  const boese = `<img src=x onerror="window.__boese=1">`;
  const kind = await kindAnlegen(server, { name: boese });
  try {
    await server.api("POST", "/api/faecher", { kind_id: kind.id, name: `<b>Fett</b>"'&` });
    const page = await seiteOeffnen(browser, server);
    await laden(page, server, "#uebersicht");
    await page.locator(".grusstext h2").waitFor();
    assert.equal(await page.locator(".grusstext h2").textContent(), `Hallo ${boese}!`);
    assert.equal(await page.locator("#kidsel .kidname").textContent(), boese);
    assert.equal(await page.locator("#fachnav .navtext", { hasText: "<b>Fett</b>" }).textContent(), `<b>Fett</b>"'&`);
    assert.equal(await page.locator("#inhalt img, #seite img, #inhalt b:text-is('Fett')").count(), 0);
    assert.equal(await page.evaluate(() => window.__boese), undefined);
    page.sauber();
    await page.schliessen();
  } finally {
    await server.api("DELETE", `/api/kinder/${kind.id}`);
  }
});
