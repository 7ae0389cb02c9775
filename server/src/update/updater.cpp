/*
 * Reads a release description from the feed, judges it against the running version and platform,
 * and on request downloads, verifies and lays in the new version before restarting. Inner steps
 * report failures as technical English text; `verstaendlich` turns them into messages for the user
 * by searching for fragments, so the wording on both sides belongs together. An installation keeps
 * a fixed order: description, address, writability, download, signature, trusted comment,
 * exchange, restart. If the restart fails, the exchange is taken back. The functions at the end
 * connect this to the configuration and to the chores at start.
 */
#include "update/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <variant>

#include "basis/konfiguration.hpp"
#include "basis/netz.hpp"
#include "update/einspielen.hpp"
#include "update/minisign.hpp"

namespace update {

namespace {

constexpr std::size_t GRENZE_BESCHREIBUNG = 1024 * 1024;

const char* const NICHT_GEKLAPPT = "Die Suche nach Updates hat nicht geklappt. Bitte später nochmal.";
const char* const KEIN_BAU = "Für diesen Computer bietet der Update-Server keine Version an.";
const char* const FREMD = "Das Update ist für einen anderen Computer gebaut und wurde nicht installiert.";
const char* const START_GESCHEITERT =
    "Die neue Version ließ sich nicht starten. Die bisherige Version bleibt installiert.";

std::string nicht_aenderbar(const std::string& version) {
  return "Version " + version +
         " ist verfügbar, aber diese Installation kann dieser Benutzer nicht ändern. Das Update kann nur "
         "einspielen, wer Quarzmolch installiert hat.";
}

// A failure whose detail is only for the console.
std::string gescheitert(const std::string& detail) {
  std::cerr << "Update: " << detail << std::endl;
  return NICHT_GEKLAPPT;
}

// The flag lets callers tell an oversized answer from a broken connection without reading the
// text.
struct Fehler {
  std::string text;
  bool zu_gross = false;  // the answer outgrew its cap
};

// Plain http only to this machine (a local test feed); the signature, not the
// transport, makes an update trustworthy, but keys and archives should not
// travel in the clear over a network.
std::optional<std::string> adresse_pruefen(const std::string& url) {
  auto a = netz::adresse_lesen(url);
  if (!a) return "relative URL without a base";
  if (a->schema == "https") return std::nullopt;
  if (a->schema == "http" && netz::ist_dieser_rechner(a->host)) return std::nullopt;
  return "the update endpoint must use https: " + a->schema;
}

// A connection limit and a least rate, not a total one: a feed that stalls
// ends soon, an archive on a slow line still arrives. The description, a
// small file, has a total limit as well.
std::variant<std::string, Fehler> holen(const std::string& url, std::size_t grenze, std::chrono::seconds langsam,
                                        std::FILE* datei = nullptr) {
  netz::Anfrage a;
  a.url = url;
  a.grenze = grenze;
  a.verbinden = std::chrono::seconds(15);
  a.langsam = langsam;
  if (datei) {
    a.gesamt = std::chrono::milliseconds(0);
    a.langsam_rate = 1024;
  } else {
    a.gesamt = std::chrono::seconds(60);
    a.langsam_rate = 100;
  }
  a.datei = datei;
  auto antwort = netz::senden(a);
  // Tested before the general failure, which would call it a connect error and so tell the user
  // that the server cannot be reached.
  if (antwort.fehler == netz::Fehlerart::zu_gross)
    return Fehler{"the answer is larger than " + std::to_string(grenze) + " bytes", true};
  if (!antwort.ok()) {
    std::string art = antwort.fehler == netz::Fehlerart::name ? "dns error" : "connect error";
    return Fehler{"error sending request: " + art + ": " + antwort.beschreibung};
  }
  // Only 200 counts. The prefix "status " is what `release_holen` looks for to know that the
  // server did answer.
  if (antwort.status != 200) return Fehler{"status " + std::to_string(antwort.status)};
  return std::move(antwort.koerper);
}

struct Einrichtung {
  std::string feed;
};

// An address from the environment replaces the built-in feed but passes the same https rule. A
// value such as "example/feed", without "://", is refused earlier with a text that names the
// variable.
std::variant<Einrichtung, Fehler> bauen(const UpdaterEinstellung& e) {
  std::string feed = e.feed;
  if (e.feed_umgebung) {
    const std::string& u = *e.feed_umgebung;
    if (u.find("://") == std::string::npos) return Fehler{"MW_UPDATE_URL: relative URL without a base"};
    feed = u;
  }
  if (auto f = adresse_pruefen(feed)) return Fehler{*f};
  return Einrichtung{feed};
}

std::variant<Feedstand, Fehler> release_holen(const std::string& feed, const UpdaterEinstellung& e) {
  auto roh = holen(feed, GRENZE_BESCHREIBUNG, e.langsam);
  if (auto* f = std::get_if<Fehler>(&roh)) {
    // The server was reached but gave nothing usable. The new wording carries "valid release
    // JSON", which `verstaendlich` maps to the message that no version is there yet: "status 503"
    // becomes "could not fetch a valid release JSON (status 503)". Connection errors keep their
    // text and so their own message.
    if (f->zu_gross || f->text.rfind("status ", 0) == 0)
      return Fehler{"could not fetch a valid release JSON (" + f->text + ")"};
    return *f;
  }
  auto angebot = beschreibung_lesen(std::get<std::string>(roh), e.version, e.plattform);
  if (!angebot) return Fehler{"could not fetch a valid release JSON"};
  return *angebot;
}

// The archive in a file beside the install folder, never whole in the
// program's memory: the signature check and the unpacking read it in
// pieces. Removed at the end, and before a restart (which skips this
// destructor); a start removes what a killed process left.
class Herunterladen {
 public:
  explicit Herunterladen(std::filesystem::path pfad) : pfad_(std::move(pfad)) {}
  ~Herunterladen() { entfernen(); }
  // A copy would close the same stream and remove the same file a second time.
  Herunterladen(const Herunterladen&) = delete;
  Herunterladen& operator=(const Herunterladen&) = delete;

  std::optional<Fehler> holen(const std::string& url, std::size_t grenze, std::chrono::seconds langsam) {
    std::error_code f;
    std::filesystem::remove(pfad_, f);
    // With `O_EXCL` the file must be newly made: if something appears under this name after the
    // removal, opening fails instead of writing into it. The mode keeps other users from reading
    // it, and `O_CLOEXEC` keeps the descriptor out of programs started meanwhile.
    int fd = ::open(pfad_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || !(datei_ = ::fdopen(fd, "wb"))) {
      // Until `fdopen` succeeds the descriptor has to be closed by hand; afterwards it belongs to
      // `datei_`.
      if (fd >= 0) ::close(fd);
      return Fehler{"the download file cannot be created: " + pfad_.string() + ": " + std::strerror(errno)};
    }
    auto r = update::holen(url, grenze, langsam, datei_);
    // The stream and the partial file are left as they are here; `entfernen`, at the latest from
    // the destructor, closes and removes them.
    if (auto* fehler = std::get_if<Fehler>(&r)) return *fehler;
    // Closing writes out what is still buffered, so a full disk may show only now, and the result
    // counts as part of the download. The pointer is cleared before the test because the stream is
    // gone even when `fclose` fails.
    const int ende = std::fclose(datei_);
    datei_ = nullptr;
    if (ende != 0) return Fehler{std::string("the download could not be written: ") + std::strerror(errno)};
    return std::nullopt;
  }
  const std::filesystem::path& pfad() const { return pfad_; }
  // May run more than once: the pointer is cleared after closing, and removing a file that is
  // already gone is no error. `installieren` calls it early and the destructor repeats it.
  void entfernen() {
    if (datei_) std::fclose(datei_);
    datei_ = nullptr;
    std::error_code f;
    std::filesystem::remove(pfad_, f);
  }

 private:
  std::filesystem::path pfad_;
  std::FILE* datei_ = nullptr;
};

}  // namespace

// Settled when compiling, so a 32-bit x86 build says "linux-i686" on a 64-bit machine too. 32-bit
// RISC-V and big-endian PowerPC end in the last branch.
std::string plattform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "linux-riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return "linux-ppc64le";
#elif defined(__s390x__)
  return "linux-s390x";
#else
  return "linux-unbekannt";
#endif
}

// The order decides when several fragments occur: signature texts come first, then a missing
// release, then the connection. "download failed: status 404" gives the second message, "error
// sending request: dns error: ..." the third. A text without a known fragment goes to the console,
// and the user gets the general message.
std::string verstaendlich(const std::string& fehler) {
  if (fehler.find("signature") != std::string::npos || fehler.find("Signature") != std::string::npos)
    return "Das Update ist nicht von FELSGRAT signiert und wurde nicht installiert.";
  if (fehler.find("404") != std::string::npos || fehler.find("valid release JSON") != std::string::npos)
    return "Auf dem Update-Server liegt noch keine Version. Das ist normal, solange der Ordner auf dem "
           "Update-Server noch nicht eingerichtet ist.";
  if (fehler.find("error sending request") != std::string::npos || fehler.find("dns") != std::string::npos ||
      fehler.find("connect") != std::string::npos)
    return "Der Update-Server ist nicht erreichbar. Besteht eine Internetverbindung?";
  return gescheitert(fehler);
}

Aktualisierer::Pruefung Updater::pruefen() {
  auto b = bauen(e_);
  // Errors in the address setup are shown word for word, unlike those of the fetch, which pass
  // through `verstaendlich`.
  if (auto* f = std::get_if<Fehler>(&b)) return Meldung{f->text};
  auto r = release_holen(std::get<Einrichtung>(b).feed, e_);
  if (auto* f = std::get_if<Fehler>(&r)) return Meldung{verstaendlich(f->text)};
  const auto& stand = std::get<Feedstand>(r);
  if (std::holds_alternative<NichtsNeueres>(stand)) return KeinUpdate{};
  if (std::holds_alternative<KeinBau>(stand)) return Meldung{KEIN_BAU};
  // `schreibbar` returns a text when the folder cannot be changed, so a value means no. When no
  // install folder is known the offer is still made; `installieren` is what refuses then.
  const auto& release = std::get<Release>(stand);
  // An installation this user cannot change is not offered for installing.
  if (auto bundle = e_.bundle ? e_.bundle() : std::nullopt)
    if (einspielen::schreibbar(*bundle)) return Meldung{nicht_aenderbar(release.version)};
  return Angebot{release.version, release.notizen};
}

// Reads the feed afresh instead of relying on an earlier `pruefen`, so it needs no check
// beforehand and may install a newer version than the one last shown.
Aktualisierer::Installation Updater::installieren() {
  auto b = bauen(e_);
  if (auto* f = std::get_if<Fehler>(&b)) return Meldung{f->text};
  auto r = release_holen(std::get<Einrichtung>(b).feed, e_);
  if (auto* f = std::get_if<Fehler>(&r)) return Meldung{verstaendlich(f->text)};
  const auto& stand = std::get<Feedstand>(r);
  if (std::holds_alternative<NichtsNeueres>(stand)) return Meldung{"Es ist schon die neueste Version installiert."};
  if (std::holds_alternative<KeinBau>(stand)) return Meldung{KEIN_BAU};
  const auto& release = std::get<Release>(stand);
  // The archive's address comes from the description, not from the configuration, so it has to
  // pass the https rule for itself.
  if (auto f = adresse_pruefen(release.url)) return Meldung{verstaendlich("download: " + *f)};

  // Whether the update can be laid in at all is known before a byte is
  // downloaded: an installation the user cannot change stays as it is.
  auto bundle = e_.bundle ? e_.bundle() : std::nullopt;
  if (!bundle) return Meldung{verstaendlich("the program does not run from an installed folder")};
  if (auto f = einspielen::schreibbar(*bundle)) {
    std::cerr << "Update: " << *f << std::endl;
    return Meldung{nicht_aenderbar(release.version)};
  }

  // From here on each return removes the archive through the destructor, whether the download, the
  // signature or the exchange failed.
  Herunterladen archiv(einspielen::download_pfad(*bundle));
  if (auto f = archiv.holen(release.url, e_.archiv_grenze, e_.langsam)) {
    // An archive over the limit reached the server: the update failed, the
    // connection did not.
    if (f->zu_gross) return Meldung{verstaendlich("download failed: the archive is over the size limit")};
    return Meldung{verstaendlich("download failed: " + f->text)};
  }
  if (e_.schritt) e_.schritt("heruntergeladen");
  // Nothing in the installation changes before the signature has been
  // checked, and what it vouches for: this version, this platform.
  auto signatur = minisign::pruefen_datei(e_.schluessel, release.signatur, archiv.pfad());
  // The signature result has to be tested before the comment is used, since `kommentar` counts as
  // checked only without an error.
  if (signatur.fehler) return Meldung{verstaendlich(*signatur.fehler)};
  // A valid signature alone is not enough: an archive signed for another version would pass it as
  // well. A mismatch of the platform gets its own message; other mismatches go to the console and
  // give the general one.
  if (auto k = kommentar_pruefen(signatur.kommentar, release.version, e_.plattform)) {
    if (!k->plattform) return Meldung{gescheitert(k->text)};
    std::cerr << "Update: " << k->text << std::endl;
    return Meldung{FREMD};
  }

  const einspielen::Erwartung erwartung{release.version, e_.kennung};
  auto ergebnis = einspielen::inhalt_tauschen(*bundle, archiv.pfad(), erwartung, e_.schritt);
  // The exchange in place is tried first, and the whole folder is replaced only if that fails
  // without being refused. After a refusal a second way is not tried. Both ways get the same
  // expectation of version and identifier.
  if (!ergebnis.ok && !ergebnis.verweigert) {
    std::cerr << "Update im Ort: " << ergebnis.fehler << " – das Update wird als ganzer Ordner installiert."
              << std::endl;
    ergebnis = einspielen::ordner_tauschen(*bundle, archiv.pfad(), erwartung, e_.schritt);
  }
  if (!ergebnis.ok) {
    // `fremd` chooses the message about another computer; other failures are translated from their
    // text.
    if (!ergebnis.fremd) return Meldung{verstaendlich(ergebnis.fehler)};
    std::cerr << "Update: " << ergebnis.fehler << std::endl;
    return Meldung{FREMD};
  }
  archiv.entfernen();
  if (e_.anwendungen) einspielen::bekannt_machen(*bundle, *e_.anwendungen);
  if (e_.schritt) e_.schritt("bereit");
  // A returned text means that the restart failed. `START_GESCHEITERT` promises that the previous
  // version stays, so it is given only once `zuruecknehmen` has succeeded; if taking back fails
  // too, the detail goes to the console and the general message is returned.
  if (e_.neu_starten) {
    if (auto f = e_.neu_starten(*bundle)) {
      if (auto g = einspielen::zuruecknehmen(ergebnis)) return Meldung{gescheitert(*g)};
      return Meldung{START_GESCHEITERT};
    }
  }
  // Comes after the restart attempt, because until then the exchange may still have to be taken
  // back.
  einspielen::behalten(ergebnis);
  return Fertig{};
}

}  // namespace update

std::shared_ptr<Aktualisierer> updater_bauen(const Konfiguration& k, update::NeuStarten neu_starten) {
  update::UpdaterEinstellung e;
  e.feed = MW_UPDATE_ADRESSE;
  e.schluessel = MW_UPDATE_SCHLUESSEL;
  e.version = STANDARD_VERSION;
  // Stored as a function, so the install folder is looked up at each check or installation and not
  // once while building.
  e.bundle = [] { return einspielen::bundle(); };
  e.neu_starten = std::move(neu_starten);
  e.feed_umgebung = k.update_url;
  e.anwendungen = anwendungen_ordner(k);
  return std::make_shared<update::Updater>(std::move(e));
}

void update_reste_entfernen() {
  // Does nothing when no install folder is found.
  if (auto b = einspielen::bundle()) einspielen::reste_entfernen(*b);
}

// Leaves the entry untouched unless the running copy lies under /opt or .local/opt in the home
// folder, so a copy started from elsewhere does not take it over.
void starter_erneuern(const Konfiguration& k) { einspielen::dock_eintrag_erneuern(k); }
