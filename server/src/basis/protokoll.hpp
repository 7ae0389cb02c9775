#pragma once
// Event log: error, warning and info with German texts. Silent unless
// MW_LOG=1, then to standard error. Never pass keys, secrets or request
// bodies here.
#include <string_view>

namespace protokoll {

void fehler(std::string_view text);
void warnung(std::string_view text);
void info(std::string_view text);

// Re-reads MW_LOG; the first log call does this by itself.
void einrichten();

}  // namespace protokoll
