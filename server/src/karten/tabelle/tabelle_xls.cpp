// .xls (BIFF8) through FreeXL, which opens files by path only: the bytes go
// into a private temporary file that is removed again on every path.
#include <fcntl.h>
#include <freexl.h>
#include <unistd.h>

#include <filesystem>

#include "karten/tabelle/tabelle.hpp"

namespace tabelle {

namespace {

class TempDatei {
 public:
  explicit TempDatei(std::string_view bytes) {
    std::error_code f;
    auto ordner = std::filesystem::temp_directory_path(f);
    if (f) ordner = "/tmp";
    pfad_ = (ordner / "mw-tabelle-XXXXXX").string();
    int fd = ::mkstemp(pfad_.data());  // mode 0600, name not guessable
    if (fd < 0) {
      pfad_.clear();
      return;
    }
    const char* p = bytes.data();
    std::size_t rest = bytes.size();
    while (rest > 0) {
      ssize_t n = ::write(fd, p, rest);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      rest -= static_cast<std::size_t>(n);
    }
    geschrieben_ = rest == 0;
    ::close(fd);
  }
  ~TempDatei() {
    if (!pfad_.empty()) ::unlink(pfad_.c_str());
  }
  TempDatei(const TempDatei&) = delete;
  TempDatei& operator=(const TempDatei&) = delete;

  bool bereit() const { return !pfad_.empty() && geschrieben_; }
  const std::string& pfad() const { return pfad_; }

 private:
  std::string pfad_;
  bool geschrieben_ = false;
};

struct Mappe {
  const void* h = nullptr;
  ~Mappe() {
    if (h) freexl_close(h);
  }
};

}  // namespace

Ergebnis xls_lesen(std::string_view bytes, Sammler& s) {
  auto blick = biff_ansehen(bytes);
  if (!blick) return Ergebnis::NichtErkannt;
  // A few bytes can declare a grid of 65536 x 256 cells, which FreeXL
  // would allocate and walk in full.
  if (blick->zellen_max > XLS_ZELLEN_MAX) throw Kaputt{};
  TempDatei datei(bytes);
  if (!datei.bereit()) throw Kaputt{};
  Mappe m;
  // Password-protected and otherwise unreadable files count as no workbook.
  if (freexl_open(datei.pfad().c_str(), &m.h) != FREEXL_OK) return Ergebnis::NichtErkannt;
  unsigned int blaetter = 0;
  if (freexl_get_info(m.h, FREEXL_BIFF_SHEET_COUNT, &blaetter) != FREEXL_OK) throw Kaputt{};
  if (blaetter == 0) return Ergebnis::KeineTabelle;
  unsigned int zeilen = 0;
  unsigned short spalten = 0;
  if (freexl_select_active_worksheet(m.h, 0) != FREEXL_OK ||
      freexl_worksheet_dimensions(m.h, &zeilen, &spalten) != FREEXL_OK)
    throw Kaputt{};
  for (unsigned int z = 0; z < zeilen && !s.voll(); ++z) {
    for (unsigned short sp = 0; sp < spalten; ++sp) {
      FreeXL_CellValue wert;
      if (freexl_get_cell_value(m.h, z, sp, &wert) != FREEXL_OK) throw Kaputt{};
      switch (wert.type) {
        case FREEXL_CELL_INT:
          s.zelle(z, sp, std::to_string(wert.value.int_value));
          break;
        case FREEXL_CELL_DOUBLE:
          s.zelle(z, sp, zahl_text(wert.value.double_value));
          break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME:
          if (wert.value.text_value) s.zelle(z, sp, wert.value.text_value);
          break;
        default: {
          auto formel = blick->formeln.find({static_cast<std::uint16_t>(z), sp});
          if (formel != blick->formeln.end()) s.zelle(z, sp, formel->second);
          break;
        }
      }
    }
  }
  return Ergebnis::Gelesen;
}

}  // namespace tabelle
