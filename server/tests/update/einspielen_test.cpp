#include "update/einspielen.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "update/update_hilfe.hpp"

namespace {

using namespace update_hilfe;

// Signed archives damaged before they were signed (so the signature holds):
// cut short at several lengths, without the gzip trailer, with flipped bytes
// in the compressed stream and in the tar inside. Each is refused, the
// program goes on, and the installation stays byte for byte as it was.
TEST(Einspielen, BeschaedigteSignierteArchiveWerdenAbgelehnt) {
  Schluessel k;
  const std::string roh = tar(app("1.1.0"));
  const std::string gut = gzip(roh, true);
  const std::size_t n = gut.size();
  auto gekippt = [](std::string s, std::size_t stelle) {
    s[stelle] = static_cast<char>(s[stelle] ^ 0x5a);
    return s;
  };
  const std::vector<std::pair<std::string, std::string>> faelle = {
      {"leer", ""},
      {"nach 1 Byte abgeschnitten", gut.substr(0, 1)},
      {"nach 10 Bytes abgeschnitten", gut.substr(0, 10)},
      {"nach 100 Bytes abgeschnitten", gut.substr(0, 100)},
      {"in der Mitte abgeschnitten", gut.substr(0, n / 2)},
      {"ohne das Ende der Daten", gut.substr(0, n - 12)},
      {"ohne den gzip-Abschluss (8 Bytes)", gut.substr(0, n - 8)},
      {"ohne das letzte Byte", gut.substr(0, n - 1)},
      {"Kopf gekippt", gekippt(gut, 2)},
      {"Daten gekippt", gekippt(gut, n / 2)},
      {"Prüfsumme gekippt", gekippt(gut, n - 6)},
      {"Länge gekippt", gekippt(gut, n - 2)},
      {"Bytes nach dem Ende", gut + "x"},
      {"tar-Kopf gekippt (Prüfsumme stimmt nicht)", gzip(gekippt(roh, 150))},
      {"tar-Größe gekippt", gzip(gekippt(roh, 1024 + 124 + 5))},
      {"tar in einer Datei abgeschnitten", gzip(roh.substr(0, 1024 + 512 + 100))},
      {"kein tar", gzip(std::string(4096, 'x'))},
  };
  Feed f;
  for (const auto& [name, archiv] : faelle) {
    Installation inst;
    const auto vorher = abbild(inst.ordner.pfad());
    f.anbieten("1.1.0", archiv, k.signieren(archiv));
    EXPECT_NE(meldung(inst.updater(f, k.oeffentlich).installieren()), "fertig") << name;
    EXPECT_EQ(abbild(inst.ordner.pfad()), vorher) << name;
    EXPECT_FALSE(inst.neu_gestartet) << name;
  }
}

// Inside, only files, folders and links, with the modes an installation
// needs, whatever the archive records (also when root installs it).
TEST(Einspielen, NurDateienOrdnerUndVerweiseMitVernuenftigenRechten) {
  Schluessel k;
  Feed f;
  for (mode_t art : {AE_IFCHR, AE_IFBLK, AE_IFIFO}) {
    Installation inst;
    const auto vorher = abbild(inst.ordner.pfad());
    auto e = app("1.1.0");
    e.push_back({"quarzmolch/Contents/bin/geraet", "", {}, 0666, art});
    const std::string arch = targz(e);
    f.anbieten("1.1.0", arch, k.signieren(arch));
    EXPECT_EQ(meldung(inst.updater(f, k.oeffentlich).installieren()), NICHT_GEKLAPPT) << art;
    EXPECT_EQ(abbild(inst.ordner.pfad()), vorher) << art;
  }

  Installation inst;
  auto e = app("1.1.0");
  e[1].modus = 04777;  // the program: setuid and writable by everyone
  e.push_back({"quarzmolch/Contents/share", "", {}, 0777, AE_IFDIR});
  e.push_back({"quarzmolch/Contents/share/offen.txt", "x", {}, 0666});
  e.push_back({"quarzmolch/Contents/share/geheim.txt", "y", {}, 0600});
  e.push_back({"quarzmolch/Contents/share/leer", "", {}, 0, AE_IFDIR});
  e.push_back({"quarzmolch/Contents/share/verweis", "", "offen.txt"});
  const std::string arch = targz(e);
  f.anbieten("1.1.0", arch, k.signieren(arch));
  ASSERT_EQ(meldung(inst.updater(f, k.oeffentlich).installieren()), "fertig");
  auto modus = [&](const char* pfad) {
    struct stat st {};
    EXPECT_EQ(::lstat((inst.bundle / pfad).c_str(), &st), 0) << pfad;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(modus("Contents/bin/merkwerk"), 0755u);
  EXPECT_EQ(modus("Contents/share"), 0755u);
  EXPECT_EQ(modus("Contents/share/offen.txt"), 0644u);
  EXPECT_EQ(modus("Contents/share/geheim.txt"), 0644u);
  EXPECT_EQ(modus("Contents/share/leer"), 0755u);
  EXPECT_EQ(fs::read_symlink(inst.bundle / "Contents/share/verweis"), "offen.txt");
}

// An installation killed after each of its steps, then started: the
// installation is the old or the new version, whole, and nothing of the
// update is left beside it.
TEST(Einspielen, AbbruchZwischenDenSchrittenLaesstEineGanzeInstallation) {
  Schluessel k;
  Feed f;
  const std::string arch = targz(app("1.1.0"));
  f.anbieten("1.1.0", arch, k.signieren(arch));
  const std::pair<const char*, const char*> schritte[] = {
      {"heruntergeladen", "1.0.0"}, {"entpackt", "1.0.0"}, {"getauscht", "1.1.0"}, {"bereit", "1.1.0"}};
  for (const auto& [schritt, version] : schritte) {
    Installation inst;
    auto e = inst.einstellung(f, k.oeffentlich);
    const std::string ende = schritt;
    e.schritt = [ende](std::string_view s) {
      if (s == ende) ::raise(SIGKILL);
    };
    const pid_t kind = ::fork();
    ASSERT_GE(kind, 0);
    if (kind == 0) {
      update::Updater(e).installieren();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(kind, &status, 0), kind);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << schritt << ": not killed there";
    // What the update left, as the next start finds it.
    bool rest = false;
    for (const auto& d : fs::directory_iterator(inst.bundle.parent_path())) rest |= d.path() != inst.bundle;
    EXPECT_TRUE(rest) << schritt;

    einspielen::reste_entfernen(inst.bundle);
    EXPECT_EQ(einspielen::version_von(inst.bundle), version) << schritt;
    EXPECT_TRUE(lesen(inst.bundle / "Contents/bin/merkwerk") == programm(version)) << schritt;
    EXPECT_EQ(prozess::starten({(inst.bundle / "Contents/bin/merkwerk").string()}).code, 0) << schritt;
    for (const auto& d : fs::directory_iterator(inst.bundle.parent_path()))
      EXPECT_EQ(d.path(), inst.bundle) << schritt << ": left behind";
  }
}

// At start only the leftovers of this process (the image before a restart)
// and of processes that no longer run go; a running update's stay, and so
// does everything else.
TEST(Einspielen, ResteNurVonDiesemOderBeendetenProzessen) {
  testhilfe::Ordner o;
  const fs::path bundle = o.pfad() / "quarzmolch";
  schreiben(bundle / "Contents/Info.json", R"({"version":"1"})");
  const pid_t tot = ::fork();
  if (tot == 0) ::_exit(0);
  ::waitpid(tot, nullptr, 0);
  const std::string ich = std::to_string(::getpid());
  for (const std::string name : {".quarzmolch-update-" + ich, ".quarzmolch-update-" + std::to_string(tot)})
    schreiben(o.pfad() / name / "neu/quarzmolch/Contents/Info.json", "{}");
  schreiben(o.pfad() / (".quarzmolch-download-" + ich), "archiv");
  schreiben(o.pfad() / (".quarzmolch-download-" + std::to_string(tot)), "archiv");
  const std::vector<std::string> bleiben = {".quarzmolch-update-1", ".quarzmolch-download-1",
                                            ".quarzmolch-update-abc", ".quarzmolch-update-", "anderes"};
  for (const auto& name : bleiben) schreiben(o.pfad() / name / "x", "");
  einspielen::reste_entfernen(bundle);
  std::vector<std::string> da;
  for (const auto& d : fs::directory_iterator(o.pfad())) da.push_back(d.path().filename());
  std::sort(da.begin(), da.end());
  std::vector<std::string> erwartet = bleiben;
  erwartet.push_back("quarzmolch");
  std::sort(erwartet.begin(), erwartet.end());
  EXPECT_EQ(da, erwartet);
}

}  // namespace
