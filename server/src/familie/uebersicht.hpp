#pragma once
// The per-child overview: one read-only object with the child, its active
// subjects with material and score counts, the next exams, the pages still
// waiting for the parent, the last five exercises and the card counts. The
// web interface and the agents' progress tool read the same object, so its
// keys and shapes are a contract.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "store/db.hpp"
#include "store/hilfen.hpp"
#include "http/http.hpp"
#include "store/zustand.hpp"

namespace store {

// Keys: faecher, kind, offen, pruefungen, rechtschreibung, uebungen,
// vokabeln. 404 "Kind nicht gefunden" before any other query runs.
nlohmann::json uebersicht(db::Verbindung& v, std::int64_t kind_id, Datum heute);

}  // namespace store

http::Antwort uebersicht(const Zustand& z, const http::Anfrage& a);
