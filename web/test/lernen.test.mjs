// The learning screens: overview, exams with calendar and dialog, subject page.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { bild, kindAnlegen, laden, seiteOeffnen, tagIn, umgebung } from "./hilfe.mjs";

const u = umgebung();
let server, browser, kind, faecher;
const fach = (name) => faecher.find((f) => f.name === name);

before(async () => {
  await u.starten();
  ({ server, browser } = u);
  kind = await kindAnlegen(server);
  faecher = await server.api("GET", `/api/kinder/${kind.id}/faecher`);
});
after(() => u.stoppen());

test("die Übersicht zeigt Fächer, Prüfungen und den Satz zur nächsten Prüfung", async () => {
  // The sentence follows the next exam: kind, article and days (German page).
  const faelle = [
    [0, "Schularbeit", "Mathematik", "Heute ist die Mathematik-Schularbeit. Viel Erfolg!", null],
    [1, "Test", "Englisch", "Morgen ist der Englisch-Test.", null],
    [5, "Referat", "Biologie", "Noch 5 Tage bis zum Biologie-Referat.", ["5", "Tage bis zum Referat"]],
  ];
  for (const [tage, art, name, satz, countdown] of faelle) {
    const p = await server.api("POST", "/api/pruefungen", { kind_id: kind.id, fach_id: fach(name).id, art, datum: tagIn(tage), themen: ["Thema A"] });
    const page = await seiteOeffnen(browser, server);
    await laden(page, server, "#uebersicht");
    await page.locator(".grusstext p").waitFor();
    assert.equal(await page.locator(".grusstext p").textContent(), satz);
    if (countdown) assert.deepEqual(await page.locator(".countdown").evaluate((e) => [e.querySelector("b").textContent, e.querySelector("span").textContent]), countdown);
    else assert.equal(await page.locator(".countdown").count(), 0);
    page.sauber();
    await page.schliessen();
    await server.api("DELETE", `/api/pruefungen/${p.id}`);
  }

  await server.api("POST", "/api/pruefungen", { kind_id: kind.id, fach_id: fach("Mathematik").id, art: "Schularbeit", datum: tagIn(4), themen: ["Bruchrechnen", "Prozentrechnung"] });
  await server.api("POST", "/api/pruefungen", { kind_id: kind.id, fach_id: fach("Englisch").id, art: "Test", datum: tagIn(9), themen: ["Unit 4"] });
  for (const [sprache, breite, hoehe] of [["de", 1280, 800], ["de", 390, 844], ["en", 1280, 800], ["en", 390, 844]]) {
    const page = await seiteOeffnen(browser, server, { sprache, breite, hoehe });
    await laden(page, server, "#uebersicht");
    await page.locator(".fachkachel").first().waitFor();
    const namen = await page.locator(".fachkachel b").allTextContents();
    assert.deepEqual(namen, faecher.filter((f) => f.aktiv).map((f) => f.name));
    assert.equal(await page.locator(".pzeile").count(), 2);
    assert.match(await page.locator(".kachel").first().textContent(), /Mathematik/);
    if (sprache === "en") assert.equal(await page.locator(".grusstext p").textContent(), "4 days until the Class test in Mathematik.");
    await bild(page, `uebersicht-${sprache}-${breite}`);
    page.sauber();
    await page.schliessen();
  }
});

test("eine Prüfung entsteht über den Kalender und lässt sich dort bearbeiten", async () => {
  const page = await seiteOeffnen(browser, server);
  await laden(page, server, "#pruefungen");
  await page.locator(".kalender").waitFor();
  await page.locator("#pneu").click();
  const dlg = page.locator("#dlg");
  await dlg.locator('select[name="fach"]').selectOption({ label: "Deutsch" });
  // A child in grade 5 in Austria writes a Schularbeit in German; Biology has none.
  assert.equal(await dlg.locator('select[name="art"]').inputValue(), "Schularbeit");
  await dlg.locator('select[name="fach"]').selectOption({ label: "Biologie" });
  assert.equal(await dlg.locator('select[name="art"] option[value="Schularbeit"]').count(), 0);
  assert.equal(await dlg.locator('select[name="art"]').inputValue(), "Test");
  await dlg.locator('select[name="fach"]').selectOption({ label: "Deutsch" });
  assert.equal(await dlg.locator('select[name="art"]').inputValue(), "Test");
  await dlg.locator('select[name="art"]').selectOption("Schularbeit");
  const feld = dlg.locator('input[name="datum"]');
  assert.equal(await dlg.locator(".lesung").textContent(), "Jahr kann wegbleiben");
  await feld.fill("31.2.");
  assert.equal(await dlg.locator(".lesung").textContent(), "So nicht lesbar, bitte z. B. 15.3. schreiben");
  const ziel = tagIn(12);
  const [j, m, t] = ziel.split("-").map(Number);
  await feld.fill(`${t}.${m}.${String(j).slice(2)}`);
  const lang = await page.evaluate((iso) => datum(iso, true), ziel);
  assert.equal(await dlg.locator(".lesung").textContent(), lang);
  await dlg.locator('textarea[name="themen"]').fill("Wortarten\n\n  Satzglieder  ");
  await bild(page, "pruefung-dialog-de-1280");
  await dlg.getByRole("button", { name: "Speichern" }).click();
  await page.locator("#toast", { hasText: "Gespeichert" }).waitFor();

  const liste = await server.api("GET", `/api/kinder/${kind.id}/pruefungen`);
  const neu = liste.find((p) => p.datum === ziel);
  assert.ok(neu, "die Prüfung ist gespeichert");
  assert.deepEqual([neu.fach, neu.art, neu.themen], ["Deutsch", "Schularbeit", ["Wortarten", "Satzglieder"]]);

  // The exam sits in its month of the calendar; tapping it opens the dialog.
  if (ziel.slice(0, 7) !== tagIn(0).slice(0, 7)) await page.locator("#knach").click();
  const knopf = page.locator(`.kpruefung[data-bearbeiten="${neu.id}"]`);
  await knopf.waitFor();
  assert.equal(await knopf.textContent(), "Deutsch");
  assert.equal(await knopf.getAttribute("title"), "Schularbeit");
  await knopf.click();
  await dlg.locator('input[name="notiz"]').fill("Heft mitnehmen");
  // The first save's notice may still be showing: wait for this save's answer.
  const gespeichert = page.waitForResponse((r) => r.url().endsWith(`/api/pruefungen/${neu.id}`) && r.request().method() === "PATCH");
  await dlg.getByRole("button", { name: "Speichern" }).click();
  assert.equal((await gespeichert).status(), 200);
  assert.equal((await server.api("GET", `/api/kinder/${kind.id}/pruefungen`)).find((p) => p.id === neu.id).notiz, "Heft mitnehmen");

  for (const [sprache, breite, hoehe] of [["de", 1280, 800], ["de", 390, 844], ["en", 1280, 800], ["en", 390, 844]]) {
    const p2 = await seiteOeffnen(browser, server, { sprache, breite, hoehe });
    await laden(p2, server, "#pruefungen");
    await p2.locator(".kalender").waitFor();
    await bild(p2, `pruefungen-${sprache}-${breite}`);
    p2.sauber();
    await p2.schliessen();
  }

  // Deleting asks first, with the danger button.
  await page.locator(`.pzeile[data-pid="${neu.id}"] [data-bearbeiten]`).click();
  await dlg.locator('[data-a="loeschen"]').click();
  await page.locator("#frage .knopf.gefahr").click();
  await page.waitForFunction((id) => !document.querySelector(`.pzeile[data-pid="${id}"]`), neu.id);
  assert.equal((await server.api("GET", `/api/kinder/${kind.id}/pruefungen`)).some((p) => p.id === neu.id), false);
  page.sauber();
  await page.schliessen();
});

test("das Datum wird wie am Server gelesen", async () => {
  const page = await seiteOeffnen(browser, server);
  await laden(page, server, "#pruefungen");
  await page.locator(".kalender").waitFor();
  // "Today" is 15 March 2026; 60 days back still count as this year.
  const faelle = [
    ["15.3.27", "2027-03-15"], ["15.3.", "2026-03-15"], ["1.1.", "2027-01-01"], ["14. 1", "2026-01-14"],
    ["20/2", "2026-02-20"], ["13.1.", "2027-01-13"], ["2026-4-5", "2026-04-05"], [" 3.10.2026 ", "2026-10-03"],
    ["31.2.", null], ["29.2.27", null], ["29.2.28", "2028-02-29"], ["", null], ["15.3.2027x", null], ["x", null],
  ];
  const ergebnis = await page.evaluate((f) => f.map(([t]) => datumLesen(t, new Date(2026, 2, 15, 12))), faelle);
  assert.deepEqual(ergebnis, faelle.map((f) => f[1]));
  page.sauber();
  await page.schliessen();
});

test("die Fachseite zeigt Prüfungen und Stoff des Fachs", async (t) => {
  if (server.ohneQuellen) return t.skip("der Server hat noch keine Stoffseiten");
  const page = await seiteOeffnen(browser, server);
  await laden(page, server, `#fach/${fach("Englisch").id}`);
  await page.locator("#titel", { hasText: "Englisch" }).waitFor();
  assert.equal(await page.locator("#untertitel").textContent(), "noch kein Stoff");
  assert.equal(await page.locator("#topaktion a", { hasText: "Vokabeln" }).count(), 1);
  assert.equal(await page.locator("#fueben").isDisabled(), true);
  assert.equal((await page.locator("#fachnav .navlink.aktuell").textContent()).trim(), "Englisch");
  assert.equal(await page.locator(".pzeile").count(), 1);
  await bild(page, "fach-de-1280");
  await laden(page, server, "#fach/99999");
  await page.waitForFunction(() => location.hash === "#uebersicht");
  page.sauber();
  await page.schliessen();
});

test("Schulferien: das Band nennt die nächsten längeren, der Kalender schattiert alle", async () => {
  const page = await seiteOeffnen(browser, server);
  await laden(page, server, "#pruefungen");
  await page.locator(".ferienband").waitFor();
  const jahr = Number(tagIn(0).slice(0, 4)) + 1;
  const tage = Math.round((new Date(jahr, 1, 9, 12) - new Date(`${tagIn(0)}T12:00:00`)) / 86400000);
  // The one-day holiday in two days is shaded but never announced.
  assert.match(await page.locator(".ferienband").textContent(), new RegExp(`^Noch ${tage} Tage bis zu den Semesterferien\\. .* · noch vorläufig$`));
  const einTag = page.locator(".ktag.ferien .fname", { hasText: "Schulautonomer Tag" });
  const weiter = async () => {
    const vorher = await page.locator(".kalkopf h3").textContent();
    await page.locator("#knach").click();
    await page.waitForFunction((v) => document.querySelector(".kalkopf h3").textContent !== v, vorher);
  };
  if (tagIn(2).slice(0, 7) !== tagIn(0).slice(0, 7)) await weiter();
  await einTag.waitFor();
  while (!(await page.locator(".kalkopf h3").textContent()).startsWith("Februar")) await weiter();
  assert.equal(await page.locator(".ktag.ferien").count(), 6);
  assert.equal(await page.locator(".ktag.ferien .fname").first().textContent(), "Semesterferien");
  assert.equal(await page.locator("#kheute").count(), 1);
  await page.locator("#kheute").click();
  await page.locator(".ktag.heute").waitFor();
  page.sauber();
  await page.schliessen();
});
