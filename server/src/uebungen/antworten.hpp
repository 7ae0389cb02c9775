#pragma once
// Grading one answer to one question of an exercise. Choice questions are
// compared with their solution on the spot; every other question goes to
// the AI (step "bewerten"), which also names the words the child misspelt;
// those become cards of the card box (vocabulary cards for English, spelling
// cards otherwise). The exercise closes when every question has an answer.
// Two answers to the same question arriving together are graded once: the
// later one waits and is answered with what the first stored.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "http/http.hpp"
#include "store/db.hpp"
#include "store/hilfen.hpp"
#include "store/zustand.hpp"

namespace store {

// A copy of the question with that "nr"; 404 "Übung nicht gefunden" or
// "Frage nicht gefunden".
nlohmann::json frage_roh(db::Verbindung& v, std::int64_t uebung_id, std::int64_t nr);

struct UebungInfo {
  std::int64_t kind_id = 0;
  std::int64_t fach_id = 0;
};
UebungInfo uebung_info(db::Verbindung& v, std::int64_t uebung_id);

// Inserts or replaces the answer; closes the exercise, once, when every
// question has an answer.
void antwort_speichern(db::Verbindung& v, std::int64_t uebung_id, std::int64_t nr, const std::string& antwort,
                       std::int64_t punkte, std::int64_t max, const std::string& rueckmeldung);

// Cards from the first eight misspelling entries of the AI's grading. The
// first card the card box refuses ends the step; cards made before it stay.
void fehler_karten_anlegen(db::Verbindung& v, const nlohmann::json& rechtschreibung, std::int64_t kind_id,
                           std::int64_t fach_id, bool englisch, Datum faellig);

}  // namespace store

// The AI's "punkte": a JSON number rounded half away from zero and limited to
// 0..max before it becomes an integer; anything else is 0.
std::int64_t ki_punkte(const nlohmann::json& bewertung, std::int64_t max);

// POST /api/uebungen/{id}/antworten {nr, antwort}: the exercise after grading.
http::Antwort antworten(const Zustand& z, const http::Anfrage& a);
bool antwort_passt(const nlohmann::json& koerper);
