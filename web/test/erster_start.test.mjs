// A fresh install of a build without an address for the maker's relay: the
// page says that the AI needs setting up, and every way to the first upload
// leads to the AI settings instead of to a page that can only fail.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { ansichtenAufnehmen, bild, kindAnlegen, laden, seiteOeffnen, umgebung, WURZEL } from "./hilfe.mjs";

const OHNE_DIENST = "Diese Ausgabe von Quarzmolch hat keine Adresse für den KI-Dienst von FELSGRAT. Bitte unter Einstellungen → KI einen eigenen Schlüssel eintragen.";
const u = umgebung({ ohneDienst: true });
let server, browser, mitAdresse;

// A German page text or server message as the page shows it in `sprache`.
const katalog = (sprache) => (sprache === "de" ? null : JSON.parse(fs.readFileSync(path.join(WURZEL, "web/i18n", sprache + ".json"), "utf8")));
function ui(sprache, text) {
  const k = katalog(sprache);
  return k ? k.ui[text] : text;
}
function srv(sprache, text) {
  const k = katalog(sprache);
  return k ? k.srv[text] : text;
}

before(async () => {
  await u.starten();
  ({ server, browser } = u);
  // A build given the relay's real address is ready at once; nothing to show then.
  mitAdresse = (await server.api("GET", "/api/status")).ki.bereit;
  await kindAnlegen(server);
});
after(() => u.stoppen());

test("ohne Adresse des KI-Dienstes führt jeder Weg zum ersten Hochladen in die KI-Einstellungen", async (t) => {
  if (mitAdresse) return t.skip("dieser Bau kennt eine Adresse für den KI-Dienst");
  const st = await server.api("GET", "/api/status");
  assert.deepEqual([st.ki.anbieter, st.ki.bereit, st.ki.fehlt], ["felsgrat", false, OHNE_DIENST]);

  for (const [sprache, breite, hoehe] of [["de", 1280, 800], ["de", 390, 844], ["en", 1280, 800], ["en", 390, 844]]) {
    await t.test(`${sprache} ${breite}`, async () => {
      const page = await seiteOeffnen(browser, server, { sprache, breite, hoehe });
      let dateiwahl = false;
      page.on("filechooser", () => { dateiwahl = true; });
      const hochgeladen = [];
      page.on("request", (r) => { if (r.method() === "POST" && r.url().includes("/api/quellen")) hochgeladen.push(r.url()); });
      const kiBereich = async () => {
        await page.locator("#bereich-ki:not([hidden]) .kistand .pill.warnung").waitFor();
        const stand = await page.locator("#bereich-ki .kistand").boundingBox();
        assert.ok(stand.y >= 0 && stand.y + stand.height <= hoehe, `the AI state is in view (${JSON.stringify(stand)})`);
        assert.equal(await page.locator("#bereich-ki .kistand .pill").textContent(), ui(sprache, "Fehlt noch"));
        assert.equal(await page.locator("#bereich-ki .warntext").first().textContent(), srv(sprache, OHNE_DIENST));
        // The form that is needed now is the one open: a key of one's own.
        assert.equal(await page.locator('input[name="kiweg"]:checked').getAttribute("value"), "anthropic");
        assert.equal(await page.locator('.kiweg:has(input[value="felsgrat"]) .block').textContent(), ui(sprache, "In dieser Ausgabe nicht verfügbar."));
      };

      // The overview warns, and its button for the first page leads to the AI settings.
      await laden(page, server, "#uebersicht");
      await page.locator(".hinweis.warnung", { hasText: ui(sprache, "Die KI ist noch nicht eingerichtet.") }).waitFor();
      await bild(page, `erster-start-uebersicht-${sprache}-${breite}`);
      await page.locator("#ustoff").click();
      await page.waitForFunction(() => location.hash === "#einstellungen");
      await kiBereich();
      await bild(page, `erster-start-ki-${sprache}-${breite}`);

      // The material screen offers the way to the settings in place of the file chooser.
      await laden(page, server, "#stoff");
      await page.locator("#stoffohneki").waitFor();
      assert.match(await page.locator("#stoffohneki").textContent(), new RegExp(ui(sprache, "Ohne sie kann die App den Stoff nicht aufbereiten und keine Fragen erstellen.").replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));
      assert.equal(await page.locator("#stoffwahl").count(), 0);
      await bild(page, `erster-start-stoff-${sprache}-${breite}`);
      await page.locator("#kieinrichten").click();
      await kiBereich();

      // The link of the overview's warning opens the same area.
      await laden(page, server, "#uebersicht");
      await page.locator("#ukieinrichten").click();
      await kiBereich();

      assert.equal(dateiwahl, false, "no file chooser before the AI is set up");
      assert.deepEqual(hochgeladen, []);
      page.sauber();
      await page.schliessen();
    });
  }

  // Once a key is entered there, the material screen takes pages.
  const page = await seiteOeffnen(browser, server);
  await laden(page, server, "#stoff");
  await page.locator("#kieinrichten").click();
  await page.locator('#bereich-ki:not([hidden]) .kiform input[name="schluessel"]').fill("sk-ant-test");
  await page.locator("#kispeichern").click();
  await page.locator("#bereich-ki .kistand .pill.erfolg").waitFor({ timeout: 30000 });
  assert.equal((await server.api("GET", "/api/status")).ki.anbieter, "anthropic");
  await laden(page, server, "#stoff");
  await page.locator("#stoffwahl").waitFor();
  assert.equal(await page.locator("#stoffohneki").count(), 0);
  page.sauber();
  await page.schliessen();
});

test("die übrigen Sprachen zeigen den Hinweis beim Stoff", async (t) => {
  if (mitAdresse) return t.skip("dieser Bau kennt eine Adresse für den KI-Dienst");
  // Runs after the key was entered: the relay is chosen again, still without an address.
  await server.api("PUT", "/api/einstellungen/ki", { anbieter: "felsgrat" });
  const groessen = ["nl", "fr", "it", "es"].flatMap((s) => [[s, 390, 844], [s, 1280, 800]]);
  await ansichtenAufnehmen(browser, server, groessen, "#stoff", "#stoffohneki", "erster-start-stoff");
});
