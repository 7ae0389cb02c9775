#pragma once
// Archives of any shape for the updater's tests and its fuzzing driver:
// tar files written by libarchive, and any bytes gzip-compressed.
#include <archive.h>
#include <archive_entry.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace archivbau {

struct Eintrag {
  std::string pfad, inhalt;
  std::string verweis;  // a symbolic link's target
  mode_t modus = 0644;
  mode_t art = AE_IFREG;  // with AE_IFDIR, AE_IFCHR, AE_IFIFO, … no contents
};

inline la_ssize_t anhaengen(archive*, void* d, const void* b, size_t n) {
  static_cast<std::string*>(d)->append(static_cast<const char*>(b), n);
  return static_cast<la_ssize_t>(n);
}

// The entries as a tar file, not compressed.
inline std::string tar(const std::vector<Eintrag>& eintraege) {
  std::string aus;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_open(a, &aus, nullptr, anhaengen, nullptr);
  for (const auto& e : eintraege) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.pfad.c_str());
    if (!e.verweis.empty()) {
      archive_entry_set_filetype(en, AE_IFLNK);
      archive_entry_set_symlink(en, e.verweis.c_str());
      archive_entry_set_perm(en, 0777);
    } else {
      archive_entry_set_filetype(en, e.art);
      archive_entry_set_perm(en, e.modus);
      if (e.art == AE_IFREG) archive_entry_set_size(en, static_cast<la_int64_t>(e.inhalt.size()));
    }
    archive_write_header(a, en);
    if (e.verweis.empty() && e.art == AE_IFREG) archive_write_data(a, e.inhalt.data(), e.inhalt.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  return aus;
}

// Any bytes, gzip-compressed; as libarchive writes it, padded with zeros to
// a whole block, or `knapp`, ending where the gzip stream ends.
inline std::string gzip(const std::string& daten, bool knapp = false) {
  std::string aus;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_raw(a);
  if (knapp) archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &aus, nullptr, anhaengen, nullptr);
  archive_entry* en = archive_entry_new();
  archive_entry_set_pathname(en, "daten");
  archive_entry_set_filetype(en, AE_IFREG);
  archive_entry_set_size(en, static_cast<la_int64_t>(daten.size()));
  archive_write_header(a, en);
  archive_write_data(a, daten.data(), daten.size());
  archive_entry_free(en);
  archive_write_close(a);
  archive_write_free(a);
  return aus;
}

inline std::string targz(const std::vector<Eintrag>& eintraege) { return gzip(tar(eintraege)); }

}  // namespace archivbau
