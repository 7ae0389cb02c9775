// The sample content of the demo: one child with exams in the coming weeks,
// five released pages with their learning units, English vocabulary and
// German spelling cards. All dates count from the day of the start.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "basis/jsontext.hpp"
#include "basis/text.hpp"
#include "familie/kinder.hpp"
#include "store/hilfen.hpp"
#include "store/store.hpp"
#include "vorfuehrung/vorfuehrung.hpp"

namespace vorfuehrung {

namespace {

using json = nlohmann::json;
using store::Wert;

// One exam of the sample child. The subject is looked up by name and must exist for the child, or
// fach_id throws; tage counts days from the day the demo starts.
struct Pruefung {
  const char* fach;
  const char* art;
  int tage;
  std::vector<const char*> themen;
};

// The order is part of the data: SEITEN refers to these rows by index, 0 for Biologie up to 3 for
// Mathematik. A row inserted in front would shift every reference behind it.
const Pruefung PRUEFUNGEN[] = {
    {"Biologie", "Test", 4, {"Zellteilung (Mitose)", "DNA und Gene", "Mendel'sche Regeln"}},
    {"Englisch", "Schularbeit", 9, {"Unit 4: Crime and justice", "Past perfect", "Reported speech"}},
    {"Geschichte", "Wiederholung", 11, {"Ursachen des Ersten Weltkriegs", "Kriegsverlauf 1914–1918"}},
    {"Mathematik", "Schularbeit", 37, {"Satz des Pythagoras", "Lineare Gleichungen"}},
};

// One learning unit of a page. The beginning of inhalt also serves as its evidence text when the
// row is written, so it should not be empty.
struct Einheit {
  const char* art;
  const char* titel;
  const char* inhalt;
};

// One released page with its units. The order of einheiten is kept, as it becomes the stored sort
// number.
struct Seite {
  const char* fach;
  const char* titel;
  const char* text;
  int pruefung;  // index into PRUEFUNGEN, -1 for none
  std::vector<Einheit> einheiten;
};

// An exam index must stay below the number of rows in PRUEFUNGEN, because it is used without a
// range check. The page on Kommasetzung has -1 and is stored without an exam.
const Seite SEITEN[] = {
    {"Biologie",
     "Genetik – Grundbegriffe",
     "DNA ist der Träger der Erbinformation. Ein Gen ist ein Abschnitt der DNA.",
     0,
     {{"begriff", "DNA",
       "Die DNA (Desoxyribonukleinsäure) trägt die Erbinformation. Sie hat die Form einer Doppelhelix."},
      {"begriff", "Gen", "Ein Gen ist ein Abschnitt der DNA, der die Information für ein Merkmal enthält."},
      {"begriff", "Chromosom",
       "Chromosomen sind aufgewickelte DNA-Fäden im Zellkern. Der Mensch hat 46 Chromosomen (23 Paare)."},
      {"regel", "Mitose",
       "Bei der Mitose teilt sich eine Zelle in zwei genetisch gleiche Tochterzellen. Phasen: Prophase, "
       "Metaphase, Anaphase, Telophase."},
      {"regel", "1. Mendel'sche Regel (Uniformitätsregel)",
       "Kreuzt man zwei reinerbige Eltern, die sich in einem Merkmal unterscheiden, sind alle Nachkommen der "
       "ersten Generation gleich."},
      {"begriff", "dominant und rezessiv",
       "Ein dominantes Merkmal setzt sich gegenüber einem rezessiven durch. Rezessive Merkmale zeigen sich nur, "
       "wenn beide Erbanlagen rezessiv sind."}}},
    {"Englisch",
     "Unit 4 – Crime and justice",
     "Vocabulary Unit 4: victim – Opfer, witness – Zeuge. Past perfect: had + past participle.",
     1,
     {{"regel", "Past perfect",
       "Past perfect = had + past participle. Es beschreibt, was vor einem anderen Ereignis in der Vergangenheit "
       "passiert war: When the police arrived, the thief had already left."},
      {"regel", "Reported speech",
       "In der indirekten Rede rückt die Zeit einen Schritt zurück: \"I am tired\" → She said (that) she was "
       "tired."},
      {"beispiel", "Reported speech: Fragen",
       "\"Where do you live?\" → He asked me where I lived. Die Wortstellung ist wie im Aussagesatz."},
      {"vokabel", "witness", "Zeuge, Zeugin"},
      {"vokabel", "to arrest", "verhaften"}}},
    {"Geschichte",
     "Der Erste Weltkrieg",
     "Am 28. Juni 1914 wurde der österreichische Thronfolger Franz Ferdinand in Sarajevo ermordet.",
     2,
     {{"fakt", "Attentat von Sarajevo",
       "Am 28. Juni 1914 wurden Thronfolger Franz Ferdinand und seine Frau Sophie in Sarajevo ermordet. Das war "
       "der Auslöser des Ersten Weltkriegs."},
      {"fakt", "Bündnisse",
       "Mittelmächte: Deutsches Reich, Österreich-Ungarn (später Osmanisches Reich, Bulgarien). Entente: "
       "Frankreich, Großbritannien, Russland (später Italien, USA)."},
      {"fakt", "Stellungskrieg",
       "An der Westfront erstarrte der Krieg ab Ende 1914 zum Stellungskrieg in Schützengräben, mit hohen "
       "Verlusten wie bei Verdun 1916."},
      {"fakt", "Kriegsende",
       "Der Krieg endete am 11. November 1918 mit dem Waffenstillstand von Compiègne. Österreich-Ungarn zerfiel "
       "in mehrere Staaten."}}},
    {"Mathematik",
     "Satz des Pythagoras",
     "In jedem rechtwinkligen Dreieck gilt: a² + b² = c².",
     3,
     {{"formel", "Satz des Pythagoras",
       "In einem rechtwinkligen Dreieck gilt: a² + b² = c². c ist die Hypotenuse (gegenüber dem rechten "
       "Winkel), a und b sind die Katheten."},
      {"beispiel", "Hypotenuse berechnen", "a = 3 cm, b = 4 cm: c² = 9 + 16 = 25, also c = 5 cm."},
      {"beispiel", "Kathete berechnen", "c = 13 cm, a = 5 cm: b² = 169 − 25 = 144, also b = 12 cm."},
      {"regel", "Lineare Gleichung lösen",
       "Auf beiden Seiten dasselbe rechnen, bis x allein steht: 3x + 5 = 20 → 3x = 15 → x = 5."}}},
    {"Deutsch",
     "Kommasetzung",
     "Das Komma trennt Haupt- und Nebensatz.",
     -1,
     {{"regel", "Haupt- und Nebensatz",
       "Ein Nebensatz wird immer durch Komma vom Hauptsatz getrennt: Ich komme, wenn ich fertig bin."},
      {"regel", "Aufzählungen",
       "Gleichrangige Wörter in einer Aufzählung werden durch Komma getrennt, außer sie sind mit und/oder "
       "verbunden."},
      {"regel", "das oder dass",
       "„dass“ ist eine Konjunktion und leitet einen Nebensatz ein. „das“ ist Artikel oder Pronomen und lässt "
       "sich durch „dieses“ oder „welches“ ersetzen."}}},
};

// One card for either box. For vocabulary, deutsch holds the translation; for spelling, it holds
// an example sentence containing the word. A stage of 5 or more counts as "sicher" in
// vokabel_zahlen.
struct Karte {
  const char* fremd;
  const char* deutsch;
  const char* quelle;
  const char* hinweis;
  int stufe;
  int tage;  // due this many days after today
};

// Mixed stages and due days give the box varied numbers: on the first day vokabel_zahlen finds 12
// cards, 9 of them due and 1 at stage 5. The two cards with source "stoff" repeat the vocabulary
// units of the English page, so a change to one belongs in the other too.
const Karte VOKABELN[] = {
    {"victim", "Opfer", "manuell", "", 0, 0},
    {"witness", "Zeuge, Zeugin", "stoff", "", 1, 0},
    {"to arrest", "verhaften", "stoff", "", 2, 0},
    {"evidence", "Beweis(e)", "manuell", "", 0, 0},
    {"guilty", "schuldig", "manuell", "", 3, 4},
    {"judge", "Richter/in", "manuell", "", 0, 0},
    {"to steal – stole – stolen", "stehlen", "manuell", "", 1, 0},
    {"thief", "Dieb/in", "fehler", "Geschrieben: theif", 0, 0},
    {"prison", "Gefängnis", "manuell", "", 5, 12},
    {"suspect", "Verdächtige/r", "manuell", "", 0, 0},
    {"murderer", "Mörder/in", "fehler", "Geschrieben: murderor", 0, 0},
    {"court", "Gericht", "manuell", "", 2, 1},
};

// All eight cards start at stage 0 and are due at once. Those with source "fehler" carry the
// misspelling in the hint, two of them with the subject in front.
const Karte RECHTSCHREIBUNG[] = {
    {"Rhythmus", "Der Rhythmus des Liedes ist schnell.", "manuell", "", 0, 0},
    {"vielleicht", "Vielleicht regnet es morgen.", "fehler", "Geschrieben: vieleicht", 0, 0},
    {"Maschine", "Die Maschine läuft die ganze Nacht.", "manuell", "", 0, 0},
    {"dass", "Ich hoffe, dass du kommst.", "fehler", "Geschrieben: das", 0, 0},
    {"Chromosom", "Jede Zelle hat 46 Chromosomen.", "fehler", "Biologie · Geschrieben: Kromosom", 0, 0},
    {"Hypotenuse", "Die Hypotenuse liegt dem rechten Winkel gegenüber.", "fehler",
     "Mathematik · Geschrieben: Hypothenuse", 0, 0},
    {"endlich", "Endlich sind Ferien!", "manuell", "", 0, 0},
    {"Entschuldigung", "Er bat um Entschuldigung.", "manuell", "", 0, 0},
};

std::int64_t fach_id(db::Verbindung& v, std::int64_t kind, const char* name) {
  json r = store::zeilen(v, "SELECT id FROM faecher WHERE kind_id=? AND name=?", {kind, std::string(name)});
  // A missing subject must not pass as a null reference. The exception leaves beispielstoff before
  // its commit, and einschalten answers it with BEISPIEL_FEHLT.
  if (r.empty()) throw store::Fehler::datenbank(std::string("kein Fach ") + name);
  return r[0]["id"].get<std::int64_t>();
}

// Writes the cards straight into the table, so stage, source, hint and due day are stored exactly
// as listed. The array arrives as a pointer, which is why its length has to be passed along.
void karten_anlegen(db::Verbindung& v, std::int64_t kind, std::int64_t fach, const char* art,
                    const Karte* karten, std::size_t n, Datum heute, const std::string& jetzt) {
  for (std::size_t i = 0; i < n; ++i) {
    const Karte& k = karten[i];
    // The sum is formed on a day count, so month and year ends carry over: 30 April plus 12 days
    // gives 12 May.
    Datum faellig{std::chrono::sys_days(heute) + std::chrono::days(k.tage)};
    // OR IGNORE skips a card that breaks a uniqueness rule of the table and carries on with the
    // next; no error shows that it is missing.
    store::ausfuehren(v,
                      "INSERT OR IGNORE INTO vokabeln(kind_id,fach_id,art,fremd,deutsch,quelle,hinweis,stufe,"
                      "faellig,erstellt) VALUES(?,?,?,?,?,?,?,?,?,?)",
                      {kind, fach, std::string(art), std::string(k.fremd), std::string(k.deutsch),
                       std::string(k.quelle), std::string(k.hinweis), std::int64_t{k.stufe}, datum_text(faellig),
                       jetzt});
  }
}

}  // namespace

void beispielstoff(db::Verbindung& v) {
  // The child is created before the transaction opens, so the commit at the end does not cover it.
  // Nothing below inserts subjects: fach_id relies on finding them for this child after this call.
  json lena = store::kind_anlegen(v, {{"name", "Lena"},
                                      {"schulstufe", 6},
                                      {"land", "AT"},
                                      {"region", "AT-WI"},
                                      {"sprache", "de"},
                                      {"thema", "beere"},
                                      {"modus", "auto"}});
  // Without an id in the answer, 1 is assumed, the id SQLite gives the first row of an empty
  // table; uebernehmen copies no children into the demo.
  std::int64_t kind = store::ganzzahl(lena, "id").value_or(1);

  store::Transaktion t(v);
  // Time and day are read once, so all rows agree even if midnight passes during the inserts.
  const std::string jetzt = store::jetzt();
  const Datum tag = heute();
  auto in_tagen = [&](int n) { return datum_text(Datum{std::chrono::sys_days(tag) + std::chrono::days(n)}); };

  // Filled in table order, so pruefungen[i] is the row id of PRUEFUNGEN[i]; the pages below depend
  // on that.
  std::vector<std::int64_t> pruefungen;
  for (const auto& p : PRUEFUNGEN) {
    // Starting from an explicit array makes an exam without topics store "[]" instead of "null".
    json themen = json::array();
    for (const char* t : p.themen) themen.push_back(t);
    store::ausfuehren(v,
                      "INSERT INTO pruefungen(uid,kind_id,fach_id,art,datum,themen,notiz,erstellt) "
                      "VALUES(?,?,?,?,?,?,?,?)",
                      {store::uid(), kind, fach_id(v, kind, p.fach), std::string(p.art), in_tagen(p.tage),
                       jsontext::schreiben(themen), std::string("Beispiel"), jetzt});
    // Must be read before the next insert on this connection replaces it.
    pruefungen.push_back(store::letzte_id(v));
  }

  // All pages share this result with three empty lists. The JSON library reads a list of pairs
  // that each begin with a string as an object, so the keys become its fields.
  const std::string ki = jsontext::schreiben(
      json{{"aufgaben", json::array()}, {"themen", json::array()}, {"unsicher", json::array()}});
  for (const auto& s : SEITEN) {
    // The negative index becomes SQL NULL and never reaches the vector. Index 2, for example,
    // gives the id of the Geschichte exam.
    Wert pruefung = s.pruefung < 0 ? Wert(nullptr) : Wert(pruefungen[static_cast<std::size_t>(s.pruefung)]);
    // The status "freigegeben" is neither of the two that in_arbeit counts, so sample pages never
    // keep the demo from being switched off.
    store::ausfuehren(v,
                      "INSERT INTO quellen(uid,kind_id,fach_id,pruefung_id,titel,dateiname,text,ocr_sicherheit,"
                      "seitentyp,status,ki,erstellt,geaendert) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)",
                      {store::uid(), kind, fach_id(v, kind, s.fach), pruefung,
                       std::string("Beispiel: ") + s.titel, std::string("beispiel.txt"), std::string(s.text), 0.97,
                       std::string("merkstoff"), std::string("freigegeben"), ki, jetzt, jetzt});
    // Kept in a variable because each unit inserted below changes the last row id.
    std::int64_t quelle = store::letzte_id(v);
    // Starts again at 0 for each page and rises by one with every unit.
    std::int64_t sortierung = 0;
    for (const auto& e : s.einheiten) {
      // The evidence is cut from the unit's own content with a limit of 60, and both flags are set
      // to 1, so the units count as evidenced and released without a further step.
      store::ausfuehren(v,
                        "INSERT INTO einheiten(quelle_id,art,titel,inhalt,beleg,beleg_gefunden,freigegeben,"
                        "sortierung) VALUES(?,?,?,?,?,?,?,?)",
                        {quelle, std::string(e.art), std::string(e.titel), std::string(e.inhalt),
                         text::anfang(e.inhalt, 60), std::int64_t{1}, std::int64_t{1}, sortierung++});
    }
  }

  // Each box belongs to one subject, whose id is looked up just once. std::size works here because
  // the tables are still arrays at this point.
  karten_anlegen(v, kind, fach_id(v, kind, "Englisch"), "vokabel", VOKABELN, std::size(VOKABELN), tag, jetzt);
  karten_anlegen(v, kind, fach_id(v, kind, "Deutsch"), "rechtschreibung", RECHTSCHREIBUNG,
                 std::size(RECHTSCHREIBUNG), tag, jetzt);
  // Exams, pages, units and cards become permanent together; an exception anywhere above skips
  // this line.
  t.commit();
}

}  // namespace vorfuehrung
