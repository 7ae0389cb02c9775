// Shared test helpers: fixture paths, temporary folders, running the mw-ocr binary, image sizes.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fehlerrate.hpp"
#include "pdfbau.hpp"

namespace ocr::test {

std::string fixture(const std::string& name);
std::string dateiInhalt(const std::string& pfad);
void dateiSchreiben(const std::string& pfad, const std::string& inhalt);

// A fresh folder under the temporary directory, removed with its contents at the end of scope.
class TempOrdner {
 public:
  TempOrdner();
  ~TempOrdner();
  std::string pfad(const std::string& name) const { return (ordner_ / name).string(); }
  std::vector<std::string> namen() const;

 private:
  std::filesystem::path ordner_;
};

struct Lauf {
  int status = -1;
  std::string aus;
  std::string err;
};

// Runs mw-ocr with the arguments (program path not included) and extra environment entries.
Lauf mwOcr(const std::vector<std::string>& args,
           const std::vector<std::pair<std::string, std::string>>& umgebung = {});


// Width and height of an image file from its header; {0, 0} when unreadable.
std::pair<int, int> bildGroesse(const std::string& pfad);

}  // namespace ocr::test
