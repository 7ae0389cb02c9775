// Benchmark (not a test): headless chromium on loopback loads the page 20
// times, first as on this machine, then with the CPU slowed four times as on
// a phone; each time from the start of navigation until the overview is
// drawn with its data. Prints the medians, and the page's size as sent
// (gzip) and as built.
// Run: node web/bench/laden.mjs [runs]   (after building and `npm ci --prefix web/test`)
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import zlib from "node:zlib";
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
  const cdp = await context.newCDPSession(page);
  const messen = async (bremse) => {
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: bremse });
    const zeiten = [];
    for (let i = 0; i <= RUNDEN; i++) {
      await page.goto("about:blank");
      await page.goto(server.url + "/#uebersicht");
      await page.waitForFunction(() => window.__gezeichnet !== undefined);
      const ms = await page.evaluate(() => window.__gezeichnet);
      if (i > 0) zeiten.push(ms);  // the first load warms the server and the browser
    }
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 });
    zeiten.sort((a, b) => a - b);
    return zeiten;
  };
  const last = () => fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  for (const [bremse, ziel] of [[1, 100], [4, 400]]) {
    const vorher = last();
    const z = await messen(bremse);
    console.log(`Übersicht gezeichnet${bremse > 1 ? `, CPU ${bremse}× langsamer` : ""}: Median ${z[Math.floor(z.length / 2)].toFixed(1)} ms ` +
      `aus ${z.length} Ladevorgängen (min ${z[0].toFixed(1)}, max ${z.at(-1).toFixed(1)}); Ziel unter ${ziel} ms; Last ${vorher} → ${last()}`);
  }
  // The bytes as sent (fetch would unpack them).
  const [kopf, gesendet] = await new Promise((ok, nein) => http.get(server.url + "/", { headers: { "Accept-Encoding": "gzip" } }, (r) => {
    const teile = [];
    r.on("data", (t) => teile.push(t));
    r.on("end", () => ok([r.headers, Buffer.concat(teile)]));
  }).on("error", nein));
  console.log(`Seite: ${kopf["content-encoding"] || "unkomprimiert"}, ETag ${kopf.etag}, ${kopf["cache-control"]}`);
  const bau = process.env.MW_BAU || path.join(WURZEL, "build");
  const groessen = ["index.html", ...["en", "nl", "fr", "it", "es"].map((l) => `build/index.${l}.html`)]
    .map((n) => [n, path.join(bau, "web", n)]).filter(([, p]) => fs.existsSync(p));
  for (const [n, p] of groessen) {
    const gz = fs.existsSync(p + ".gz") ? fs.statSync(p + ".gz").size : zlib.gzipSync(fs.readFileSync(p)).length;
    console.log(`  ${n}: ${fs.statSync(p).size} Bytes, gzip ${gz} Bytes`);
  }
  console.log(`  ausgeliefert an den Browser (gzip): ${gesendet.length} Bytes`);
} finally {
  await browser.close();
  await server.stoppen();
  await fake.stoppen();
}
