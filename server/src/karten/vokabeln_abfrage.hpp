#pragma once
// Practising the card box: the due cards of a quiz, the forgiving answer
// checks and the box stages. A right answer lifts a card one stage (at most
// 6) and makes it due again after that stage's interval; a wrong answer
// sends it back to stage 0, due today. No quiz state is kept on the server.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/db.hpp"
#include "store/hilfen.hpp"
#include "http/http.hpp"
#include "store/zustand.hpp"

namespace store {

inline constexpr int ABFRAGE_MAX = 15;
// Days until a card on stage n (after a right answer) is due again.
inline constexpr int INTERVALLE[7] = {0, 1, 2, 4, 7, 14, 30};

// Due cards of a child and kind, lowest stage and longest overdue first, ties
// in random order; never with the word itself. Spelling cards carry "luecke"
// (the sentence with a gap) and "vorlesen" (the word) instead of "deutsch".
nlohmann::json vokabeln_faellig(db::Verbindung& v, std::int64_t kind_id, const std::string& art, Datum heute,
                                int limit);

// The sentence with the first occurrence of the word (compared lower-cased)
// replaced by "____"; the sentence unchanged when the word is not there or
// the cut would not fall on character boundaries.
std::string luecke(std::string_view satz, std::string_view wort);

// Judges an answer and moves the card: {"fast", "gross", "loesung", "richtig"}.
// NichtGefunden("Vokabel") for an unknown id.
nlohmann::json vokabel_abfragen(db::Verbindung& v, std::int64_t id, const std::string& antwort, Datum heute);

// Normal forms of answers: for spelling (white space collapsed, closing
// marks and quotes stripped at the ends, case kept) and for vocabulary
// (also lower-cased, apostrophe variants unified).
std::string wort_normal(std::string_view s);
std::string vokabel_normal(std::string_view s);

// Whether an answer is right for a vocabulary word; the word may hold
// alternatives separated by "," "/" or ";", and a leading "to " may be
// missing on either side.
bool vokabel_passt(std::string_view wort, std::string_view antwort);

// Whether an answer is one edit (insertion, deletion, replacement or swap of
// neighbours) away from one of the word's alternatives.
bool fast_richtig(std::string_view wort, std::string_view antwort);

}  // namespace store

// GET /api/kinder/{id}/vokabeln/abfrage and POST /api/vokabeln/{id}/abfrage.
http::Antwort vokabeln_abfrage(const Zustand& z, const http::Anfrage& a);
http::Antwort vokabel_abfragen(const Zustand& z, const http::Anfrage& a);
bool vokabel_antwort_passt(const nlohmann::json& koerper);
