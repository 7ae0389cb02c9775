#pragma once
// Whole files in and out, for tests that set up or inspect a data folder.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testhilfe {

// The file's bytes; empty when it cannot be read.
inline std::string lesen(const std::filesystem::path& p) {
  std::ifstream ein(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(ein), {});
}

// Writes the bytes over whatever the file held, making its folders first.
inline void schreiben(const std::filesystem::path& p, const std::string& inhalt) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << inhalt;
}

}  // namespace testhilfe
