// The default subjects of a new child. A leading "*" marks a subject whose
// page photos go to the AI as well (formulas, sketches, maps).
#include <initializer_list>

#include "familie/faecher.hpp"

namespace store {

namespace {

using Liste = std::initializer_list<const char*>;

// The order within a list matters: kind_anlegen uses the index as the sort position and to pick
// the colour from PALETTE. The longest lists have eight entries, so the ten colours do not repeat
// within one child.
const Liste AT_1 = {"Deutsch", "Englisch", "*Mathematik", "Sachunterricht"};
const Liste AT_2 = {"Deutsch", "Englisch", "*Mathematik", "Biologie",
                    "*Chemie", "*Physik",  "Geschichte",  "*Geographie"};
const Liste DE_1 = {"Deutsch", "*Mathematik", "Sachunterricht", "Englisch"};
const Liste DE_2 = {"Deutsch", "Englisch", "*Mathematik", "Biologie",
                    "*Chemie", "*Physik",  "Geschichte",  "*Erdkunde"};
const Liste CH_FR_1 = {"Français", "*Mathématiques",        "Allemand",
                       "Anglais",  "Sciences de la nature", "*Sciences humaines et sociales"};
const Liste CH_FR_2 = {"Français",  "*Mathématiques", "Allemand",   "Anglais",
                       "*Sciences", "Histoire",       "*Géographie"};
const Liste CH_IT_1 = {"Italiano", "*Matematica", "Tedesco", "Francese", "Ambiente"};
const Liste CH_IT_2 = {"Italiano", "*Matematica", "Tedesco", "Francese",
                       "Inglese",  "*Scienze",    "Storia",  "*Geografia"};
// Also the lists for CH with any language other than "fr" and "it".
const Liste CH_DE_1 = {"Deutsch", "*Mathematik", "NMG", "Englisch", "Französisch"};
const Liste CH_DE_2 = {"Deutsch",    "*Mathematik", "Englisch", "Französisch", "*Natur und Technik",
                       "Geschichte", "*Geografie"};
const Liste LU_1 = {"Deutsch", "Französisch", "*Mathematik", "Luxemburgisch", "Sachunterricht"};
const Liste LU_2 = {"Französisch", "Deutsch",    "Englisch",  "*Mathematik",
                    "Biologie",    "Geschichte", "*Geografie"};
const Liste BE_FR_1 = {"Français", "*Mathématiques", "Éveil scientifique",
                       "*Éveil historique et géographique", "Néerlandais"};
const Liste BE_FR_2 = {"Français",  "*Mathématiques", "Néerlandais", "Anglais",
                       "*Sciences", "Histoire",       "*Géographie"};
const Liste BE_NL_1 = {"Nederlands", "*Wiskunde", "Wereldoriëntatie", "Frans"};
const Liste BE_NL_2 = {"Nederlands",           "*Wiskunde",    "Frans",          "Engels",
                       "*Natuurwetenschappen", "Geschiedenis", "*Aardrijkskunde"};
const Liste NL_1 = {"Taal", "*Rekenen", "Spelling", "Begrijpend lezen", "Wereldoriëntatie", "Engels"};
const Liste NL_2 = {"Nederlands",   "Engels",          "*Wiskunde", "Biologie",
                    "Geschiedenis", "*Aardrijkskunde", "Frans",     "Duits"};
const Liste FR_1 = {"Français", "*Mathématiques", "Anglais", "Sciences", "*Histoire-géographie"};
const Liste FR_2 = {"Français", "*Mathématiques",   "Anglais",      "*Histoire-géographie",
                    "SVT",      "*Physique-chimie", "*Technologie", "Espagnol"};
// "Scienze" is plain here but marked in IT_2: the star belongs to the entry in one list, not to
// the subject name.
const Liste IT_1 = {"Italiano", "*Matematica", "Inglese", "Storia", "*Geografia", "Scienze"};
const Liste IT_2 = {"Italiano",   "*Matematica", "Inglese",     "Storia",
                    "*Geografia", "*Scienze",    "*Tecnologia", "Francese"};
const Liste ES_1 = {"Lengua Castellana", "*Matemáticas", "Inglés", "Ciencias de la Naturaleza",
                    "*Ciencias Sociales"};
const Liste ES_2 = {"Lengua Castellana",   "*Matemáticas",          "Inglés",
                    "Biología y Geología", "*Geografía e Historia", "*Física y Química"};
const Liste IE_1 = {"English", "Irish", "*Maths", "History", "*Geography", "Science"};
const Liste IE_2 = {"English", "Irish", "*Maths", "*Science", "History", "*Geography", "French"};

// Points to the lists above instead of holding them. They are namespace constants, and the arrays
// behind them live as long as they do, so the pointers stay valid for the whole run.
struct Eintrag {
  const char* land;
  // Used up to and including the stage grundstufe gives for the country.
  const Liste* grund;
  // Used for the stages after that.
  const Liste* weiter;
};

// Countries whose list does not depend on the language.
const Eintrag EINFACH[] = {{"AT", &AT_1, &AT_2}, {"DE", &DE_1, &DE_2}, {"LU", &LU_1, &LU_2},
                           {"NL", &NL_1, &NL_2}, {"FR", &FR_1, &FR_2}, {"IT", &IT_1, &IT_2},
                           {"ES", &ES_1, &ES_2}, {"IE", &IE_1, &IE_2}};

// Picks one list and returns a reference to the constant itself, so nothing is copied. Codes are
// compared exactly: "at" is not "AT" and falls through to AT_2. That fallback ignores `grund`, so
// an unknown country gets AT_2 even for stage 1.
const Liste& waehlen(const std::string& land, const std::string& sprache, bool grund) {
  if (land.size() != 2) return AT_2;
  if (land == "CH") {
    if (sprache == "fr") return grund ? CH_FR_1 : CH_FR_2;
    if (sprache == "it") return grund ? CH_IT_1 : CH_IT_2;
    return grund ? CH_DE_1 : CH_DE_2;
  }
  // Only "fr" is singled out here; any other language, "de" included, gets the Dutch lists.
  if (land == "BE") {
    if (sprache == "fr") return grund ? BE_FR_1 : BE_FR_2;
    return grund ? BE_NL_1 : BE_NL_2;
  }
  for (const auto& e : EINFACH)
    if (land == e.land) return grund ? *e.grund : *e.weiter;
  return AT_2;
}

}  // namespace

// Decides which of a country's two lists applies and is also sent to the client by laender.
// name_fuer in laender.cpp carries the same limits in its own conditions, so a change here has to
// be made there too, or class names and subjects would switch at different stages. Unknown codes
// give 6.
int grundstufe(const std::string& land) {
  if (land == "AT" || land == "DE") return 4;
  if (land == "FR" || land == "IT") return 5;
  return 6;
}

// The same stage can fall on different sides of the limit: stage 5 is past it in AT (4) and takes
// AT_2, but within it in CH (6) and takes the first list of the language. The stage is not checked
// for its range here; kind_anlegen does that before calling.
std::vector<StandardFach> standard_faecher(const std::string& land, const std::string& sprache,
                                           std::int64_t stufe) {
  std::vector<StandardFach> aus;
  for (const char* eintrag : waehlen(land, sprache, stufe <= grundstufe(land))) {
    // "*Physik" becomes the name "Physik" with mit_bild true, "Biologie" stays whole with false.
    // The star must be cut off here, since the name is stored and shown as it is.
    bool bild = eintrag[0] == '*';
    aus.push_back({bild ? eintrag + 1 : eintrag, bild});
  }
  return aus;
}

}  // namespace store
