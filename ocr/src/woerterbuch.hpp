// The system's spelling dictionaries, for the words Tesseract's own lists lack.
//
// Tesseract's word lists hold common words, but few of the compounds a German school book is made
// of ("Prozentrechnung", "Körpertemperatur") and not every inflected form. A line made only of
// such words, read at a confidence a little below a sure one, looks like noise read as text (a
// page's header "94 Kapitel 8 Prozentrechnung"). The German and English hunspell dictionaries know
// them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Hunspell;

namespace ocr {

// Words are looked up from this confidence: below it a word of the lists counts as a guess anyway,
// and so does one of the dictionaries.
inline constexpr double kNachschlagenAb = 0.5;

class Woerterbuch {
 public:
  // The German and English dictionaries in `ordner` (de_DE, en_US; .aff and .dic), loaded at the
  // first word worth looking up; one missing is left out, and without either nothing is known.
  explicit Woerterbuch(const std::string& ordner = "/usr/share/hunspell");
  ~Woerterbuch();
  Woerterbuch(const Woerterbuch&) = delete;
  Woerterbuch& operator=(const Woerterbuch&) = delete;

  // Whether `wort`, without the punctuation around it, is in a dictionary. Only words of four
  // letters or more made of letters alone are looked up: short ones match by chance ("WEN", "es"),
  // and noise rarely forms a long one.
  bool kennt(std::string_view wort) const;

 private:
  void laden() const;
  std::string ordner_;
  mutable bool geladen_ = false;
  mutable std::vector<std::unique_ptr<Hunspell>> listen_;
};

// The dictionaries of the system; most pages never ask them a word, and never load them.
const Woerterbuch& systemWoerterbuch();

}  // namespace ocr
