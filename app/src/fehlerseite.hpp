/*
 * Builds a complete HTML document as one string. A given reason passes through html_text before it
 * is spliced in, while the built-in sentence goes in as it stands.
 */
#pragma once
// The page the window shows when the server never published its port:
// with the reason the start gave, else a general sentence.
#include <optional>
#include <string>

// Looks at input bytes only, so an ampersand it has just written is not escaped again: a&b<c
// becomes a&amp;b&lt;c. UTF-8 umlauts consist of bytes above 127 and pass through unchanged.
inline std::string html_text(const std::string& roh) {
  std::string aus;
  for (char c : roh) {
    switch (c) {
      case '&': aus += "&amp;"; break;
      case '<': aus += "&lt;"; break;
      case '>': aus += "&gt;"; break;
      case '"': aus += "&quot;"; break;
      case '\'': aus += "&#39;"; break;
      default: aus += c;
    }
  }
  return aus;
}

inline std::string fehlerseite(const std::optional<std::string>& grund = std::nullopt) {
  const std::string satz =
      grund ? html_text(*grund) : std::string("Die Datenbank ließ sich nicht öffnen. Bitte die App neu starten.");
  // MW_SUPPORT_MAIL has to be a string literal, since it is joined to the raw literals around it.
  return R"(<!doctype html>
<html lang="de">
<head>
<meta charset="utf-8">
<title>Quarzmolch</title>
<style>
  :root { color-scheme: light dark; }
  html, body { height: 100%; margin: 0; }
  body { display: flex; align-items: center; justify-content: center; text-align: center;
         font: 15px system-ui, -apple-system, "Segoe UI", sans-serif;
         background: #f6f7f7; color: #1c2b29; }
  p { color: #6b7b78; max-width: 28em; margin: 0.6em auto; line-height: 1.45; overflow-wrap: anywhere; }
  @media (prefers-color-scheme: dark) {
    body { background: #111816; color: #d6e4e1; }
  }
</style>
</head>
<body>
<main>
  <h1>Quarzmolch konnte nicht starten</h1>
  <p>)" + satz + R"(</p>
  <p>Wenn das nicht hilft, schreib uns bitte an )" MW_SUPPORT_MAIL R"(.</p>
</main>
</body>
</html>
)";
}
