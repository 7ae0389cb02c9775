#pragma once
// HTTP/1.1 request framing, strict: the request head (request line and
// header fields) and the decoder of chunked bodies. Anything the transport
// cannot frame without guessing is refused, so that no two readers of the
// same bytes can disagree on where a request ends.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.hpp"

namespace http {

struct Kopf {
  std::string methode;
  std::string ziel;
  int version = 1;       // minor version: HTTP/1.0 or HTTP/1.1
  Kopfzeilen felder;
  bool gestueckelt = false;             // Transfer-Encoding: chunked
  std::size_t laenge = 0;               // Content-Length (0 without one)
  bool weiter_erwartet = false;         // Expect: 100-continue
  bool offen_halten = true;             // keep the connection after the answer
};

// End of the request head in `puffer` (the offset just past its empty line),
// or nothing while it is incomplete. Lines may end in CRLF or a bare LF;
// `von` skips bytes already searched.
std::optional<std::size_t> kopf_ende(std::string_view puffer, std::size_t von = 0);

// Reads a complete request head. Refused (nothing returned, `grund` set):
// a malformed request line or field, a target not beginning with "/",
// another version than HTTP/1.0 or 1.1, folded lines, control bytes, two
// Content-Length, Host or Origin fields, a length that is not a decimal
// number or exceeds `groesste_laenge`, a transfer coding other than chunked,
// and a chunked body that also declares a length.
std::optional<Kopf> kopf_lesen(std::string_view kopf, std::size_t groesste_laenge, std::string* grund = nullptr);

// Decoder of a chunked body, fed as bytes arrive.
class Stuecke {
 public:
  enum class Stand { weiter, fertig, kaputt };
  // Consumes bytes from `ein`, hands decoded data to `daten` and returns how
  // many bytes were consumed; `stand()` tells whether the body ended or is
  // malformed (sizes over 16 hex digits, a missing CRLF after data, a
  // control byte, a byte above 0x7E or a bare CR in an extension or a
  // trailer line, an extension ended by a bare LF).
  template <class F>
  std::size_t fuettern(std::string_view ein, F&& daten) {
    std::size_t i = 0;
    while (i < ein.size() && stand_ == Stand::weiter) {
      if (phase_ == Phase::daten) {
        std::size_t n = std::min<std::uint64_t>(rest_, ein.size() - i);
        daten(ein.data() + i, n);
        i += n;
        rest_ -= n;
        if (rest_ == 0) phase_ = Phase::daten_ende;
        continue;
      }
      i += zeichen(ein[i]);
    }
    return i;
  }
  Stand stand() const { return stand_; }

 private:
  enum class Phase { groesse, erweiterung, groesse_lf, daten, daten_ende, daten_lf, anhang, anhang_lf, anhang_zeile, anhang_zeile_lf };
  std::size_t zeichen(char c);
  Phase phase_ = Phase::groesse;
  Stand stand_ = Stand::weiter;
  std::uint64_t rest_ = 0;
  int ziffern_ = 0;
  bool anhang_leer_ = true;
};

}  // namespace http
