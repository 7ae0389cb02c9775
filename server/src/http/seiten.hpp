#pragma once
// GET / (the web interface in the request's language),
// GET /assets/fonts/{name} and GET /favicon.ico.
#include "http/http.hpp"
#include "store/zustand.hpp"

// With a page override P (MW_UI) the German page is read from P and the
// others from P's folder build/index.<lang>.html on every request; a missing
// or unreadable file falls back to the built-in page.
// A built-in page is sent gzip-compressed when the browser accepts it, with
// a validator (ETag) and 304 when the browser's copy is still this page.
http::Antwort ui(const Zustand& z, const http::Anfrage& a);
// The same on the event loop, where only bytes in memory are sent: nothing
// with a page override, which reads files.
std::optional<http::Antwort> ui_sofort(const Zustand& z, const http::Anfrage& a);

// The two built-in fonts by exact name; anything else 404 with no body.
http::Antwort schrift(const Zustand& z, const http::Anfrage& a);

// The application's icon, which browsers ask for by this name.
http::Antwort symbol(const Zustand& z, const http::Anfrage& a);
