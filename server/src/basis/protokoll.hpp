#pragma once
// Event log: error, warning and info with German texts, to standard error
// once a start-up has switched it on (MW_LOG=1 in the settings it read);
// silent until then. Never pass keys, secrets or request bodies here.
#include <string_view>

struct Konfiguration;

namespace protokoll {

void fehler(std::string_view text);
void warnung(std::string_view text);
void info(std::string_view text);

// On when the settings say MW_LOG=1, else silent; called by each start-up.
void einrichten(const Konfiguration& k);

}  // namespace protokoll
