// Practice screens: a generated exercise with instant feedback, the card
// trainers with adding, file import and paste, and whole practice rounds.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { ansichtenAufnehmen, bild, kiEinrichten, kindAnlegen, laden, seiteOeffnen, umgebung, WURZEL } from "./hilfe.mjs";

const TEXT = "Der Wasserkreislauf beginnt mit der Verdunstung des Wassers. Aus dem Wasserdampf bilden sich Wolken.";
const GROESSEN = [["de", 1280, 800], ["de", 390, 844], ["en", 1280, 800], ["en", 390, 844]];
const u = umgebung();
let server, browser, kind, sachunterricht;

before(async () => {
  await u.starten();
  ({ server, browser } = u);
  kind = await kindAnlegen(server);
  await kiEinrichten(server);
});
after(() => u.stoppen());

// A released text page of a subject, so that exercises can be generated from it.
async function stoffFreigeben() {
  const faecher = await server.api("GET", `/api/kinder/${kind.id}/faecher`);
  sachunterricht = faecher.find((f) => f.name === "Sachunterricht") || faecher[0];
  const r = await fetch(`${server.url}/api/quellen?kind_id=${kind.id}&name=wasser.txt&fach_id=${sachunterricht.id}`, { method: "POST", body: TEXT });
  assert.equal(r.status, 200);
  const q = await r.json();
  let seite;
  for (let i = 0; i < 300; i++) {
    seite = await server.api("GET", `/api/quellen/${q.id}`);
    if (seite.status === "zur_freigabe") break;
    await new Promise((ok) => setTimeout(ok, 100));
  }
  assert.equal(seite.status, "zur_freigabe");
  await server.api("POST", `/api/quellen/${q.id}/freigeben`, {
    titel: "Wasser", fach_id: sachunterricht.id,
    einheiten: seite.einheiten.map((e) => ({ id: e.id, freigegeben: true, titel: e.titel, inhalt: e.inhalt })),
  });
}

test("ein Kind übt eine erzeugte Übung: Auswahl, freie Antwort, Rückmeldung sofort", async () => {
  await stoffFreigeben();
  const page = await seiteOeffnen(browser, server);
  await laden(page, server, "#ueben");
  const knopf = page.locator(`.fachknopf[data-fach="${sachunterricht.id}"]`);
  await knopf.waitFor();
  assert.equal(await page.locator(".fachknopf:disabled").count() > 0, true, "Fächer ohne Stoff sind gesperrt");
  await bild(page, "ueben-leer-de-1280");
  await knopf.click();
  await page.locator(".option").first().waitFor({ timeout: 30000 });
  assert.match(page.url(), /#ueben\/\d+$/);
  const fertig = Number(page.url().split("/").pop());
  assert.equal(await page.locator("#untertitel").textContent(), "0 von 2 beantwortet");
  assert.equal(await page.locator(".frage .blass").first().textContent(), "Frage 1 von 2 · 1 Punkt");
  // Nothing of a solution is in the page before the answer.
  assert.equal((await page.content()).includes("Aus Wasserdampf"), false);
  assert.deepEqual(await page.locator(".streifen span").evaluateAll((s) => s.map((x) => x.className)), ["jetzt", ""]);
  await bild(page, "ueben-frage-de-1280");

  // A wrong choice: marked wrong, the right one marked right, the solution shown.
  await page.locator(".option", { hasText: "Wasser gefriert" }).click();
  await page.locator(".rueck").waitFor();
  assert.equal(await page.locator(".rueck > b").textContent(), "Noch nicht richtig · 0 von 1 Punkt");
  assert.equal(await page.locator(".option.richtig").textContent(), "Wasser wird zu Dampf");
  assert.equal(await page.locator(".option.falsch").textContent(), "Wasser gefriert");
  assert.match(await page.locator(".rueck").textContent(), /Lösung: Wasser wird zu Dampf/);
  assert.deepEqual(await page.locator(".streifen span").evaluateAll((s) => s.map((x) => x.className)), ["falsch", ""]);
  await bild(page, "ueben-rueckmeldung-de-1280");
  await page.locator("#uweiter", { hasText: "Weiter" }).click();

  // An answer that does not arrive (the app is gone) stays in its field for
  // the next try.
  await page.locator("#uantwort").waitFor();
  assert.equal(await page.locator("#uantwort").getAttribute("placeholder"), "Deine Antwort");
  await page.locator("#uantwort").fill("Aus Wasserdampf, der abkühlt");
  await page.route("**/antworten", (r) => r.abort());
  page.erlaubt.push("/antworten");
  await page.locator("#upruefen").click();
  await page.locator("#toast.fehler", { hasText: "Keine Verbindung zur App." }).waitFor();
  await page.locator("#uantwort:not([disabled])").waitFor();
  assert.equal(await page.locator("#uantwort").inputValue(), "Aus Wasserdampf, der abkühlt");
  await page.unroute("**/antworten");
  page.erlaubt.pop();

  // The free answer goes out with Ctrl+Enter and is graded by the AI.
  await page.locator("#uantwort").press("Control+Enter");
  await page.locator(".rueck").waitFor();
  const rueck = await page.locator(".rueck").textContent();
  assert.match(rueck, /^Richtig! · 2 von 2 Punkten/);
  assert.match(rueck, /Genau, aus Wasserdampf\./);
  assert.match(rueck, /Der Wasserdampf steigt auf/);
  await page.locator("#uweiter", { hasText: "Ergebnis ansehen" }).click();
  await page.locator(".ergebnis h2").waitFor();
  assert.equal(await page.locator(".ergebnis h2").textContent(), "Gut, da geht noch was.");
  assert.equal(await page.locator(".ergebniszahl b").textContent(), "2 / 3 Punkte");
  assert.equal(await page.locator(".ergebniszahl span").textContent(), "67 % richtig");
  assert.match(await page.locator(".ezeile").first().textContent(), /Deine Antwort: Wasser gefriert · Lösung: Wasser wird zu Dampf/);
  await bild(page, "ueben-ergebnis-de-1280");

  // The list shows the finished exercise with its points.
  await laden(page, server, "#ueben");
  await page.locator(".uzeile .pill.warnung", { hasText: "2 / 3 Punkte" }).waitFor();
  page.sauber();
  await page.schliessen();

  // Each screen in both languages at both widths: list, an open question, the result.
  const offen = await server.api("POST", "/api/uebungen", { fach_id: sachunterricht.id });
  for (const [sprache, breite, hoehe] of GROESSEN) {
    const p = await seiteOeffnen(browser, server, { sprache, breite, hoehe });
    await laden(p, server, "#ueben");
    await p.locator(".uzeile").first().waitFor();
    await bild(p, `ueben-${sprache}-${breite}`);
    await laden(p, server, `#ueben/${offen.id}`);
    await p.locator(".option").first().waitFor();
    if (sprache === "en") assert.equal(await p.locator(".frage .blass").first().textContent(), "Question 1 of 2 · 1 point");
    await bild(p, `ueben-frage-${sprache}-${breite}`);
    await laden(p, server, `#ueben/${fertig}`);
    await p.locator(".ergebnis h2").waitFor();
    await bild(p, `ueben-ergebnis-${sprache}-${breite}`);
    p.sauber();
    await p.schliessen();
  }
});

test("Vokabeln: eintragen, doppelt, Excel-Datei, 2-MB-Grenze, einfügen, suchen, löschen", async () => {
  const page = await seiteOeffnen(browser, server);
  const dateiAnfragen = [];
  page.on("request", (r) => { if (r.url().includes("/vokabeln/datei")) dateiAnfragen.push(r.postDataBuffer()?.length ?? -1); });
  page.erlaubt.push("/vokabeln/datei");
  await laden(page, server, "#vokabeln");
  await page.locator(".trainerkopf h2", { hasText: "Dein Vokabeltrainer" }).waitFor();
  await bild(page, "vokabeln-leer-de-1280");

  await page.locator("#tfremd").fill("dog");
  await page.locator("#tdeutsch").fill("Hund");
  await page.locator("#tdeutsch").press("Enter");
  await page.locator("#toast", { hasText: "Hinzugefügt" }).waitFor();
  await page.locator(".kzeile").first().waitFor();
  await page.locator("#tfremd").fill("dog");
  await page.locator("#tdeutsch").fill("Hund");
  await page.locator("#tneu").click();
  await page.locator("#toast", { hasText: "Dieses Vokabel gibt es schon." }).waitFor();
  assert.equal(await page.locator(".kzeile").count(), 1);

  // Files above 2 MiB never leave the page; exactly 2 MiB is sent.
  const waehlen = async (name, buffer) => {
    const [wahl] = await Promise.all([page.waitForEvent("filechooser"), page.locator("#tdateiwahl").click()]);
    await wahl.setFiles({ name, mimeType: "application/octet-stream", buffer });
  };
  await waehlen("gross.csv", Buffer.alloc(2 * 1024 * 1024 + 1, 0x41));
  await page.locator("#toast.fehler", { hasText: "Die Datei ist größer als 2 MB." }).waitFor();
  assert.deepEqual(dateiAnfragen, []);
  await waehlen("grenze.csv", Buffer.alloc(2 * 1024 * 1024, 0x41));
  await page.waitForFunction(() => !document.querySelector("#toast").hidden && document.querySelector("#toast").textContent !== "Die Datei ist größer als 2 MB.");
  assert.deepEqual(dateiAnfragen, [2 * 1024 * 1024]);

  // A real workbook: six words and two skipped rows.
  await waehlen("karten.xlsx", fs.readFileSync(path.join(WURZEL, "server/tests/fixtures/karten/karten.xlsx")));
  await page.locator("#toast", { hasText: "6 neu, 2 übersprungen (doppelt oder unvollständig)" }).waitFor();
  await page.locator(".kzeile").nth(6).waitFor();

  await page.locator(".einfuegen summary").click();
  await page.locator("#tliste").fill("house = Haus\ntree = Baum\ndog = Hund");
  await page.locator("#tliste_senden").click();
  await page.locator("#toast", { hasText: "2 neu, 1 übersprungen (doppelt oder unvollständig)" }).waitFor();
  await page.locator(".kzeile").nth(8).waitFor();
  assert.equal(await page.locator(".kzeile").count(), 9);
  assert.equal(await page.locator(".trainerkopf h2").textContent(), "9 Vokabeln sind heute dran");
  assert.equal(await page.locator(".rundenbox b").textContent(), "9");
  assert.equal(await page.locator(".kzeile .stufen").first().getAttribute("title"), "Stufe 0 von 6");

  await page.locator("#tsuche").fill("  BAUM ");
  assert.equal(await page.locator(".kzeile:visible").count(), 1);
  await page.locator(".kzeile:visible [data-loeschen]").click();
  await page.waitForFunction(() => document.querySelectorAll(".kzeile").length === 8);
  page.sauber();
  await page.schliessen();

  await ansichtenAufnehmen(browser, server, GROESSEN, "#vokabeln", ".kzeile", "vokabeln");
});

test("eine ganze Vokabelrunde mit Beinahe-Treffer und Rückblick", async () => {
  const daten = await server.api("GET", `/api/kinder/${kind.id}/vokabeln?art=vokabel`);
  const englisch = Object.fromEntries(daten.liste.map((k) => [k.deutsch, k.fremd]));
  await ansichtenAufnehmen(browser, server, GROESSEN, "#vokabeln/ueben", "#rantwort", "vokabeln-runde");
  const page = await seiteOeffnen(browser, server);
  await laden(page, server, "#vokabeln/ueben");
  await page.locator("#rantwort").waitFor();
  const anzahl = await page.locator(".streifen span").count();
  assert.equal(anzahl, daten.zahlen.faellig);
  let falsch = 0;
  for (let i = 0; i < anzahl; i++) {
    await page.locator("#rantwort").waitFor();
    assert.equal(await page.locator("#rantwort").getAttribute("placeholder"), "auf Englisch");
    const deutsch = await page.locator(".fragetitel").textContent();
    if (i === 0) {
      // An answer that does not arrive stays in the field.
      await page.route("**/abfrage", (r) => r.abort());
      page.erlaubt.push("/abfrage");
      await page.locator("#rantwort").fill("zuerst");
      await page.locator("#rantwort").press("Enter");
      await page.locator("#toast.fehler", { hasText: "Keine Verbindung zur App." }).waitFor();
      await page.locator("#rantwort:not([disabled])").waitFor();
      assert.equal(await page.locator("#rantwort").inputValue(), "zuerst");
      await page.unroute("**/abfrage");
      page.erlaubt.pop();
    }
    if (deutsch === "Hund") {
      await page.locator("#rantwort").fill("dgo");
      await page.locator("#rantwort").press("Enter");
      await page.locator(".rueck").waitFor();
      assert.equal(await page.locator(".rueck").textContent(), "Fast! Achte auf die Schreibweise.Richtig ist: dog");
      await bild(page, "vokabeln-rueckmeldung-de-1280");
      falsch++;
    } else if (i === 1) {
      await page.locator("#rweiss").click();
      await page.locator(".rueck").waitFor();
      assert.match(await page.locator(".rueck").textContent(), /^Noch nicht\.Richtig ist: /);
      assert.equal(await page.locator(".gegeben").textContent(), "–");
      falsch++;
    } else {
      await page.locator("#rantwort").fill(englisch[deutsch]);
      await page.locator("#rpruefen").click();
      await page.locator(".rueck > b", { hasText: "Richtig!" }).waitFor();
    }
    await page.locator("#rweiter").click();
  }
  await page.locator(".ergebnis h2").waitFor();
  const richtig = anzahl - falsch;
  assert.equal(await page.locator(".ergebniszahl b").textContent(), `${richtig} / ${anzahl}`);
  assert.equal(await page.locator(".ergebnis h2").textContent(), richtig / anzahl >= 0.7 ? "Gut gemacht!" : "Weiter so, die kommen bald wieder.");
  assert.equal(await page.locator(".ezeile").count(), falsch);
  assert.match(await page.locator(".ezeile", { hasText: "dog" }).textContent(), /dog · Hund\s*du hast „dgo“ geschrieben/);
  await bild(page, "vokabeln-ende-de-1280");
  await page.locator(".ergebnis a", { hasText: "Fertig" }).click();
  await page.locator(".trainerkopf").waitFor();
  page.sauber();
  await page.schliessen();
});

test("Rechtschreibung: ansehen, verdecken, nochmal ansehen, schreiben, Groß-Klein-Hinweis; Anhören nur mit guter Stimme", async () => {
  await server.api("POST", `/api/kinder/${kind.id}/vokabeln?art=rechtschreibung`, { fremd: "Fahrrad", deutsch: "Ich fahre mit dem Fahrrad zur Schule." });
  await server.api("POST", `/api/kinder/${kind.id}/vokabeln?art=rechtschreibung`, { fremd: "Rhythmus", deutsch: "" });
  // Without a natural German voice there is no button to listen.
  const ohne = await seiteOeffnen(browser, server);
  await laden(ohne, server, "#rechtschreibung/ueben");
  await ohne.locator(".wortgross").waitFor();
  assert.equal(await ohne.locator("#rhoeren").count(), 0);
  ohne.sauber();
  await ohne.schliessen();

  for (const [sprache, breite, hoehe] of GROESSEN) {
    const p = await seiteOeffnen(browser, server, { sprache, breite, hoehe });
    await laden(p, server, "#rechtschreibung");
    await p.locator(".kzeile").first().waitFor();
    await bild(p, `rechtschreibung-${sprache}-${breite}`);
    await laden(p, server, "#rechtschreibung/ueben");
    await p.locator(".wortgross").waitFor();
    await bild(p, `rechtschreibung-runde-${sprache}-${breite}`);
    p.sauber();
    await p.schliessen();
  }

  const page = await seiteOeffnen(browser, server);
  await page.addInitScript(() => {
    window.__gesprochen = [];
    const stimme = { lang: "de-DE", name: "Anna (Premium)", voiceURI: "x" };
    speechSynthesis.getVoices = () => [{ lang: "de-DE", name: "Anna", voiceURI: "plain" }, stimme];
    speechSynthesis.speak = (u) => window.__gesprochen.push([u.text, Math.round(u.rate * 100) / 100, u.lang]);
  });
  await laden(page, server, "#rechtschreibung/ueben");
  for (let i = 0; i < 2; i++) {
    await page.locator(".wortgross").waitFor();
    assert.equal(await page.locator(".runde > .blass").first().textContent(), `${i + 1} von 2`);
    const wort = await page.locator(".wortgross").textContent();
    if (wort === "Fahrrad") assert.equal(await page.locator(".luecke").textContent(), "Ich fahre mit dem ____ zur Schule.");
    await page.locator("#rhoeren").click();
    assert.deepEqual(await page.evaluate(() => window.__gesprochen.at(-1)), [wort, 0.9, "de-DE"]);
    if (i === 0) await bild(page, "rechtschreibung-ansehen-de-1280");
    await page.locator("#rgemerkt").click();
    await page.locator("#rantwort").waitFor();
    assert.equal(await page.locator(".wortgross").count(), 0);
    assert.equal(await page.locator("#rantwort").getAttribute("placeholder"), "Wort schreiben");
    assert.equal(await page.locator(".fragetitel").textContent(), wort === "Fahrrad" ? "Ich fahre mit dem ____ zur Schule." : "Schreib das Wort aus dem Kopf.");
    await page.locator("#rnochmal").click();
    await page.locator(".wortgross", { hasText: wort }).waitFor();
    await page.locator("#rgemerkt").click();
    // A case-only slip and a near miss each get their own hint.
    await page.locator("#rantwort").fill(wort === "Fahrrad" ? "Fahrrad" : "rhythmus");
    await page.locator("#rantwort").press("Enter");
    await page.locator(".rueck").waitFor();
    if (wort === "Fahrrad") assert.equal(await page.locator(".rueck").textContent(), "Richtig!");
    else assert.equal(await page.locator(".rueck").textContent(), "Fast! Achte auf Groß- und Kleinschreibung.Richtig ist: Rhythmus");
    await page.locator("#rweiter").click();
  }
  await page.locator(".ergebnis h2").waitFor();
  assert.equal(await page.locator(".ergebniszahl b").textContent(), "1 / 2");
  page.sauber();
  await page.schliessen();
});
