#include "basis/pruefsumme.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace pruefsumme {

namespace {

// Looked up once: the library's own lookup of a digest by name takes
// process-wide locks, and agents' keys are hashed on every request.
const EVP_MD* sha256() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

std::string sha256_hex(std::string_view daten) {
  const EVP_MD* md = sha256();
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!md || EVP_Digest(daten.data(), daten.size(), d, &n, md, nullptr) != 1)
    throw std::runtime_error("SHA-256 nicht verfügbar");
  return hex(d, n);
}

std::string hex(const unsigned char* daten, std::size_t n) {
  static constexpr char ZIFFERN[] = "0123456789abcdef";
  std::string aus(2 * n, '0');
  for (std::size_t i = 0; i < n; ++i) {
    aus[2 * i] = ZIFFERN[daten[i] >> 4];
    aus[2 * i + 1] = ZIFFERN[daten[i] & 0x0f];
  }
  return aus;
}

}  // namespace pruefsumme
