/*
 * Issues, lists, replaces, revokes and checks the access keys in the table zugaenge. erzeugen and
 * ersetzen hand back the plain key, while the table keeps its hash and a short kennung. A request
 * goes from its header through aus_kopf and pruefbarer_hash to a row remembered with the
 * connection or read from the table, and becomes a Zugang; zugang_mit_recht tests the right last.
 * The managing functions report failures as text in an Ergebnis, whereas zugang answers a failed
 * check with none.
 */
#include "agent/zugaenge.hpp"

#include <openssl/crypto.h>

#include <exception>
#include <stdexcept>
#include <unordered_map>

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "basis/protokoll.hpp"
#include "basis/text.hpp"
#include "basis/jsontext.hpp"
#include "basis/pruefsumme.hpp"

// Exact comparison: no right includes another, so material.write alone does not grant read.
bool Zugang::darf(std::string_view recht) const {
  for (const auto& r : rechte)
    if (r == recht) return true;
  return false;
}

// Missing fields or fields of another type become empty or false, so a damaged row gives fewer
// rights, not more.
Zugang Zugang::aus_zeile(std::int64_t id, const nlohmann::json& zeile) {
  Zugang z;
  z.id = id;
  auto text_von = [&](const char* k) { return jsontext::text_feld(zeile, k).value_or(""); };
  z.name = text_von("name");
  z.kennung = text_von("kennung");
  if (const nlohmann::json* r = jsontext::feld(zeile, "rechte"); r && r->is_array())
    for (const auto& e : *r)
      if (e.is_string()) z.rechte.push_back(e.get<std::string>());
  z.heimnetz = jsontext::wahr_feld(zeile, "heimnetz").value_or(false);
  return z;
}

namespace zugaenge {

namespace {

const char* const KEIN_RECHT = "Bitte mindestens ein Recht auswählen.";
const char* const KEIN_NAME = "Bitte einen Namen angeben, etwa „OpenClaw“ oder „Claude Code“.";
const char* const VERSCHWUNDEN = "Zugang verschwunden";
const char* const GIBT_ES_NICHT = "Diesen Zugang gibt es nicht mehr.";

// Names are chosen by clients: control characters must not break log lines.
std::string fuer_protokoll(std::string_view s) {
  std::string aus;
  for (unsigned char c : s) {
    // A line feed becomes \x0a; bytes from 0x80 up pass, so umlauts stay as they are.
    if (c < 0x20 || c == 0x7f) {
      static const char* ziffern = "0123456789abcdef";
      aus += "\\x";
      aus += ziffern[c >> 4];
      aus += ziffern[c & 15];
    } else {
      aus += static_cast<char>(c);
    }
  }
  return aus;
}

// Undoes the joining of rechte_pruefen: "read,material.write" gives two entries. An empty text
// gives one empty entry, not an empty list.
std::vector<std::string> teilen(const std::string& s) {
  std::vector<std::string> teile;
  std::size_t anf = 0;
  while (true) {
    auto komma = s.find(',', anf);
    teile.push_back(s.substr(anf, komma == std::string::npos ? std::string::npos : komma - anf));
    if (komma == std::string::npos) break;
    anf = komma + 1;
  }
  return teile;
}

// A column read strictly as its type; a wrong type makes the row unreadable.
std::string text_spalte(SQLite::Statement& st, const char* name) {
  // SQLite can hold values of another type in a column and converts them silently on reading,
  // hence the check before getString.
  auto s = st.getColumn(name);
  if (s.getType() != SQLITE_TEXT) throw std::runtime_error(std::string("Spalte ") + name + " ist kein Text");
  return text::lossy(s.getString());
}
std::optional<std::string> text_oder_null(SQLite::Statement& st, const char* name) {
  if (st.getColumn(name).isNull()) return std::nullopt;
  return text_spalte(st, name);
}
std::int64_t zahl_spalte(SQLite::Statement& st, const char* name) {
  auto s = st.getColumn(name);
  if (s.getType() != SQLITE_INTEGER) throw std::runtime_error(std::string("Spalte ") + name + " ist keine Zahl");
  return s.getInt64();
}

// Builds the row that liste and eine return. The hash is not among the fields, so it cannot get
// out this way; an unreadable column throws, and both callers turn that into an error text.
json zeile(SQLite::Statement& st) {
  json z = json::object();
  z["rechte"] = teilen(text_spalte(st, "rechte"));
  z["id"] = zahl_spalte(st, "id");
  z["name"] = text_spalte(st, "name");
  z["art"] = text_spalte(st, "art");
  z["kennung"] = text_spalte(st, "kennung");
  z["heimnetz"] = zahl_spalte(st, "heimnetz") == 1;
  z["erstellt"] = text_spalte(st, "erstellt");
  auto zuletzt = text_oder_null(st, "zuletzt");
  z["zuletzt"] = zuletzt ? json(*zuletzt) : json(nullptr);
  auto ablauf = text_oder_null(st, "ablauf");
  z["ablauf"] = ablauf ? json(*ablauf) : json(nullptr);
  return z;
}

// Read back right after a write; none → "Zugang verschwunden".
Ergebnis<Neu> zurueckgelesen(db::Verbindung& v, std::int64_t id, std::string schluessel) {
  // Reading again returns the row as stored. eine separates a database error from a missing row,
  // and each gets its own message.
  auto z = eine(v, id);
  if (!z.ok()) return Ergebnis<Neu>::fehler(z.fehlertext());
  if (!z.wert()) return Ergebnis<Neu>::fehler(VERSCHWUNDEN);
  return Neu{std::move(*z.wert()), std::move(schluessel)};
}

}  // namespace

std::pair<std::string, std::string> neuer_schluessel() {
  // The kennung is the first 12 characters of the key, prefix included. It is stored and logged in
  // plain, so it must stay too short to stand in for the key.
  std::string schluessel = std::string(PRAEFIX) + store::zufall_hex(20);
  return {schluessel, schluessel.substr(0, 12) + "…"};
}

// Trimming makes a key pasted with a line break hash as it did when issued. With another digest
// the stored hashes would no longer match their keys.
std::string hash(std::string_view schluessel) {
  return pruefsumme::sha256_hex(text::trim(schluessel));
}

std::string jetzt() { return store::jetzt(); }

Ergebnis<std::string> rechte_pruefen(const std::vector<std::string>& rechte) {
  std::string aus;
  // Walking RECHTE instead of the wish list gives a fixed order and drops duplicates and unknown
  // names. An id must not contain a comma, or teilen would split it.
  for (const auto& r : RECHTE) {
    bool gewuenscht = false;
    for (const auto& w : rechte) gewuenscht = gewuenscht || w == r.id;
    if (!gewuenscht) continue;
    if (!aus.empty()) aus += ",";
    aus += r.id;
  }
  if (aus.empty()) return Ergebnis<std::string>::fehler(KEIN_RECHT);
  return aus;
}

std::optional<Datum> ablauf_aus_tagen(Datum heute, std::int64_t tage) {
  using namespace std::chrono;
  if (tage <= 0) return std::nullopt;
  const Datum letzter{year{9999}, month{12}, day{31}};
  // Compare before adding: the calendar types overflow far below int64.
  const std::int64_t bis_ende = (sys_days{letzter} - sys_days{heute}).count();
  // Three days from 30 January give 2 February; a span reaching past the last day ends on it. Zero
  // or negative days were already answered with no expiry.
  if (tage >= bis_ende) return letzter;
  return Datum{sys_days{heute} + days{tage}};
}

bool abgelaufen(const std::optional<std::string>& ablauf, Datum heute) {
  if (!ablauf) return false;
  auto tag = datum_streng_lesen(*ablauf);
  // Only this program writes the column; a day it cannot read is not trusted.
  if (!tag) return true;
  // The expiry day itself still counts: an ablauf of 10 May holds on the 10th and fails from the
  // 11th.
  return std::chrono::sys_days{*tag} < std::chrono::sys_days{heute};
}

Ergebnis<Neu> erzeugen(db::Verbindung& v, std::string_view name_roh, std::string_view art,
                       const std::vector<std::string>& rechte, bool heimnetz,
                       std::optional<Datum> ablauf) {
  // Trimmed before the cut, so leading blanks do not use up the 60 characters; a name of blanks
  // alone is empty and refused.
  std::string name = text::anfang(text::trim(name_roh), 60);
  if (name.empty()) return Ergebnis<Neu>::fehler(KEIN_NAME);
  auto r = rechte_pruefen(rechte);
  if (!r.ok()) return Ergebnis<Neu>::fehler(r.fehlertext());

  auto [schluessel, kennung] = neuer_schluessel();
  std::int64_t id = 0;
  try {
    SQLite::Statement st(v,
                         "INSERT INTO zugaenge(name, art, hash, kennung, rechte, heimnetz, erstellt, ablauf) "
                         "VALUES(?,?,?,?,?,?,?,?)");
    st.bind(1, name);
    st.bind(2, std::string(art));
    st.bind(3, hash(schluessel));
    st.bind(4, kennung);
    st.bind(5, r.wert());
    st.bind(6, heimnetz ? 1 : 0);
    st.bind(7, jetzt());
    if (ablauf) st.bind(8, datum_text(*ablauf));
    else st.bind(8);
    st.exec();
    id = v.getLastInsertRowid();
  } catch (const std::exception& e) {
    return Ergebnis<Neu>::fehler(e.what());
  }
  protokoll::info("Zugang " + std::to_string(id) + " „" + fuer_protokoll(name) + "“ (" + kennung +
                  ") erzeugt, Rechte " + r.wert());
  return zurueckgelesen(v, id, std::move(schluessel));
}

Ergebnis<Neu> ersetzen(db::Verbindung& v, std::int64_t id) {
  auto [schluessel, kennung] = neuer_schluessel();
  try {
    // Name, rights, heimnetz and ablauf stay, so an expired access remains expired after the
    // replacement. Overwriting the hash ends the old key, and zuletzt is cleared because the new
    // one has not been used.
    SQLite::Statement st(v, "UPDATE zugaenge SET hash=?, kennung=?, erstellt=?, zuletzt=NULL WHERE id=?");
    st.bind(1, hash(schluessel));
    st.bind(2, kennung);
    st.bind(3, jetzt());
    st.bind(4, static_cast<int64_t>(id));
    // exec returns the number of changed rows; 0 means the id does not exist.
    if (st.exec() == 0) return Ergebnis<Neu>::fehler(GIBT_ES_NICHT);
  } catch (const std::exception& e) {
    return Ergebnis<Neu>::fehler(e.what());
  }
  protokoll::info("Zugang " + std::to_string(id) + " ersetzt, neue Kennung " + kennung);
  return zurueckgelesen(v, id, std::move(schluessel));
}

Ergebnis<Ok> widerrufen(db::Verbindung& v, std::int64_t id) {
  try {
    SQLite::Statement st(v, "DELETE FROM zugaenge WHERE id=?");
    st.bind(1, static_cast<int64_t>(id));
    // The row count is not looked at, so revoking an id that is already gone succeeds too.
    st.exec();
  } catch (const std::exception& e) {
    return Ergebnis<Ok>::fehler(e.what());
  }
  protokoll::info("Zugang " + std::to_string(id) + " widerrufen");
  return Ok{};
}

Ergebnis<json> liste(db::Verbindung& v) {
  try {
    // The comparison yields 1 or 0, so descending order puts the Claude access first.
    SQLite::Statement st(v, "SELECT * FROM zugaenge ORDER BY art='claude' DESC, erstellt");
    json alle = json::array();
    while (st.executeStep()) alle.push_back(zeile(st));
    return alle;
  } catch (const std::exception& e) {
    return Ergebnis<json>::fehler(e.what());
  }
}

Ergebnis<std::optional<json>> eine(db::Verbindung& v, std::int64_t id) {
  try {
    SQLite::Statement st(v, "SELECT * FROM zugaenge WHERE id=?");
    st.bind(1, static_cast<int64_t>(id));
    if (!st.executeStep()) return std::optional<json>{};
    return std::optional<json>{zeile(st)};
  } catch (const std::exception& e) {
    return Ergebnis<std::optional<json>>::fehler(e.what());
  }
}

std::optional<std::int64_t> claude_id(db::Verbindung& v) {
  try {
    SQLite::Statement st(v, "SELECT id FROM zugaenge WHERE art='claude'");
    if (st.executeStep() && st.getColumn(0).getType() == SQLITE_INTEGER) return st.getColumn(0).getInt64();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<std::string> aus_kopf(const http::Kopfzeilen& kopf) {
  auto it = kopf.lower_bound("Authorization");
  // lower_bound finds the first name not smaller than the one wanted, which may be a different
  // header; the reverse comparison rules that out. Of repeated headers the first counts.
  if (it == kopf.end() || http::OhneGross{}("Authorization", it->first)) return std::nullopt;
  const std::string& wert = it->second;
  for (unsigned char c : wert)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return std::nullopt;
  constexpr std::string_view BEARER = "Bearer ";
  // Case and the space must match: "Bearer   abc " gives "abc", "bearer abc" gives none.
  if (wert.compare(0, BEARER.size(), BEARER) != 0) return std::nullopt;
  return text::trim(std::string_view(wert).substr(BEARER.size()));
}

namespace {

// What the key check reads of a row.
struct Gelesen {
  Zugang z;
  // Kept as text and judged at each check, so an access can expire while its row is remembered.
  std::optional<std::string> ablauf;
  std::optional<std::string> zuletzt;
};

// The rows of the keys checked since the file last changed: agents send
// their key with every request.
struct Gepruefte {
  static constexpr std::size_t GROESSE = 64;
  std::unordered_map<std::string, Gelesen> zeilen;  // by hash
};

// The row of the hash `h`; none when there is none or it is unreadable.
std::optional<Gelesen> zeile_lesen(db::Verbindung& v, const std::string& h) {
  try {
    json zeilen = store::zeilen(
        v, "SELECT id, name, kennung, rechte, heimnetz, ablauf, typeof(ablauf) AS ablauf_art, hash, zuletzt "
        "FROM zugaenge WHERE hash=?",
        std::vector<store::Wert>{h});
    if (zeilen.empty()) return std::nullopt;
    // Both helpers index a const object, where a missing key is undefined behaviour: each name
    // they get must stand in the SELECT.
    const json& r = zeilen[0];
    const auto text = [&](const char* name) -> const std::string& {
      const json& w = r[name];
      if (!w.is_string()) throw std::runtime_error(std::string("Spalte ") + name + " ist kein Text");
      return w.get_ref<const std::string&>();
    };
    const auto zahl = [&](const char* name) {
      const json& w = r[name];
      if (!w.is_number_integer()) throw std::runtime_error(std::string("Spalte ") + name + " ist keine Zahl");
      return w.get<std::int64_t>();
    };
    const std::string& gespeichert = text("hash");
    // Lengths first, since CRYPTO_memcmp needs equal sizes; its duration does not depend on where
    // the bytes differ.
    if (gespeichert.size() != h.size() || CRYPTO_memcmp(gespeichert.data(), h.data(), h.size()) != 0)
      return std::nullopt;
    Gelesen g;
    g.z.id = zahl("id");
    g.z.name = text("name");
    g.z.kennung = text("kennung");
    g.z.rechte = teilen(text("rechte"));
    g.z.heimnetz = zahl("heimnetz") == 1;
    // A stored value that is not text is no day either: expired.
    if (r["ablauf_art"] == "text") g.ablauf = r["ablauf"].get<std::string>();
    else if (r["ablauf_art"] != "null") g.ablauf = "?";
    // Anything but text counts as never used, which merely causes the time to be written again.
    if (const json& l = r["zuletzt"]; l.is_string()) g.zuletzt = l.get<std::string>();
    return g;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> pruefbarer_hash(const std::optional<std::string>& schluessel) {
  if (!schluessel) return std::nullopt;
  // A wrong length or prefix ends the check here, before hashing and before the database.
  std::string k = text::trim(*schluessel);
  if (k.size() != SCHLUESSEL_LAENGE || k.compare(0, PRAEFIX.size(), PRAEFIX) != 0) return std::nullopt;
  return hash(k);
}

std::optional<Zugang> pruefen(db::Verbindung& v, const std::optional<std::string>& schluessel,
                              Datum heute) {
  auto h = pruefbarer_hash(schluessel);
  if (!h) return std::nullopt;
  return pruefen_nach_hash(v, *h, heute);
}

std::optional<Zugang> pruefen_nach_hash(db::Verbindung& v, const std::string& h, Datum heute) {
  // Relies on gemerkt starting empty once the file has changed: a row kept longer would let a
  // revoked or replaced key through.
  auto& zeilen = v.gemerkt<Gepruefte>().zeilen;
  auto it = zeilen.find(h);
  if (it == zeilen.end()) {
    // A failed lookup is not remembered, so unknown keys cannot push out known ones.
    auto gelesen = zeile_lesen(v, h);
    if (!gelesen) return std::nullopt;
    if (zeilen.size() >= Gepruefte::GROESSE) zeilen.clear();
    it = zeilen.insert_or_assign(h, std::move(*gelesen)).first;
  }
  const Gelesen& zeile = it->second;
  if (abgelaufen(zeile.ablauf, heute)) {
    protokoll::info("Zugang " + std::to_string(zeile.z.id) + " (" + zeile.z.kennung + ") abgelaufen");
    return std::nullopt;
  }
  Zugang z = zeile.z;
  // The time has whole seconds: a second check in the same second would
  // write the same value, so busy agents cost one write per second, not
  // one per request.
  const std::string nun = jetzt();
  if (zeile.zuletzt == nun) return z;
  // A file the store no longer writes (moved, replaced) would turn the
  // refused commit into the failure of the whole request: the key holds,
  // reads go on, and writes get the store's own sentence.
  if (v.datei_ersetzt()) return z;
  // The key has already passed, so failing to note the time does not refuse the request.
  try {
    store::ausfuehren(v, "UPDATE zugaenge SET zuletzt=? WHERE id=?", {nun, z.id});
  } catch (const std::exception&) {
  }
  return z;
}

}  // namespace zugaenge

namespace agent {

std::optional<Zugang> zugang(const Zustand& z, const http::Kopfzeilen& kopf) {
  auto schluessel = zugaenge::aus_kopf(kopf);
  if (!schluessel) return std::nullopt;
  // A failing database gives none, so the key is refused instead of the request being let in.
  try {
    const Datum tag = heute();
    return mit(z, [&](db::Verbindung& v) { return zugaenge::pruefen(v, schluessel, tag); });
  } catch (...) {
    return std::nullopt;
  }
}

Zugang zugang_mit_recht(const Zustand& z, const http::Kopfzeilen& kopf, std::string_view recht) {
  auto zg = zugang(z, kopf);
  // No valid key and a missing right are separate refusals; the key comes first, so the missing
  // right is named only to the holder of a valid one.
  if (!zg) throw store::Fehler::unbefugt(TEXT_UNBEFUGT_API);
  if (!zg->darf(recht)) {
    protokoll::info("Zugang " + std::to_string(zg->id) + " (" + zg->kennung + "): Recht " +
                    std::string(recht) + " fehlt");
    throw store::Fehler::verboten("Dieser Schlüssel hat das Recht „" + std::string(recht) + "“ nicht.");
  }
  return *zg;
}

}  // namespace agent
