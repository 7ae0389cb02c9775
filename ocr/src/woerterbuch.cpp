#include "woerterbuch.hpp"

#include <hunspell/hunspell.hxx>

#include <cctype>
#include <filesystem>

#include "bewertung.hpp"

namespace ocr {
namespace {

// Longer than any real compound; hunspell gives up on longer words in any case.
constexpr size_t kLaengstes = 64;
constexpr size_t kKuerzestes = 4;

// Punctuation around a word: ASCII marks, and the typographic quotes and dashes (UTF-8 sequences
// starting E2 80) and guillemets (C2 AB, C2 BB).
size_t satzzeichenVorne(std::string_view t) {
  size_t i = 0;
  while (i < t.size()) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c < 0x80 && std::ispunct(c)) {
      ++i;
    } else if (c == 0xE2 && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x80) {
      i += 3;
    } else if (c == 0xC2 && i + 1 < t.size() &&
               (static_cast<unsigned char>(t[i + 1]) == 0xAB || static_cast<unsigned char>(t[i + 1]) == 0xBB)) {
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

size_t satzzeichenHinten(std::string_view t) {
  size_t n = 0;
  while (n < t.size()) {
    const std::string_view rest = t.substr(0, t.size() - n);
    const auto c = static_cast<unsigned char>(rest.back());
    if (c < 0x80 && std::ispunct(c)) {
      ++n;
    } else if (rest.size() >= 3 && static_cast<unsigned char>(rest[rest.size() - 3]) == 0xE2 &&
               static_cast<unsigned char>(rest[rest.size() - 2]) == 0x80) {
      n += 3;
    } else if (rest.size() >= 2 && static_cast<unsigned char>(rest[rest.size() - 2]) == 0xC2 && (c == 0xAB || c == 0xBB)) {
      n += 2;
    } else {
      break;
    }
  }
  return n;
}

}  // namespace

Woerterbuch::Woerterbuch(const std::string& ordner) : ordner_(ordner) {}

void Woerterbuch::laden() const {
  geladen_ = true;
  for (const char* name : {"de_DE", "en_US"}) {
    const std::filesystem::path aff = std::filesystem::path(ordner_) / (std::string(name) + ".aff");
    const std::filesystem::path dic = std::filesystem::path(ordner_) / (std::string(name) + ".dic");
    std::error_code f;
    if (!std::filesystem::is_regular_file(aff, f) || !std::filesystem::is_regular_file(dic, f)) continue;
    listen_.push_back(std::make_unique<Hunspell>(aff.c_str(), dic.c_str()));
  }
}

Woerterbuch::~Woerterbuch() = default;

bool Woerterbuch::kennt(std::string_view wort) const {
  const size_t vorne = satzzeichenVorne(wort);
  wort.remove_prefix(vorne);
  wort.remove_suffix(satzzeichenHinten(wort));
  if (wort.size() > kLaengstes) return false;
  // Letters alone: ASCII letters and the bytes of UTF-8 sequences (umlauts, ß, accents); digits,
  // inner punctuation and spaces are no word of a dictionary.
  for (unsigned char c : wort)
    if (c < 0x80 && !std::isalpha(c)) return false;
  const std::string w(wort);
  if (buchstabenVon(w) < kKuerzestes) return false;
  if (!geladen_) laden();
  for (const std::unique_ptr<Hunspell>& liste : listen_)
    if (liste->spell(w)) return true;
  return false;
}

const Woerterbuch& systemWoerterbuch() {
  static const Woerterbuch buch;
  return buch;
}

}  // namespace ocr
