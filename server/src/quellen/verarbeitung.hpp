#pragma once
// Processing of a page, one background task per pass: its text (a text page
// read directly, a photo or PDF recognised by mw-ocr, one at a time in the
// whole process in the order the pages arrived), the AI step "strukturieren"
// and the learning units. Every failure ends the pass with the page in
// "fehler" and one German sentence. No pass ever runs on an HTTP worker.
#include <cstdint>
#include <optional>
#include <string>

#include "quellen/reihe.hpp"
#include "store/zustand.hpp"

// The text-recognition queue of the whole process.
Reihe& ocr_reihe();

// Starts the pass of a page as a background task. A page that starts with
// recognition brings the place in the recognition queue taken on its
// arrival, so pages are recognised in the order they came.
void verarbeitung_starten(const Zustand& z, std::int64_t id, Reihe::Platz platz = {});

// One pass (blocking); a place taken earlier may be handed in.
void verarbeiten(const Zustand& z, std::int64_t id, Reihe::Platz platz = {});
// The steps of a pass: nothing, or the German error text.
std::optional<std::string> verarbeiten_schritte(const Zustand& z, std::int64_t id, Reihe::Platz& platz);

// Resumes the pages left in "erkennen" or "strukturieren" one after another
// (blocking; run at start-up as a background task).
void fortsetzen(const Zustand& z);
