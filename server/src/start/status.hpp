#pragma once
// GET /api/status: everything the web interface needs for its frame and its
// settings: data folder, AI settings with key sources, readiness and usage,
// text recognition, PIN, platform, updates, version, demo.
#include <nlohmann/json.hpp>

#include "http/http.hpp"
#include "store/zustand.hpp"

// `fern`: whether the request came from a paired device on the home network.
nlohmann::json status(const Zustand& z, bool fern);

http::Antwort status_route(const Zustand& z, const http::Anfrage& a);
