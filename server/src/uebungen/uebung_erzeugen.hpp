#pragma once
// Exercise generation: the released learning units of one subject go with
// the questions already asked to the AI (step "fragen"); its questions are
// checked and numbered by `fragen_pruefen` and stored as one new exercise.
// The database is not held while the AI works.
#include <string_view>

#include <nlohmann/json.hpp>

struct pcre2_real_code_8;

#include "http/http.hpp"
#include "store/zustand.hpp"

// A compiled regular expression with Unicode semantics (word boundaries,
// digits, white space, case folding); matching is safe from any thread.
class Muster {
 public:
  explicit Muster(std::string_view ausdruck);
  ~Muster();
  Muster(const Muster&) = delete;
  Muster& operator=(const Muster&) = delete;
  // Whether it matches anywhere in the text.
  bool trifft(std::string_view text) const;

 private:
  pcre2_real_code_8* code_ = nullptr;
};

// The pattern of questions about the worksheet itself ("Seite 3",
// "Material", "Aufgabe 5", ...), compiled on first use and kept.
const Muster& blattbezug();

// The usable questions of the AI's answer, renumbered from 1, with "typ",
// "punkte" and, for choice questions, "loesung" set; all other members kept.
nlohmann::json fragen_pruefen(const nlohmann::json& antwort);

// POST /api/uebungen {fach_id, pruefung_id?}: the new exercise.
http::Antwort uebung_erzeugen(const Zustand& z, const http::Anfrage& a);
bool neue_uebung_passt(const nlohmann::json& koerper);
