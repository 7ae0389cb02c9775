/*
 * Turns two byte arrays linked into the program into files on disk. Each route builds its text and
 * passes it to in_downloads, which asks export_ordner for the folder, replaces the file and then
 * starts the attempt to show it; the answer does not wait for that attempt. The adapter goes out
 * byte for byte, while the guide route first gathers its values in AnleitungWerte, from which
 * anleitung_text fills the template without touching the database.
 */
#include "agent/export.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "agent/schreiben.hpp"
#include "agent/zugaenge.hpp"
#include "basis/aufgabe.hpp"
#include "basis/datei.hpp"
#include "basis/konfiguration.hpp"
#include "basis/protokoll.hpp"
#include "basis/prozess.hpp"
#include "basis/text.hpp"
#include "http/ports.hpp"
#include "ki/ki_texte.hpp"
#include "uebungen/uebung_texte.hpp"
#include "store/hilfen.hpp"
#include "store/store.hpp"

extern const unsigned char mw_agent_adapter[];
extern const std::size_t mw_agent_adapter_groesse;
extern const unsigned char mw_agent_anleitung[];
extern const std::size_t mw_agent_anleitung_groesse;

namespace agent {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// XDG_DOWNLOAD_DIR="$HOME/…" or "/…" from user-dirs.dirs; a leading $HOME/ is
// expanded, anything else relative is ignored.
std::optional<fs::path> xdg_downloads(const Konfiguration& k, const std::string& home) {
  // A missing or unreadable user-dirs.dirs counts as empty text, so the result is none and the
  // caller falls back to its own default.
  const fs::path konfig = konfig_ordner(k).value_or(fs::path(home) / ".config");
  std::optional<fs::path> gefunden;
  text::zeilen_durchgehen(datei::lesen(konfig / "user-dirs.dirs").value_or(""), [&](std::string_view zeile) {
    const std::string name = "XDG_DOWNLOAD_DIR=";
    std::string t = text::trim(std::string(zeile));
    // The name must open the trimmed line, so a line starting with "#" is skipped; of several
    // usable assignments the last one wins.
    if (t.rfind(name, 0) != 0) return;
    std::string wert = t.substr(name.size());
    if (wert.size() >= 2 && wert.front() == '"' && wert.back() == '"') wert = wert.substr(1, wert.size() - 2);
    // With home /home/u the value $HOME/Laden gives /home/u/Laden. substr(6) drops the slash too,
    // since joining an absolute right side would discard home.
    if (wert.rfind("$HOME/", 0) == 0) gefunden = fs::path(home) / wert.substr(6);
    else if (wert == "$HOME") gefunden = fs::path(home);
    else if (!wert.empty() && wert.front() == '/') gefunden = fs::path(wert);
  });
  return gefunden;
}

// The path as a file: URI, every byte outside the unreserved set encoded.
std::string datei_uri(const fs::path& p) {
  static const char* hex = "0123456789ABCDEF";
  std::string aus = "file://";
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      aus += static_cast<char>(c);
    } else {
      aus += '%';
      // High and low half of the byte as hex digits: a space (0x20) becomes %20, "ü" in UTF-8
      // becomes %C3%BC. The unsigned type keeps both indexes within 0 to 15.
      aus += hex[c >> 4];
      aus += hex[c & 15];
    }
  }
  return aus;
}

// Either a configured bus or a "bus" entry in the runtime folder is enough; with the error_code
// form a failing lookup counts as false instead of throwing.
bool sitzungsbus_da(const Konfiguration& k) {
  if (k.dbus) return true;
  std::error_code f;
  return k.xdg_runtime && fs::exists(*k.xdg_runtime / "bus", f);
}

// Asks the file manager to show the file selected, else opens its folder.
// Never waits for either; both children are reaped.
void zeigen(const Konfiguration& k, const fs::path& pfad) {
  if (!sitzungsbus_da(k)) return;
  aufgabe_starten("Datei zeigen", [pfad] {
    // --print-reply makes dbus-send wait for the answer, so a missing file manager shows up as a
    // non-zero code and leads to the folder. Commas separate array elements here; datei_uri
    // encodes them, which keeps the path one element.
    auto e = prozess::starten({"dbus-send", "--session", "--print-reply", "--reply-timeout=5000",
                               "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1.ShowItems", "array:string:" + datei_uri(pfad),
                               "string:"});
    if (!e.gestartet || e.code != 0) prozess::oeffnen(pfad.parent_path().string());
  });
}

std::string ohne_benutzer(const std::string& adresse) {
  auto schema = adresse.find("://");
  if (schema == std::string::npos) return adresse;
  auto anfang = schema + 3;
  auto ende = adresse.find_first_of("/?#", anfang);
  std::string autoritaet = adresse.substr(anfang, ende == std::string::npos ? std::string::npos : ende - anfang);
  auto at = autoritaet.rfind('@');
  if (at == std::string::npos) return adresse;
  return adresse.substr(0, anfang) + autoritaet.substr(at + 1) +
         (ende == std::string::npos ? std::string() : adresse.substr(ende));
}

std::string rechte_zeilen() {
  std::string aus;
  for (const auto& r : zugaenge::RECHTE) {
    if (!aus.empty()) aus += "\n";
    aus += std::string("| `") + r.id + "` | " + r.text + " |";
  }
  return aus;
}

}  // namespace

std::string adapter_text() {
  return std::string(reinterpret_cast<const char*>(mw_agent_adapter), mw_agent_adapter_groesse);
}

std::string anleitung_text(const AnleitungWerte& w) {
  const std::string vorlage(reinterpret_cast<const char*>(mw_agent_anleitung), mw_agent_anleitung_groesse);
  // Every name ends in "}}", so none is the beginning of another and the order of the entries does
  // not matter.
  const std::pair<std::string_view, std::string> werte[] = {
      {"{{DATUM}}", w.datum},
      {"{{VERSION}}", w.version},
      {"{{KI_ADRESSE}}", w.ki_adresse.empty() ? "<BASE_URL> (noch nicht eingetragen)" : ohne_benutzer(w.ki_adresse)},
      {"{{MODELL}}", w.ki_modell.empty() ? "<MODELL>" : w.ki_modell},
      {"{{REGELN}}", std::string(ki::ALLGEMEIN)},
      {"{{STRUKTURIEREN}}", std::string(ki::STRUKTURIEREN)},
      {"{{FRAGEN}}", std::string(uebungstexte::PROMPT_FRAGEN)},
      {"{{BEWERTEN_DE}}", std::string(uebungstexte::PROMPT_BEWERTEN)},
      {"{{BEWERTEN_EN}}", std::string(uebungstexte::PROMPT_BEWERTEN_ENGLISCH)},
      {"{{MCP_URL}}", w.port ? "http://127.0.0.1:" + std::to_string(*w.port) + "/mcp"
                             : std::string("http://127.0.0.1:<PORT>/mcp")},
      {"{{FERN_PORT}}", std::to_string(w.fern_port)},
      {"{{RECHTE}}", rechte_zeilen()},
  };
  // One pass: what a value brings in is never looked at again.
  std::string aus;
  std::size_t pos = 0;
  while (pos < vorlage.size()) {
    auto auf = vorlage.find("{{", pos);
    if (auf == std::string::npos) break;
    aus.append(vorlage, pos, auf - pos);
    bool ersetzt = false;
    for (const auto& [name, wert] : werte) {
      if (vorlage.compare(auf, name.size(), name) == 0) {
        aus += wert;
        pos = auf + name.size();
        ersetzt = true;
        break;
      }
    }
    // An unknown "{{" is copied as it is and the search goes on behind it, so {{X}} stays in the
    // text and pos still advances in every round.
    if (!ersetzt) {
      aus += "{{";
      pos = auf + 2;
    }
  }
  if (pos < vorlage.size()) aus.append(vorlage, pos);
  return aus;
}

fs::path export_ordner(const Zustand& z) {
  const Konfiguration& k = *z.konfig;
  if (k.home && !k.home->empty()) {
    const std::string home = k.home->string();
    // The default applies when no folder is configured; a configured folder that does not exist
    // leads to the data folder, not to ~/Downloads.
    fs::path ordner = xdg_downloads(k, home).value_or(fs::path(home) / "Downloads");
    std::error_code f;
    if (fs::is_directory(ordner, f)) return ordner;
  }
  return z.daten;
}

json in_downloads(const Zustand& z, const std::string& name, const std::string& inhalt) {
  const fs::path pfad = export_ordner(z) / name;
  if (auto f = atomar_schreiben(pfad, inhalt, 0644)) {
    protokoll::warnung("Anleitung: " + *f);
    throw store::Fehler::ungueltig("Die Datei ließ sich nicht speichern. Ist im Ordner Downloads genug Platz?");
  }
  zeigen(*z.konfig, pfad);
  return {{"pfad", text::lossy(pfad.string())}};
}

http::Antwort adapter(const Zustand& z, const http::Anfrage&) {
  return http::json_antwort(in_downloads(z, ADAPTER_NAME, adapter_text()));
}

http::Antwort anleitung(const Zustand& z, const http::Anfrage&) {
  AnleitungWerte w;
  // A setting that was never stored becomes "", which anleitung_text replaces with a visible
  // marker.
  std::tie(w.ki_adresse, w.ki_modell) = mit(z, [](db::Verbindung& v) {
    return std::pair{store::einstellung(v, "ki_adresse").value_or(""),
                     store::einstellung(v, "ki_modell_agent").value_or("")};
  });
  const Datum h = heute();
  char datum[16];
  std::snprintf(datum, sizeof datum, "%02u.%02u.%04d", static_cast<unsigned>(h.day()),
                static_cast<unsigned>(h.month()), static_cast<int>(h.year()));
  w.datum = datum;
  w.version = z.version;
  w.port = listening_port();
  w.fern_port = fern::aktiver_port(z);
  return http::json_antwort(in_downloads(z, ANLEITUNG_NAME, anleitung_text(w)));
}

}  // namespace agent
