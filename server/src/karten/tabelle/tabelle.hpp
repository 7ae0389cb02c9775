#pragma once
// Reading the first sheet of a workbook held in memory, for the card import.
// Workbooks are hostile input: every zip part is capped while it inflates,
// every XML part is parsed as a stream (never as a tree), repeated empty
// cells only move counters, a cell keeps at most ZELLE_MAX characters, and
// the collector keeps per row only the two leftmost non-blank cells and
// stops once more rows than the import may take are certain. At most two
// workbooks are read at once.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <expat.h>

namespace tabelle {

inline constexpr std::size_t TEIL_MAX = 64u << 20;       // bytes of one inflated zip part
inline constexpr std::size_t XML_KNOTEN_MAX = 2'000'000;  // elements of one XML part
// Characters of one cell. A longer cell stands for text too long for any
// use; it is kept as a stand-in of ZELLE_MAX + 1 characters, so one huge
// shared string in many cells costs no more than short ones.
inline constexpr std::size_t ZELLE_MAX = 1000;

// A cell's text as the collector keeps it: trimmed, and a text of more than
// ZELLE_MAX characters replaced by the stand-in. Applying it twice changes
// nothing.
std::string zellform(std::string_view wert);

// Texts packed into blocks: the shared strings of a workbook, in their cell
// form. Blocks are never moved or copied as they fill, so the texts cost
// their bytes and five bytes of bookkeeping each.
class Texte {
 public:
  void anhaengen(std::string_view wert);
  std::size_t size() const { return anfaenge_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::uint64_t a = anfaenge_[i];
    return std::string_view(bloecke_[a >> 32]).substr(a & 0xFFFFFFFFu, laengen_[i]);
  }

 private:
  static constexpr std::size_t BLOCK = 1u << 20;
  std::vector<std::string> bloecke_;
  std::vector<std::uint64_t> anfaenge_;  // block number << 32 | offset
  std::vector<std::uint16_t> laengen_;
};

// Lets at most `plaetze` readers in at once; the others wait in order of
// arrival. Each reading is bounded by the caps, so the wait is too.
class Pforte {
 public:
  explicit Pforte(std::size_t plaetze) : plaetze_(plaetze) {}
  class Platz {
   public:
    explicit Platz(Pforte& p);
    ~Platz();
    Platz(const Platz&) = delete;
    Platz& operator=(const Platz&) = delete;

   private:
    Pforte& p_;
  };
  std::size_t drinnen() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::size_t plaetze_;
  std::size_t drinnen_ = 0;
  std::uint64_t ausgegeben_ = 0, eingelassen_ = 0;
};

// The process-wide gate of workbook reading: two at a time.
Pforte& lese_pforte();

enum class Ergebnis {
  NichtErkannt,  // no workbook: the caller tries text
  KeineTabelle,  // a workbook without sheets
  Unlesbar,      // the first sheet cannot be read, or a cap was hit
  Gelesen,
};

// The cells of one sheet. Rows and columns are 0-based positions in the
// sheet; a cell is any cell with a value (also a blank text).
class Sammler {
 public:
  // `zeilen_max`: stop once this many rows with a non-blank cell are known.
  // `erste_zeile`: the row that counts as the first of the used range (text
  // files); without it the first row holding a value.
  explicit Sammler(std::size_t zeilen_max, std::optional<std::int64_t> erste_zeile = std::nullopt)
      : zeilen_max_(zeilen_max), erste_(erste_zeile), fest_(erste_zeile.has_value()) {}

  void zelle(std::int64_t zeile, std::int64_t spalte, std::string_view wert);
  bool voll() const { return zeilen_.size() >= zeilen_max_; }

  struct Zeile {
    std::int64_t nr;                  // counted from the first row of the used range
    std::vector<std::string> zellen;  // the leftmost non-blank cells, trimmed, at most 2
  };
  std::vector<Zeile> zeilen() const;

 private:
  std::size_t zeilen_max_;
  std::optional<std::int64_t> erste_;
  bool fest_;
  std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::string>>> zeilen_;
};

// Reads the first sheet into `s`; tries .xls, .xlsx, .xlsb, .ods by content.
Ergebnis lesen(std::string_view bytes, Sammler& s);

// A number as cell text: whole numbers without decimal point, others in the
// shortest form that reads back the same.
std::string zahl_text(double x);

// A zip archive in memory: the names of its entries and their contents.
class Zip {
 public:
  explicit Zip(std::string_view bytes);
  bool offen() const { return offen_; }  // the bytes start like a zip
  // The entry list broke off: the archive is cut short or damaged.
  bool beschaedigt() const { return beschaedigt_; }
  bool hat(const std::string& name) const;
  // The inflated entry; nullopt when missing. Throws Kaputt when it is
  // damaged or larger than TEIL_MAX.
  std::optional<std::string> lesen(const std::string& name) const;
  // The inflated entry piece by piece into `stueck`, which answers false to
  // stop early; false when the entry is missing. Throws as `lesen`.
  bool durchlesen(const std::string& name, const std::function<bool(std::string_view)>& stueck) const;

 private:
  std::string_view bytes_;
  std::vector<std::string> namen_;
  bool offen_ = false;
  bool beschaedigt_ = false;
};

// Thrown by the readers when the sheet cannot be read.
struct Kaputt {};
// Thrown when a part is larger than a cap allows; the workbook is then
// refused, however far it was opened.
struct ZuGross {};
// Thrown when the container or the sheet list does not parse: the bytes are
// no workbook after all, and the caller tries text.
struct KeineMappe {};

// Runs the opening steps of a reader, where damage means no workbook.
template <class F>
decltype(auto) beim_oeffnen(F&& schritte) {
  try {
    return schritte();
  } catch (const Kaputt&) {
    throw KeineMappe{};
  }
}

// The Workbook stream of a compound file; nothing when the bytes hold no
// such stream. Throws Kaputt when the compound file is damaged.
std::optional<std::string> workbook_strom(std::string_view bytes);

// Shared by the binary readers: an RK number, and the text of an error code.
double rk_wert(std::uint32_t rk);
std::string fehler_text(std::uint8_t code);

// Formats, each on the opened zip or the raw bytes.
Ergebnis xls_lesen(std::string_view bytes, Sammler& s);
Ergebnis xlsx_lesen(const Zip& zip, const std::string& mappe, Sammler& s);
Ergebnis xlsb_lesen(const Zip& zip, const std::string& mappe, Sammler& s);
Ergebnis ods_lesen(const Zip& zip, Sammler& s);

// Helpers shared by the OOXML readers.
// Target of the first relationship of `rels_pfad` whose Id (or, with
// `typ_endung`, whose Type ending) matches, resolved against `basis_ordner`.
std::optional<std::string> beziehung(const Zip& zip, const std::string& rels_pfad, const std::string& basis_ordner,
                                     const std::string& id, const std::string& typ_endung = "");
std::string ordner_von(const std::string& pfad);     // "xl/workbook.xml" -> "xl/"
std::string rels_von(const std::string& pfad);       // "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels"
std::string_view lokaler_name(const char* name);  // "x:row" -> "row"

// Feeds an XML part to expat as it inflates, so its size costs no memory.
// Only elements and text reach the handler; at most XML_KNOTEN_MAX elements;
// a document type declaration ends the parse (a workbook part has none, and
// entity declarations are how XML bombs multiply).
class Strom {
 public:
  virtual ~Strom() = default;

  // Reads the part; false when it is missing. Throws Kaputt on malformed
  // XML, ZuGross past the caps.
  bool lesen(const Zip& zip, const std::string& pfad);

 protected:
  // Element events; `tiefe()` is the depth of the element (the root is 1).
  virtual void anfang(std::string_view name, const XML_Char** attribute) = 0;
  virtual void ende() {}
  virtual void text(std::string_view) {}
  int tiefe() const { return tiefe_; }
  // Stops the parse: the handler has all it needs.
  void fertig() { abbrechen(Grund::Fertig); }

  // The value of the attribute with that (qualified) name; empty when absent.
  static std::string_view attribut(const XML_Char** attribute, std::string_view name);
  static bool hat_attribut(const XML_Char** attribute, std::string_view name);

 private:
  enum class Grund { Keiner, Fertig, Kaputt, ZuGross, Ausnahme };
  // No exception may pass through the parser's frames: it is kept and
  // thrown once the parser has returned. Events after a stop are ignored.
  template <class F>
  void sicher(F&& f) {
    if (grund_ != Grund::Keiner) return;
    try {
      f();
    } catch (...) {
      ausnahme_ = std::current_exception();
      abbrechen(Grund::Ausnahme);
    }
  }
  void abbrechen(Grund g);
  void pruefen() const;

  XML_Parser parser_ = nullptr;
  Grund grund_ = Grund::Keiner;
  std::exception_ptr ausnahme_;
  std::size_t elemente_ = 0;
  int tiefe_ = 0;
};

}  // namespace tabelle
