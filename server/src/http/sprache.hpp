#pragma once
// The interface language of a request.
#include <map>
#include <string>

#include "http/http.hpp"

// One of "de", "en", "nl", "fr", "it", "es": query `lang`, then the cookie
// `mw_lang`, then Accept-Language in written order, else "de".
std::string seiten_sprache(const std::multimap<std::string, std::string>& query,
                           const http::Kopfzeilen& kopf);
