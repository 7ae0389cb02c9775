// The frame: first run, languages and server messages, layout, themes, escaping.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { bild, kindAnlegen, laden, seiteOeffnen, umgebung, WURZEL } from "./hilfe.mjs";

// Every row of the German message list reaches the page of another language.
const SERVERTEXTE = JSON.parse(fs.readFileSync(path.join(WURZEL, "web/i18n/server.de.json"), "utf8")).length;

const u = umgebung();
let server, browser;
before(async () => {
  await u.starten();
  ({ server, browser } = u);
});
after(() => u.stoppen());

test("der erste Start legt über die Begrüßung ein Kind an", async () => {
  for (const [sprache, breite, hoehe] of [["en", 390, 844], ["de", 390, 844], ["en", 1280, 800]]) {
    const page = await seiteOeffnen(browser, server, { sprache, breite, hoehe, locale: "en-GB" });
    await laden(page, server);
    await page.locator("#wname").waitFor();
    await bild(page, `willkommen-${sprache}-${breite}`);
    page.sauber();
    await page.schliessen();
  }

  const page = await seiteOeffnen(browser, server, { locale: "de-AT" });
  await laden(page, server);
  await page.getByText("Willkommen beim").waitFor();
  const weiter = page.locator("#wweiter");
  assert.equal(await weiter.isDisabled(), true);
  await page.locator("#wname").fill("  Lena ");
  await page.locator("#wname").press("Enter");
  await page.getByText("Schön, dass du da bist, Lena!").waitFor();
  assert.equal(await page.locator("#wland").inputValue(), "AT");
  await bild(page, "willkommen-schritt2-de-1280");
  await weiter.click();
  await page.getByText("In welche Klasse gehst du, Lena?").waitFor();
  assert.equal(await weiter.isDisabled(), true);
  await page.locator(".stufe", { hasText: "1. Klasse" }).nth(1).click();
  await bild(page, "willkommen-schritt3-de-1280");
  await weiter.click();
  await page.locator('[data-thema="wald"]').click();
  await page.locator('[data-modus="dunkel"]').click();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
  await bild(page, "willkommen-schritt4-de-1280");
  await page.getByRole("button", { name: "Los geht's" }).click();
  await page.getByText("Hallo Lena!").waitFor();

  const kinder = await server.api("GET", "/api/kinder");
  assert.equal(kinder.length, 1);
  assert.deepEqual([kinder[0].name, kinder[0].land, kinder[0].schulstufe, kinder[0].thema, kinder[0].modus], ["Lena", "AT", 5, "wald", "dunkel"]);
  assert.equal(await page.evaluate(() => localStorage.getItem("mw-kind")), String(kinder[0].id));
  assert.equal(await page.locator("#fachnav .navlink").count() > 3, true);
  page.sauber();
  await page.schliessen();
  await server.api("DELETE", `/api/kinder/${kinder[0].id}`);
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
      assert.equal(srvZahl, sprache === "de" ? 0 : SERVERTEXTE);
      page.sauber();
      await page.schliessen();
    }
    const page = await seiteOeffnen(browser, server, { sprache: "en" });
    await laden(page, server, "#uebersicht");
    const zeilen = await page.evaluate(() => [
      srv("Zu diesem Fach gibt es noch 3 Stoffseiten. Bitte diese zuerst löschen oder einem anderen Fach zuordnen."),
      srv("„x.docx“ wird nicht unterstützt. Möglich sind Fotos (JPEG, PNG, HEIC), PDF und Textdateien."),
      srv("Anthropic hat keine Antwort geliefert."),
    ]);
    assert.deepEqual(zeilen, [
      "This subject still has 3 material pages. Please delete them first or assign them to another subject.",
      "“x.docx” isn’t supported. Possible are photos (JPEG, PNG, HEIC), PDF and text files.",
      "Anthropic returned no answer.",
    ]);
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
    page.sauber();
    await page.schliessen();
  } finally {
    await server.api("DELETE", `/api/kinder/${kind.id}`);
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
