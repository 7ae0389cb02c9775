// Learning material: upload, processing, review with evidence marks, release, re-run, delete.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { bild, kiEinrichten, kindAnlegen, laden, seiteOeffnen, umgebung } from "./hilfe.mjs";

const TEXT = "Der Wasserkreislauf beginnt mit der Verdunstung des Wassers. Aus dem Wasserdampf bilden sich Wolken.";
const u = umgebung();
let server, browser, kind;

before(async () => {
  await u.starten();
  ({ server, browser } = u);
  kind = await kindAnlegen(server);
  await kiEinrichten(server);
});
after(() => u.stoppen());

// Chooses files through the page's own button and file chooser.
async function hochladen(page, dateien) {
  const [wahl] = await Promise.all([page.waitForEvent("filechooser"), page.locator("#stoffwahl").click()]);
  await wahl.setFiles(dateien);
}
async function warteAufStatus(page, text) {
  await page.locator(".seitenkarte .pill", { hasText: text }).first().waitFor({ timeout: 60000 });
}

test("eine Textseite wird hochgeladen, aufbereitet, geprüft und freigegeben", async (t) => {
  if (server.ohneQuellen) return t.skip("der Server hat noch keine Stoffseiten");
  const page = await seiteOeffnen(browser, server);
  page.erlaubt.push("/api/quellen?");
  await laden(page, server, "#stoff");
  await page.locator("#ablage").waitFor();
  await bild(page, "stoff-leer-de-1280");
  await hochladen(page, [
    { name: "Wasser & Wetter.txt", mimeType: "text/plain", buffer: Buffer.from(TEXT) },
    { name: "x.docx", mimeType: "application/octet-stream", buffer: Buffer.from("PK") },
  ]);
  await page.locator("#toast", { hasText: "Seite wird aufbereitet …" }).waitFor();
  await warteAufStatus(page, "Zur Freigabe");
  assert.equal(await page.locator('#hauptnav [data-route="stoff"] .badge').textContent(), "1");
  const [seite] = await server.api("GET", `/api/kinder/${kind.id}/quellen`);
  assert.equal(seite.dateiname, "Wasser & Wetter.txt");
  await bild(page, "stoff-de-1280");

  await page.locator(".seitenkarte").first().click();
  await page.locator(".einheit").first().waitFor();
  assert.equal(await page.locator("#titel").textContent(), "Wasserkreislauf");
  const belege = await page.locator(".einheit .beleg").allTextContents();
  assert.deepEqual(belege, ["✓ steht so auf der Seite", "⚠ nicht wörtlich im erkannten Text, bitte mit dem Foto vergleichen: „Der Regen kommt vom Mond.“"]);
  // The AI's kinds of units in words of the page's language.
  assert.deepEqual(await page.locator(".einheit .haken .pill").allTextContents(), ["Begriff", "Fakt"]);
  assert.equal(await page.locator("#qfrei").textContent(), "2 Einheiten freigeben");
  await page.locator(".einheit input[type=checkbox]").nth(1).uncheck();
  assert.equal(await page.locator("#qfrei").textContent(), "1 Einheit freigeben");
  await page.locator("#qalle").click();
  assert.equal(await page.locator("#qfrei").textContent(), "2 Einheiten freigeben");
  await page.locator("#qalle").click();
  assert.equal(await page.locator("#qfrei").textContent(), "Ohne Einheiten abschließen");
  await page.locator(".einheit input[type=checkbox]").first().check();
  await page.locator(".einheit .etitel").first().fill("Verdunstung (korrigiert)");
  await bild(page, "stoff-pruefen-de-1280");
  await page.locator("#qfach").selectOption({ label: "Deutsch" });
  await page.locator("#qfrei").click();
  await page.locator("#toast", { hasText: "Freigegeben. Daraus kann jetzt geübt werden." }).waitFor();
  await page.waitForFunction(() => location.hash === "#stoff");

  const q = await server.api("GET", `/api/quellen/${seite.id}`);
  assert.equal(q.status, "freigegeben");
  assert.deepEqual(q.einheiten.map((e) => [e.titel, e.freigegeben]), [["Verdunstung (korrigiert)", 1]]);
  await page.locator(".seitenkarte .pill", { hasText: "Freigegeben · 1" }).waitFor();
  assert.equal(await page.locator('#hauptnav [data-route="stoff"] .badge').count(), 0);

  // A released page keeps its units fixed; it can still be prepared again and deleted.
  await page.locator(".seitenkarte").first().click();
  await page.locator(".einheit").first().waitFor();
  assert.equal(await page.locator("#qfrei").count(), 0);
  assert.equal(await page.locator(".einheit input[type=checkbox]").first().isDisabled(), true);
  await page.locator("#qneu").click();
  await page.locator(".einheit").first().waitFor({ timeout: 60000 });
  assert.equal(await page.locator("#qfrei").textContent(), "2 Einheiten freigeben");
  await page.locator("#qloeschen").click();
  await page.locator("#frage .knopf.gefahr").click();
  await page.locator(".karte.leer").waitFor();
  assert.deepEqual(await server.api("GET", `/api/kinder/${kind.id}/quellen`), []);
  page.sauber();
  await page.schliessen();
});

// A file over the server's limit is named with the limit and not sent; a
// refusal for its size (413) says the same.
test("eine zu große Datei nennt die Grenze", async () => {
  const page = await seiteOeffnen(browser, server);
  await laden(page, server, "#stoff");
  await page.locator("#ablage").waitFor();
  const gesendet = [];
  page.on("request", (r) => { if (r.url().includes("/api/quellen?")) gesendet.push(r.url()); });
  await page.evaluate(() => hochladen([new File([new ArrayBuffer(80 * 1024 * 1024 + 1)], "Heft.pdf")], null));
  await page.locator("#toast.fehler", { hasText: "„Heft.pdf“ ist größer als 80 MB." }).waitFor();
  assert.deepEqual(gesendet, []);
  await page.route("**/api/quellen?*", (r) => r.fulfill({ status: 413, body: "Payload Too Large" }));
  page.erlaubt.push("/api/quellen?");
  await page.evaluate(() => hochladen([new File(["x"], "Blatt.pdf")], null));
  await page.locator("#toast.fehler", { hasText: "„Blatt.pdf“ ist größer als 80 MB." }).waitFor();
  page.sauber();
  await page.schliessen();
});

test("eine nicht unterstützte Datei meldet sich auf Englisch", async (t) => {
  if (server.ohneQuellen) return t.skip("der Server hat noch keine Stoffseiten");
  const page = await seiteOeffnen(browser, server, { sprache: "en" });
  page.erlaubt.push("/api/quellen?");
  await laden(page, server, "#stoff");
  await page.locator("#ablage").waitFor();
  await hochladen(page, [{ name: "x.docx", mimeType: "application/octet-stream", buffer: Buffer.from("PK") }]);
  await page.locator("#toast.fehler").waitFor();
  assert.equal(await page.locator("#toast").textContent(), "“x.docx” isn’t supported. Possible are photos (JPEG, PNG, HEIC), PDF and text files.");
  page.sauber();
  await page.schliessen();
});

test("ein Foto wird erkannt, mit Vorschau geprüft und freigegeben", async (t) => {
  if (server.ohneQuellen) return t.skip("der Server hat noch keine Stoffseiten");
  // The photo: the text set large and photographed by the browser itself.
  const maler = await seiteOeffnen(browser, server, { breite: 900, hoehe: 500 });
  await maler.setContent(`<body style="margin:0;background:#fff"><p style="font:34px/1.5 'DejaVu Serif',serif;padding:30px 40px;margin:0;color:#111">${TEXT}</p></body>`);
  const foto = await maler.screenshot({ type: "png" });
  await maler.schliessen();

  const page = await seiteOeffnen(browser, server);
  await laden(page, server, "#stoff");
  await page.locator("#ablage").waitFor();
  await page.locator("#stofffach").selectOption({ label: "Biologie" });
  await hochladen(page, [{ name: "Heft Seite 12.png", mimeType: "image/png", buffer: foto }]);
  await warteAufStatus(page, "Zur Freigabe");
  await page.waitForFunction(() => [...document.querySelectorAll(".vorschau")].some((v) => v.style.backgroundImage.includes("/bild")));
  await bild(page, "stoff-foto-de-1280");
  await page.locator(".seitenkarte").first().click();
  await page.locator(".einheit").first().waitFor();
  await page.waitForFunction(() => { const i = document.querySelector("img.foto"); return i && i.complete && i.naturalWidth > 0; });
  assert.match(await page.locator("details summary", { hasText: "Erkannter Text" }).textContent(), /Sicherheit \d+ %/);
  assert.match(await page.locator(".erkannt").textContent(), /Wasserkreislauf/);
  for (const [sprache, breite, hoehe] of [["de", 1280, 800], ["de", 390, 844], ["en", 1280, 800], ["en", 390, 844]]) {
    const p2 = await seiteOeffnen(browser, server, { sprache, breite, hoehe });
    await laden(p2, server, "#stoff");
    await p2.locator(".seitenkarte").first().waitFor();
    await bild(p2, `stoff-${sprache}-${breite}`);
    // A thumbnail shows the top of the page, where its heading is.
    assert.equal(await p2.locator(".seitenkarte .vorschau").first().evaluate((v) => getComputedStyle(v).backgroundPosition), "50% 0%");
    await p2.locator(".seitenkarte").first().click();
    await p2.locator(".einheit").first().waitFor();
    if (sprache === "en") assert.deepEqual(await p2.locator(".einheit .haken .pill").allTextContents(), ["Term", "Fact"]);
    await p2.waitForFunction(() => { const i = document.querySelector("img.foto"); return i && i.complete; });
    await bild(p2, `stoff-pruefen-${sprache}-${breite}`);
    p2.sauber();
    await p2.schliessen();
  }
  await page.locator("#qfrei").click();
  await page.locator("#toast", { hasText: "Freigegeben." }).waitFor();
  const [seite] = await server.api("GET", `/api/kinder/${kind.id}/quellen`);
  assert.deepEqual([seite.status, seite.fach, seite.freigegeben], ["freigegeben", "Biologie", 2]);
  page.sauber();
  await page.schliessen();
});
