// Benchmark (not a test): headless chromium on loopback loads the page 20
// times; each time from the start of navigation until the overview is drawn
// with its data. Prints the median and the page sizes before compression.
// Run: node web/bench/laden.mjs   (after building and `npm ci --prefix web/test`)
import fs from "node:fs";
import path from "node:path";
import { browserStarten, fakeStarten, kindAnlegen, serverStarten, tagIn, WURZEL } from "../test/hilfe.mjs";

const RUNDEN = Number(process.argv[2] || 20);
const fake = await fakeStarten();
const server = await serverStarten(fake);
const browser = await browserStarten();
try {
  const kind = await kindAnlegen(server);
  const faecher = await server.api("GET", `/api/kinder/${kind.id}/faecher`);
  for (let i = 0; i < 4; i++) {
    await server.api("POST", "/api/pruefungen", { kind_id: kind.id, fach_id: faecher[i].id, art: "Test", datum: tagIn(3 + i * 4), themen: ["Kapitel " + (i + 1)] });
  }
  const context = await browser.newContext({ locale: "de-AT", viewport: { width: 1280, height: 800 } });
  await context.route("**/*", (r) => (new URL(r.request().url()).hostname === "127.0.0.1" ? r.continue() : r.abort()));
  // Marks the moment the overview's subject tiles are in the document.
  await context.addInitScript(() => {
    new MutationObserver((_, beobachter) => {
      if (document.querySelector(".fachkachel") && document.querySelector(".pzeile")) {
        window.__gezeichnet = performance.now();
        beobachter.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  const page = await context.newPage();
  const zeiten = [];
  for (let i = 0; i <= RUNDEN; i++) {
    await page.goto("about:blank");
    await page.goto(server.url + "/#uebersicht");
    await page.waitForFunction(() => window.__gezeichnet !== undefined);
    const ms = await page.evaluate(() => window.__gezeichnet);
    if (i > 0) zeiten.push(ms);  // the first load warms the server and the browser
  }
  zeiten.sort((a, b) => a - b);
  const median = zeiten[Math.floor(zeiten.length / 2)];
  const seite = await (await fetch(server.url + "/")).arrayBuffer();
  const bau = process.env.MW_BAU || path.join(WURZEL, "build");
  const groessen = ["index.html", ...["en", "nl", "fr", "it", "es"].map((l) => `build/index.${l}.html`)]
    .map((n) => [n, fs.existsSync(path.join(bau, "web", n)) ? fs.statSync(path.join(bau, "web", n)).size : null]);
  console.log(`Übersicht gezeichnet: Median ${median.toFixed(1)} ms aus ${zeiten.length} Ladevorgängen (min ${zeiten[0].toFixed(1)}, max ${zeiten.at(-1).toFixed(1)}); Ziel unter 150 ms`);
  console.log(`Seite: ${seite.byteLength} Bytes ausgeliefert (Ziel unter 250 KB)`);
  for (const [n, g] of groessen) if (g !== null) console.log(`  ${n}: ${g} Bytes`);
} finally {
  await browser.close();
  await server.stoppen();
  await fake.stoppen();
}
