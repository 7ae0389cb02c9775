// Settings: PIN lock and code changes, children and subjects, the demo switch,
// the AI provider with connection and photo test, agent access keys.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { ansichtenAufnehmen, bild, kindAnlegen, laden, seiteOeffnen, umgebung } from "./hilfe.mjs";

const GROESSEN = [["de", 1280, 800], ["de", 390, 844], ["en", 1280, 800], ["en", 390, 844]];
const u = umgebung();
let fake, server, browser, kind;

before(async () => {
  await u.starten();
  ({ fake, server, browser } = u);
  kind = await kindAnlegen(server);
  await kindAnlegen(server, { name: "Max", schulstufe: 2, thema: "wald", modus: "dunkel" });
});
after(() => u.stoppen());

async function einstellungen(page, bereich) {
  await page.locator(".bkachel").first().waitFor();
  if (bereich) await page.locator(`.bkachel[data-b="${bereich}"]`).click();
}
async function bis(bedingung) {
  for (let i = 0; i < 300 && !bedingung(); i++) await new Promise((ok) => setTimeout(ok, 50));
  assert.ok(bedingung());
}
async function zeigenNeu(page) {
  await page.evaluate(() => zeigen());
  await page.locator(".kistand").waitFor();
}
async function tippen(page, code) {
  for (const z of code) await page.keyboard.press(z);
}
// A screenshot of every area in two languages at both widths.
async function bilder(bereiche, warten = {}) {
  for (const [sprache, breite, hoehe] of GROESSEN) {
    const p = await seiteOeffnen(browser, server, { sprache, breite, hoehe });
    p.erlaubt.push(...(server.ohneFern ? ["/api/fern"] : []));
    await laden(p, server, "#einstellungen");
    for (const b of bereiche) {
      await einstellungen(p, b);
      if (warten[b]) await p.locator(warten[b]).first().waitFor();
      await bild(p, `einstellungen-${b}-${sprache}-${breite}`);
    }
    p.sauber();
    await p.schliessen();
  }
}

test("die Einstellungen sind mit dem Code gesperrt; Code ändern und entfernen", async () => {
  await server.api("PUT", "/api/einstellungen/pin", { pin: "1234" });
  await ansichtenAufnehmen(browser, server, GROESSEN, "#einstellungen", ".pinfeld", "einstellungen-gesperrt");
  const page = await seiteOeffnen(browser, server);
  page.erlaubt.push(...(server.ohneFern ? ["/api/fern"] : []));
  await page.clock.install();
  await laden(page, server, "#einstellungen");
  await page.locator(".pinfeld h2", { hasText: "Einstellungen gesperrt" }).waitFor();
  assert.equal(await page.locator(".pinfeld > p.blass").textContent(), "Bitte den Code eingeben. Ihn kennen Mama oder Papa.");
  assert.deepEqual(await page.locator(".taste small").allTextContents(), ["", "ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ", ""]);
  await tippen(page, "1111");
  await page.locator(".pinmeldung", { hasText: "Der Code stimmt nicht." }).waitFor();
  assert.equal(await page.locator(".punkte i.voll").count(), 0);
  // A code the server did not check because too many wait is not called wrong.
  const zuViele = "Gerade werden zu viele Codes geprüft. Bitte kurz warten.";
  page.erlaubt.push("/api/pin/pruefen");
  await page.route("**/api/pin/pruefen", (r) => r.fulfill({ status: 429, contentType: "application/json", body: JSON.stringify({ fehler: zuViele }) }));
  await tippen(page, "1234");
  await page.locator(".pinmeldung", { hasText: zuViele }).waitFor();
  await page.unroute("**/api/pin/pruefen");
  page.erlaubt.pop();
  await tippen(page, "9");
  assert.equal(await page.locator(".punkte i.voll").count(), 1);
  await page.keyboard.press("Backspace");
  assert.equal(await page.locator(".punkte i.voll").count(), 0);
  for (const z of "1234") await page.locator(`.taste[data-t="${z}"]`).click();
  await page.locator(".bkachel").first().waitFor();
  assert.deepEqual(await page.locator(".bkachel b").allTextContents(), ["Kinder & Fächer", "KI für Quarzmolch", "Claude & Programme", "Schutz & Geräte", "App"]);

  // Ten minutes later the lock is back.
  await page.clock.fastForward("10:01");
  await page.evaluate(() => { location.hash = "#uebersicht"; });
  await page.locator(".grusstext").waitFor();
  await page.evaluate(() => { location.hash = "#einstellungen"; });
  await page.locator(".pinfeld h2", { hasText: "Einstellungen gesperrt" }).waitFor();
  await tippen(page, "1234");
  await einstellungen(page, "schutz");
  assert.match(await page.locator('.bkachel[data-b="schutz"] .bzustand').textContent(), /^Code aktiv/);

  // Changing: a wrong current code stays in the keypad; two different new codes start over.
  await page.locator("#pinaendern").click();
  await page.locator("#dlg .pinfeld h2", { hasText: "Bisheriger Code" }).waitFor();
  await tippen(page, "9999");
  await page.locator("#dlg .pinmeldung", { hasText: "Der Code stimmt nicht." }).waitFor();
  await tippen(page, "1234");
  await page.locator("#dlg .pinfeld h2", { hasText: "Neuer Code" }).waitFor();
  await tippen(page, "5678");
  await page.locator("#dlg .pinfeld h2", { hasText: "Code wiederholen" }).waitFor();
  await bild(page, "einstellungen-code-de-1280");
  await tippen(page, "5670");
  await page.locator("#toast.fehler", { hasText: "Die Codes waren verschieden. Bitte nochmal." }).waitFor();
  await page.locator("#dlg .pinfeld h2", { hasText: "Neuer Code" }).waitFor();
  await tippen(page, "5678");
  await page.locator("#dlg .pinfeld h2", { hasText: "Code wiederholen" }).waitFor();
  await tippen(page, "5678");
  await page.locator("#toast", { hasText: "Code gespeichert" }).waitFor();
  assert.deepEqual(await server.api("POST", "/api/pin/pruefen", { pin: "5678" }), { ok: true });

  await einstellungen(page, "schutz");
  await page.locator("#pinweg").click();
  await page.locator("#dlg .pinfeld h2", { hasText: "Bisheriger Code" }).waitFor();
  await tippen(page, "5678");
  await page.locator("#toast", { hasText: "Code entfernt" }).waitFor();
  assert.equal((await server.api("GET", "/api/status")).pin, false);
  await page.locator("#pinneu").waitFor();
  page.sauber();
  await page.schliessen();
});

test("Kinder und Fächer: auswählen, Fach ausblenden, Fach anlegen; die Vorführung an und aus", async () => {
  const page = await seiteOeffnen(browser, server);
  page.erlaubt.push(...(server.ohneFern ? ["/api/fern"] : []));
  await laden(page, server, "#einstellungen");
  await einstellungen(page, "familie");
  assert.equal(await page.locator(".kindzeile2").count(), 2);
  assert.match(await page.locator(".kindzeile2", { hasText: "Max" }).textContent(), /Farbe Wald · Dunkel/);
  const mathe = page.locator(".fachzeile", { hasText: "Mathematik" });
  const familie = page.locator('.bkachel[data-b="familie"] .bzustand');
  const aktiv = (await server.api("GET", `/api/kinder/${kind.id}/faecher`)).filter((f) => f.aktiv).length;
  assert.equal(await familie.textContent(), `2 Kinder · ${aktiv} Fächer bei Lena`);
  await mathe.locator(".schalter").click();
  await mathe.locator(".slabel", { hasText: "ausgeblendet" }).waitFor();
  // The tile's state line follows at once, without opening the settings again.
  await page.locator('.bkachel[data-b="familie"] .bzustand', { hasText: `2 Kinder · ${aktiv - 1} Fächer bei Lena` }).waitFor();
  await page.waitForFunction(() => ![...document.querySelectorAll("#fachnav .navtext")].some((n) => n.textContent === "Mathematik"));
  assert.equal((await server.api("GET", `/api/kinder/${kind.id}/faecher`)).find((f) => f.name === "Mathematik").aktiv, 0);
  await page.locator("#fneu").fill("Werken");
  await page.locator("#fneu").press("Enter");
  await page.locator(".fachzeile", { hasText: "Werken" }).waitFor();
  await page.locator('.kindzeile2:has-text("Max") [data-waehlen]').click();
  await page.locator("#kidsel .kidname", { hasText: "Max" }).waitFor();
  await page.locator('.kindzeile2:has-text("Lena") [data-waehlen]').click();
  await page.locator("#kidsel .kidname", { hasText: "Lena" }).waitFor();

  // The demo runs on its own data and leaves the real children untouched.
  await einstellungen(page, "app");
  await page.locator("#vorfbeispiel").click();
  await page.locator("#vorfbar").waitFor();
  await page.locator(".grusstext").waitFor();
  assert.equal((await server.api("GET", "/api/status")).vorfuehrung, true);
  await laden(page, server, "#einstellungen");
  await einstellungen(page, "app");
  await page.locator("#vorfaus").waitFor();
  await bild(page, "einstellungen-vorfuehrung-de-1280");
  await page.locator("#vorfaus").click();
  await page.locator("#toast", { hasText: "Vorführung beendet. Alles ist wieder wie vorher." }).waitFor();
  assert.equal(await page.locator("#vorfbar").isHidden(), true);
  assert.deepEqual((await server.api("GET", "/api/kinder")).map((k) => k.name).sort(), ["Lena", "Max"]);
  page.sauber();
  await page.schliessen();

  await bilder(["familie", "schutz", "app"]);
});

test("KI: Anbieter wechseln mit Verbindungs- und Fototest; leeres Schlüsselfeld behält den Schlüssel", async () => {
  const page = await seiteOeffnen(browser, server);
  page.erlaubt.push(...(server.ohneFern ? ["/api/fern"] : []));
  // The failing connection and photo tests below are answered 400 on purpose.
  page.erlaubt.push("/api/einstellungen/ki/testen");
  const puts = [];
  const tests = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/api/einstellungen/ki") && r.method() === "PUT") puts.push(JSON.parse(r.postData()));
    if (r.url().includes("/api/einstellungen/ki/testen")) tests.push(r.url());
  });
  await laden(page, server, "#einstellungen");
  await einstellungen(page, "ki");
  const wahl = page.locator("#kiwahl");
  if (!(await wahl.getAttribute("open"))) await wahl.locator("summary").click();
  await page.locator('input[name="kiweg"][value="openai"]').check();
  await page.locator('.kiform input[name="modell"]').waitFor();
  assert.equal(await page.locator('.kiform input[name="modell"]').inputValue(), "gpt-5-mini");
  assert.equal(await page.locator('.kiform input[name="schluessel"]').getAttribute("placeholder"), "sk-…");
  await page.locator('.kiform input[name="schluessel"]').fill("sk-test-123");
  await page.locator("#kispeichern").click();
  await page.locator("#toast", { hasText: "Gespeichert" }).waitFor();
  assert.deepEqual(puts.at(-1), { anbieter: "openai", modell: "gpt-5-mini", schluessel: "sk-test-123" });
  assert.equal(tests.length, 2, "text test and photo test");
  let st = await server.api("GET", "/api/status");
  assert.deepEqual([st.ki.anbieter, st.ki.bereit, st.ki.schluessel_je.openai], ["openai", true, "datei"]);
  await page.locator(".kistand", { hasText: "Eigener Schlüssel (OpenAI)" }).waitFor();
  assert.match(await page.locator('.bkachel[data-b="ki"] .bzustand').textContent(), /^Eigener Schlüssel \(OpenAI\) · \d+ Aufrufe diesen Monat$/);

  // The saved settings: both tests pass.
  await page.locator("#kipruefen").click();
  await page.locator("#kistandzeile.erfolgtext").waitFor();
  assert.match(await page.locator("#kistandzeile").textContent(), /^✓ Die KI antwortet und liest Fotos \([\d,]+ s\)\.$/);

  // A model that cannot read photos: warning colour, and saving goes ahead;
  // the warning stays in the saved state's line after the redraw. While the
  // test runs the button is off, so a second click starts no second test.
  fake.fotoFalsch = true;
  fake.warten = 600;
  await wahl.locator("summary").click();
  await page.locator('.kiform input[name="modell"]').fill("gpt-text");
  let n = puts.length;
  const t1 = tests.length;
  await page.locator("#kispeichern").click();
  await page.locator("#kispeichern:disabled").waitFor();
  await page.locator("#kispeichern").click({ force: true });
  await bis(() => puts.length > n);
  fake.warten = 0;
  await page.locator(".kistand", { hasText: "gpt-text" }).waitFor();
  assert.equal(tests.length, t1 + 2, "one text test and one photo test");
  assert.match(await page.locator("#kistandzeile.warntext").textContent(),
    /^✓ Die KI antwortet \([\d,]+ s\)\. Aber: Die KI antwortet, liest das Foto aber nicht richtig\./);
  await zeigenNeu(page);
  assert.match(await page.locator("#kistandzeile.warntext").textContent(), /Aber:/, "the warning outlives a later redraw");
  assert.equal("schluessel" in puts.at(-1), false, "an empty key field sends no key");
  assert.equal((await server.api("GET", "/api/status")).ki.schluessel_je.openai, "datei");
  fake.fotoFalsch = false;

  // A failing test offers to save anyway.
  fake.openaiFehler = "Incorrect API key";
  await wahl.locator("summary").click();
  await page.locator('.kiform input[name="modell"]').fill("gpt-5");
  await page.locator("#kispeichern").click();
  await page.locator("#kizeile.fehlertext").waitFor();
  await bild(page, "einstellungen-ki-fehler-de-1280");
  const vorher = puts.length;
  await page.locator("#kitrotzdem").click();
  await bis(() => puts.length > vorher);
  await page.locator(".kistand", { hasText: "gpt-5" }).waitFor();
  assert.equal(puts.length, vorher + 1);
  assert.equal((await server.api("GET", "/api/status")).ki.modell, "gpt-5");
  fake.openaiFehler = null;

  // The own server at the address of an operator's gateway: blocked, nothing is sent.
  await wahl.locator("summary").click();
  await page.locator('input[name="kiweg"][value="agent"]').check();
  await page.locator('.kiform input[name="adresse"]').fill("http://example.com:18789/v1");
  await page.locator(".warnungen .hinweis.fehler", { hasText: "Diese Adresse passt hier nicht." }).waitFor();
  const [t0, p0] = [tests.length, puts.length];
  await page.locator("#kispeichern").click();
  await page.locator("#kizeile", { hasText: "Diese Adresse passt hier nicht, siehe Hinweis oben." }).waitFor();
  await bild(page, "einstellungen-ki-server-de-1280");
  assert.deepEqual([tests.length, puts.length], [t0, p0]);

  // Removing the key takes the explicit button.
  await page.locator('input[name="kiweg"][value="openai"]').check();
  await page.locator("#schluesselweg").click();
  await page.locator("#frage .knopf.gefahr").click();
  await page.locator("#toast", { hasText: "Schlüssel entfernt" }).waitFor();
  st = await server.api("GET", "/api/status");
  assert.equal(st.ki.schluessel_je.openai, null);
  assert.deepEqual(puts.at(-1), { anbieter: "openai", schluessel: "" });
  page.sauber();
  await page.schliessen();

  await server.api("PUT", "/api/einstellungen/ki", { anbieter: "anthropic", modell: "claude-haiku-5-5", schluessel: "sk-ant-test" });
  await bilder(["ki"], { ki: ".kistand" });
});

test("die Kosten des Monats stehen im Zahlenformat der Sprache", async () => {
  // Thousands are grouped by a (narrow) space in German and French.
  const faelle = [
    ["de", "Diesen Monat: 12 345 Aufrufe, 1 234 567 Tokens, rund 1 234,57 US-Dollar."],
    ["en", "This month: 12,345 calls, 1,234,567 tokens, about 1,234.57 US dollars."],
    ["fr", "Ce mois-ci : 12 345 appels, 1 234 567 jetons, environ 1 234,57 dollars US."],
  ];
  for (const [sprache, text] of faelle) {
    const page = await seiteOeffnen(browser, server, { sprache });
    page.erlaubt.push(...(server.ohneFern ? ["/api/fern"] : []));
    // The month's use as the status would report it after many calls.
    await page.route("**/api/status", async (r) => {
      const antwort = await r.fetch();
      const st = await antwort.json();
      st.ki.verbrauch = { aufrufe: 12345, eingabe: 1000000, ausgabe: 234567, kosten_usd: 1234.5678 };
      await r.fulfill({ response: antwort, json: st });
    });
    await laden(page, server, "#einstellungen");
    await einstellungen(page, "ki");
    assert.equal((await page.locator(".verbrauch").textContent()).replace(/[\u202f\u00a0]/g, " "), text);
    page.sauber();
    await page.schliessen();
  }
});

test("Programme: ein Schlüssel wird nur einmal gezeigt, Widerrufen fragt mit Namen", async () => {
  const page = await seiteOeffnen(browser, server);
  page.erlaubt.push(...(server.ohneFern ? ["/api/fern"] : []));
  await laden(page, server, "#einstellungen");
  await einstellungen(page, "claude");
  await page.locator("#programme").waitFor();
  assert.match(await page.locator('.bkachel[data-b="claude"] .bzustand').textContent(), /^Claude Desktop nicht verbunden · 0 Programme$/);
  if (!(await page.locator("#programme").getAttribute("open"))) await page.locator("#programme > summary").click();
  await page.locator("#zugangneu > summary").click();
  await page.locator('[name="zname"]').fill("OpenClaw");
  assert.equal(await page.locator('[name="zablauf"]').inputValue(), "90");
  await page.locator("#zanlegen").click();
  await page.locator(".neuschluessel").waitFor();
  assert.equal(await page.locator(".neuschluessel > b").textContent(), "Neuer Schlüssel für „OpenClaw“, nur jetzt sichtbar:");
  const schluessel = await page.locator("#schluesseltext").textContent();
  assert.match(schluessel, /^qmk_.{40}$/);
  await bild(page, "einstellungen-claude-schluessel-de-1280");
  await page.locator("#schluesselweg2").click();
  await page.waitForFunction(() => !document.querySelector(".neuschluessel"));
  assert.equal((await page.content()).includes(schluessel), false);
  const zeile = page.locator(".zugang", { hasText: "OpenClaw" });
  assert.match(await zeile.textContent(), /lesen · angelegt .* · noch nie benutzt · gilt bis /);

  await zeile.locator("[data-zpruefen]").click();
  await zeile.locator(".ergebniszeile.erfolgtext").waitFor({ timeout: 15000 });
  assert.match(await zeile.locator(".ergebniszeile").textContent(), /^✓ MCP erreichbar\. Lesen: .+\. Ändern: nichts\.$/);

  await zeile.locator("[data-zweg]").click();
  assert.equal(await page.locator("#frage .fragetext").textContent(), "Zugang „OpenClaw“ widerrufen? Das Programm kommt sofort nicht mehr an Quarzmolch.");
  await page.locator('#frage [data-a="nein"]').click();
  await zeile.locator("[data-zersetzen]").click();
  assert.equal(await page.locator("#frage .fragetext").textContent(), "Neuen Schlüssel für „OpenClaw“ erzeugen? Der alte gilt sofort nicht mehr.");
  await page.locator("#frage .knopf.gefahr").click();
  await page.locator(".neuschluessel").waitFor();
  assert.notEqual(await page.locator("#schluesseltext").textContent(), schluessel);
  await zeile.locator("[data-zweg]").click();
  await page.locator("#frage .knopf.gefahr").click();
  await page.locator(".zugang").first().waitFor({ state: "detached" });

  // This home has no Downloads folder: the guide goes to the data folder, and
  // the notice names that one.
  if (!(await page.locator("#programme").getAttribute("open"))) await page.locator("#programme > summary").click();
  await page.locator("#anleitung2").click();
  await page.locator("#toast", { hasText: "gespeichert" }).waitFor();
  assert.equal(await page.locator("#toast").textContent(), "In „daten“ gespeichert, der Dateimanager zeigt die Datei.");
  assert.equal(fs.existsSync(path.join(server.ordner, "daten", "Quarzmolch – Anleitung für KI-Server und Agenten.md")), true);
  page.sauber();
  await page.schliessen();

  await bilder(["claude"], { claude: "#programme" });
});

test("iPad und iPhone: Heimnetz an, Code zeigen, ein Gerät koppelt und erscheint", async (t) => {
  if (server.ohneFern) return t.skip("der Server hat noch kein Heimnetz");
  const page = await seiteOeffnen(browser, server);
  await laden(page, server, "#einstellungen");
  await einstellungen(page, "schutz");
  await page.locator("#ipadkarte").waitFor();
  const schutz = page.locator('.bkachel[data-b="schutz"] .bzustand');
  assert.equal(await schutz.textContent(), "Ohne Code · nur dieser Mac");
  if (!(await page.locator("#fernan").isChecked())) await page.locator("#ipadkarte .schalter").click();
  await page.locator("#fcode").waitFor();
  // The tile's state line follows the switch at once.
  assert.equal(await schutz.textContent(), "Ohne Code · iPad/iPhone erlaubt");
  await page.locator("#fcode").click();
  await page.locator(".kopplungscode").waitFor();
  const code = (await page.locator(".kopplungscode").textContent()).trim();
  assert.match(code, /^\d{3} \d{3}$/);
  const fern = await server.api("GET", "/api/fern");
  for (const a of fern.adressen) assert.equal((await page.locator("#ipadkarte").textContent()).includes(`${a}:${fern.port}`), fern.port !== 8795);
  await bild(page, "einstellungen-ipad-de-1280");
  // A name with markup is shown as text.
  const name = "<img src=x onerror=alert(1)>";
  const r = await fetch(server.url + "/api/koppeln", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ code, name }) });
  assert.equal(r.status, 200);
  await page.locator("#ipadkarte .geraete b", { hasText: name }).waitFor({ timeout: 7000 });
  assert.equal(await page.locator(".kopplungscode").count(), 0);
  assert.match(await page.locator("#ipadkarte .geraete").textContent(), /gekoppelt am /);
  await page.locator("#ipadkarte [data-gweg]").click();
  assert.equal(await page.locator("#frage .fragetext").textContent(), "Dieses Gerät entkoppeln? Es braucht dann einen neuen Code.");
  await page.locator("#frage .knopf.gefahr").click();
  await page.locator("#ipadkarte .geraete").waitFor({ state: "detached" });
  await page.locator("#ipadkarte .schalter").click();
  await page.locator("#fcode").waitFor({ state: "detached" });
  assert.equal(await schutz.textContent(), "Ohne Code · nur dieser Mac");
  page.sauber();
  await page.schliessen();
});
