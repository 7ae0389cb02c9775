#pragma once
// What the update feed and a signature say about a release, read from their
// text: the release description (version, notes, this platform's archive)
// and the names in a signature's trusted comment. Nothing here goes on the
// network.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace update {

struct Release {
  std::string version;
  std::optional<std::string> notizen;
  std::string url;
  std::string signatur;
};

// What a release description offers the running version on one platform:
// nothing newer; a newer version without an archive for this platform; or
// a newer release with its archive.
struct NichtsNeueres {};
struct KeinBau {
  std::string version;
};
using Feedstand = std::variant<NichtsNeueres, KeinBau, Release>;

// Reads {version, notes, platforms{<platform>:{url, signature}} | url,
// signature}; this platform's entry counts before the archive named at the
// top. Nothing when the text is no release description.
std::optional<Feedstand> beschreibung_lesen(std::string_view text, const std::string& laufend,
                                          const std::string& plattform);

// Whether version a is newer than b (numeric dotted parts; a pre-release
// ranks below its release).
bool neuer(const std::string& a, const std::string& b);

// The names a trusted comment gives among its fields (parted by tabs or
// blanks): "version:…" and "platform:…". A comment that names neither (as
// minisign's own "timestamp:… file:…") says nothing against a release.
struct Kommentarfehler {
  bool plattform = false;  // it names another platform
  std::string text;
};
std::optional<Kommentarfehler> kommentar_pruefen(std::string_view kommentar, const std::string& version,
                                                 const std::string& plattform);

}  // namespace update
