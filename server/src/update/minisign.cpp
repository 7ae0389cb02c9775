/*
 * Checks a minisign signature over bytes or a file and returns the trusted comment. Both public
 * functions wrap their input in a Nachricht for `pruefen_innen`, which verifies two signatures
 * with one key: the first covers the hash of the data, the second covers the first signature plus
 * the comment and so ties the comment to this data. The comment is handed out only when both hold;
 * otherwise the result carries an error text.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "basis/base64.hpp"

namespace minisign {

namespace {

// A final line break adds no empty line: "a\nb\n" gives two lines, as "a\nb" does, so the line
// counts tested below do not depend on it.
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

// The signed data: bytes in memory, or a file read in pieces.
struct Nachricht {
  std::string_view bytes;
  // Borrowed, not owned: the path must outlive the check. When set, it is used instead of `bytes`.
  const std::filesystem::path* datei = nullptr;
};

// BLAKE2b-512 of the data, streamed.
bool hash_bilden(const Nachricht& n, unsigned char* hash, std::size_t laenge) {
  crypto_generichash_state st;
  // The output length enters BLAKE2b's parameters, so it must be the same here and in the final
  // call.
  crypto_generichash_init(&st, nullptr, 0, laenge);
  if (!n.datei) {
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(n.bytes.data()), n.bytes.size());
  } else {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(n.datei->c_str(), "rb"), std::fclose);
    if (!f) return false;
    std::vector<unsigned char> puffer(1 << 16);
    std::size_t gelesen;
    while ((gelesen = std::fread(puffer.data(), 1, puffer.size(), f.get())) > 0)
      crypto_generichash_update(&st, puffer.data(), gelesen);
    // `fread` returns 0 at the end and on an error alike; without this test a read error would
    // yield the hash of a shortened file.
    if (std::ferror(f.get())) return false;
  }
  crypto_generichash_final(&st, hash, laenge);
  return true;
}

Ergebnis pruefen_innen(std::string_view schluessel, std::string_view signatur, const Nachricht& n) {
  auto fehler = [](std::string t) { return Ergebnis{std::move(t), {}}; };
  if (sodium_init() < 0) return fehler("signature check unavailable");
  // The key is wrapped twice: Base64 around the whole key file, whose second line is Base64 again.
  auto pub_datei = base64::dekodieren(schluessel);
  if (!pub_datei) return fehler("signature key is not Base64");
  auto pub_zeilen = zeilen(*pub_datei);
  if (pub_zeilen.size() < 2) return fehler("signature key file is incomplete");
  auto pub = base64::dekodieren(pub_zeilen[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key.
  if (!pub || pub->size() != 42 || pub->compare(0, 2, "Ed") != 0) return fehler("signature key is not a minisign key");

  std::string sig_text(signatur);
  if (sig_text.rfind("untrusted comment:", 0) != 0) {
    auto roh = base64::dekodieren(signatur);
    if (!roh) return fehler("signature is neither text nor Base64");
    sig_text = *roh;
  }
  auto sig_zeilen = zeilen(sig_text);
  if (sig_zeilen.size() < 4) return fehler("signature file is incomplete");
  auto sig = base64::dekodieren(sig_zeilen[1]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature, which therefore
  // starts at offset 10, as the key does.
  if (!sig || sig->size() != 74) return fehler("signature line is damaged");
  const std::string alg = sig->substr(0, 2);
  // The legacy form ("Ed") signs the data itself, which Ed25519 can only
  // check whole: a forged one would make us read the archive into memory.
  if (alg == "Ed") return fehler("signature in the legacy form (minisign -l) is not accepted");
  if (alg != "ED") return fehler("signature algorithm unknown");
  // Comparing the key ids gives a clearer message than a failed check; the proof is the
  // verification below.
  if (sig->compare(2, 8, *pub, 2, 8) != 0) return fehler("signature made with another key");

  const auto* pk = reinterpret_cast<const unsigned char*>(pub->data() + 10);
  const auto* s = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  unsigned char hash[crypto_generichash_BYTES_MAX];
  if (!hash_bilden(n, hash, sizeof hash)) return fehler("signature check could not read the file");
  if (crypto_sign_verify_detached(s, hash, sizeof hash, pk) != 0) return fehler("signature does not match the file");

  const std::string praefix = "trusted comment: ";
  if (sig_zeilen[2].rfind(praefix, 0) != 0) return fehler("signature lacks its trusted comment");
  auto global = base64::dekodieren(sig_zeilen[3]);
  if (!global || global->size() != 64) return fehler("signature of the trusted comment is damaged");
  std::string kommentar = sig_zeilen[2].substr(praefix.size());
  // The signed message is the bare 64 signature bytes followed by the comment without its prefix;
  // one byte more or less makes the check fail.
  std::string nachricht = sig->substr(10, 64) + kommentar;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(nachricht.data()), nachricht.size(), pk) != 0)
    return fehler("signature of the trusted comment does not match");
  return Ergebnis{std::nullopt, std::move(kommentar)};
}

}  // namespace

Ergebnis pruefen(std::string_view schluessel, std::string_view signatur, std::string_view daten) {
  return pruefen_innen(schluessel, signatur, Nachricht{daten});
}

Ergebnis pruefen_datei(std::string_view schluessel, std::string_view signatur, const std::filesystem::path& datei) {
  return pruefen_innen(schluessel, signatur, Nachricht{{}, &datei});
}

}  // namespace minisign
