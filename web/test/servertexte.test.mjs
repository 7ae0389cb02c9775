// The rule that finds the people-facing German texts in the C++ sources, and
// the build step that fails when one of them has no row in server.de.json.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { WURZEL } from "./hilfe.mjs";
import { servertexteSammeln } from "../werkzeug/servertexte.mjs";

const QUELLE = String.raw`
#include "store/store.hpp"
namespace {
constexpr const char* ZU_LANG = "Das ist zu lang für eine Karteikarte.";
inline constexpr std::string_view PRAEFIX = "sk-";
}
void f(const std::string& name, const std::string& detail, int n) {
  if (n == 1) throw store::Fehler::ungueltig("Bitte einen Namen eingeben.");
  if (n == 2) throw Fehler::ungueltig(ZU_LANG);
  if (n == 3) throw Fehler::ungueltig("Zu " + name + " ist noch kein Stoff freigegeben.");
  if (n == 4) throw Fehler::ungueltig(std::string("Ein Schlüssel beginnt mit „") + PRAEFIX + "“.");
  if (n == 5) throw Fehler::nicht_gefunden("Kind");
  if (n == 6) store::eine(v, "SELECT * FROM uebungen WHERE id=?", n, "Übung");
  if (n == 7) throw Fehler::ungueltig("Unbekannte Farbwelt");
  if (n == 8) return http::json_antwort({{"fehler", "Origin nicht erlaubt"}}, 403);
  const std::string unlesbar = "Antwort der KI unlesbar: ";
  if (n == 9) return unlesbar + detail;
  if (n == 10) return "Texterkennung fehlgeschlagen: " + detail;
  if (n == 11) return name + " meldet einen Fehler (" + std::to_string(n) + ")." + detail;
  // Only for the log, the console, the AI, or not German at all:
  protokoll::warnung("Schlüssel: " + detail);
  std::cerr << "Update: Das hat nicht geklappt." << std::endl;
  throw std::runtime_error("Zufallsquelle nicht verfügbar");
  throw Fehler::datenbank("Seite " + name + " gibt es nicht mehr");
  ki_aufruf(z, "test", "Bitte prüfen.", 100);
  store::zeilen(v, "SELECT name FROM kinder WHERE land='AT' AND name<>'Über'");
  return "The program does not run from an installed folder.";
}
`;
const ERWARTET = [
  "Antwort der KI unlesbar: {}",
  "Bitte einen Namen eingeben.",
  "Das ist zu lang für eine Karteikarte.",
  "Ein Schlüssel beginnt mit „sk-“.",
  "Kind nicht gefunden",
  "Origin nicht erlaubt",
  "Texterkennung fehlgeschlagen: {}",
  "Unbekannte Farbwelt",
  "Zu {} ist noch kein Stoff freigegeben.",
  "{} meldet einen Fehler ({}).{}",
  "Übung nicht gefunden",
];

// Titles and names the page shows as they come, however short: the tools'
// titles and the models' names, not the tools' ids, types or English texts.
const KATALOG = String.raw`
json werkzeug(const char* name, const char* titel, std::string beschreibung, json eigenschaften) { return {}; }
void katalog(std::vector<json>& liste) {
  liste.push_back(werkzeug("get_progress", "Lernstand", "Progress of a child.", json{{"kind", {{"type", "string"}}}}));
  liste.push_back(werkzeug("list_exams", "Prüfungen", "Exams with date, subject and topics.", json::object()));
}
`;
const MODELLE = String.raw`
inline constexpr std::array<ModellZeile, 1> MODELLE{{
    {"claude-haiku-5-5", "Haiku 5.5 – genauer, teurer", 0.1, 0.5},
}};
`;
const ANGEZEIGT = ["Haiku 5.5 – genauer, teurer", "Lernstand", "Prüfungen"];

function quellordner() {
  const wurzel = fs.mkdtempSync(path.join(os.tmpdir(), "mw-texte-"));
  for (const o of ["server/src/familie", "server/src/mcp", "server/src/ki", "ocr/src"]) fs.mkdirSync(path.join(wurzel, o), { recursive: true });
  fs.writeFileSync(path.join(wurzel, "server/src/familie/beispiel.cpp"), QUELLE);
  fs.writeFileSync(path.join(wurzel, "server/src/mcp/katalog.cpp"), KATALOG);
  fs.writeFileSync(path.join(wurzel, "server/src/ki/ki.hpp"), MODELLE);
  return wurzel;
}

test("die Regel findet die Texte für Menschen in ihren üblichen Formen, und nur sie", () => {
  const wurzel = quellordner();
  try {
    const texte = servertexteSammeln(wurzel);
    assert.deepEqual([...texte.keys()].sort(), [...ERWARTET, ...ANGEZEIGT].sort());
    assert.deepEqual(texte.get("Kind nicht gefunden"), ["server/src/familie/beispiel.cpp:12"]);
  } finally {
    fs.rmSync(wurzel, { recursive: true, force: true });
  }
});

test("der Bau scheitert an einem Text ohne Zeile, an einer Zeile ohne Text, an fremden Anführungszeichen und an fremden Programmnamen", () => {
  const wurzel = quellordner();
  const i18n = path.join(wurzel, "i18n");
  fs.mkdirSync(i18n);
  const bauen = (zeilen, { skript = "", ui = {} } = {}) => {
    fs.writeFileSync(path.join(i18n, "server.de.json"), JSON.stringify(zeilen));
    for (const s of ["en", "nl", "fr", "it", "es"]) {
      fs.writeFileSync(path.join(i18n, s + ".json"), JSON.stringify({ ui: ui[s] || Object.values(ui)[0] || {}, srv: Object.fromEntries(zeilen.map((z) => {
        const n = z.split("{}").length - 1;
        return [z, "x" + Array.from({ length: n }, (_, i) => " $" + (i + 1)).join("")];
      })) }));
    }
    fs.mkdirSync(path.join(wurzel, "q/skript"), { recursive: true });
    fs.writeFileSync(path.join(wurzel, "q/skript/00.js"), skript);
    fs.writeFileSync(path.join(wurzel, "q/seite.html"), "<html lang=\"de\"><style>/*@STIL@*/</style><script>/*@SKRIPT@*/</script></html>");
    return spawnSync(process.execPath, [path.join(WURZEL, "web/werkzeug/bauen.mjs"), "--quelle", path.join(wurzel, "q"),
      "--i18n", i18n, "--aus", path.join(wurzel, "aus"), "--quellen", wurzel], { encoding: "utf8" });
  };
  try {
    const alle = [...ERWARTET, ...ANGEZEIGT];
    const ohne = alle.filter((t) => t !== "Unbekannte Farbwelt");
    const r = bauen([...ohne, "Eine Meldung, die es nicht mehr gibt."]);
    assert.notEqual(r.status, 0);
    assert.match(r.stderr, /Ohne Zeile \(1\)[^]*"Unbekannte Farbwelt" +server\/src\/familie\/beispiel\.cpp:14/);
    assert.match(r.stderr, /Zeilen ohne Text in den Quellen \(1\):\n +"Eine Meldung, die es nicht mehr gibt\."/);
    const gut = bauen(alle);
    assert.equal(gut.status, 0, gut.stderr);

    // German quotation marks in a translation of another language, or in the
    // script outside T(); a name of another system's programs.
    const text = "In „{0}“ gespeichert.";
    const skript = `toast(T(${JSON.stringify(text)}, ordner));\n`;
    const ui = (fr) => ({ en: { [text]: "Saved in “{0}”." }, nl: { [text]: "Opgeslagen in „{0}”." }, fr: { [text]: fr }, it: { [text]: "Salvato in «{0}»." }, es: { [text]: "Guardado en «{0}»." } });
    assert.equal(bauen(alle, { skript, ui: ui("Enregistré dans « {0} ».") }).status, 0);
    const fr = bauen(alle, { skript, ui: ui("Enregistré dans „{0}“.") });
    assert.notEqual(fr.status, 0);
    assert.match(fr.stderr, /fr\.json:\n +Anführungszeichen „ gehören nicht zu dieser Sprache: "Enregistré dans „\{0\}“\."/);
    const roh = bauen(alle, { skript: skript + "const x = h`: „${beleg}“`;\n", ui: ui("Enregistré dans « {0} ».") });
    assert.match(roh.stderr, /außerhalb von T\(\) im Skript:\n +Zeile 2: const x = h`: „\$\{beleg\}“`;/);
    const finder = bauen(alle, { skript: 'T("Ordner im Finder zeigen");\n', ui: { en: { "Ordner im Finder zeigen": "Show folder" } } });
    assert.match(finder.stderr, /Name eines anderen Systems in einem Text der Seite:\n +"Ordner im Finder zeigen"/);
  } finally {
    fs.rmSync(wurzel, { recursive: true, force: true });
  }
});
