#pragma once
// The program's own updater: the release description from the update feed,
// the signed archive, its minisign check with the key fixed when the
// program was built, the exchange of the install folder's contents and the
// restart. Every failure ends as a message for the parent.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "merkwerk/start.hpp"
#include "update/beschreibung.hpp"

namespace update {

// The key of the release description's platform entry for the architecture
// this program was built for: "linux-x86_64", "linux-aarch64", …
std::string plattform();

// Starts the installed program in place of this process; returns only when
// that failed, with the reason.
using NeuStarten = std::function<std::optional<std::string>(const std::filesystem::path&)>;

struct UpdaterEinstellung {
  std::string feed;        // address of the release description
  std::string schluessel;  // Base64 of the minisign public-key file
  std::string version;     // the running version
  std::function<std::optional<std::filesystem::path>()> bundle;
  // Called after a successful installation with the install folder; ends
  // the process in the application. When it returns a failure, the previous
  // contents are put back.
  NeuStarten neu_starten;
  // MW_UPDATE_URL as read when the updater was built; replaces `feed`.
  std::optional<std::string> feed_umgebung;
  // The launcher entries to refresh after an installation; none: skipped.
  std::optional<std::filesystem::path> anwendungen;
  // The largest archive accepted.
  std::size_t archiv_grenze = 512u * 1024 * 1024;
  // The feed's platform entry for this program (plattform()).
  std::string plattform = update::plattform();
  // This product: the id an update's Info.json must carry.
  std::string kennung = MW_BUNDLE_ID;
  // A feed or download that stays this long below its least rate (100
  // bytes a second for the description, 1 KiB for the archive) ends.
  std::chrono::seconds langsam{30};
  // Told each step of an installation as it is done (tests).
  std::function<void(std::string_view)> schritt;
};

class Updater : public Aktualisierer {
 public:
  explicit Updater(UpdaterEinstellung e) : e_(std::move(e)) {}
  Pruefung pruefen() override;
  Installation installieren() override;

 private:
  UpdaterEinstellung e_;
};

// One of the four user messages for a failure text of the updater.
std::string verstaendlich(const std::string& fehler);

}  // namespace update
