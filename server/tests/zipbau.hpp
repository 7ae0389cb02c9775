#pragma once
// Builds zip packages in memory for the workbook reader's tests and its
// benchmark, among them workbook bombs: small files whose parts inflate to
// just under the reader's caps.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zipbau {

// One entry: its name and content, or a writer that produces the content
// piece by piece (for parts too large to hold while building).
struct Eintrag {
  std::string name, inhalt;
  std::size_t fuell_groesse = 0;  // then a run of `fuell` after `inhalt`
  char fuell = ' ';
  std::function<void(const std::function<void(const std::string&)>&)> schreiber = nullptr;
};

inline std::string zip_bauen(const std::vector<Eintrag>& eintraege) {
  std::string aus;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open(
      a, &aus, nullptr,
      [](archive*, void* ziel, const void* daten, size_t n) -> la_ssize_t {
        static_cast<std::string*>(ziel)->append(static_cast<const char*>(daten), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : eintraege) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_filetype(en, AE_IFREG);
    archive_entry_set_perm(en, 0644);
    // without a size the entry is written with a data descriptor
    if (!e.schreiber) archive_entry_set_size(en, static_cast<la_int64_t>(e.inhalt.size() + e.fuell_groesse));
    archive_write_header(a, en);
    archive_write_data(a, e.inhalt.data(), e.inhalt.size());
    std::string block(std::min<std::size_t>(e.fuell_groesse, 1 << 20), e.fuell);
    for (std::size_t rest = e.fuell_groesse; rest > 0;) {
      std::size_t n = std::min(rest, block.size());
      archive_write_data(a, block.data(), n);
      rest -= n;
    }
    if (e.schreiber) e.schreiber([&](const std::string& s) { archive_write_data(a, s.data(), s.size()); });
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  return aus;
}

inline const char* const MAPPE =
    "<workbook><sheets><sheet name=\"A\" r:id=\"rId1\" xmlns:r=\"r\"/></sheets></workbook>";
inline const char* const BEZIEHUNGEN =
    "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"x/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";

// An .xlsx of the given shared strings part and sheet part, each written by
// its writer.
inline std::string xlsx(std::function<void(const std::function<void(const std::string&)>&)> sst,
                        std::function<void(const std::function<void(const std::string&)>&)> blatt) {
  return zip_bauen({{"xl/workbook.xml", MAPPE},
                    {"xl/_rels/workbook.xml.rels", BEZIEHUNGEN},
                    {"xl/sharedStrings.xml", "", 0, ' ', std::move(sst)},
                    {"xl/worksheets/sheet1.xml", "", 0, ' ', std::move(blatt)}});
}

// A bomb of many small things: about a million shared strings and half a
// million cells in one row, each part just under 64 MiB and 2 million tags.
inline std::string bombe_viele() {
  return xlsx(
      [](const auto& schreiben) {
        schreiben("<sst>");
        const std::string si = "<si><t>" + std::string(120, 'w') + "</t></si>";
        std::string block;
        for (int i = 0; i < 1000; ++i) block += si;
        for (int i = 0; i < 480; ++i) schreiben(block);
        schreiben("</sst>");
      },
      [](const auto& schreiben) {
        schreiben("<worksheet><sheetData><row r=\"1\">");
        std::string block;
        for (int i = 0; i < 1000; ++i)
          block += "<c t=\"s\" s=\"" + std::string(90, '0') + "\"><v>" + std::to_string(i % 10 * 97) + "</v></c>";
        for (int i = 0; i < 480; ++i) schreiben(block);
        schreiben("</row></sheetData></worksheet>");
      });
}

// A bomb of one huge shared string of `mib` MiB that `zeilen` rows of two
// cells each refer to.
inline std::string bombe_gross(int zeilen, int mib = 60) {
  return xlsx(
      [mib](const auto& schreiben) {
        schreiben("<sst><si><t>");
        const std::string block(1 << 20, 'g');
        for (int i = 0; i < mib; ++i) schreiben(block);
        schreiben("</t></si></sst>");
      },
      [zeilen](const auto& schreiben) {
        schreiben("<worksheet><sheetData>");
        for (int i = 1; i <= zeilen; ++i)
          schreiben("<row r=\"" + std::to_string(i) + "\"><c t=\"s\"><v>0</v></c><c t=\"s\"><v>0</v></c></row>");
        schreiben("</sheetData></worksheet>");
      });
}

// An .ods whose content part inflates to just under 64 MiB and 2 million
// tags: rows of one text cell each, with long attribute values.
inline std::string bombe_ods() {
  return zip_bauen({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                    {"content.xml", "", 0, ' ', [](const auto& schreiben) {
                       schreiben("<office:document-content><office:body><office:spreadsheet><table:table>");
                       const std::string zeile = "<table:table-row table:style-name=\"" + std::string(160, 'r') +
                                                 "\"><table:table-cell office:value-type=\"string\"><text:p>x"
                                                 "</text:p></table:table-cell></table:table-row>";
                       std::string block;
                       for (int i = 0; i < 1000; ++i) block += zeile;
                       for (int i = 0; i < 220; ++i) schreiben(block);
                       schreiben("</table:table></office:spreadsheet></office:body></office:document-content>");
                     }}});
}

}  // namespace zipbau
