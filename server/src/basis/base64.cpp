/*
 * Converts bytes to Base64 and back with OpenSSL's one-shot block functions, sizing each buffer
 * beforehand and cutting it to the real length afterwards.
 */
#include "basis/base64.hpp"

#include <openssl/evp.h>

namespace base64 {

std::string kodieren(std::string_view bytes) {
  // Every started group of 3 bytes gives 4 characters: 4 bytes give 4 * ((4 + 2) / 3) = 8. The
  // terminating NUL that EVP_EncodeBlock adds falls on the string's own terminator.
  std::string aus(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(aus.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  aus.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return aus;
}

std::optional<std::string> dekodieren(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  if (text.size() % 4 != 0) return std::nullopt;
  // Refuses white space and line breaks inside the text as well; only the ends were trimmed.
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
          c == '='))
      return std::nullopt;
  std::string aus(3 * (text.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(aus.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t polster = 0;
  // "QQ==" decodes to 3 bytes; less 2 for the padding, the single byte "A" remains.
  if (!text.empty() && text.back() == '=') ++polster;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++polster;
  aus.resize(static_cast<std::size_t>(n) - polster);
  return aus;
}

}  // namespace base64
