/*
 * Recognises a workbook from its bytes, opens its container and hands it to the reader for that
 * format, which fills a Sammler. Control starts in lesen at the bottom: signature check, entry
 * list, a place at the gate, search for the main part, format reader. Zip inflates an entry in
 * pieces and Strom pushes those pieces through expat into the handlers of a derived class.
 * Failures travel as the exceptions Kaputt, ZuGross and KeineMappe until lesen turns them into an
 * Ergebnis. Cell texts pass through zellform on their way into Texte or Sammler, so both hold the
 * same trimmed, bounded form.
 */
#include "karten/tabelle/tabelle.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "basis/text.hpp"

namespace tabelle {

std::string zellform(std::string_view wert) {
  // a view as long as it can be: a huge text is never copied
  const std::string lossy = text::ist_utf8(wert) ? std::string() : text::lossy(wert);
  // The view may point into `lossy`, which therefore has to live until the return.
  const std::string_view t = text::trim_utf8(lossy.empty() ? wert : lossy);
  if (t.size() > ZELLE_MAX && text::zeichen(t) > ZELLE_MAX) return std::string(ZELLE_MAX + 1, '#');
  return std::string(t);
}

void Texte::anhaengen(std::string_view wert) {
  // in its cell form a text has at most ZELLE_MAX characters of 4 bytes
  static_assert(4 * (ZELLE_MAX + 1) <= UINT16_MAX && 4 * (ZELLE_MAX + 1) <= BLOCK);
  const std::string t = zellform(wert);
  // A text is not split across blocks, since operator[] cuts it from a single one; the unused tail
  // of the old block is given up.
  if (bloecke_.empty() || bloecke_.back().size() + t.size() > BLOCK) {
    bloecke_.emplace_back();
    // Reserving the full size up front means the appends below do not reallocate.
    bloecke_.back().reserve(BLOCK);
  }
  std::string& block = bloecke_.back();
  // Taken before the append, so the size is the text's own offset: the third block filled to 5
  // bytes gives 2 << 32 | 5.
  anfaenge_.push_back(static_cast<std::uint64_t>(bloecke_.size() - 1) << 32 | block.size());
  laengen_.push_back(static_cast<std::uint16_t>(t.size()));
  block += t;
}

// Takes a number and waits until it is next and a place is free. With two places, numbers 0 and 1
// enter at once and number 2 waits until one of them leaves, even if number 3 wakes up first.
Pforte::Platz::Platz(Pforte& p) : p_(p) {
  std::unique_lock l(p_.m_);
  const std::uint64_t nummer = p_.ausgegeben_++;
  p_.cv_.wait(l, [&] { return nummer == p_.eingelassen_ && p_.drinnen_ < p_.plaetze_; });
  ++p_.eingelassen_;
  ++p_.drinnen_;
  l.unlock();
  // the next in line may find a free place too
  p_.cv_.notify_all();
}

Pforte::Platz::~Platz() {
  {
    std::lock_guard l(p_.m_);
    --p_.drinnen_;
  }
  // Wakes all waiters because each waits for its own number; notify_one could pick one whose turn
  // has not come, and the free place would stay unused.
  p_.cv_.notify_all();
}

std::size_t Pforte::drinnen() const {
  std::lock_guard l(m_);
  return drinnen_;
}

Pforte& lese_pforte() {
  // Initialisation of a function-local static runs once even with several threads, so the
  // threshold is set before the first reader passes the gate.
  static Pforte p = [] {
    // A workbook's buffers grow to tens of megabytes on whichever worker
    // reads it. Left to itself the allocator raises its threshold for
    // mapping such blocks and then keeps them, freed, in that thread's
    // arena, so the program would hold a workbook's worth for every worker
    // that ever read one. With a fixed threshold a block of a megabyte or
    // more is mapped for itself and given back when freed.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    return Pforte(2);
  }();
  return p;
}

void Sammler::zelle(std::int64_t zeile, std::int64_t spalte, std::string_view wert) {
  // Runs before the blank check, so a cell with blank text still moves the start of the used range
  // although it is not stored. A first row given to the constructor stays fixed.
  if (!fest_ && (!erste_ || zeile < *erste_)) erste_ = zeile;
  std::string t = zellform(wert);
  if (t.empty()) return;
  auto it = zeilen_.find(zeile);
  if (it == zeilen_.end()) {
    // The limit blocks new rows; rows already present still take cells that lie further left.
    if (voll()) return;
    it = zeilen_.emplace(zeile, std::vector<std::pair<std::int64_t, std::string>>{}).first;
  }
  // Only the two leftmost cells of a row are ever used.
  auto& zellen = it->second;
  if (zellen.size() == 2 && spalte >= zellen.back().first) return;
  // Keeps the row sorted by column when cells arrive out of order: columns 5, 2, 3 give {5}, then
  // {2,5}, then {2,3} once the last is dropped. For a repeated column the earlier cell stays in
  // front.
  auto pos = std::upper_bound(zellen.begin(), zellen.end(), spalte,
                              [](std::int64_t s, const auto& z) { return s < z.first; });
  zellen.insert(pos, {spalte, std::move(t)});
  if (zellen.size() > 2) zellen.pop_back();
}

std::vector<Sammler::Zeile> Sammler::zeilen() const {
  std::vector<Zeile> aus;
  for (const auto& [nr, zellen] : zeilen_) {
    // Row numbers become relative here, not in zelle, because a later cell can still lower erste_.
    // With a first row of 3, sheet row 5 comes out as 2.
    Zeile z{nr - erste_.value_or(0), {}};
    for (const auto& [spalte, t] : zellen) z.zellen.push_back(t);
    aus.push_back(std::move(z));
  }
  return aus;
}

std::string zahl_text(double x) {
  if (std::isfinite(x) && std::trunc(x) == x) {
    // The largest double has 309 digits before the point, so 400 bytes hold it with sign and
    // terminator.
    char puffer[400];
    std::snprintf(puffer, sizeof puffer, "%.0f", x);
    return puffer;
  }
  char puffer[64];
  auto [ende, fehler] = std::to_chars(puffer, puffer + sizeof puffer, x);
  if (fehler != std::errc()) return "";
  return std::string(puffer, ende);
}

// The two low bits are flags: bit 1 selects an integer in the upper 30 bits, bit 0 divides the
// result by 100. 49383 is 12345 << 2 | 3 and gives 123.45.
double rk_wert(std::uint32_t rk) {
  double x;
  if (rk & 2) {
    // The cast to a signed type comes before the shift so that the sign survives: 0xFFFFFFFE gives
    // -1.
    x = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    // Without the integer flag the 30 bits are the top of a double whose other bits are zero:
    // 0x3FF00000 gives 1.0, and 0x3FF00001 gives 0.01.
    std::uint64_t bits = static_cast<std::uint64_t>(rk & ~3u) << 32;
    std::memcpy(&x, &bits, 8);
  }
  return (rk & 1) ? x / 100 : x;
}

std::string fehler_text(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    default: return "#ERR";
  }
}

namespace {

struct ArchivLoeschen {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Archiv = std::unique_ptr<archive, ArchivLoeschen>;

// A streaming zip reader over the bytes: it reads the local headers in
// order, so a file cut short still lists the entries before the cut.
Archiv archiv_oeffnen(std::string_view bytes) {
  Archiv a(archive_read_new());
  if (!a) return nullptr;
  archive_read_support_format_zip_streamable(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return nullptr;
  return a;
}

constexpr std::size_t EINTRAEGE_MAX = 10'000;

}  // namespace

Zip::Zip(std::string_view bytes) : bytes_(bytes) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "PK\x03\x04", 4) != 0) return;
  offen_ = true;
  Archiv a = archiv_oeffnen(bytes);
  // Assumed damaged until the list has been read, so a failed open leaves the flag set.
  beschaedigt_ = true;
  if (!a) return;
  archive_entry* e = nullptr;
  int rc = ARCHIVE_OK;
  while (namen_.size() < EINTRAEGE_MAX && (rc = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
    const char* n = archive_entry_pathname(e);
    namen_.emplace_back(n ? n : "");
  }
  // Reaching the entry cap does not count as damage; entries after it are not listed, and hat
  // answers false for them. Below the cap, an end other than a regular end of archive does.
  beschaedigt_ = namen_.size() < EINTRAEGE_MAX && rc != ARCHIVE_EOF;
}

bool Zip::hat(const std::string& name) const {
  return std::find(namen_.begin(), namen_.end(), name) != namen_.end();
}

// The reader moves forward only, so each call starts a new pass from the first entry. If a name
// occurs twice, the first entry is delivered. An empty entry gives true without a call to
// `stueck`.
bool Zip::durchlesen(const std::string& name, const std::function<bool(std::string_view)>& stueck) const {
  if (!hat(name)) return false;
  Archiv a = archiv_oeffnen(bytes_);
  if (!a) throw Kaputt{};
  archive_entry* e = nullptr;
  while (archive_read_next_header(a.get(), &e) == ARCHIVE_OK) {
    const char* n = archive_entry_pathname(e);
    if (!n || name != n) continue;
    std::size_t summe = 0;
    std::vector<char> puffer(65536);
    while (true) {
      la_ssize_t gelesen = archive_read_data(a.get(), puffer.data(), puffer.size());
      if (gelesen < 0) throw Kaputt{};
      if (gelesen == 0) return true;
      summe += static_cast<std::size_t>(gelesen);
      // Checked before the piece is handed on, so `stueck` receives at most TEIL_MAX bytes in
      // total.
      if (summe > TEIL_MAX) throw ZuGross{};
      if (!stueck(std::string_view(puffer.data(), static_cast<std::size_t>(gelesen)))) return true;
    }
  }
  // The name was in the list but this pass did not reach it, so the archive counts as damaged, not
  // the entry as missing.
  throw Kaputt{};
}

std::optional<std::string> Zip::lesen(const std::string& name) const {
  std::string inhalt;
  if (!durchlesen(name, [&](std::string_view s) {
        inhalt.append(s);
        return true;
      }))
    return std::nullopt;
  return inhalt;
}

std::string_view lokaler_name(const char* name) {
  std::string_view n = name;
  auto doppel = n.rfind(':');
  return doppel == std::string_view::npos ? n : n.substr(doppel + 1);
}

// Meant for one part per object: the stop reason, element count and depth are not reset, and after
// a stop sicher would ignore the events of a second part.
bool Strom::lesen(const Zip& zip, const std::string& pfad) {
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> p(XML_ParserCreate(nullptr), XML_ParserFree);
  if (!p) throw std::bad_alloc();
  parser_ = p.get();
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(
      parser_,
      [](void* d, const XML_Char* name, const XML_Char** attribute) {
        auto* s = static_cast<Strom*>(d);
        s->sicher([&] {
          if (++s->elemente_ > XML_KNOTEN_MAX) return s->abbrechen(Grund::ZuGross);
          // Raised before anfang and lowered after ende, so both handlers see the same depth for
          // an element.
          ++s->tiefe_;
          s->anfang(lokaler_name(name), attribute);
        });
      },
      [](void* d, const XML_Char*) {
        auto* s = static_cast<Strom*>(d);
        s->sicher([&] {
          s->ende();
          --s->tiefe_;
        });
      });
  // Expat may deliver one run of text in several calls, so a handler that needs the whole has to
  // collect it until the element ends.
  XML_SetCharacterDataHandler(parser_, [](void* d, const XML_Char* t, int n) {
    auto* s = static_cast<Strom*>(d);
    s->sicher([&] { s->text(std::string_view(t, static_cast<std::size_t>(n))); });
  });
  XML_SetStartDoctypeDeclHandler(parser_, [](void* d, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Strom*>(d)->abbrechen(Grund::Kaputt);
  });
  bool da = zip.durchlesen(pfad, [&](std::string_view stueck) {
    // A stop requested by a handler also makes XML_Parse fail. pruefen tells the cases apart: it
    // returns after fertig(), and false then ends the inflating; otherwise it throws, here outside
    // the parser's frames.
    if (XML_Parse(parser_, stueck.data(), static_cast<int>(stueck.size()), XML_FALSE) != XML_STATUS_OK) {
      pruefen();
      return false;
    }
    return true;
  });
  if (!da) return false;
  // The empty final call tells expat that the input is over, which exposes unclosed elements or an
  // empty part. After fertig() it is skipped, as the rest of the part was not read.
  if (grund_ == Grund::Keiner && XML_Parse(parser_, nullptr, 0, XML_TRUE) != XML_STATUS_OK) pruefen();
  return true;
}

// Expat passes names and values alternately, ended by a null pointer. An attribute with an empty
// value looks like an absent one here; hat_attribut separates the two.
std::string_view Strom::attribut(const XML_Char** attribute, std::string_view name) {
  for (const XML_Char** a = attribute; a && a[0]; a += 2)
    if (std::string_view(a[0]) == name) return a[1];
  return {};
}

bool Strom::hat_attribut(const XML_Char** attribute, std::string_view name) {
  for (const XML_Char** a = attribute; a && a[0]; a += 2)
    if (std::string_view(a[0]) == name) return true;
  return false;
}

void Strom::abbrechen(Grund g) {
  // The first reason stands, so a later stop cannot replace it.
  if (grund_ == Grund::Keiner) grund_ = g;
  XML_StopParser(parser_, XML_FALSE);
}

// Called after XML_Parse has failed. With no reason recorded the error is expat's own, malformed
// XML, and falls through to Kaputt.
void Strom::pruefen() const {
  if (grund_ == Grund::Fertig) return;
  if (grund_ == Grund::Ausnahme) std::rethrow_exception(ausnahme_);
  if (grund_ == Grund::ZuGross) throw ZuGross{};
  throw Kaputt{};
}

// The slash is kept so that a target can be appended directly; a path without a folder gives "".
std::string ordner_von(const std::string& pfad) {
  auto strich = pfad.rfind('/');
  return strich == std::string::npos ? "" : pfad.substr(0, strich + 1);
}

std::string rels_von(const std::string& pfad) {
  auto strich = pfad.rfind('/');
  std::string ordner = strich == std::string::npos ? "" : pfad.substr(0, strich + 1);
  std::string datei = strich == std::string::npos ? pfad : pfad.substr(strich + 1);
  return ordner + "_rels/" + datei + ".rels";
}

namespace {

// Joins a relationship target to its base folder, resolving "." and "..".
std::string aufloesen(const std::string& basis, const std::string& ziel) {
  // A leading slash means the root of the package, so the base folder is left out.
  std::string voll = !ziel.empty() && ziel[0] == '/' ? ziel.substr(1) : basis + ziel;
  std::vector<std::string> teile;
  std::size_t anf = 0;
  while (anf <= voll.size()) {
    auto strich = voll.find('/', anf);
    std::string teil = voll.substr(anf, strich == std::string::npos ? std::string::npos : strich - anf);
    if (teil == "..") {
      // A ".." above the root is dropped: "xl/" with "../../a/./b.xml" gives "a/b.xml".
      if (!teile.empty()) teile.pop_back();
    } else if (!teil.empty() && teil != ".") {
      teile.push_back(teil);
    }
    if (strich == std::string::npos) break;
    anf = strich + 1;
  }
  std::string aus;
  for (const auto& t : teile) aus += (aus.empty() ? "" : "/") + t;
  return aus;
}

bool endet_mit(std::string_view s, std::string_view ende) {
  // The length test comes first because the subtraction would wrap around for a shorter `s`.
  return s.size() >= ende.size() && s.substr(s.size() - ende.size()) == ende;
}

}  // namespace

namespace {

// Relationships (1) > Relationship (2): the target of the first that
// matches. The part is read to its end all the same: only a whole
// well-formed part counts.
class BeziehungLeser : public Strom {
 public:
  // Both strings are held by reference and must outlive the reader.
  BeziehungLeser(const std::string& id, const std::string& typ_endung) : id_(id), typ_endung_(typ_endung) {}
  std::optional<std::string> ziel;

 protected:
  void anfang(std::string_view name, const XML_Char** attribute) override {
    if (tiefe() == 1) wurzel_ = name == "Relationships";
    // Once a target is found, later matches are passed over while the parse goes on.
    if (tiefe() != 2 || !wurzel_ || ziel || name != "Relationship") return;
    // A non-empty type ending takes precedence, and the Id is then not looked at.
    bool passt = typ_endung_.empty() ? attribut(attribute, "Id") == id_
                                     : endet_mit(attribut(attribute, "Type"), typ_endung_);
    if (passt) ziel = std::string(attribut(attribute, "Target"));
  }

 private:
  const std::string& id_;
  const std::string& typ_endung_;
  bool wurzel_ = false;
};

}  // namespace

std::optional<std::string> beziehung(const Zip& zip, const std::string& rels_pfad, const std::string& basis,
                                     const std::string& id, const std::string& typ_endung) {
  BeziehungLeser leser(id, typ_endung);
  if (!leser.lesen(zip, rels_pfad) || !leser.ziel) return std::nullopt;
  return aufloesen(basis, *leser.ziel);
}

namespace {

// Small blocks a reading freed stay in its thread's arena; given back at
// once, they do not add up over the many workers that read workbooks.
struct Zurueckgeben {
  ~Zurueckgeben() { malloc_trim(0); }
};

}  // namespace

Ergebnis lesen(std::string_view bytes, Sammler& s) {
  static const char OLE2[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  try {
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), OLE2, 8) == 0) {
      // Declared before the place, so it is destroyed after it: the next reader is let in before
      // the heap is trimmed.
      Zurueckgeben zurueck;
      Pforte::Platz platz(lese_pforte());
      return xls_lesen(bytes, s);
    }
    // Listing the entries happens before the gate, so bytes that are no zip return without waiting
    // for running readers.
    Zip zip(bytes);
    // A zip cut short or damaged does not open: it may still be text that
    // happens to start like one.
    if (!zip.offen() || zip.beschaedigt()) return Ergebnis::NichtErkannt;
    Zurueckgeben zurueck;
    Pforte::Platz platz(lese_pforte());
    // The main part of an OOXML package is named by the package relationships.
    std::string mappe = beim_oeffnen([&] {
      std::string m;
      // An absent relationship, or a target that is not in the archive, falls back to the usual
      // paths below. A malformed relationships part does not: its Kaputt becomes KeineMappe and
      // the result is NichtErkannt.
      if (zip.hat("_rels/.rels")) m = beziehung(zip, "_rels/.rels", "", "", "/officeDocument").value_or("");
      if (m.empty() || !zip.hat(m)) {
        if (zip.hat("xl/workbook.xml")) m = "xl/workbook.xml";
        else if (zip.hat("xl/workbook.bin")) m = "xl/workbook.bin";
        else m.clear();
      }
      return m;
    });
    if (endet_mit(mappe, ".bin")) return xlsb_lesen(zip, mappe, s);
    if (!mappe.empty()) return xlsx_lesen(zip, mappe, s);
    // Tried last, when no OOXML main part was found. A content.xml entry is enough; otherwise the
    // mimetype entry must match byte for byte.
    const bool ods = beim_oeffnen([&] {
      return zip.hat("content.xml") ||
             (zip.hat("mimetype") && zip.lesen("mimetype") == "application/vnd.oasis.opendocument.spreadsheet");
    });
    if (ods) return ods_lesen(zip, s);
    return Ergebnis::NichtErkannt;
  } catch (const KeineMappe&) {
    return Ergebnis::NichtErkannt;
  } catch (const ZuGross&) {
    return Ergebnis::Unlesbar;
  } catch (const Kaputt&) {
    return Ergebnis::Unlesbar;
  }
}

}  // namespace tabelle
