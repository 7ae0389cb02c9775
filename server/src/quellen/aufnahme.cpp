#include "quellen/aufnahme.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <set>
#include <string_view>
#include <system_error>

#include "basis/protokoll.hpp"
#include "quellen/seiten.hpp"
#include "quellen/verarbeitung.hpp"
#include "store/hilfen.hpp"
#include "store/store.hpp"

namespace {

// Writes the bytes to `ziel` through a temporary file beside it, so that a
// page file is either whole or absent.
std::error_code schreiben(const std::filesystem::path& ordner, const std::string& ziel, std::string_view inhalt) {
  auto teil = ordner / ("." + ziel + ".teil");
  int fd = ::open(teil.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code fehler;
  std::size_t geschrieben = 0;
  while (geschrieben < inhalt.size()) {
    ssize_t n = ::write(fd, inhalt.data() + geschrieben, inhalt.size() - geschrieben);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fehler = {errno, std::generic_category()};
      break;
    }
    geschrieben += static_cast<std::size_t>(n);
  }
  if (!fehler && ::fsync(fd) != 0) fehler = {errno, std::generic_category()};
  if (::close(fd) != 0 && !fehler) fehler = {errno, std::generic_category()};
  if (!fehler && ::rename(teil.c_str(), (ordner / ziel).c_str()) != 0) fehler = {errno, std::generic_category()};
  if (fehler) ::unlink(teil.c_str());
  return fehler;
}

// Moves a body file the transport wrote into the sources folder into its
// place: written to disk first, then renamed, so that a page file is either
// whole or absent.
std::error_code einsetzen(const std::filesystem::path& teil, const std::filesystem::path& ordner, const std::string& ziel) {
  int fd = ::open(teil.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code fehler;
  if (::fsync(fd) != 0) fehler = {errno, std::generic_category()};
  ::close(fd);
  if (!fehler && ::rename(teil.c_str(), (ordner / ziel).c_str()) != 0) fehler = {errno, std::generic_category()};
  return fehler;
}

// A name store::uid makes: 8-4-4-4-12 lower-case hexadecimal digits.
bool ist_uid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool strich = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = s[i];
    if (strich ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Whether `name` is a file this program names: a temporary file of an
// intake, or a page file or preview.
bool eigener_name(const std::string& name) {
  if (name.size() > 6 && name[0] == '.' && name.ends_with(".teil")) return true;
  if (name.ends_with("-vorschau.jpg")) return ist_uid(std::string_view(name).substr(0, name.size() - 13));
  const auto punkt = name.find('.');
  return punkt != std::string::npos && ist_uid(std::string_view(name).substr(0, punkt)) &&
         endung_erlaubt(name.substr(punkt + 1));
}

}  // namespace

void reste_entfernen(const Zustand& z) {
  Zustand echt = z;
  echt.sitzung = 0;
  std::set<std::string> belegt;
  try {
    mit(echt, [&](db::Verbindung& v) {
      for (const auto& zeile : store::zeilen(v, "SELECT datei FROM quellen WHERE datei IS NOT NULL")) {
        const std::string datei = zeile["datei"];
        belegt.insert(datei);
        belegt.insert(vorschau_name(datei));
      }
    });
  } catch (const store::Fehler&) {
    return;  // without the rows nothing is known to be left over
  }
  // Only in a folder this program made for this database: elsewhere a
  // file with such a name may be somebody else's.
  const Ablage& a = *z.ablage;
  if (!eigener_ordner(a.quellen, a.datenbank)) return;
  std::error_code f;
  std::size_t entfernt = 0;
  try {
    for (const auto& e : std::filesystem::directory_iterator(quellen_ordner(echt), f)) {
      const std::string name = e.path().filename();
      if (belegt.count(name) || !eigener_name(name) || !e.is_regular_file(f)) continue;
      if (std::filesystem::remove(e.path(), f)) ++entfernt;
    }
  } catch (const std::exception& e) {
    protokoll::warnung(std::string("Seiten: ") + e.what());
  }
  if (entfernt) protokoll::info("Seiten: " + std::to_string(entfernt) + " Reste abgebrochener Aufnahmen entfernt");
}

bool endung_erlaubt(const std::string& endung) {
  static const std::array<const char*, 9> erlaubt{"jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "pdf", "txt"};
  for (const char* e : erlaubt)
    if (endung == e) return true;
  return false;
}

namespace {

// The intake; `ablegen` stores the bytes under the name in the folder.
nlohmann::json aufnehmen(const Zustand& z, std::int64_t kind_id, std::optional<std::int64_t> fach_id,
                         std::optional<std::int64_t> pruefung_id, const std::string& name, bool leer,
                         const std::function<std::error_code(const std::filesystem::path&, const std::string&)>& ablegen) {
  std::string endung = name_endung(name);
  if (!endung_erlaubt(endung))
    throw store::Fehler::ungueltig("„" + name +
                                   "“ wird nicht unterstützt. Möglich sind Fotos (JPEG, PNG, HEIC), PDF und Textdateien.");
  if (leer) throw store::Fehler::ungueltig("Die Datei ist leer.");

  // Before any byte is written: a page of nobody leaves nothing behind.
  mit(z, [&](db::Verbindung& v) { store::quelle_ziel_pruefen(v, kind_id, fach_id, pruefung_id); });

  std::string uid = store::uid();
  std::string datei = uid + "." + endung;
  std::filesystem::path ordner;
  try {
    ordner = quellen_ordner_anlegen(z);
  } catch (const db::Fehler& e) {
    throw speicherfehler(e.what(), e.code);
  }
  if (auto fehler = ablegen(ordner, datei)) throw speicherfehler(fehler);

  std::int64_t id = 0;
  Reihe::Platz platz;
  try {
    mit(z, [&](db::Verbindung& v) {
      id = store::quelle_anlegen(v, kind_id, fach_id, pruefung_id, name, datei, uid);
      // The place in the recognition queue is taken with the row, so pages
      // are recognised in the order they were stored.
      if (!ist_textseite(name)) platz = ocr_reihe().anstellen();
    });
  } catch (...) {
    std::error_code f;
    std::filesystem::remove(ordner / datei, f);
    throw;
  }
  verarbeitung_starten(z, id, std::move(platz));
  return mit(z, [&](db::Verbindung& v) { return store::quelle(v, id); });
}

}  // namespace

nlohmann::json quelle_aufnehmen(const Zustand& z, std::int64_t kind_id, std::optional<std::int64_t> fach_id,
                                std::optional<std::int64_t> pruefung_id, const std::string& name,
                                std::string_view inhalt) {
  return aufnehmen(z, kind_id, fach_id, pruefung_id, name, inhalt.empty(),
                   [&](const std::filesystem::path& ordner, const std::string& datei) {
                     return schreiben(ordner, datei, inhalt);
                   });
}

nlohmann::json quelle_aufnehmen_datei(const Zustand& z, std::int64_t kind_id, std::optional<std::int64_t> fach_id,
                                      std::optional<std::int64_t> pruefung_id, const std::string& name,
                                      const std::filesystem::path& teil) {
  std::error_code f;
  const auto groesse = std::filesystem::file_size(teil, f);
  if (f) throw speicherfehler(f);
  return aufnehmen(z, kind_id, fach_id, pruefung_id, name, groesse == 0,
                   [&](const std::filesystem::path& ordner, const std::string& datei) -> std::error_code {
                     auto fehler = einsetzen(teil, ordner, datei);
                     if (fehler != std::errc::cross_device_link) return fehler;
                     // Another file system (the demo's folder): copied through the usual way.
                     const auto zweite = ordner / ("." + datei + ".teil");
                     std::error_code kopie;
                     std::filesystem::copy_file(teil, zweite, std::filesystem::copy_options::overwrite_existing, kopie);
                     if (!kopie) kopie = einsetzen(zweite, ordner, datei);
                     if (kopie) std::filesystem::remove(zweite, f);
                     return kopie;
                   });
}
