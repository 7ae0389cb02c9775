#pragma once
// The web pages, fonts and icon built into the program (see web/).
#include <array>
#include <optional>
#include <string_view>

namespace web {

inline constexpr std::array<std::string_view, 6> SPRACHEN{"de", "en", "nl", "fr", "it", "es"};

// The page of a language ("de", "en", "nl", "fr", "it", "es"); anything else
// gives the German page.
std::string_view seite(std::string_view sprache);
// The same page compressed with gzip at build time.
std::string_view seite_gz(std::string_view sprache);

// Exactly "Geist.woff2" or "GeistMono.woff2".
std::optional<std::string_view> schrift(std::string_view name);

// The application's icon (SVG).
std::string_view symbol();

}  // namespace web
