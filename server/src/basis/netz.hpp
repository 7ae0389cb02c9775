#pragma once
// The program's one outgoing HTTP client (libcurl). Every call is a fresh
// connection with its own time limits; redirects are never followed, TLS
// verification always stays on, only http and https are spoken, and the
// answer body is capped. Nothing of a request (address, headers, body) is
// logged here: callers decide what their warnings may say.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace netz {

inline constexpr std::size_t GRENZE_STANDARD = 32u * 1024 * 1024;

struct Anfrage {
  std::string methode = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> kopf;  // name, value
  std::optional<std::string> koerper;                      // sent with POST
  std::chrono::milliseconds verbinden{15000};
  std::chrono::milliseconds gesamt{300000};  // 0: no total limit (then set `langsam`)
  // A transfer slower than `langsam_rate` bytes a second over `langsam`
  // ends; 0 s: no such limit. Unlike a total limit, it lets a large download
  // on a slow line finish and still ends one that stalls.
  std::chrono::seconds langsam{0};
  long langsam_rate = 1;
  std::size_t grenze = GRENZE_STANDARD;  // largest answer body accepted
  bool ohne_proxy = false;               // never through a proxy (calls to this machine)
  // When set, the answer body goes into this file instead of `koerper`
  // (large downloads); the cap counts the bytes written.
  std::FILE* datei = nullptr;
};

// Why no answer arrived. `zu_gross` is an answer that outgrew the cap.
enum class Fehlerart { keiner, url_ungueltig, schema, name, zeit, zu_gross, sonstig };

struct Antwort {
  Fehlerart fehler = Fehlerart::keiner;
  std::string beschreibung;  // the client's text for a failure (no address in it)
  long status = 0;           // HTTP status when an answer arrived
  std::string koerper;
  bool ok() const { return fehler == Fehlerart::keiner; }
};

// Blocks until the answer is read or a limit ends the request.
Antwort senden(const Anfrage& a);

// The scheme (lower case) and host of an address as this client reads it;
// an IPv6 host keeps its brackets. Nothing when it is no absolute http(s)
// or other URL the client knows.
struct Adresse {
  std::string schema;
  std::string host;
};
std::optional<Adresse> adresse_lesen(const std::string& url);

// Whether a host (as `adresse_lesen` gives it) is this machine: "localhost",
// or written as an address in 127.0.0.0/8 or ::1. A name that only begins
// like such an address ("127.0.0.1.example.org") is not.
bool ist_dieser_rechner(const std::string& host);

// Short word for a failure kind, for log lines.
const char* art_text(Fehlerart f);

// Percent-encodes every byte but the unreserved characters (letters, digits,
// "-", ".", "_", "~"), for one query value or path segment.
std::string kodieren(std::string_view s);

}  // namespace netz
