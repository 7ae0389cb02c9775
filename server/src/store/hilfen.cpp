/*
 * Groups small database, identifier, time and file helpers with the assembly of the shared
 * Zustand. Settings go through zeilen and ausfuehren, so they need a connection the caller already
 * holds. The page file functions choose their folder by z.sitzung, and deletion goes through the
 * plain name check first. zustand_bauen fills the slots and flags that copies of a Zustand share.
 */
#include "store/hilfen.hpp"

#include <openssl/rand.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "basis/protokoll.hpp"
#include "basis/pruefsumme.hpp"
#include "basis/text.hpp"
#include "store/zustand.hpp"
#include "basis/jsontext.hpp"

namespace store {

std::optional<std::string> einstellung(db::Verbindung& v, const std::string& schluessel) {
  json z = zeilen(v, "SELECT wert FROM einstellungen WHERE schluessel=?", {Wert{schluessel}});
  if (z.empty()) return std::nullopt;
  return jsontext::text_feld(z[0], "wert");
}

void einstellung_setzen(db::Verbindung& v, const std::string& schluessel, const std::string& wert) {
  // The upsert relies on a unique key over schluessel; without one SQLite rejects the ON CONFLICT
  // clause.
  ausfuehren(v,
             "INSERT INTO einstellungen(schluessel,wert) VALUES(?,?) "
             "ON CONFLICT(schluessel) DO UPDATE SET wert=excluded.wert",
             {schluessel, wert});
}

std::string uid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("Zufallsquelle nicht verfügbar");
  // The version goes into the high four bits: 0xA7 becomes 0x07, then 0x47, so the third group
  // starts with 4. The next line sets the top two bits of b[8] to 10, so the fourth group starts
  // with 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // 32 hex digits, 4 hyphens and the closing NUL.
  char aus[37];
  std::snprintf(aus, sizeof aus,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return aus;
}

std::string zufall_hex(std::size_t n) {
  std::vector<unsigned char> b(n);
  if (n > 0 && RAND_bytes(b.data(), static_cast<int>(n)) != 1)
    throw std::runtime_error("Zufallsquelle nicht verfügbar");
  return pruefsumme::hex(b.data(), n);
}

std::string jetzt() {
  // Every agent request's key check asks for the time; within one second
  // the text is the same, and the time zone lookup takes a global lock.
  thread_local std::time_t zuletzt = -1;
  thread_local std::string text;
  std::time_t t = std::time(nullptr);
  // Testing for a difference rather than a later time also renews the text when the clock is set
  // back.
  if (t != zuletzt) {
    std::tm lokal{};
    localtime_r(&t, &lokal);
    char aus[32];
    std::strftime(aus, sizeof aus, "%Y-%m-%dT%H:%M:%S", &lokal);
    text = aus;
    zuletzt = t;
  }
  return text;
}

}  // namespace store

namespace {

std::string normal(std::string_view roh) {
  std::string aus = text::zusammenfassen(text::klein(roh));
  // One loop per end takes dots and quotes in any mix: "Rom." with its quotes is cut to positions
  // 1 to 4, leaving rom. Text made only of these characters becomes empty.
  std::size_t anf = 0, ende = aus.size();
  while (anf < ende && (aus[anf] == '.' || aus[anf] == '"')) ++anf;
  while (ende > anf && (aus[ende - 1] == '.' || aus[ende - 1] == '"')) --ende;
  return aus.substr(anf, ende - anf);
}

}  // namespace

bool gleich(std::string_view a, std::string_view b) { return normal(a) == normal(b); }

std::filesystem::path quellen_ordner(const Zustand& z) {
  // The folder of the database the work began on, as its rows are.
  return z.sitzung != 0 ? z.ablage->vorfuehrung / "quellen" : z.ablage->quellen;
}

std::filesystem::path quellen_ordner_anlegen(const Zustand& z) {
  const Ablage& a = *z.ablage;
  if (z.sitzung == 0) {
    eigenen_ordner_anlegen(a.quellen, a.datenbank);
    return a.quellen;
  }
  // Everything below the demo's marked folder goes with it.
  eigenen_ordner_anlegen(a.vorfuehrung, a.datenbank);
  const auto ordner = a.vorfuehrung / "quellen";
  db::ordner_anlegen(ordner);
  return ordner;
}

std::string vorschau_name(const std::string& datei) {
  // Only the last dot counts: seite.3.png gives seite.3-vorschau.jpg. Names differing only in
  // their extension share one preview name.
  auto punkt = datei.rfind('.');
  std::string stamm = punkt == std::string::npos ? datei : datei.substr(0, punkt);
  return stamm + "-vorschau.jpg";
}

bool einfacher_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

void dateien_entfernen(const Zustand& z, const std::string& datei) {
  // Must come before the paths are joined: an absolute name would replace the folder, and ".."
  // would leave it.
  if (!einfacher_name(datei)) return;
  auto ordner = quellen_ordner(z);
  std::error_code f;
  std::filesystem::remove(ordner / datei, f);
  std::filesystem::remove(ordner / vorschau_name(datei), f);
}

store::Fehler speicherfehler(const std::string& fehler, std::error_code grund) {
  protokoll::warnung("Speichern: " + fehler);
  // The default, empty grund matches none of these, so it gets the general message.
  if (grund == std::errc::permission_denied || grund == std::errc::operation_not_permitted ||
      grund == std::errc::read_only_file_system)
    return store::Fehler::ungueltig(ORDNER_SCHREIBGESCHUETZT);
  return store::Fehler::ungueltig(
      "Die Seite ließ sich nicht speichern. Ist auf dem Gerät genug Platz frei?");
}

store::Fehler speicherfehler(const std::error_code& fehler) { return speicherfehler(fehler.message(), fehler); }

Zustand zustand_bauen(std::unique_ptr<db::Verbindung> v, std::filesystem::path daten,
                      std::optional<std::filesystem::path> ui, std::string version,
                      std::shared_ptr<Aktualisierer> aktualisierer,
                      std::shared_ptr<const Konfiguration> konfig) {
  Zustand z;
  z.konfig = konfig ? std::move(konfig) : std::make_shared<const Konfiguration>(konfiguration_lesen());
  z.db = std::make_shared<DbSlot>();
  z.db->v = std::move(v);
  // Has to read daten before the next line moves it away.
  z.ablage = std::make_shared<const Ablage>(ablage_standard(daten));
  z.daten = std::move(daten);
  z.ui = std::move(ui);
  z.version = std::move(version);
  z.aktualisierer = std::move(aktualisierer);
  z.update = std::make_shared<Geschuetzt<UpdateZustand>>();
  z.fern = std::make_shared<Geschuetzt<Fern>>();
  // Starts without a connection, which mit_roh and abschliessen take to mean that the real one is
  // in z.db.
  z.geparkt = std::make_shared<DbSlot>();
  // Shared, so the copy of the state a background task holds still sees the stop.
  z.beendet = std::make_shared<std::atomic<bool>>(false);
  return z;
}
