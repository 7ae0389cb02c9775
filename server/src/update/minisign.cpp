#include "update/minisign.hpp"

#include <sodium.h>

#include <vector>

#include "basis/base64.hpp"

namespace minisign {

namespace {

std::vector<std::string> zeilen(std::string_view s) {
  std::vector<std::string> z;
  while (!s.empty()) {
    auto nl = s.find('\n');
    std::string zeile(s.substr(0, nl));
    if (!zeile.empty() && zeile.back() == '\r') zeile.pop_back();
    z.push_back(zeile);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return z;
}

}  // namespace

std::optional<std::string> pruefen(std::string_view schluessel, std::string_view signatur, std::string_view daten) {
  if (sodium_init() < 0) return "signature check unavailable";
  auto pub_datei = base64::dekodieren(schluessel);
  if (!pub_datei) return "signature key is not Base64";
  auto pub_zeilen = zeilen(*pub_datei);
  if (pub_zeilen.size() < 2) return "signature key file is incomplete";
  auto pub = base64::dekodieren(pub_zeilen[1]);
  if (!pub || pub->size() != 42 || pub->compare(0, 2, "Ed") != 0) return "signature key is not a minisign key";

  std::string sig_text(signatur);
  if (sig_text.rfind("untrusted comment:", 0) != 0) {
    auto roh = base64::dekodieren(signatur);
    if (!roh) return "signature is neither text nor Base64";
    sig_text = *roh;
  }
  auto sig_zeilen = zeilen(sig_text);
  if (sig_zeilen.size() < 4) return "signature file is incomplete";
  auto sig = base64::dekodieren(sig_zeilen[1]);
  if (!sig || sig->size() != 74) return "signature line is damaged";
  const std::string alg = sig->substr(0, 2);
  if (alg != "Ed" && alg != "ED") return "signature algorithm unknown";
  if (sig->compare(2, 8, *pub, 2, 8) != 0) return "signature made with another key";

  const auto* pk = reinterpret_cast<const unsigned char*>(pub->data() + 10);
  const auto* s = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int ok;
  if (alg == "ED") {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(daten.data()), daten.size(),
                       nullptr, 0);
    ok = crypto_sign_verify_detached(s, hash, sizeof hash, pk);
  } else {
    ok = crypto_sign_verify_detached(s, reinterpret_cast<const unsigned char*>(daten.data()), daten.size(), pk);
  }
  if (ok != 0) return "signature does not match the file";

  const std::string praefix = "trusted comment: ";
  if (sig_zeilen[2].rfind(praefix, 0) != 0) return "signature lacks its trusted comment";
  auto global = base64::dekodieren(sig_zeilen[3]);
  if (!global || global->size() != 64) return "signature of the trusted comment is damaged";
  std::string nachricht = sig->substr(10, 64) + sig_zeilen[2].substr(praefix.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(nachricht.data()), nachricht.size(), pk) != 0)
    return "signature of the trusted comment does not match";
  return std::nullopt;
}

}  // namespace minisign
