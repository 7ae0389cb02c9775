// A full disk, on a small file system of its own: a page is refused with
// the saving sentence, and a page whose AI result and error could not be
// saved leaves processing once the store writes again, so it no longer
// blocks the demo switch.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "basis/protokoll.hpp"
#include "fake_dienst.hpp"
#include "quellen/aufnahme.hpp"
#include "start/routen.hpp"
#include "store/hilfen.hpp"
#include "testhilfe.hpp"
#include "vorfuehrung/vorfuehrung.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testhilfe::FakeDienst;
using testhilfe::Umgebung;

const std::string RELAIS = "/api/mw-ki.php";
const char* const VOLL = "Die Seite ließ sich nicht speichern. Ist auf dem Gerät genug Platz frei?";
const std::string TEXT = "Die Wölfe leben in großen Familien, den Rudeln, und jagen gemeinsam.";

// The event log into a file the test can read while it is written.
class Mitschrift {
 public:
  Mitschrift() {
    datei_ = ordner_.pfad() / "log.txt";
    fd_ = ::open(datei_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::fflush(stderr);
    alt_ = ::dup(2);
    ::dup2(fd_, 2);
    ::setenv("MW_LOG", "1", 1);
    protokoll::einrichten(konfiguration_lesen());
  }
  ~Mitschrift() {
    ::unsetenv("MW_LOG");
    protokoll::einrichten(konfiguration_lesen());
    std::fflush(stderr);
    ::dup2(alt_, 2);
    ::close(alt_);
    ::close(fd_);
  }
  bool warten_auf(const std::string& text, std::chrono::seconds frist) {
    for (auto bis = std::chrono::steady_clock::now() + frist; std::chrono::steady_clock::now() < bis;) {
      std::fflush(stderr);
      std::ifstream ein(datei_);
      std::stringstream s;
      s << ein.rdbuf();
      if (s.str().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  testhilfe::Ordner ordner_;
  fs::path datei_;
  int fd_ = -1, alt_ = -1;
};

class VolleFestplatte : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::mount("tmpfs", platte.pfad().c_str(), "tmpfs", 0, "size=3m,mode=0700") != 0)
      GTEST_SKIP() << "Ein kleines Dateisystem (tmpfs) lässt sich hier nicht einhängen (" << std::strerror(errno)
                   << "); die volle Festplatte wird nur mit Rechten dafür geprüft.";
    eingehaengt = true;
    z.emplace(testhilfe::zustand(platte));
    kind = mit(*z, [](db::Verbindung& v) {
      store::ausfuehren(v, "INSERT INTO kinder(uid,name,erstellt) VALUES('k','Lena','2026-01-01T00:00:00')");
      return store::letzte_id(v);
    });
  }
  void TearDown() override {
    z.reset();
    if (eingehaengt) ::umount2(platte.pfad().c_str(), MNT_DETACH);
  }

  // Fills the file system to the last byte.
  void fuellen() {
    std::ofstream aus(platte.pfad() / "fueller", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (aus.write(block.data(), static_cast<std::streamsize>(block.size()))) aus.flush();
    std::ofstream rest(platte.pfad() / "fueller2", std::ios::binary);
    while (rest.put('x')) rest.flush();
  }
  void leeren() {
    fs::remove(platte.pfad() / "fueller");
    fs::remove(platte.pfad() / "fueller2");
  }
  json seite(std::int64_t id) {
    return mit(*z, [&](db::Verbindung& v) {
      return store::zeilen(v, "SELECT status, fehler FROM quellen WHERE id=?", id)[0];
    });
  }
  http::Antwort demo(const std::string& methode) {
    return routen(*z).behandeln(testhilfe::anfrage(methode, "/api/einstellungen/vorfuehrung", "{}"));
  }

  testhilfe::Ordner platte, home;
  bool eingehaengt = false;
  FakeDienst fake;
  Umgebung u_home{"HOME", home.pfad().string()};
  Umgebung u_bund{"MW_OHNE_SCHLUESSELBUND", ""};
  Umgebung u_dienst{"MW_DIENST_URL", fake.url(RELAIS)};
  std::optional<Zustand> z;
  std::int64_t kind = 0;
};

TEST_F(VolleFestplatte, SeiteAbgelehntUndHaengendeSeiteKommtFrei) {
  Mitschrift log;
  // the AI answers a while after the disk has filled
  const json struktur = {{"fach", "Biologie"},
                         {"thema", "Wölfe"},
                         {"seitentyp", "merkstoff"},
                         {"wissen",
                          {{{"art", "fakt"},
                            {"titel", "Rudel"},
                            {"inhalt", "Wölfe leben im Rudel."},
                            {"beleg", "Die Wölfe leben in großen Familien"}}}},
                         {"unsicher", json::array()}};
  fake.naechste(RELAIS, {200, FakeDienst::erfolg(RELAIS, struktur.dump()), "application/json", 1500});
  const std::int64_t id = quelle_aufnehmen(*z, kind, std::nullopt, std::nullopt, "woelfe.txt", TEXT)["id"];
  for (int i = 0; i < 600 && fake.anfragen().empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(fake.anfragen().empty());
  fuellen();

  try {
    quelle_aufnehmen(*z, kind, std::nullopt, std::nullopt, "zweite.txt", TEXT);
    ADD_FAILURE() << "auf voller Platte aufgenommen";
  } catch (const store::Fehler& f) {
    EXPECT_EQ(f.status(), 400);
    EXPECT_EQ(f.text(), VOLL);
  }

  // Neither the AI's result nor the error could be saved: still in processing.
  ASSERT_TRUE(log.warten_auf("Seite " + std::to_string(id) + ": ", 60s));
  EXPECT_EQ(seite(id)["status"], "strukturieren");
  http::Antwort a = demo("POST");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(testhilfe::daten(a), json({{"fehler", vorfuehrung::BESCHAEFTIGT}}));

  // Once the store writes again the page is failed, without a restart.
  leeren();
  json s;
  for (int i = 0; i < 1200; ++i) {
    s = seite(id);
    if (s["status"] != "strukturieren") break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(s["status"], "fehler");
  EXPECT_EQ(s["fehler"], store::DATENBANK_TEXT);
  EXPECT_EQ(demo("POST").status, 200);
  EXPECT_EQ(demo("DELETE").status, 200);
  // A text needs no recognition, and the AI answers at once now: by the time the intake reads the
  // page back, it may be in structuring already, or even waiting for review.
  const json dritte = quelle_aufnehmen(*z, kind, std::nullopt, std::nullopt, "dritte.txt", TEXT);
  EXPECT_TRUE(dritte["status"] == "erkennen" || dritte["status"] == "strukturieren" ||
              dritte["status"] == "zur_freigabe")
      << dritte.dump();
  for (int i = 0; i < 600 && mit(*z, [](db::Verbindung& v) { return vorfuehrung::in_arbeit(v); }); ++i)
    std::this_thread::sleep_for(50ms);
}

}  // namespace
