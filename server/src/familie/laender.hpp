#pragma once
// Countries and school grades: the one table of grade names per country
// (and, for CH, LU and BE, per language), the country list of the web
// interface, the grade text for AI prompts, and a small subject lookup.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/db.hpp"
#include "http/http.hpp"
#include "store/zustand.hpp"

namespace store {

struct Stufe {
  std::int64_t stufe = 0;
  std::string klasse;
  std::string schulart;
};

// Grades 1 to 8 of a country in a page language; country and language are
// compared byte for byte. An unknown code gets "1" … "8" and no school type.
std::vector<Stufe> stufen_namen(const std::string& land, const std::string& sprache);

// The child's grade for a prompt, always with the German names:
// "6 (2. Klasse, Mittelschule / Gymnasium, AT)". Nothing for a missing child
// or a child without a grade.
std::optional<std::string> kind_schulstufe(db::Verbindung& v, std::int64_t kind_id);

// (child id, name) of a subject; 404 "Fach nicht gefunden".
std::pair<std::int64_t, std::string> fach_info(db::Verbindung& v, std::int64_t fach_id);

}  // namespace store

// GET /api/laender: the ten countries with their grades in the page language.
http::Antwort laender(const Zustand& z, const http::Anfrage& a);
