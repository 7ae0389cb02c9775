/*
 * Registers this program as an MCP server in Claude Desktop's configuration file and keeps the one
 * access whose key lies in the key store. claude_eintragen goes from the program's path through
 * the checks and a key renewal to the rewritten file; claude_code stops at the key and renews it
 * only when the access or its key is absent. Refusals reach the caller as store::Fehler. Two
 * mutexes guard shared state: one the path set by befehl_festlegen, the other a whole renewal
 * across database and key store.
 */
#include "agent/claude.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "agent/schreiben.hpp"
#include "agent/zugaenge.hpp"
#include "basis/datei.hpp"
#include "basis/jsontext.hpp"
#include "basis/protokoll.hpp"
#include "basis/text.hpp"
#include "geheim/schluesselbund.hpp"
#include "store/store.hpp"
#include "basis/konfiguration.hpp"

#ifndef MW_BAUORDNER
#define MW_BAUORDNER ""
#endif

namespace agent {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const char* const NUR_INSTALLIERT = "Das geht nur in der installierten App (Programme-Ordner).";
const char* const NICHT_INSTALLIERT =
    "Claude Desktop ist auf diesem Mac nicht installiert. Zuerst Claude Desktop laden und einmal öffnen.";
const char* const BESCHAEDIGT =
    "Die Einstellungen von Claude Desktop sind beschädigt. Bitte in Claude Desktop unter Einstellungen → "
    "Entwickler prüfen.";
const char* const NICHT_AENDERBAR = "Die Einstellungen von Claude Desktop ließen sich nicht ändern.";

std::mutex befehl_sperre;
// Outer level empty: no override, ask the system. Outer set but inner empty: act as a program that
// is not installed. Both set: report this path.
std::optional<std::optional<std::string>> befehl_fest;

// Renewals of the Claude key one at a time, without holding the database
// lock while the key store is written.
std::mutex erneuerung;

// Whether `pfad` lies inside `ordner`, compared by path components.
bool liegt_in(const fs::path& pfad, const fs::path& ordner) {
  // Comparing components keeps /a/build2 from counting as inside /a/build, which a plain text
  // prefix would allow. The folder itself counts as inside. Normalising works on the text alone
  // and resolves no links.
  auto p = pfad.lexically_normal();
  auto o = ordner.lexically_normal();
  auto i = p.begin();
  for (auto j = o.begin(); j != o.end(); ++j, ++i) {
    if (j->empty()) continue;  // a trailing separator
    if (i == p.end() || *i != *j) return false;
  }
  return true;
}

// The file's bytes; none when it does not exist; an error text when it
// exists but cannot be read.
struct Gelesen {
  bool fehlt = false;
  std::optional<std::string> inhalt;
  std::string fehler;
  mode_t modus = 0644;
};

// Callers rely on the split between `fehlt` and `fehler`: a missing file may be created, an
// unreadable one must not be overwritten.
Gelesen datei_lesen(const fs::path& pfad) {
  Gelesen g;
  std::error_code f;
  g.inhalt = datei::lesen(pfad, f);
  if (!g.inhalt) {
    if (f == std::errc::no_such_file_or_directory) g.fehlt = true;
    else g.fehler = f.message();
    return g;
  }
  struct stat st {};
  // The mask drops the file type and keeps the permission bits: 0100600 becomes 0600. When stat
  // fails, the default 0644 stays.
  if (::stat(pfad.c_str(), &st) == 0) g.modus = st.st_mode & 07777;
  return g;
}

// The file a configuration path names in the end: a configuration kept
// elsewhere (with one's other settings, say) and linked into place is
// written where it lies, so the link stays a link. A chain of links is
// followed as the system would, at most 40 of them.
fs::path ende_der_links(fs::path p) {
  for (int i = 0; i < 40; ++i) {
    std::error_code f;
    if (!fs::is_symlink(p, f)) break;
    fs::path ziel = fs::read_symlink(p, f);
    if (f) break;
    // A relative target counts from the link's own folder, not from the working directory:
    // /k/x.json pointing to ../s/x.json becomes /k/../s/x.json.
    p = ziel.is_absolute() ? ziel : p.parent_path() / ziel;
  }
  return p;
}

std::optional<std::string> befehl_echt() {
  std::error_code f;
  fs::path exe = fs::read_symlink("/proc/self/exe", f);
  if (f) return std::nullopt;
  std::string s = exe.string();
  // Linux appends this to the link's target once the running file has been removed or replaced on
  // disk. Without the cut, the entry would name a path that does not exist.
  const std::string geloescht = " (deleted)";
  if (s.size() > geloescht.size() && s.compare(s.size() - geloescht.size(), geloescht.size(), geloescht) == 0)
    s.resize(s.size() - geloescht.size());
  const std::string bau = MW_BAUORDNER;
  if (!bau.empty() && liegt_in(s, bau)) return std::nullopt;
  return text::lossy(s);
}

}  // namespace

std::optional<fs::path> claude_konfig(const Konfiguration& k) {
  auto ordner = konfig_ordner(k);
  if (!ordner) return std::nullopt;
  return *ordner / "Claude" / "claude_desktop_config.json";
}

bool claude_desktop(const Konfiguration& konfig) {
  auto k = claude_konfig(konfig);
  std::error_code f;
  return k && fs::is_directory(k->parent_path(), f);
}

// A missing or unreadable file answers false, just like a missing entry. The entry's command is
// not compared, so one that starts another copy of the program counts too.
bool claude_eingetragen(const Konfiguration& konfig) {
  auto k = claude_konfig(konfig);
  if (!k) return false;
  auto g = datei_lesen(*k);
  if (!g.inhalt) return false;
  auto wert = jsontext::lesen(*g.inhalt);
  const json* server = wert ? jsontext::feld(*wert, "mcpServers") : nullptr;
  const json* eintrag = server ? jsontext::feld(*server, "quarzmolch") : nullptr;
  return eintrag && eintrag->is_object();
}

std::optional<std::string> befehl() {
  {
    std::lock_guard l(befehl_sperre);
    if (befehl_fest) return *befehl_fest;
  }
  return befehl_echt();
}

void befehl_festlegen(std::optional<std::optional<std::string>> pfad) {
  std::lock_guard l(befehl_sperre);
  befehl_fest = std::move(pfad);
}

void claude_zugang(const Zustand& z) {
  // Held until the key store is written. Otherwise two renewals could cross: A replaces the key, B
  // replaces it again and stores its own, then A stores last, leaving a key the database has
  // already replaced.
  std::lock_guard l(erneuerung);
  std::string schluessel = mit(z, [](db::Verbindung& v) {
    auto id = zugaenge::claude_id(v);
    if (id) return zugaenge::ersetzen(v, *id).oder_400().schluessel;
    // No Claude access yet: create one with all the rights in the table, no home network use and
    // no expiry.
    std::vector<std::string> alle;
    for (const auto& r : zugaenge::RECHTE) alle.emplace_back(r.id);
    return zugaenge::erzeugen(v, CLAUDE_NAME, "claude", alle, false, std::nullopt).oder_400().schluessel;
  });
  if (auto f = schluesselbund::schreiben(z.daten, CLAUDE_SCHLUESSEL, schluessel)) {
    protokoll::warnung("Schlüsselbund: " + f.message());
    throw store::Fehler::ungueltig("Der Schlüssel ließ sich nicht im Schlüsselbund ablegen.");
  }
}

// Works on text alone and touches no file. Other settings and other servers are kept. Text that
// does not parse gives an error, while valid JSON that is no object, such as [], gives way to a
// new object.
KonfigNeu konfig_eintragen(const std::optional<std::string>& vorher, const std::string& befehl) {
  json doc = json::object();
  if (vorher) {
    auto g = jsontext::lesen_genau(*vorher);
    if (!g.wert) return {std::nullopt, BESCHAEDIGT};
    if (g.wert->is_object()) doc = std::move(*g.wert);
  }
  // A "mcpServers" of another type is replaced first, since indexing an array or a string by key
  // would throw.
  if (!doc.contains("mcpServers") || !doc["mcpServers"].is_object()) doc["mcpServers"] = json::object();
  // The assignment replaces the whole entry, so members added to it by hand are dropped.
  doc["mcpServers"]["quarzmolch"] = {{"args", json::array({"--mcp"})}, {"command", text::lossy(befehl)}};
  return {jsontext::schreiben_schoen(doc), std::nullopt};
}

void claude_eintragen(const Zustand& z) {
  // Both refusals come before the renewal, so that they leave the present key in force.
  auto b = befehl();
  if (!b) throw store::Fehler::ungueltig(NUR_INSTALLIERT);
  auto pfad = claude_konfig(*z.konfig);
  if (!pfad || !claude_desktop(*z.konfig)) throw store::Fehler::ungueltig(NICHT_INSTALLIERT);
  // The key is renewed first: a damaged file still leaves a fresh key.
  claude_zugang(z);

  auto g = datei_lesen(*pfad);
  // The file exists but could not be read; going on would replace settings nobody has seen.
  if (!g.fehlt && !g.inhalt) {
    protokoll::warnung("Claude-Konfiguration: " + g.fehler);
    throw store::Fehler::ungueltig(NICHT_AENDERBAR);
  }
  auto neu = konfig_eintragen(g.inhalt, *b);
  if (neu.fehler) throw store::Fehler::ungueltig(*neu.fehler);
  if (g.inhalt) {
    fs::path sicherung = *pfad;
    // += appends to the file name, where / would start a new component. Each run overwrites this
    // copy, so it holds the state before the latest entry.
    sicherung += ".vor-quarzmolch";
    std::error_code f;
    fs::copy_file(*pfad, sicherung, fs::copy_options::overwrite_existing, f);
  }
  if (auto f = atomar_schreiben(ende_der_links(*pfad), *neu.inhalt, g.inhalt ? g.modus : 0644)) {
    protokoll::warnung("Claude-Konfiguration: " + *f);
    throw store::Fehler::ungueltig(NICHT_AENDERBAR);
  }
}

// A renewal would invalidate the key already in use, so nothing changes while the access exists
// and its stored key is not empty.
void claude_code(const Zustand& z) {
  if (!befehl()) throw store::Fehler::ungueltig(NUR_INSTALLIERT);
  bool da = mit(z, [](db::Verbindung& v) { return zugaenge::claude_id(v).has_value(); });
  bool schluessel = false;
  if (da) {
    auto s = schluesselbund::lesen(z.daten, CLAUDE_SCHLUESSEL);
    schluessel = s && !s->empty();
  }
  if (!da || !schluessel) claude_zugang(z);
}

}  // namespace agent
