#pragma once
// The page routes: upload, list, show, change, delete, preview picture,
// re-run and release.
#include "http/http.hpp"

// Query of POST /api/quellen: kind_id and name required, fach_id and
// pruefung_id optional; ids whole numbers, none given twice.
bool hochladen_passt(const http::Anfrage& a);
// Query of the list: an optional whole-number fach_id, at most once.
bool filter_passt(const http::Anfrage& a);

http::Antwort quelle_hochladen(const Zustand& z, const http::Anfrage& a);  // POST /api/quellen
http::Antwort quellen(const Zustand& z, const http::Anfrage& a);           // GET /api/kinder/{id}/quellen
http::Antwort quelle(const Zustand& z, const http::Anfrage& a);            // GET /api/quellen/{id}
http::Antwort quelle_aendern(const Zustand& z, const http::Anfrage& a);    // PATCH /api/quellen/{id}
http::Antwort quelle_loeschen(const Zustand& z, const http::Anfrage& a);   // DELETE /api/quellen/{id}
http::Antwort quelle_bild(const Zustand& z, const http::Anfrage& a);       // GET /api/quellen/{id}/bild
http::Antwort quelle_neu(const Zustand& z, const http::Anfrage& a);        // POST /api/quellen/{id}/neu
http::Antwort quelle_freigeben(const Zustand& z, const http::Anfrage& a);  // POST /api/quellen/{id}/freigeben
