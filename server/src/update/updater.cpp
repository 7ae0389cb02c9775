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
#include <vector>

#include <nlohmann/json.hpp>

#include "basis/jsontext.hpp"
#include "basis/netz.hpp"
#include "basis/text.hpp"
#include "update/einspielen.hpp"
#include "update/minisign.hpp"
#include "basis/konfiguration.hpp"

namespace update {

namespace {

constexpr std::size_t GRENZE_BESCHREIBUNG = 1024 * 1024;

struct Release {
  std::string version;
  std::optional<std::string> notizen;
  std::string url;
  std::string signatur;
};

struct Fehler {
  std::string text;
  bool zu_gross = false;  // the answer outgrew its cap
};

// Plain http only to this machine (a local test feed); the signature, not the
// transport, makes an update trustworthy, but keys and archives should not
// travel in the clear over a network.
std::optional<std::string> adresse_pruefen(const std::string& url) {
  auto pos = url.find("://");
  if (pos == std::string::npos || pos == 0) return "relative URL without a base";
  std::string schema = url.substr(0, pos);
  for (auto& c : schema) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string rest = url.substr(pos + 3);
  std::string host = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  if (host.empty()) return "empty host";
  if (host.front() == '[') host = host.substr(0, host.find(']') + 1);
  else host = host.substr(0, host.find(':'));
  if (schema == "https") return std::nullopt;
  if (schema == "http" && (host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0)) return std::nullopt;
  return "the update endpoint must use https: " + schema;
}

std::variant<std::string, Fehler> holen(const std::string& url, std::size_t grenze, std::FILE* datei = nullptr) {
  netz::Anfrage a;
  a.url = url;
  a.grenze = grenze;
  a.gesamt = std::chrono::minutes(10);
  a.datei = datei;
  auto antwort = netz::senden(a);
  if (antwort.fehler == netz::Fehlerart::zu_gross)
    return Fehler{"the answer is larger than " + std::to_string(grenze) + " bytes", true};
  if (!antwort.ok()) {
    std::string art = antwort.fehler == netz::Fehlerart::name ? "dns error" : "connect error";
    return Fehler{"error sending request: " + art + ": " + antwort.beschreibung};
  }
  if (antwort.status != 200) return Fehler{"status " + std::to_string(antwort.status)};
  return std::move(antwort.koerper);
}

struct Einrichtung {
  std::string feed;
};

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

std::variant<std::optional<Release>, Fehler> release_holen(const std::string& feed, const std::string& laufend,
                                                          const std::string& plattform_name) {
  auto roh = holen(feed, GRENZE_BESCHREIBUNG);
  if (auto* f = std::get_if<Fehler>(&roh)) {
    if (f->zu_gross || f->text.rfind("status ", 0) == 0)
      return Fehler{"could not fetch a valid release JSON (" + f->text + ")"};
    return *f;
  }
  auto j = jsontext::lesen(std::get<std::string>(roh));
  auto version = j ? jsontext::text_feld(*j, "version") : std::nullopt;
  if (!version) return Fehler{"could not fetch a valid release JSON"};
  Release r;
  r.version = *version;
  r.notizen = jsontext::text_feld(*j, "notes");
  // This platform's entry, else the archive named at the top; a feed with
  // neither has no build for this machine, so nothing newer.
  const nlohmann::json* quelle = &*j;
  if (const nlohmann::json* plattformen = jsontext::feld(*j, "platforms"))
    if (const nlohmann::json* eigene = jsontext::feld(*plattformen, plattform_name)) quelle = eigene;
  auto url = jsontext::text_feld(*quelle, "url");
  if (!url) return std::optional<Release>{};
  r.url = *url;
  if (auto signatur = jsontext::text_feld(*quelle, "signature")) r.signatur = *signatur;
  if (!neuer(r.version, laufend)) return std::optional<Release>{};
  return std::optional<Release>{r};
}

std::vector<long> teile(const std::string& v, std::string& vor) {
  std::string s = v;
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.erase(0, 1);
  auto strich = s.find_first_of("-+");
  if (strich != std::string::npos) {
    if (s[strich] == '-') vor = s.substr(strich + 1, s.find('+', strich) - strich - 1);
    s = s.substr(0, strich);
  }
  std::vector<long> t;
  std::size_t i = 0;
  while (i <= s.size()) {
    auto p = s.find('.', i);
    std::string stueck = s.substr(i, p == std::string::npos ? std::string::npos : p - i);
    long n = 0;
    for (char c : stueck) n = (c >= '0' && c <= '9' && n < 100000000) ? n * 10 + (c - '0') : n;
    t.push_back(n);
    if (p == std::string::npos) break;
    i = p + 1;
  }
  while (t.size() < 3) t.push_back(0);
  return t;
}

// The archive in a file beside the install folder, never whole in the
// program's memory: the signature check and the unpacking read it in
// pieces. Removed at the end.
class Herunterladen {
 public:
  explicit Herunterladen(std::filesystem::path pfad) : pfad_(std::move(pfad)) {}
  ~Herunterladen() {
    if (datei_) std::fclose(datei_);
    std::error_code f;
    std::filesystem::remove(pfad_, f);
  }
  Herunterladen(const Herunterladen&) = delete;
  Herunterladen& operator=(const Herunterladen&) = delete;

  std::optional<Fehler> holen(const std::string& url, std::size_t grenze) {
    std::error_code f;
    std::filesystem::remove(pfad_, f);
    int fd = ::open(pfad_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || !(datei_ = ::fdopen(fd, "wb"))) {
      if (fd >= 0) ::close(fd);
      return Fehler{"the download file cannot be created: " + pfad_.string() + ": " + std::strerror(errno)};
    }
    auto r = update::holen(url, grenze, datei_);
    if (auto* fehler = std::get_if<Fehler>(&r)) return *fehler;
    const int ende = std::fclose(datei_);
    datei_ = nullptr;
    if (ende != 0) return Fehler{std::string("the download could not be written: ") + std::strerror(errno)};
    return std::nullopt;
  }
  const std::filesystem::path& pfad() const { return pfad_; }

 private:
  std::filesystem::path pfad_;
  std::FILE* datei_ = nullptr;
};

}  // namespace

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

bool neuer(const std::string& a, const std::string& b) {
  std::string va, vb;
  auto ta = teile(a, va), tb = teile(b, vb);
  if (ta != tb) return ta > tb;
  if (va.empty() != vb.empty()) return va.empty();  // the release beats its pre-release
  return va > vb;
}

std::string verstaendlich(const std::string& fehler) {
  if (fehler.find("signature") != std::string::npos || fehler.find("Signature") != std::string::npos)
    return "Das Update ist nicht von FELSGRAT signiert und wurde nicht installiert.";
  if (fehler.find("404") != std::string::npos || fehler.find("valid release JSON") != std::string::npos)
    return "Auf dem Update-Server liegt noch keine Version. Das ist normal, solange der Ordner auf dem "
           "Update-Server noch nicht eingerichtet ist.";
  if (fehler.find("error sending request") != std::string::npos || fehler.find("dns") != std::string::npos ||
      fehler.find("connect") != std::string::npos)
    return "Der Update-Server ist nicht erreichbar. Besteht eine Internetverbindung?";
  std::cerr << "Update: " << fehler << std::endl;
  return "Die Suche nach Updates hat nicht geklappt. Bitte später nochmal.";
}

Aktualisierer::Pruefung Updater::pruefen() {
  auto b = bauen(e_);
  if (auto* f = std::get_if<Fehler>(&b)) return Meldung{f->text};
  auto r = release_holen(std::get<Einrichtung>(b).feed, e_.version, e_.plattform);
  if (auto* f = std::get_if<Fehler>(&r)) return Meldung{verstaendlich(f->text)};
  const auto& release = std::get<std::optional<Release>>(r);
  if (!release) return KeinUpdate{};
  return Angebot{release->version, release->notizen};
}

Aktualisierer::Installation Updater::installieren() {
  auto b = bauen(e_);
  if (auto* f = std::get_if<Fehler>(&b)) return Meldung{f->text};
  auto r = release_holen(std::get<Einrichtung>(b).feed, e_.version, e_.plattform);
  if (auto* f = std::get_if<Fehler>(&r)) return Meldung{verstaendlich(f->text)};
  const auto& release = std::get<std::optional<Release>>(r);
  if (!release) return Meldung{"Es ist schon die neueste Version installiert."};
  if (auto f = adresse_pruefen(release->url)) return Meldung{verstaendlich("download: " + *f)};

  // Whether the update can be laid in at all is known before a byte is
  // downloaded: an installation the user cannot change stays as it is.
  auto bundle = e_.bundle ? e_.bundle() : std::nullopt;
  if (!bundle) return Meldung{verstaendlich("the program does not run from an installed folder")};
  if (auto f = einspielen::schreibbar(*bundle)) return Meldung{verstaendlich(*f)};

  Herunterladen archiv(bundle->parent_path() / (".quarzmolch-download-" + std::to_string(::getpid())));
  if (auto f = archiv.holen(release->url, e_.archiv_grenze)) {
    // An archive over the limit reached the server: the update failed, the
    // connection did not.
    if (f->zu_gross) return Meldung{verstaendlich("download failed: the archive is over the size limit")};
    return Meldung{verstaendlich("download failed: " + f->text)};
  }
  // Nothing in the installation changes before the signature has been checked.
  if (auto f = minisign::pruefen_datei(e_.schluessel, release->signatur, archiv.pfad()))
    return Meldung{verstaendlich(*f)};

  auto ergebnis = einspielen::inhalt_tauschen(*bundle, archiv.pfad(), release->version);
  if (!ergebnis.ok && !ergebnis.verweigert) {
    std::cerr << "Update im Ort: " << ergebnis.fehler << " – das Update wird als ganzer Ordner installiert."
              << std::endl;
    ergebnis = einspielen::ordner_tauschen(*bundle, archiv.pfad(), release->version);
  }
  if (!ergebnis.ok) return Meldung{verstaendlich(ergebnis.fehler)};
  if (e_.anwendungen) einspielen::bekannt_machen(*bundle, *e_.anwendungen);
  if (e_.neu_starten) e_.neu_starten(*bundle);
  return Fertig{};
}

}  // namespace update

std::shared_ptr<Aktualisierer> updater_bauen(const Konfiguration& k,
                                             std::function<void(const std::filesystem::path&)> neu_starten) {
  return std::make_shared<update::Updater>(update::UpdaterEinstellung{
      MW_UPDATE_ADRESSE, MW_UPDATE_SCHLUESSEL, STANDARD_VERSION, [] { return einspielen::bundle(); },
      std::move(neu_starten), k.update_url, anwendungen_ordner(k)});
}

void starter_erneuern(const Konfiguration& k) { einspielen::dock_eintrag_erneuern(k); }
