/*
 * Sends one blocking HTTP request through libcurl and offers helpers for reading, judging and
 * encoding addresses. senden builds a fresh handle, lets curl hand each piece of the body to
 * schreiben, and turns the outcome into an Antwort. The Puffer on senden's stack links the two: it
 * carries the target, the cap and the overflow mark that later tells a too large answer from other
 * failures.
 */
#include "basis/netz.hpp"

#include <arpa/inet.h>

#include <cctype>
#include <mutex>

#include <curl/curl.h>

namespace netz {

namespace {

// `ziel` and `datei` are borrowed, and a set `datei` takes precedence; the struct must outlive the
// transfer because curl holds its address.
struct Puffer {
  std::string* ziel;
  std::size_t grenze;
  std::FILE* datei = nullptr;
  std::size_t geschrieben = 0;
  bool uebergelaufen = false;
};

// The cap is tested before storing, so the body never exceeds it: with a cap of 10 and 8 bytes
// stored, a piece of 3 makes 11 and is refused whole. Returning anything but n makes curl stop,
// which also covers a short write to the file.
std::size_t schreiben(char* daten, std::size_t groesse, std::size_t anzahl, void* nutzer) {
  auto* p = static_cast<Puffer*>(nutzer);
  std::size_t n = groesse * anzahl;
  if (p->geschrieben + n > p->grenze) {
    p->uebergelaufen = true;
    return 0;  // curl ends the transfer with CURLE_WRITE_ERROR
  }
  if (p->datei) {
    if (std::fwrite(daten, 1, n, p->datei) != n) return 0;
  } else {
    p->ziel->append(daten, n);
  }
  p->geschrieben += n;
  return n;
}

// Never yields zu_gross: an overflow reaches this as a plain write error and would become sonstig,
// so senden looks at the overflow mark first.
Fehlerart art_von(CURLcode c) {
  switch (c) {
    case CURLE_URL_MALFORMAT:
      return Fehlerart::url_ungueltig;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Fehlerart::schema;
    case CURLE_COULDNT_RESOLVE_HOST:
      return Fehlerart::name;
    case CURLE_OPERATION_TIMEDOUT:
      return Fehlerart::zeit;
    default:
      return Fehlerart::sonstig;
  }
}

}  // namespace

const char* art_text(Fehlerart f) {
  switch (f) {
    case Fehlerart::keiner: return "keiner";
    case Fehlerart::url_ungueltig: return "ungültige Adresse";
    case Fehlerart::schema: return "Schema nicht unterstützt";
    case Fehlerart::name: return "Name unbekannt";
    case Fehlerart::zeit: return "Zeitüberschreitung";
    case Fehlerart::zu_gross: return "Antwort zu groß";
    case Fehlerart::sonstig: return "Verbindung";
  }
  return "Verbindung";
}

std::optional<Adresse> adresse_lesen(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<Adresse> aus;
  char* schema = nullptr;
  char* host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &schema, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    // Copies both parts, since curl's own strings are freed below on success and failure alike;
    // curl_free accepts the null left by a part that was never fetched.
    aus = Adresse{schema, host};
    for (auto* t : {&aus->schema, &aus->host})
      for (auto& c : *t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  curl_free(schema);
  curl_free(host);
  curl_url_cleanup(u);
  return aus;
}

// inet_pton accepts only a complete address literal, so a longer name starting with 127 fails to
// parse. The comparison with "localhost" is exact and relies on adresse_lesen having lowered the
// case.
bool ist_dieser_rechner(const std::string& host) {
  if (host == "localhost") return true;
  unsigned char a[16];
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string innen = host.substr(1, host.size() - 2);
    return ::inet_pton(AF_INET6, innen.c_str(), a) == 1 && IN6_IS_ADDR_LOOPBACK(reinterpret_cast<in6_addr*>(a));
  }
  return ::inet_pton(AF_INET, host.c_str(), a) == 1 && a[0] == 127;
}

std::string kodieren(std::string_view s) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string aus;
  aus.reserve(s.size());
  for (unsigned char c : s) {
    bool frei = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (frei) {
      aus += static_cast<char>(c);
    } else {
      aus += '%';
      // High half first, then low half: "ü" is the bytes C3 BC and becomes "%C3%BC".
      aus += HEX[c >> 4];
      aus += HEX[c & 15];
    }
  }
  return aus;
}

Antwort senden(const Anfrage& a) {
  // Runs before the first handle is made, and once even when several threads send their first
  // request together.
  static std::once_flag einmal;
  std::call_once(einmal, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  Antwort antwort;
  CURL* c = curl_easy_init();
  if (!c) {
    antwort.fehler = Fehlerart::sonstig;
    antwort.beschreibung = "out of memory";
    return antwort;
  }
  Puffer puffer{&antwort.koerper, a.grenze, a.datei};
  curl_slist* kopf = nullptr;
  for (const auto& [name, wert] : a.kopf) kopf = curl_slist_append(kopf, (name + ": " + wert).c_str());
  // Without this curl waits for "100 Continue" before larger bodies.
  kopf = curl_slist_append(kopf, "Expect:");

  curl_easy_setopt(c, CURLOPT_URL, a.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, kopf);
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  // "*" matches every host and so overrides proxies set in the environment.
  if (a.ohne_proxy) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // Keys travel in headers: never follow a redirect to another host, never
  // accept an unverified peer, never speak anything but HTTP(S).
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(a.verbinden.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(a.gesamt.count()));
  if (a.langsam.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(a.langsam.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, a.langsam_rate);
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, schreiben);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &puffer);
  const std::string leer;
  if (a.methode == "POST") {
    const std::string& k = a.koerper ? *a.koerper : leer;
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying, so the body, or `leer` declared outside the branch,
    // must live until the transfer ends. The explicit size below lets a body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, k.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(k.size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  CURLcode r = curl_easy_perform(c);
  if (r != CURLE_OK) {
    antwort.fehler = puffer.uebergelaufen ? Fehlerart::zu_gross : art_von(r);
    antwort.beschreibung = curl_easy_strerror(r);
  }
  // An HTTP error such as 404 still counts as an answer and keeps its status and body. After a
  // failure the partial text is dropped, but bytes already written to `datei` stay there.
  if (antwort.ok()) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &antwort.status);
  else antwort.koerper.clear();
  curl_slist_free_all(kopf);
  curl_easy_cleanup(c);
  return antwort;
}

}  // namespace netz
