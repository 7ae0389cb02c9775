/*
 * Gives tests file access, scratch folders and a way to run the program as a real child process. A
 * run sends both output streams to files in its own scratch folder, waits for the child, and reads
 * them back before that folder is deleted on return.
 */
#include "hilfe.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <leptonica/allheaders.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

extern char** environ;

namespace ocr::test {

std::string fixture(const std::string& name) { return std::string(MW_OCR_FIXTURES) + "/" + name; }

std::string dateiInhalt(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void dateiSchreiben(const std::string& pfad, const std::string& inhalt) {
  std::ofstream(pfad, std::ios::binary) << inhalt;
}

TempOrdner::TempOrdner() {
  std::random_device zufall;
  ordner_ = std::filesystem::temp_directory_path() / ("mw-ocr-test-" + std::to_string(zufall()));
  std::filesystem::create_directories(ordner_);
}

TempOrdner::~TempOrdner() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(ordner_, ec);
}

std::vector<std::string> TempOrdner::namen() const {
  std::vector<std::string> n;
  for (const auto& e : std::filesystem::directory_iterator(ordner_)) n.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so sorting makes the names comparable in tests.
  std::sort(n.begin(), n.end());
  return n;
}

Lauf mwOcr(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& umgebung) {
  TempOrdner t;
  const std::string aus = t.pfad("aus"), err = t.pfad("err");
  std::vector<std::string> argv{MW_OCR_PROGRAMM};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> av;
  // These pointers refer into the strings of argv, which must not change or grow until the spawn
  // is done.
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string eintrag(*e);
    // Matching the key with its "=" drops only the same variable: "LANG" replaces "LANG=de" but
    // leaves "LANGUAGE=de".
    bool ersetzt = std::any_of(umgebung.begin(), umgebung.end(),
                               [&](const auto& kv) { return eintrag.rfind(kv.first + "=", 0) == 0; });
    if (!ersetzt) env.push_back(eintrag);
  }
  for (const auto& [k, v] : umgebung) env.push_back(k + "=" + v);
  std::vector<char*> ev;
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Files, unlike pipes, cannot fill up and block the child while the parent waits.
  posix_spawn_file_actions_addopen(&fa, 1, aus.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Lauf lauf;
  // If the spawn reports an error, status keeps its initial -1.
  if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data()) == 0) {
    int st = 0;
    waitpid(pid, &st, 0);
    // Death by a signal becomes 128 plus its number, as in a shell: signal 11 gives 139.
    lauf.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  posix_spawn_file_actions_destroy(&fa);
  lauf.aus = dateiInhalt(aus);
  lauf.err = dateiInhalt(err);
  return lauf;
}

std::pair<int, int> bildGroesse(const std::string& pfad) {
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeader(pfad.c_str(), &format, &w, &h, &bps, &spp, &cmap) != 0) return {0, 0};
  return {w, h};
}

}  // namespace ocr::test
