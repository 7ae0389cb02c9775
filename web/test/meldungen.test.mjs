// The server speaks German; the page shows its messages in the page's
// language. Each case provokes one message the way a family meets it and
// checks the English page shows its English text.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { kiEinrichten, kindAnlegen, laden, seiteOeffnen, umgebung } from "./hilfe.mjs";

const u = umgebung();
let fake, server, browser, kind, faecher;

before(async () => {
  await u.starten();
  ({ fake, server, browser } = u);
  kind = await kindAnlegen(server);
  faecher = await server.api("GET", `/api/kinder/${kind.id}/faecher`);
  await kiEinrichten(server);
});
after(() => u.stoppen());

const fach = (name) => faecher.find((f) => f.name === name);
async function seiteHochladen(name, inhalt, fachId) {
  const r = await fetch(`${server.url}/api/quellen?kind_id=${kind.id}&name=${encodeURIComponent(name)}${fachId ? `&fach_id=${fachId}` : ""}`,
    { method: "POST", body: inhalt });
  const text = await r.text();
  assert.equal(r.status, 200, text);
  return JSON.parse(text);
}
async function bisStatus(id, status) {
  for (let i = 0; i < 200; i++) {
    const q = await server.api("GET", `/api/quellen/${id}`);
    if (q.status === status) return q;
    await new Promise((ok) => setTimeout(ok, 100));
  }
  assert.fail(`Seite ${id} kommt nicht in den Status ${status}`);
}
// Shows the screen of `hash` afresh, without loading the page again.
async function gehe(page, hash) {
  // The same screen is drawn again at once, and only once it is drawn anew may the case act on it:
  // on a busy machine the drawing, waiting for the server, otherwise replaced the area a case had
  // just opened (the AI area's address field then never showed).
  await page.evaluate((h) => {
    document.querySelectorAll("dialog[open]").forEach((d) => d.close());
    if (location.hash === h) return zeigen();
    location.hash = h;
  }, hash);
}
// The settings area `bereich`, and in the AI area the provider `weg`.
async function einstellungen(page, bereich, weg) {
  await gehe(page, "#einstellungen");
  await page.locator(`.bkachel[data-b="${bereich}"]`).click();
  if (weg) {
    await page.locator("#kiwahl summary").click().catch(() => {});
    await page.locator(`#kiwahl input[value="${weg}"]`).check();
  }
}
async function kiSpeichern(page, felder) {
  for (const [name, wert] of Object.entries(felder)) await page.locator(`.kiform [name="${name}"]`).fill(wert);
  await page.locator("#kispeichern").click();
}
async function zugangNeu(page) {
  await einstellungen(page, "claude");
  await page.locator("#programme > summary").click();
  await page.locator("#zugangneu > summary").click();
}

// Where a message shows: the error notice, or a place on the screen.
const NOTIZ = "#toast.fehler";

const FAELLE = [
  // First, and with the page's first load: the server keeps the holidays it
  // has loaded for a week.
  {
    name: "die Schulferien lassen sich nicht laden",
    vorher: () => { fake.ferienFehler = true; },
    tun: (page) => laden(page, server, "#pruefungen"),
    nachher: () => { fake.ferienFehler = false; },
    wo: "#inhalt .hinweis.warnung", text: "The school holidays can’t be loaded right now. Is there an internet connection?",
  },
  {
    name: "ein Fach, das es schon gibt",
    tun: async (page) => {
      await einstellungen(page, "familie");
      await page.locator("#fneu").fill("Mathematik");
      await page.locator("#fneuknopf").click();
    },
    wo: NOTIZ, text: "This subject already exists.",
  },
  {
    name: "ein Fach mit Stoff entfernen",
    vorher: async () => {
      const q = await seiteHochladen("wasser.txt", "Der Wasserkreislauf: Wasser verdunstet und bildet Wolken.", fach("Biologie").id);
      await bisStatus(q.id, "zur_freigabe");
    },
    tun: async (page) => {
      await einstellungen(page, "familie");
      await page.locator(`.fachzeile[data-fid="${fach("Biologie").id}"] [data-floeschen]`).click();
      await page.locator('#frage [data-a="ja"]').click();
    },
    wo: NOTIZ, text: "This subject still has one material page. Please delete it first or assign it to another subject.",
  },
  {
    name: "eine Datei, die nicht unterstützt wird",
    tun: async (page) => {
      await gehe(page, "#stoff");
      await page.locator("#dateiwahl").setInputFiles({ name: "aufsatz.docx", mimeType: "application/octet-stream", buffer: Buffer.from("PK") });
    },
    wo: NOTIZ, text: "“aufsatz.docx” isn’t supported. Possible are photos (JPEG, PNG, HEIC), PDF and text files.",
  },
  {
    name: "eine leere Datei",
    tun: async (page) => {
      await gehe(page, "#stoff");
      await page.locator("#dateiwahl").setInputFiles({ name: "leer.txt", mimeType: "text/plain", buffer: Buffer.alloc(0) });
    },
    wo: NOTIZ, text: "The file is empty.",
  },
  {
    // The message of mw-ocr inside the page's stored error.
    name: "ein Foto, das die Texterkennung nicht lesen kann",
    vorher: async (f) => {
      const q = await seiteHochladen("kaputt.png", Buffer.from("\x89PNG\r\n\x1a\nkaputt", "latin1"));
      await bisStatus(q.id, "fehler");
      f.hash = `#stoff/${q.id}`;
    },
    tun: (page, f) => gehe(page, f.hash),
    wo: ".pruefen .fehlertext", text: "Text recognition failed: The picture can’t be read.",
  },
  {
    name: "ein Schlüssel mit falschem Anfang",
    tun: async (page) => {
      await einstellungen(page, "ki", "openai");
      await kiSpeichern(page, { schluessel: "abc-123" });
    },
    wo: "#kizeile", text: "A key from OpenAI starts with “sk-”.",
  },
  {
    name: "ein Schlüssel, den der Anbieter ablehnt",
    vorher: () => { fake.openaiFehler = "Incorrect API key"; },
    tun: async (page) => {
      await einstellungen(page, "ki", "openai");
      await kiSpeichern(page, { schluessel: "sk-falsch" });
    },
    nachher: () => { fake.openaiFehler = null; },
    wo: "#kizeile", text: "OpenAI doesn’t accept the API key. Please check the key.",
  },
  {
    // The provider's name and its own message are parts of the sentence.
    name: "der eigene KI-Server lässt nicht herein",
    vorher: () => { fake.openaiFehler = "Incorrect API key"; },
    tun: async (page) => {
      await einstellungen(page, "ki", "agent");
      await kiSpeichern(page, { adresse: `${fake.url}/v1`, modell: "llama" });
    },
    nachher: () => { fake.openaiFehler = null; },
    wo: "#kizeile", text: "Your AI server doesn’t let Quarzmolch in (error 401): the key is missing or refused. (message: Incorrect API key)",
  },
  {
    name: "die eigene Adresse als KI-Server",
    tun: async (page) => {
      await einstellungen(page, "ki", "agent");
      await kiSpeichern(page, { adresse: `${server.url}/v1`, modell: "llama" });
    },
    wo: "#kizeile",
    text: "This is the address of Quarzmolch itself. This is the place for an AI server that computes for Quarzmolch. If you want to use Quarzmolch from within Claude: further down, “Chat with Quarzmolch”.",
  },
  {
    name: "eine Adresse ohne http",
    tun: async (page) => {
      await einstellungen(page, "ki", "agent");
      await kiSpeichern(page, { adresse: "ftp://192.168.1.20/v1", modell: "llama" });
    },
    wo: "#kizeile", text: "The address must start with http:// or https://.",
  },
  {
    name: "die Adresse von OpenClaw selbst",
    tun: async (page) => {
      await einstellungen(page, "ki", "agent");
      await page.locator('.kiform [name="adresse"]').fill("http://192.168.1.20:18789/v1");
    },
    wo: ".warnungen .hinweis.fehler", text: "This is the address of OpenClaw itself (port 18789). It’s wrong here.",
  },
  {
    name: "eine unverschlüsselte Verbindung übers Netz",
    tun: async (page) => {
      await einstellungen(page, "ki", "agent");
      await page.locator('.kiform [name="adresse"]').fill("http://192.168.1.20:8080/v1");
    },
    wo: ".warnungen .hinweis.warnung", text: "The connection is unencrypted (http) and goes over the network: keys and learning material can be read on the way.",
  },
  {
    name: "ein Anbieter ohne Schlüssel",
    vorher: () => server.api("PUT", "/api/einstellungen/ki", { anbieter: "openai", modell: "gpt-5-mini", adresse: "" }),
    tun: (page) => einstellungen(page, "ki"),
    nachher: () => kiEinrichten(server),
    wo: "#bereich-ki .warntext", text: "The API key for OpenAI is still missing. Enter it under Settings → AI.",
  },
  {
    name: "die Rechte eines neuen Zugangs",
    tun: (page) => zugangNeu(page),
    wo: "#zugangneu .haken", text: "Read: children, subjects, material, exams and progress",
  },
  {
    name: "ein Zugang ohne Namen",
    tun: async (page) => {
      await zugangNeu(page);
      await page.locator("#zanlegen").click();
    },
    wo: NOTIZ, text: "Please enter a name, such as “OpenClaw” or “Claude Code”.",
  },
  {
    name: "ein Zugang ohne Recht",
    tun: async (page) => {
      await zugangNeu(page);
      await page.locator('[name="zname"]').fill("OpenClaw");
      await page.locator('[name="zrecht"][value="read"]').uncheck();
      await page.locator("#zanlegen").click();
    },
    wo: NOTIZ, text: "Please select at least one permission.",
  },
  {
    name: "eine Vokabel ohne Übersetzung",
    tun: async (page) => {
      await gehe(page, "#vokabeln");
      await page.locator("#tfremd").fill("dog");
      await page.locator("#tneu").click();
    },
    wo: NOTIZ, text: "Please fill in both fields.",
  },
  {
    name: "eine Tabelle, die keine ist",
    tun: async (page) => {
      await gehe(page, "#vokabeln");
      await page.locator("#tdatei").setInputFiles({ name: "liste.xlsx", mimeType: "application/octet-stream", buffer: Buffer.from([0xff, 0x00, 0xfe, 0x81]) });
    },
    wo: NOTIZ, text: "Quarzmolch can’t read this file. Please save it as Excel (.xlsx, .xls) or CSV.",
  },
  {
    name: "üben ohne freigegebenen Stoff",
    vorher: () => server.api("POST", "/api/pruefungen", { kind_id: kind.id, fach_id: fach("Deutsch").id, art: "Test", datum: "2099-05-04", themen: [], notiz: "" }),
    tun: async (page) => {
      await gehe(page, "#pruefungen");
      await page.locator(`[data-ueben="${fach("Deutsch").id}"]`).first().click();
    },
    wo: "#inhalt .hinweis.fehler", text: "No material has been released for Deutsch yet. First photograph a page and release it.",
  },
  {
    name: "der bisherige Code stimmt nicht",
    vorher: () => server.api("PUT", "/api/einstellungen/pin", { pin: "1234" }),
    tun: async (page) => {
      await gehe(page, "#einstellungen");
      await page.locator(".pinfeld").waitFor();
      for (const z of "1234") await page.keyboard.press(z);
      await page.locator('.bkachel[data-b="schutz"]').click();
      await page.locator("#pinweg").click();
      await page.locator("#dlg .pinfeld").waitFor();
      for (const z of "9999") await page.keyboard.press(z);
    },
    nachher: () => server.api("PUT", "/api/einstellungen/pin", { pin: "", alt: "1234" }),
    wo: NOTIZ, text: "The current code is wrong.",
  },
];

test("jede Servermeldung erscheint auf der englischen Seite englisch", async () => {
  const page = await seiteOeffnen(browser, server, { sprache: "en", locale: "en-GB" });
  // The refusals are the point of these cases.
  page.erlaubt.push("/api/einstellungen/", "/api/quellen", "/api/faecher", "/api/kinder/", "/api/uebungen");
  const fehlgeschlagen = [];
  for (const f of FAELLE) {
    try {
      if (f.vorher) await f.vorher(f);
      await page.evaluate(() => { if (document.getElementById("toast")) document.getElementById("toast").hidden = true; });
      await f.tun(page, f);
      const ort = page.locator(f.wo, { hasText: f.text }).first();
      await ort.waitFor({ timeout: 8000 });
      if (f.wo === NOTIZ) assert.equal(await ort.textContent(), f.text);
    } catch (e) {
      const gezeigt = await page.locator(f.wo).allTextContents().catch(() => []);
      fehlgeschlagen.push(`${f.name}: erwartet „${f.text}“, gezeigt ${JSON.stringify(gezeigt)} (${e.message.split("\n")[0]})`);
    } finally {
      if (f.nachher) await f.nachher(f);
    }
  }
  assert.deepEqual(fehlgeschlagen, []);
  page.sauber();
  await page.schliessen();
});
