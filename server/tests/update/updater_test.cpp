#include "update/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include "basis/prozess.hpp"
#include "fake_dienst.hpp"
#include "testhilfe.hpp"
#include "update/einspielen.hpp"
#include "update/minisign.hpp"

namespace fs = std::filesystem;

namespace {

const char* const NICHT_SIGNIERT = "Das Update ist nicht von FELSGRAT signiert und wurde nicht installiert.";
const char* const NICHT_GEKLAPPT = "Die Suche nach Updates hat nicht geklappt. Bitte später nochmal.";

std::string lesen(const fs::path& p) {
  std::ifstream ein(p, std::ios::binary);
  std::stringstream s;
  s << ein.rdbuf();
  return s.str();
}

void schreiben(const fs::path& p, const std::string& inhalt, mode_t modus = 0644) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << inhalt;
  ::chmod(p.c_str(), modus);
}

// Every file below a folder with its bytes: the installation "byte-identical".
std::map<std::string, std::string> abbild(const fs::path& ordner) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(ordner))
    m[fs::relative(e.path(), ordner).string()] = e.is_regular_file() ? lesen(e.path()) : "<ordner>";
  return m;
}

struct Eintrag {
  std::string pfad, inhalt;
  std::string verweis;  // a symbolic link's target
  mode_t modus = 0644;
};

std::string targz(const std::vector<Eintrag>& eintraege) {
  std::string aus;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &aus, nullptr,
      [](archive*, void* d, const void* b, size_t n) -> la_ssize_t {
        static_cast<std::string*>(d)->append(static_cast<const char*>(b), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : eintraege) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.pfad.c_str());
    if (!e.verweis.empty()) {
      archive_entry_set_filetype(en, AE_IFLNK);
      archive_entry_set_symlink(en, e.verweis.c_str());
      archive_entry_set_perm(en, 0777);
    } else {
      archive_entry_set_filetype(en, AE_IFREG);
      archive_entry_set_perm(en, e.modus);
      archive_entry_set_size(en, static_cast<la_int64_t>(e.inhalt.size()));
    }
    archive_write_header(a, en);
    if (e.verweis.empty()) archive_write_data(a, e.inhalt.data(), e.inhalt.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  return aus;
}

std::vector<Eintrag> app(const std::string& version, const std::string& oben = "quarzmolch") {
  return {{oben + "/Contents/Info.json", R"({"id":"app.quarzmolch.merkwerk","name":"Quarzmolch","version":")" + version + "\"}"},
          {oben + "/Contents/bin/merkwerk", "#!/bin/sh\necho " + version + "\n", {}, 0755}};
}

// A minisign key pair made by the minisign program, and signatures by it.
struct Schluessel {
  testhilfe::Ordner ordner;
  std::string oeffentlich;  // Base64 of the .pub file, as the build setting holds it
  Schluessel() {
    auto r = prozess::starten({"minisign", "-G", "-W", "-f", "-p", (ordner.pfad() / "k.pub").string(), "-s",
                               (ordner.pfad() / "k.sec").string()},
                              {true, true});
    EXPECT_EQ(r.code, 0) << r.fehlerausgabe;
    std::string pub = lesen(ordner.pfad() / "k.pub");
    std::string b64(4 * ((pub.size() + 2) / 3), '\0');
    b64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                                        reinterpret_cast<const unsigned char*>(pub.data()),
                                                        static_cast<int>(pub.size()))));
    oeffentlich = b64;
  }
  std::string signieren(const std::string& daten, bool alt = false) {
    auto datei = ordner.pfad() / "archiv.tgz";
    schreiben(datei, daten);
    std::vector<std::string> arg{"minisign", "-S", "-s", (ordner.pfad() / "k.sec").string(), "-m", datei.string()};
    if (alt) arg.push_back("-l");
    auto r = prozess::starten(arg, {true, true});
    EXPECT_EQ(r.code, 0) << r.fehlerausgabe;
    return lesen(datei.string() + ".minisig");
  }
};

// The update feed on 127.0.0.1: the release description and the archive.
struct Feed {
  httplib::Server svr;
  std::thread t;
  int port = 0;
  std::string beschreibung, archiv;
  int beschreibung_status = 200;
  std::atomic<int> archiv_abrufe = 0;
  Feed() {
    svr.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.status = beschreibung_status;
      res.set_content(beschreibung, "application/json");
    });
    svr.Get("/archiv.tgz", [this](const httplib::Request&, httplib::Response& res) {
      ++archiv_abrufe;
      res.set_content(archiv, "application/gzip");
    });
    port = svr.bind_to_any_port("127.0.0.1");
    t = std::thread([this] { svr.listen_after_bind(); });
  }
  ~Feed() {
    svr.stop();
    t.join();
  }
  std::string url(const std::string& pfad) { return "http://127.0.0.1:" + std::to_string(port) + pfad; }
  void anbieten(const std::string& version, const std::string& arch, const std::string& signatur) {
    archiv = arch;
    beschreibung = nlohmann::json{{"version", version},
                                  {"notes", "Neu"},
                                  {"platforms", {{update::plattform(), {{"url", url("/archiv.tgz")}, {"signature", signatur}}}}}}
                       .dump();
  }
};

struct Installation {
  testhilfe::Ordner ordner;
  fs::path bundle;
  std::optional<fs::path> neu_gestartet;
  Installation() {
    bundle = ordner.pfad() / "opt" / "quarzmolch";
    for (const auto& e : app("1.0.0")) schreiben(ordner.pfad() / "opt" / e.pfad, e.inhalt, e.modus);
  }
  update::Updater updater(const Feed& f, const std::string& schluessel,
                          std::size_t archiv_grenze = 512u * 1024 * 1024) {
    update::UpdaterEinstellung e{"http://127.0.0.1:" + std::to_string(f.port) + "/latest.json", schluessel, "1.0.0",
                                 [this] { return std::optional<fs::path>(bundle); },
                                 [this](const fs::path& b) { neu_gestartet = b; }};
    e.archiv_grenze = archiv_grenze;
    return update::Updater(e);
  }
};

TEST(Updater, GutesUpdateWirdImOrtEingespielt) {
  Schluessel k;
  Feed f;
  Installation inst;
  const std::string arch = targz(app("1.1.0"));
  f.anbieten("1.1.0", arch, k.signieren(arch));
  auto u = inst.updater(f, k.oeffentlich);

  auto p = u.pruefen();
  ASSERT_TRUE(std::holds_alternative<Aktualisierer::Angebot>(p));
  EXPECT_EQ(std::get<Aktualisierer::Angebot>(p).version, "1.1.0");
  EXPECT_EQ(std::get<Aktualisierer::Angebot>(p).notizen, "Neu");

  const auto vorher_ino = fs::status(inst.bundle).type();
  auto i = u.installieren();
  ASSERT_TRUE(std::holds_alternative<Aktualisierer::Fertig>(i))
      << std::get<Aktualisierer::Meldung>(i).text;
  EXPECT_EQ(inst.neu_gestartet, inst.bundle);
  EXPECT_EQ(fs::status(inst.bundle).type(), vorher_ino);
  EXPECT_EQ(einspielen::version_von(inst.bundle), "1.1.0");
  // The restarted program is the new one, still executable.
  auto r = prozess::starten({(inst.bundle / "Contents/bin/merkwerk").string()}, {true, true});
  EXPECT_EQ(r.ausgabe, "1.1.0\n");
  for (const auto& e : fs::directory_iterator(inst.bundle.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".quarzmolch-update-"), std::string::npos);
}

TEST(Updater, AbgelehnteUpdatesLassenDieInstallationUnberuehrt) {
  Schluessel k, fremd;
  struct Fall {
    const char* name;
    std::string angeboten;
    std::string archiv;
    std::string signatur;
    std::string schluessel;
    std::string meldung;
  };
  const std::string gut = targz(app("1.1.0"));
  std::string manipuliert = gut;
  manipuliert[manipuliert.size() / 2] ^= 0x20;
  const std::string alt = targz(app("0.9.0"));
  const std::string raus = targz({{"quarzmolch/Contents/Info.json", R"({"version":"1.1.0"})"},
                                  {"quarzmolch/../../boese", "x"}});
  const std::string verweis = targz({{"quarzmolch/Contents/Info.json", R"({"version":"1.1.0"})"},
                                     {"quarzmolch/Contents/bin/merkwerk", "", "/etc/passwd"}});
  std::vector<Fall> faelle = {
      {"falsche Signatur", "1.1.0", gut, fremd.signieren(gut), k.oeffentlich, NICHT_SIGNIERT},
      {"manipuliertes Archiv", "1.1.0", manipuliert, k.signieren(gut), k.oeffentlich, NICHT_SIGNIERT},
      {"falscher Schlüssel", "1.1.0", gut, k.signieren(gut), fremd.oeffentlich, NICHT_SIGNIERT},
      {"ältere Version unter neuer Nummer", "1.1.0", alt, k.signieren(alt), k.oeffentlich, NICHT_GEKLAPPT},
      {"Pfad aus dem Ordner", "1.1.0", raus, k.signieren(raus), k.oeffentlich, NICHT_GEKLAPPT},
      {"Verweis aus dem Ordner", "1.1.0", verweis, k.signieren(verweis), k.oeffentlich, NICHT_GEKLAPPT},
  };
  for (const auto& fall : faelle) {
    Feed f;
    Installation inst;
    const auto vorher = abbild(inst.ordner.pfad());
    f.anbieten(fall.angeboten, fall.archiv, fall.signatur);
    auto u = inst.updater(f, fall.schluessel);
    auto i = u.installieren();
    ASSERT_TRUE(std::holds_alternative<Aktualisierer::Meldung>(i)) << fall.name;
    EXPECT_EQ(std::get<Aktualisierer::Meldung>(i).text, fall.meldung) << fall.name;
    EXPECT_EQ(abbild(inst.ordner.pfad()), vorher) << fall.name;
    EXPECT_FALSE(inst.neu_gestartet) << fall.name;
  }
}

TEST(Updater, FeedAntwortenUndVersionen) {
  Schluessel k;
  Feed f;
  Installation inst;
  auto u = inst.updater(f, k.oeffentlich);
  f.beschreibung_status = 404;
  auto p = u.pruefen();
  EXPECT_EQ(std::get<Aktualisierer::Meldung>(p).text,
            "Auf dem Update-Server liegt noch keine Version. Das ist normal, solange der Ordner auf dem "
            "Update-Server noch nicht eingerichtet ist.");
  f.beschreibung_status = 200;
  f.anbieten("1.0.0", "", "");
  EXPECT_TRUE(std::holds_alternative<Aktualisierer::KeinUpdate>(u.pruefen()));
  EXPECT_EQ(std::get<Aktualisierer::Meldung>(u.installieren()).text, "Es ist schon die neueste Version installiert.");

  update::Updater weg({"http://127.0.0.1:9/latest.json", k.oeffentlich, "1.0.0", {}, {}});
  EXPECT_EQ(std::get<Aktualisierer::Meldung>(weg.pruefen()).text,
            "Der Update-Server ist nicht erreichbar. Besteht eine Internetverbindung?");
  // MW_UPDATE_URL counts from the updater built after it was set; an
  // updater built before keeps its feed
  testhilfe::Umgebung umg("MW_UPDATE_URL", "kein-url");
  auto falsch = updater_bauen(konfiguration_lesen(), {});
  EXPECT_EQ(std::get<Aktualisierer::Meldung>(falsch->pruefen()).text.rfind("MW_UPDATE_URL: ", 0), 0u);
  EXPECT_EQ(std::get<Aktualisierer::Meldung>(weg.pruefen()).text,
            "Der Update-Server ist nicht erreichbar. Besteht eine Internetverbindung?");

  const std::tuple<const char*, const char*, bool> vergleiche[] = {
      {"1.10.0", "1.9.9", true}, {"1.0.0", "1.0.0", false}, {"0.2.19", "0.2.20", false},
      {"1.0.0", "1.0.0-beta", true}, {"1.0.0-beta", "1.0.0", false}, {"2", "1.9", true}};
  for (auto [a, b, n] : vergleiche) EXPECT_EQ(update::neuer(a, b), n) << a << " vs " << b;
}

TEST(Updater, ZuGrossOderNichtAenderbarHeisstFehlgeschlagen) {
  Schluessel k;
  Feed f;
  Installation inst;
  const std::string arch = targz(app("1.1.0"));
  f.anbieten("1.1.0", arch, k.signieren(arch));
  const auto vorher = abbild(inst.ordner.pfad());
  // Over the limit: the update failed, the server was reached.
  auto klein = inst.updater(f, k.oeffentlich, arch.size() - 1);
  EXPECT_EQ(std::get<Aktualisierer::Meldung>(klein.installieren()).text, NICHT_GEKLAPPT);
  EXPECT_EQ(abbild(inst.ordner.pfad()), vorher) << "no download left beside the installation";
  EXPECT_FALSE(inst.neu_gestartet);

  // An installation this user cannot change: known before the download.
  // Root may change every folder, so there the installation is root's and
  // the update runs as an ordinary user (a copy under /opt).
  f.archiv_abrufe = 0;
  auto versuchen = [&] {
    auto u = inst.updater(f, k.oeffentlich);
    auto i = u.installieren();
    return std::holds_alternative<Aktualisierer::Meldung>(i) ? std::get<Aktualisierer::Meldung>(i).text : "fertig";
  };
  std::string meldung;
  if (::geteuid() == 0) {
    int rohr[2];
    ASSERT_EQ(::pipe(rohr), 0);
    pid_t kind = ::fork();
    ASSERT_GE(kind, 0);
    if (kind == 0) {
      ::close(rohr[0]);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      const std::string t = versuchen();
      if (::write(rohr[1], t.data(), t.size()) < 0) ::_exit(3);
      ::_exit(0);
    }
    ::close(rohr[1]);
    char puffer[512];
    for (ssize_t n; (n = ::read(rohr[0], puffer, sizeof puffer)) > 0;) meldung.append(puffer, static_cast<std::size_t>(n));
    ::close(rohr[0]);
    ::waitpid(kind, nullptr, 0);
  } else {
    fs::permissions(inst.bundle.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    meldung = versuchen();
    fs::permissions(inst.bundle.parent_path(), fs::perms::owner_all);
  }
  EXPECT_EQ(meldung, NICHT_GEKLAPPT);
  EXPECT_EQ(f.archiv_abrufe, 0);
  EXPECT_EQ(abbild(inst.ordner.pfad()), vorher);
}

TEST(Updater, NurEinBauFuerDieseArchitekturIstEinUpdate) {
  utsname uts{};
  ASSERT_EQ(::uname(&uts), 0);
  const std::string maschine = uts.machine;
  if (maschine == "x86_64" || maschine == "aarch64") EXPECT_EQ(update::plattform(), "linux-" + maschine);

  Schluessel k;
  Feed f;
  Installation inst;
  const std::string arch = targz(app("1.1.0"));
  const std::string sig = k.signieren(arch);
  const nlohmann::json eintrag = {{"url", f.url("/archiv.tgz")}, {"signature", sig}};
  auto u = inst.updater(f, k.oeffentlich);
  // Only another platform's build: nothing newer, and nothing to install.
  for (const char* fremd : {"linux-fremdarch", "darwin-aarch64"}) {
    f.archiv = arch;
    f.beschreibung = nlohmann::json{{"version", "1.1.0"}, {"platforms", {{fremd, eintrag}}}}.dump();
    EXPECT_TRUE(std::holds_alternative<Aktualisierer::KeinUpdate>(u.pruefen())) << fremd;
    EXPECT_EQ(std::get<Aktualisierer::Meldung>(u.installieren()).text, "Es ist schon die neueste Version installiert.");
  }
  EXPECT_EQ(einspielen::version_von(inst.bundle), "1.0.0");
  // The archive named at the top serves every platform.
  f.beschreibung = nlohmann::json{{"version", "1.1.0"}, {"url", f.url("/archiv.tgz")}, {"signature", sig},
                                  {"platforms", {{"linux-fremdarch", {{"url", "kaputt"}}}}}}
                       .dump();
  EXPECT_EQ(std::get<Aktualisierer::Angebot>(u.pruefen()).version, "1.1.0");
  ASSERT_TRUE(std::holds_alternative<Aktualisierer::Fertig>(u.installieren()));
  EXPECT_EQ(einspielen::version_von(inst.bundle), "1.1.0");
}

TEST(Updater, MinisignAlteUndNeueSignaturen) {
  Schluessel k;
  const std::string daten = "beliebige Bytes";
  EXPECT_FALSE(minisign::pruefen(k.oeffentlich, k.signieren(daten), daten));
  EXPECT_FALSE(minisign::pruefen(k.oeffentlich, k.signieren(daten, true), daten)) << "legacy Ed signature";
  // The same from a file, read in pieces.
  const fs::path datei = k.ordner.pfad() / "daten";
  schreiben(datei, daten);
  EXPECT_FALSE(minisign::pruefen_datei(k.oeffentlich, k.signieren(daten), datei));
  EXPECT_FALSE(minisign::pruefen_datei(k.oeffentlich, k.signieren(daten, true), datei)) << "legacy Ed signature";
  EXPECT_TRUE(minisign::pruefen_datei(k.oeffentlich, k.signieren("andere Bytes"), datei));
  EXPECT_TRUE(minisign::pruefen_datei(k.oeffentlich, k.signieren(daten), k.ordner.pfad() / "fehlt"));
  auto sig = k.signieren(daten);
  // The trusted comment is signed as well.
  auto pos = sig.find("\ntrusted comment: ") + 1;
  std::string veraendert = sig;
  veraendert.insert(pos + 17, "x");
  auto f = minisign::pruefen(k.oeffentlich, veraendert, daten);
  ASSERT_TRUE(f);
  EXPECT_NE(f->find("signature"), std::string::npos);
}

TEST(Starter, EintragWirdAnSeinemPlatzErneuert) {
  testhilfe::Ordner o;
  const fs::path apps = o.pfad() / "applications";
  const fs::path bundle = "/opt/neu ort/quarzmolch";
  EXPECT_EQ(einspielen::eintrag_erneuern(apps, "app.x", bundle, false).antwort, "kein-dock");
  fs::create_directories(apps);
  EXPECT_EQ(einspielen::eintrag_erneuern(apps, "app.x", bundle, false).antwort, "nicht-angeheftet");
  const std::string alt =
      "[Desktop Entry]\n# Kommentar bleibt\nName=Quarzmolch\nName[en]=Quarzmolch\n"
      "Exec=/opt/alt/quarzmolch/Contents/bin/merkwerk %U\nTryExec=/opt/alt/quarzmolch/Contents/bin/merkwerk\n"
      "Icon=/opt/alt/quarzmolch/Contents/share/icons/quarzmolch.png\nStartupWMClass=app.x\n"
      "[Desktop Action neu]\nExec=/opt/alt/quarzmolch/Contents/bin/merkwerk\n";
  schreiben(apps / "app.x.desktop", alt, 0640);
  schreiben(apps / "andere.desktop", "[Desktop Entry]\nExec=/opt/alt/quarzmolch/Contents/bin/merkwerk\n");
  EXPECT_EQ(einspielen::eintrag_erneuern(apps, "app.x", bundle, true).antwort, "veraltet");
  EXPECT_EQ(lesen(apps / "app.x.desktop"), alt);
  EXPECT_EQ(einspielen::eintrag_erneuern(apps, "app.x", bundle, false).antwort, "erneuert");
  EXPECT_EQ(lesen(apps / "app.x.desktop"),
            "[Desktop Entry]\n# Kommentar bleibt\nName=Quarzmolch\nName[en]=Quarzmolch\n"
            "Exec=\"/opt/neu ort/quarzmolch/Contents/bin/merkwerk\" %U\n"
            "TryExec=/opt/neu ort/quarzmolch/Contents/bin/merkwerk\n"
            "Icon=/opt/neu ort/quarzmolch/Contents/share/icons/quarzmolch.png\nStartupWMClass=app.x\n"
            "[Desktop Action neu]\nExec=\"/opt/neu ort/quarzmolch/Contents/bin/merkwerk\"\n");
  EXPECT_EQ(fs::status(apps / "app.x.desktop").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(einspielen::eintrag_erneuern(apps, "app.x", bundle, false).antwort, "ok");
  EXPECT_EQ(lesen(apps / "andere.desktop"), "[Desktop Entry]\nExec=/opt/alt/quarzmolch/Contents/bin/merkwerk\n");
}

TEST(Starter, NurDasWortDesAltenProgrammsAendertSich) {
  const fs::path bundle = "/opt/neu ort/quarzmolch";
  const std::string neu = "\"/opt/neu ort/quarzmolch/Contents/bin/merkwerk\"";
  const std::string alt = "/opt/alt/quarzmolch/Contents/bin/merkwerk";
  const std::pair<std::string, std::string> faelle[] = {
      {"Exec=" + alt + " %U", "Exec=" + neu + " %U"},
      // another program in an action, and its address
      {"Exec=xdg-open https://example.org/hilfe", "Exec=xdg-open https://example.org/hilfe"},
      // a wrapper with its settings, arguments and field codes
      {"Exec=env MW_LOG=1 " + alt + " --neu %f", "Exec=env MW_LOG=1 " + neu + " --neu %f"},
      {"Exec=env  \"MW_A=x y\"\t" + alt + " \"%k\"", "Exec=env  \"MW_A=x y\"\t" + neu + " \"%k\""},
      // the old program quoted, with the key file's and the quoting's escapes
      {R"(Exec="/opt/a b\\$c/quarzmolch/Contents/bin/merkwerk" --x "a b")", "Exec=" + neu + R"( --x "a b")"},
      {"Exec = " + alt, "Exec = " + neu},
      {"TryExec=" + alt, "TryExec=/opt/neu ort/quarzmolch/Contents/bin/merkwerk"},
      // programs that are no copy of this one
      {"Exec=/usr/bin/merkwerk %U", "Exec=/usr/bin/merkwerk %U"},
      {"Exec=/opt/alt/quarzmolch/Contents/bin/merkwerk-hilfe", "Exec=/opt/alt/quarzmolch/Contents/bin/merkwerk-hilfe"},
      {"TryExec=/usr/bin/xdg-open", "TryExec=/usr/bin/xdg-open"},
      {"Exec=" + neu + " %U", "Exec=" + neu + " %U"},
      // the icon follows only out of the old copy
      {"Exec=" + alt + "\nIcon=/opt/alt/quarzmolch/Contents/share/icons/q.svg",
       "Exec=" + neu + "\nIcon=/opt/neu ort/quarzmolch/Contents/share/icons/q.svg"},
      {"Exec=" + alt + "\nIcon=/usr/share/Contents/q.svg\nIcon=quarzmolch",
       "Exec=" + neu + "\nIcon=/usr/share/Contents/q.svg\nIcon=quarzmolch"},
      {"Icon=/opt/alt/quarzmolch/Contents/share/icons/q.svg", "Icon=/opt/alt/quarzmolch/Contents/share/icons/q.svg"},
      {"Name=" + alt, "Name=" + alt},
  };
  for (const auto& [ein, aus] : faelle)
    EXPECT_EQ(einspielen::eintrag_text_erneuern(ein + "\n", bundle), aus + "\n") << ein;
  // A path with a percent sign and a backslash is escaped for both levels.
  EXPECT_EQ(einspielen::eintrag_text_erneuern("Exec=" + alt + " %U\n", "/opt/100%\\x"),
            "Exec=\"/opt/100%%\\\\\\\\x/Contents/bin/merkwerk\" %U\n");
}

TEST(Starter, BundleNurMitMarker) {
  testhilfe::Ordner o;
  auto prog = o.pfad() / "quarzmolch/Contents/bin/merkwerk";
  schreiben(prog, "");
  EXPECT_FALSE(einspielen::bundle_von(prog));
  schreiben(o.pfad() / "quarzmolch/Contents/Info.json", R"({"version":"1"})");
  EXPECT_EQ(einspielen::bundle_von(prog), o.pfad() / "quarzmolch");
  EXPECT_FALSE(einspielen::bundle_von("/merkwerk"));
}

}  // namespace
