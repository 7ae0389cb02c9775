/*
 * Scores one answer and stores it, touching the database in separate short steps so that it is not
 * held while the AI works. The handler loads the question, claims it in a register shared by all
 * requests, scores the answer, stores it, and only then marks the claim as stored. The claim ends
 * with the request, also on an exception: a waiting request then either reads the stored result
 * or, after a failure, grades its own answer. Every path ends by reading the exercise afresh from
 * the database.
 */
#include "uebungen/antworten.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "basis/jsontext.hpp"
#include "basis/text.hpp"
#include "karten/vokabeln.hpp"
#include "karten/vokabeln_abfrage.hpp"
#include "ki/ki.hpp"
#include "store/store.hpp"
#include "uebungen/uebung_texte.hpp"
#include "uebungen/uebungen.hpp"

using json = nlohmann::json;

namespace store {

json frage_roh(db::Verbindung& v, std::int64_t uebung_id, std::int64_t nr) {
  // The column is selected as fragen_json but read back as parsed JSON under "fragen", so the
  // alias must keep its suffix.
  json fragen = eine(v, "SELECT fragen AS fragen_json FROM uebungen WHERE id=?", uebung_id, "Übung")["fragen"];
  if (fragen.is_array())
    for (const json& f : fragen)
      if (f.is_object() && jsontext::zahl_feld(f, "nr") == nr) return f;
  throw Fehler::nicht_gefunden("Frage");
}

UebungInfo uebung_info(db::Verbindung& v, std::int64_t uebung_id) {
  json u = eine(v, "SELECT kind_id,fach_id FROM uebungen WHERE id=?", uebung_id, "Übung");
  return {u["kind_id"].get<std::int64_t>(), u["fach_id"].get<std::int64_t>()};
}

void antwort_speichern(db::Verbindung& v, std::int64_t uebung_id, std::int64_t nr, const std::string& antwort,
                       std::int64_t punkte, std::int64_t max, const std::string& rueckmeldung) {
  // Answering again overwrites the row of that question, so the table holds at most one row per
  // question and the count below stays a count of distinct questions.
  ausfuehren(v,
             "INSERT INTO antworten(uebung_id,nr,antwort,punkte,max,rueckmeldung,erstellt) VALUES(?,?,?,?,?,?,?)\n"
             "         ON CONFLICT(uebung_id,nr) DO UPDATE SET antwort=excluded.antwort,punkte=excluded.punkte,"
             "max=excluded.max,rueckmeldung=excluded.rueckmeldung,erstellt=excluded.erstellt",
             {uebung_id, nr, antwort, punkte, max, rueckmeldung, jetzt()});
  // Must run after the insert, so that the new answer is counted. With 5 questions the fifth
  // distinct answer closes the exercise; replacing answer 2 while 4 are stored leaves the count at
  // 4. The IS NULL test keeps the first closing time when answers change later.
  ausfuehren(v,
             "UPDATE uebungen SET abgeschlossen=? WHERE id=? AND abgeschlossen IS NULL AND "
             "(SELECT count(*) FROM antworten WHERE uebung_id=?)>=json_array_length(fragen)",
             {jetzt(), uebung_id, uebung_id});
}

namespace {

constexpr std::size_t FEHLER_MAX = 8;
constexpr std::size_t WORT_MAX = 60;  // characters of a right form
constexpr std::size_t WOERTER_MAX = 3;

// A missing member, a wrong type and blank text all come back as "", so callers need just one test
// for emptiness.
std::string feld(const json& eintrag, const char* name) {
  if (!eintrag.is_object() || !eintrag.contains(name) || !eintrag[name].is_string()) return "";
  return text::trim(eintrag[name].get<std::string>());
}

// Counts the single spaces left after collapsing, plus one: "zu Hause sein" has two and gives 3,
// which WOERTER_MAX still admits.
std::size_t woerter(const std::string& s) {
  const std::string z = text::zusammenfassen(s);
  return z.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(z.begin(), z.end(), ' '));
}

}  // namespace

void fehler_karten_anlegen(db::Verbindung& v, const json& liste, std::int64_t kind_id, std::int64_t fach_id,
                           bool englisch, Datum faellig) {
  if (!liste.is_array()) return;
  // The limit applies to entries, not to cards: an entry skipped below still uses up one of the
  // eight places.
  const std::size_t n = std::min(liste.size(), FEHLER_MAX);
  for (std::size_t i = 0; i < n; ++i) {
    const json& e = liste[i];
    const std::string falsch = feld(e, "falsch");
    const std::string richtig = feld(e, "richtig");
    // The comparison is exact, so a mere difference in case ("haus" for "Haus") still counts as a
    // mistake at this point.
    if (richtig.empty() || text::zeichen(richtig) > WORT_MAX || falsch == richtig) continue;
    const std::string hinweis = "Geschrieben: " + falsch;
    if (englisch) {
      const std::string deutsch = feld(e, "deutsch");
      // A form the card box would accept as right is no mistake worth a card.
      if (deutsch.empty() || vokabel_passt(richtig, falsch)) continue;
      vokabel_anlegen(v, kind_id, fach_id, "vokabel", richtig, deutsch, "fehler", hinweis, faellig);
    } else {
      // A longer correction is a phrase rather than one misspelt word. A missing "satz" does not
      // stop the card; it is passed on as an empty text.
      if (woerter(richtig) > WOERTER_MAX) continue;
      vokabel_anlegen(v, kind_id, fach_id, "rechtschreibung", richtig, feld(e, "satz"), "fehler", hinweis, faellig);
    }
  }
}

}  // namespace store

std::int64_t ki_punkte(const json& b, std::int64_t max) {
  const json* punkte = jsontext::feld(b, "punkte");
  if (!punkte || !punkte->is_number()) return 0;
  // In double until the value is known to fit: 1e300 must not reach the
  // integer conversion.
  const double p = std::round(punkte->get<double>());
  // A negative max counts as 0, so the result cannot fall below 0.
  const std::int64_t ober = std::max<std::int64_t>(max, 0);
  // NaN needs its own test: every ordered comparison with it is false, so it would otherwise reach
  // the cast.
  if (std::isnan(p) || p <= 0) return 0;
  // Capped before the cast. With max 2, a value of 1.5 rounds to 2 and returns 2, 0.4 returns 0,
  // and 1e300 returns 2 without being converted.
  if (p >= static_cast<double>(ober)) return ober;
  return static_cast<std::int64_t>(p);
}

namespace {

// Gradings in progress, per database (the slot and the demo a request began
// in), exercise and question. A second answer to a question that is being
// graded waits for the first; when the first stored its result, the second
// is answered with it and grades nothing itself.
class Bewertungen {
 public:
  using Schluessel = std::tuple<const void*, std::uint64_t, std::int64_t, std::int64_t>;

  // True when the caller grades (and must call `freigeben`); false when a
  // grading running at its arrival stored an answer meanwhile.
  bool nehmen(const Schluessel& s) {
    std::unique_lock<std::mutex> l(m_);
    // The reference stays valid while waiting: a map does not move its entries, and the raised
    // `wartende` keeps aufraeumen from erasing this one.
    Eintrag& e = laufend_[s];
    const std::uint64_t vorher = e.gespeichert;
    ++e.wartende;
    cv_.wait(l, [&] { return !e.belegt; });
    --e.wartende;
    // Say A grades and B arrives, noting 0. If A stores, the count becomes 1 and B returns false;
    // if A fails, it stays 0 and B takes the place. A request arriving after A has finished notes
    // the current count and grades anew.
    if (e.gespeichert != vorher) {
      // The last one to leave may erase the entry here, so `e` must not be used afterwards.
      aufraeumen(s, e);
      return false;
    }
    e.belegt = true;
    return true;
  }

  void freigeben(const Schluessel& s, bool gespeichert) {
    {
      std::lock_guard<std::mutex> l(m_);
      Eintrag& e = laufend_[s];
      e.belegt = false;
      if (gespeichert) ++e.gespeichert;
      // Erases only when the place is free and nobody waits, so `belegt` has to be cleared first.
      // With waiters the entry stays, because they still have to read the new count.
      aufraeumen(s, e);
    }
    // One condition variable serves every question, so waking a single thread could pick a waiter
    // for another question and leave the right one asleep.
    cv_.notify_all();
  }

 private:
  struct Eintrag {
    bool belegt = false;
    int wartende = 0;
    std::uint64_t gespeichert = 0;
  };
  void aufraeumen(const Schluessel& s, const Eintrag& e) {
    if (!e.belegt && e.wartende == 0) laufend_.erase(s);
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::map<Schluessel, Eintrag> laufend_;
};

Bewertungen& bewertungen() {
  static Bewertungen b;
  return b;
}

// Holds the grading of one question for the length of a request.
class Platz {
 public:
  // Blocks while another request grades the same question. `s_` is declared before `meins_` and so
  // is built first, as nehmen needs the finished key. Copies of the state share the slot, so its
  // address is the same for all of them.
  Platz(const Zustand& z, std::int64_t uebung_id, std::int64_t nr)
      : s_(z.db.get(), z.sitzung, uebung_id, nr), meins_(bewertungen().nehmen(s_)) {}
  // Runs on exceptions too; `gespeichert_` is then still false and a waiter takes over the
  // grading.
  ~Platz() {
    if (meins_) bewertungen().freigeben(s_, gespeichert_);
  }
  Platz(const Platz&) = delete;
  Platz& operator=(const Platz&) = delete;

  bool meins() const { return meins_; }
  void gespeichert() { gespeichert_ = true; }

 private:
  Bewertungen::Schluessel s_;
  bool meins_;
  bool gespeichert_ = false;
};

struct Ergebnis {
  std::int64_t punkte = 0;
  std::string rueckmeldung;
};

Ergebnis ki_bewerten(const Zustand& z, std::int64_t uebung_id, const json& frage, const std::string& antwort,
                     const std::string& loesung, std::int64_t max) {
  // Reading an absent key of a const json object is undefined behaviour, so a missing member is
  // turned into null first.
  auto mitglied = [&](const char* name) { return frage.contains(name) ? frage[name] : json(nullptr); };
  const json anfrage = {{"antwort_des_kindes", antwort},
                        {"bewertung", mitglied("bewertung")},
                        {"frage", mitglied("frage")},
                        {"hoechstpunkte", max},
                        {"loesung", loesung}};
  const store::UebungInfo info = mit(z, [&](db::Verbindung& v) { return store::uebung_info(v, uebung_id); });
  // The flag picks both the prompt and the way the reply is read: the English prompt asks for
  // "deutsch", the other for "satz", and fehler_karten_anlegen expects the same pairing.
  const bool englisch = mit(z, [&](db::Verbindung& v) { return store::ist_englisch(v, info.fach_id); });
  KiErgebnis r = ki_aufruf(z, "bewerten",
                           std::string(englisch ? uebungstexte::PROMPT_BEWERTEN_ENGLISCH : uebungstexte::PROMPT_BEWERTEN),
                           json(jsontext::schreiben(anfrage)), 4000);
  // A string in the result is an error message; throwing here leaves the answer unstored and frees
  // the question.
  if (auto* meldung = std::get_if<std::string>(&r)) throw store::Fehler::ungueltig(*meldung);
  const json& b = std::get<json>(r);
  if (const json* woerter = jsontext::feld(b, "rechtschreibung"); woerter && woerter->is_array() && !woerter->empty()) {
    const Datum tag = heute();
    try {
      mit(z, [&](db::Verbindung& v) {
        store::fehler_karten_anlegen(v, *woerter, info.kind_id, info.fach_id, englisch, tag);
      });
    } catch (const store::Fehler&) {
      // a refused card never costs the child the grading
    }
  }
  Ergebnis e;
  e.punkte = ki_punkte(b, max);
  if (auto rueckmeldung = jsontext::text_feld(b, "rueckmeldung")) e.rueckmeldung = *rueckmeldung;
  return e;
}

}  // namespace

// antworten dereferences "nr" and reads "antwort" as a string unchecked, so a body must pass this
// first. An empty answer passes here and is refused there.
bool antwort_passt(const json& k) {
  return jsontext::zahl_feld(k, "nr") && jsontext::text_feld(k, "antwort");
}

http::Antwort antworten(const Zustand& z, const http::Anfrage& a) {
  const std::int64_t uebung_id = a.id;
  const std::int64_t nr = *jsontext::zahl_feld(a.daten, "nr");
  const json frage = mit(z, [&](db::Verbindung& v) { return store::frage_roh(v, uebung_id, nr); });
  const std::int64_t max = jsontext::zahl_feld(frage, "punkte").value_or(1);
  const std::string antwort = text::trim(a.daten["antwort"].get<std::string>());
  // Refused before the claim, so an empty answer neither waits for a running grading nor blocks
  // one.
  if (antwort.empty()) throw store::Fehler::ungueltig("Bitte zuerst eine Antwort eingeben.");
  const std::string loesung = jsontext::text_feld(frage, "loesung").value_or("");

  Platz platz(z, uebung_id, nr);
  if (platz.meins()) {
    Ergebnis e;
    // A question without "typ" compares unequal and goes to the AI.
    if (jsontext::text_feld(frage, "typ") == "auswahl") {
      const bool richtig = gleich(antwort, loesung);
      e.punkte = richtig ? 1 : 0;
      e.rueckmeldung = richtig ? "Richtig!" : "Leider nicht. Richtig ist: " + loesung;
    } else {
      e = ki_bewerten(z, uebung_id, frage, antwort, loesung, max);
    }
    mit(z, [&](db::Verbindung& v) {
      store::antwort_speichern(v, uebung_id, nr, antwort, e.punkte, max, e.rueckmeldung);
    });
    // Set only once the answer is in the database; earlier, a failed write would send waiters to a
    // result that does not exist.
    platz.gespeichert();
  }
  return http::json_antwort(mit(z, [&](db::Verbindung& v) { return store::uebung(v, uebung_id); }));
}
