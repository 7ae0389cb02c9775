#pragma once
// Small server helpers several modules share: the interface language of a
// request, the platform name, and whether an address points back at this
// program.
#include <map>
#include <string>

#include "http.hpp"
#include "zustand.hpp"

// One of "de", "en", "nl", "fr", "it", "es": query `lang`, then the cookie
// `mw_lang`, then Accept-Language in written order, else "de".
std::string seiten_sprache(const std::multimap<std::string, std::string>& query,
                           const http::Kopfzeilen& kopf);

// The platform name: MW_PLATTFORM (read until it is present), else "linux".
std::string plattform();
void plattform_setzen(const std::string& name);  // the first value wins

// Whether an address (typed into the AI settings) names this program itself.
bool adresse_ist_quarzmolch(const Zustand& z, const std::string& adresse);
