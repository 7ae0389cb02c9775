#pragma once
// Exercise records: the stored exercise with its questions (fixed at
// creation) and the child's answers, one row per answered question. Every
// exercise endpoint answers with `store::uebung`, which applies the reveal
// rule: a question shows its solution, worked solution, marking scheme (and
// "richtig") only once it has an answer. Generation lives in
// uebung_erzeugen, grading in antworten.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/http.hpp"
#include "store/db.hpp"
#include "store/zustand.hpp"

namespace store {

// The exercise JSON: abgeschlossen, erstellt, fach, fach_id, farbe, fragen,
// id, kind_id, pruefung_id. 404 "Übung nicht gefunden".
nlohmann::json uebung(db::Verbindung& v, std::int64_t id);

// Stores a new open exercise; answers its id.
std::int64_t uebung_anlegen(db::Verbindung& v, std::int64_t kind_id, std::int64_t fach_id,
                            std::optional<std::int64_t> pruefung_id, const nlohmann::json& fragen);

// The question texts of the subject's six newest exercises, newest first,
// in stored order; duplicates are kept.
std::vector<std::string> schon_gestellt(db::Verbindung& v, std::int64_t fach_id);

}  // namespace store

// GET /api/kinder/{id}/uebungen: the child's 50 newest exercises with counts.
http::Antwort uebungen(const Zustand& z, const http::Anfrage& a);
// GET /api/uebungen/{id}.
http::Antwort uebung(const Zustand& z, const http::Anfrage& a);
// DELETE /api/uebungen/{id}: 204 also for an unknown id.
http::Antwort uebung_loeschen(const Zustand& z, const http::Anfrage& a);
