// The learning-material road against mw-ocr alone: 20 photo pages uploaded
// to a running merkwerk (with an AI relay on 127.0.0.1 that answers at
// once) until all are "zur_freigabe", next to the sum of mw-ocr's own times
// on the same pages run one after another; and merkwerk's memory meanwhile.
// Not a test; run it by hand: ./build/bin/mw_quellen_bench [pages]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fake_dienst.hpp"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

using json = nlohmann::json;
using Uhr = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A file that can't be opened gives an empty string; the wait for agent.json below relies on that.
std::string lesen(const fs::path& p) {
  std::ifstream ein(p, std::ios::binary);
  std::stringstream s;
  s << ein.rdbuf();
  return s.str();
}

// Returns the child's process id, or -1 if it could not be started; the caller has to wait for the
// child. The pointers in argv refer to the strings in argumente, which live until the spawn
// returns. posix_spawn does not search PATH, so the first argument must be a path.
pid_t starten(const std::vector<std::string>& argumente, bool still) {
  std::vector<char*> argv;
  for (const auto& a : argumente) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (still) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// kB of a line of /proc/<pid>/status ("VmRSS", "VmHWM").
long speicher(pid_t pid, const std::string& feld) {
  // atol skips the blanks after the colon and stops at the unit: "VmRSS:   5120 kB" gives 5120. A
  // process that is gone, or a missing line, gives 0.
  std::ifstream ein("/proc/" + std::to_string(pid) + "/status");
  for (std::string zeile; std::getline(ein, zeile);)
    if (zeile.rfind(feld + ":", 0) == 0) return std::atol(zeile.c_str() + feld.size() + 1);
  return 0;
}

double sekunden(Uhr::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  int seiten = argc > 1 ? std::atoi(argv[1]) : 20;
  const fs::path vorlagen = fs::path(MW_QUELLE) / "ocr" / "tests" / "fixtures";
  const std::vector<std::string> namen{"foto.jpg", "deutsch.heic", "deutsch.png"};
  std::string muster = (fs::temp_directory_path() / "mw-bench-XXXXXX").string();
  fs::path tmp = ::mkdtemp(muster.data());

  // mw-ocr alone, one page after another
  double ocr_summe = 0;
  // The pages cycle through the three files, page 3 being foto.jpg again, in the same order as the
  // uploads below. Each time includes the start of the process.
  for (int i = 0; i < seiten; ++i) {
    auto start = Uhr::now();
    pid_t pid = starten({MW_OCR_PROGRAMM, (vorlagen / namen[i % namen.size()]).string(),
                         (tmp / "vorschau.jpg").string()}, true);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ocr_summe += sekunden(Uhr::now() - start);
  }

  testhilfe::FakeDienst fake;
  const std::string relais = "/api/mw-ki.php";
  json ergebnis = {{"thema", "Wölfe"},
                   {"wissen", {{{"art", "fakt"}, {"titel", "Rudel"}, {"inhalt", "Wölfe leben im Rudel."},
                                {"beleg", "Die Wölfe leben in großen Familien"}}}}};
  fake.immer(relais, {200, testhilfe::FakeDienst::erfolg(relais, ergebnis.dump())});
  ::setenv("MW_DB", (tmp / "daten" / "merkwerk.db").c_str(), 1);
  ::setenv("MW_OCR", MW_OCR_PROGRAMM, 1);
  ::setenv("HOME", tmp.c_str(), 1);
  ::setenv("MW_OHNE_SCHLUESSELBUND", "1", 1);
  ::setenv("MW_DIENST_URL", fake.url(relais).c_str(), 1);
  // The child gets a copy of the environment as it is now, so the variables above must be set
  // before this.
  pid_t merkwerk = starten({MW_MERKWERK}, true);
  int port = 0;
  // Up to 400 tries 25 ms apart, about ten seconds. A missing or half-written file parses to a
  // discarded value instead of throwing, and counts as not ready.
  for (int i = 0; i < 400 && !port; ++i) {
    auto j = json::parse(lesen(tmp / "daten" / "agent.json"), nullptr, false);
    if (!j.is_discarded() && j.contains("port")) port = j["port"];
    else std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (!port) {
    std::fprintf(stderr, "merkwerk startet nicht\n");
    return 1;
  }
  httplib::Client c("127.0.0.1", port);
  auto kind = json::parse(c.Post("/api/kinder", R"({"name":"Lena","schulstufe":3})", "application/json")->body)["id"]
                  .get<std::int64_t>();
  // Read before the clock starts, so loading the pictures is not part of the measured time.
  std::vector<std::string> inhalte;
  for (const auto& n : namen) inhalte.push_back(lesen(vorlagen / n));

  long rss_hoechst = 0;
  auto start = Uhr::now();
  for (int i = 0; i < seiten; ++i) {
    // The number keeps the names distinct though the files repeat, and the extension stays last:
    // s0-foto.jpg, s3-foto.jpg.
    std::string ziel = "/api/quellen?kind_id=" + std::to_string(kind) + "&name=s" + std::to_string(i) + "-" +
                       namen[i % namen.size()];
    auto r = c.Post(ziel, inhalte[i % namen.size()], "application/octet-stream");
    if (!r || r->status != 200) {
      std::fprintf(stderr, "Hochladen fehlgeschlagen\n");
      return 1;
    }
  }
  int fertig = 0, fehler = 0;
  while (fertig + fehler < seiten) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Sampled about every 10 ms and only once all uploads are done, so earlier or shorter peaks
    // show up only in VmHWM, the kernel's own maximum.
    rss_hoechst = std::max(rss_hoechst, speicher(merkwerk, "VmRSS"));
    auto r = c.Get("/api/kinder/" + std::to_string(kind) + "/quellen");
    // Each reply lists the sources afresh, so the counts start from zero. Failed pages count
    // towards the end too, or one failure would keep the loop waiting forever.
    fertig = fehler = 0;
    for (const auto& s : json::parse(r->body)) {
      fertig += s["status"] == "zur_freigabe";
      fehler += s["status"] == "fehler";
    }
  }
  double weg = sekunden(Uhr::now() - start);
  // Must be read while the process lives; after the waitpid its /proc entry is gone.
  long hwm = speicher(merkwerk, "VmHWM");
  ::kill(merkwerk, SIGTERM);
  ::waitpid(merkwerk, nullptr, 0);
  // Only after merkwerk has ended, since its database lies in this folder.
  fs::remove_all(tmp);

  std::printf("%d Seiten (%d fertig, %d Fehler)\n", seiten, fertig, fehler);
  std::printf("mw-ocr allein, nacheinander:   %.2f s\n", ocr_summe);
  // The difference is relative to mw-ocr alone: 50 s against 40 s prints +25.0 %.
  std::printf("Hochladen bis zur_freigabe:    %.2f s (%+.1f %%)\n", weg, 100.0 * (weg - ocr_summe) / ocr_summe);
  std::printf("Speicher merkwerk: höchstens %.1f MB (VmHWM %.1f MB)\n", rss_hoechst / 1024.0, hwm / 1024.0);
  return fehler ? 1 : 0;
}
