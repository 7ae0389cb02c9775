/*
 * Runs the real updater against a local feed with archives signed by the minisign program, and
 * compares the installation's folder before and after. An update passes from the description over
 * the download, the signature and the contents of the archive to the exchange and the restart, and
 * the tests stop it at different points on this way. What must hold at each stop is the exact
 * message and an unchanged folder. Further tests call the parts directly: comparing versions,
 * judging addresses, reading signatures and renewing the desktop's launcher entry.
 */
#include "update/updater.hpp"

#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "basis/netz.hpp"
#include "fake_dienst.hpp"
#include "update/einspielen.hpp"
#include "update/minisign.hpp"
#include "update/update_hilfe.hpp"

namespace {

using namespace update_hilfe;

// Nothing of an update is left beside the installation.
void ohne_reste(const fs::path& bundle) {
  // The bundle's parent folder is searched because downloads and unpacked archives are kept beside
  // the bundle, not in it.
  for (const auto& e : fs::directory_iterator(bundle.parent_path()))
    EXPECT_EQ(e.path().filename(), bundle.filename()) << "left behind: " << e.path();
}

TEST(Updater, GutesUpdateWirdImOrtEingespielt) {
  Schluessel k;
  Feed f;
  const std::string arch = targz(app("1.1.0"));
  // minisign's own trusted comment and one that names this version and platform
  for (const std::string kommentar : {std::string(), "version:1.1.0\tplatform:" + update::plattform() + "\tfile:q.tar.gz"}) {
    // A fresh 1.0.0 for each comment, since the first pass leaves 1.1.0 installed and there would
    // be nothing newer to offer.
    Installation inst;
    f.anbieten("1.1.0", arch, k.signieren(arch, false, kommentar));
    // The updater's settings hold functions that point at inst, so inst must outlive it and stay
    // where it is.
    auto u = inst.updater(f, k.oeffentlich);

    auto p = u.pruefen();
    ASSERT_TRUE(std::holds_alternative<Aktualisierer::Angebot>(p));
    EXPECT_EQ(std::get<Aktualisierer::Angebot>(p).version, "1.1.0");
    EXPECT_EQ(std::get<Aktualisierer::Angebot>(p).notizen, "Neu");

    struct stat vorher {};
    // The inode tells whether the folder was kept: one renamed into its place would have the same
    // path but another inode.
    ASSERT_EQ(::stat(inst.bundle.c_str(), &vorher), 0);
    EXPECT_EQ(meldung(u.installieren()), "fertig") << kommentar;
    EXPECT_EQ(inst.neu_gestartet, inst.bundle);
    struct stat nachher {};
    ASSERT_EQ(::stat(inst.bundle.c_str(), &nachher), 0);
    EXPECT_EQ(nachher.st_ino, vorher.st_ino) << "the folder itself stays";
    EXPECT_EQ(einspielen::version_von(inst.bundle), "1.1.0");
    // The restarted program is the new one, still executable.
    EXPECT_TRUE(lesen(inst.bundle / "Contents/bin/merkwerk") == programm("1.1.0"));
    // The program is the system's `true` with a line appended, so it ends with 0 only if its bytes
    // arrived whole and it may be executed.
    EXPECT_EQ(prozess::starten({(inst.bundle / "Contents/bin/merkwerk").string()}).code, 0);
    ohne_reste(inst.bundle);
  }
}

TEST(Updater, AbgelehnteUpdatesLassenDieInstallationUnberuehrt) {
  // fremd is a working key pair of its own. It serves both as the wrong signer and as the wrong
  // key in the settings.
  Schluessel k, fremd;
  // schluessel is the public key the updater is given, not the one that signed. Most cases use a
  // proper signature, so that the refusal must come from a later check.
  struct Fall {
    const char* name;
    std::string archiv;
    std::string signatur;
    std::string schluessel;
    std::string meldung;
  };
  const std::string gut = targz(app("1.1.0"));
  std::string manipuliert = gut;
  // One flipped bit in the middle. Its case uses the signature of the unchanged archive, so only a
  // check over the bytes can notice it.
  manipuliert[manipuliert.size() / 2] ^= 0x20;
  // Properly signed, but the feed offers it as 1.1.0. Only the version recorded inside shows that
  // it would be a step back.
  const std::string alt = targz(app("0.9.0"));
  // The neighbouring literals are joined at compile time, which needs MW_BUNDLE_ID to be a string
  // literal.
  const std::string info = R"({"id":")" MW_BUNDLE_ID R"(","version":"1.1.0"})";
  // Unpacked into a folder X, quarzmolch/../../boese climbs from X/quarzmolch to X and then to its
  // parent, so the file would land beside X.
  const std::string raus = targz({{"quarzmolch/Contents/Info.json", info}, {"quarzmolch/../../boese", "x"}});
  // The third field is a link's target: here the program itself is a link to an absolute path
  // outside the bundle.
  const std::string verweis = targz({{"quarzmolch/Contents/Info.json", info},
                                     {"quarzmolch/Contents/bin/merkwerk", "", "/etc/passwd"}});
  const std::string anderes_produkt = targz(app("1.1.0", "quarzmolch", "org.example.anderes"));
  auto fremdes = app("1.1.0");
  // Entry 0 of app() is Info.json and entry 1 the program. Only the machine in the ELF header
  // differs here; id and version still fit.
  fremdes[1].inhalt = fremdes_programm("1.1.0");
  const std::string fremd_gebaut = targz(fremdes);
  auto skript = app("1.1.0");
  // A script could be started by a shell, but it has no ELF header that names this machine, so it
  // is refused with the same message as a foreign build.
  skript[1].inhalt = "#!/bin/sh\necho 1.1.0\n";
  const std::string als_skript = targz(skript);
  std::vector<Fall> faelle = {
      {"falsche Signatur", gut, fremd.signieren(gut), k.oeffentlich, NICHT_SIGNIERT},
      {"manipuliertes Archiv", manipuliert, k.signieren(gut), k.oeffentlich, NICHT_SIGNIERT},
      {"falscher Schlüssel", gut, k.signieren(gut), fremd.oeffentlich, NICHT_SIGNIERT},
      {"alte Signaturform", gut, k.signieren(gut, true), k.oeffentlich, NICHT_SIGNIERT},
      {"ältere Version unter neuer Nummer", alt, k.signieren(alt), k.oeffentlich, NICHT_GEKLAPPT},
      {"Signatur nennt eine andere Version", gut, k.signieren(gut, false, "version:1.0.9"), k.oeffentlich,
       NICHT_GEKLAPPT},
      {"Signatur nennt eine andere Plattform", gut, k.signieren(gut, false, "version:1.1.0\tplatform:linux-fremd"),
       k.oeffentlich, FREMD},
      {"anderes Produkt", anderes_produkt, k.signieren(anderes_produkt), k.oeffentlich, NICHT_GEKLAPPT},
      {"für eine andere Architektur gebaut", fremd_gebaut, k.signieren(fremd_gebaut), k.oeffentlich, FREMD},
      {"Programm ist kein Programm dieser Maschine", als_skript, k.signieren(als_skript), k.oeffentlich, FREMD},
      {"Pfad aus dem Ordner", raus, k.signieren(raus), k.oeffentlich, NICHT_GEKLAPPT},
      {"Verweis aus dem Ordner", verweis, k.signieren(verweis), k.oeffentlich, NICHT_GEKLAPPT},
  };
  for (const auto& fall : faelle) {
    Feed f;
    Installation inst;
    // Covers the whole temporary folder and not just the bundle, so a download or an unpacked
    // folder left beside it counts as a change as well.
    const auto vorher = abbild(inst.ordner.pfad());
    f.anbieten("1.1.0", fall.archiv, fall.signatur);
    auto u = inst.updater(f, fall.schluessel);
    // The exact text matters: it shows which check refused the update. A bad signature, a foreign
    // build and any other failure here have messages of their own, and a case that failed too
    // early would show the wrong one.
    EXPECT_EQ(meldung(u.installieren()), fall.meldung) << fall.name;
    EXPECT_EQ(abbild(inst.ordner.pfad()), vorher) << fall.name;
    EXPECT_FALSE(inst.neu_gestartet) << fall.name;
  }
}

// The new program does not start: the previous one is back in place, the
// failure is reported (and so the status no longer says the update runs).
TEST(Updater, GescheiterterNeustartStelltDasAlteWiederHer) {
  Schluessel k;
  Feed f;
  Installation inst;
  const std::string arch = targz(app("1.1.0"));
  f.anbieten("1.1.0", arch, k.signieren(arch));
  const auto vorher = abbild(inst.ordner.pfad());
  inst.neustart_fehler = "Exec format error";
  EXPECT_EQ(meldung(inst.updater(f, k.oeffentlich).installieren()),
            "Die neue Version ließ sich nicht starten. Die bisherige Version bleibt installiert.");
  // Set by the restart function before it answers. It shows that the restart was really tried, so
  // the equal picture below means the old version was put back and not that the update ended
  // earlier.
  EXPECT_EQ(inst.neu_gestartet, inst.bundle);
  EXPECT_EQ(abbild(inst.ordner.pfad()), vorher);
}

TEST(Updater, FeedAntwortenUndVersionen) {
  Schluessel k;
  Feed f;
  Installation inst;
  auto u = inst.updater(f, k.oeffentlich);
  f.beschreibung_status = 404;
  auto p = u.pruefen();
  // A 404 has its own message, apart from a server that cannot be reached. std::get throws if the
  // result is of another kind, so it checks the kind as well.
  EXPECT_EQ(std::get<Aktualisierer::Meldung>(p).text,
            "Auf dem Update-Server liegt noch keine Version. Das ist normal, solange der Ordner auf dem "
            "Update-Server noch nicht eingerichtet ist.");
  f.beschreibung_status = 200;
  // The installed version again, with an empty archive and signature: equal versions end the
  // matter before either is needed.
  f.anbieten("1.0.0", "", "");
  EXPECT_TRUE(std::holds_alternative<Aktualisierer::KeinUpdate>(u.pruefen()));
  EXPECT_EQ(meldung(u.installieren()), "Es ist schon die neueste Version installiert.");

  update::UpdaterEinstellung e;
  // Relies on nothing listening on port 9 of this machine, so that the connection fails.
  e.feed = "http://127.0.0.1:9/latest.json";
  e.schluessel = k.oeffentlich;
  e.version = "1.0.0";
  update::Updater weg(e);
  EXPECT_EQ(std::get<Aktualisierer::Meldung>(weg.pruefen()).text,
            "Der Update-Server ist nicht erreichbar. Besteht eine Internetverbindung?");
  // MW_UPDATE_URL counts from the updater built after it was set; an
  // updater built before keeps its feed
  testhilfe::Umgebung umg("MW_UPDATE_URL", "kein-url");
  auto falsch = updater_bauen(konfiguration_lesen(), {});
  // rfind from position 0 finds the text only at the very start, so this tests a prefix and leaves
  // the rest of the message open.
  EXPECT_EQ(std::get<Aktualisierer::Meldung>(falsch->pruefen()).text.rfind("MW_UPDATE_URL: ", 0), 0u);
  EXPECT_EQ(std::get<Aktualisierer::Meldung>(weg.pruefen()).text,
            "Der Update-Server ist nicht erreichbar. Besteht eine Internetverbindung?");

  // Parts compare as numbers: 1.10.0 is newer than 1.9.9, though as text it would sort first. A
  // release is newer than its own beta, equal versions are not newer, and versions may differ in
  // their number of parts.
  const std::tuple<const char*, const char*, bool> vergleiche[] = {
      {"1.10.0", "1.9.9", true}, {"1.0.0", "1.0.0", false}, {"0.2.19", "0.2.20", false},
      {"1.0.0", "1.0.0-beta", true}, {"1.0.0-beta", "1.0.0", false}, {"2", "1.9", true}};
  for (auto [a, b, n] : vergleiche) EXPECT_EQ(update::neuer(a, b), n) << a << " vs " << b;
}

// A feed that stalls ends at its least rate, long before the total limit.
TEST(Updater, StockenderFeedEndetBald) {
  Feed f;
  update::UpdaterEinstellung e;
  e.feed = f.url("/stockt.json");
  e.version = "1.0.0";
  // The feed sleeps seven times 100 ms before each byte, so something arrives about every 0.7
  // seconds. A limit of one second on silence alone would not end this; the rate has to be judged.
  e.langsam = std::chrono::seconds(1);
  update::Updater u(e);
  const auto beginn = std::chrono::steady_clock::now();
  EXPECT_EQ(std::get<Aktualisierer::Meldung>(u.pruefen()).text,
            "Der Update-Server ist nicht erreichbar. Besteht eine Internetverbindung?");
  // Far above the one second set, so that a slow machine does not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - beginn, std::chrono::seconds(30));
}

// Plain http only to this machine, judged by the address, not its first letters.
TEST(Updater, KlartextNurZuDiesemRechner) {
  const std::pair<const char*, bool> faelle[] = {
      {"http://127.0.0.1:8/x", true},           {"http://127.5.6.7/x", true},
      {"http://localhost/x", true},             {"http://[::1]:8/x", true},
      {"HTTP://LOCALHOST/x", true},             {"http://127.0.0.1.example.org/x", false},
      {"http://127.0.0.1@example.org/x", false}, {"http://localhost.example.org/x", false},
      {"http://[::2]/x", false},                {"http://10.0.0.1/x", false},
      {"http://example.org/127.0.0.1", false},
  };
  for (auto [url, lokal] : faelle) {
    auto a = netz::adresse_lesen(url);
    ASSERT_TRUE(a) << url;
    EXPECT_EQ(a->schema, "http") << url;
    EXPECT_EQ(netz::ist_dieser_rechner(a->host), lokal) << url;
  }
  EXPECT_FALSE(netz::adresse_lesen("kein-url"));
  // The updater asks nothing of such a feed.
  update::UpdaterEinstellung e;
  e.feed = "http://127.0.0.1.example.org/latest.json";
  e.version = "1.0.0";
  EXPECT_EQ(std::get<Aktualisierer::Meldung>(update::Updater(e).pruefen()).text,
            "the update endpoint must use https: http");
}

TEST(Updater, ZuGrossOderNichtAenderbar) {
  Schluessel k;
  Feed f;
  Installation inst;
  const std::string arch = targz(app("1.1.0"));
  f.anbieten("1.1.0", arch, k.signieren(arch));
  // Taken once and compared after both halves of the test, since neither may change anything.
  const auto vorher = abbild(inst.ordner.pfad());
  // Over the limit: the update failed, the server was reached.
  auto e = inst.einstellung(f, k.oeffentlich);
  // One byte less than the archive, the nearest limit that it exceeds.
  e.archiv_grenze = arch.size() - 1;
  EXPECT_EQ(meldung(update::Updater(e).installieren()), NICHT_GEKLAPPT);
  EXPECT_EQ(abbild(inst.ordner.pfad()), vorher) << "no download left beside the installation";
  EXPECT_FALSE(inst.neu_gestartet);

  // An installation this user cannot change: known before the download, and
  // not offered for installing. Root may change every folder, so there the
  // installation is root's and the update runs as an ordinary user.
  f.archiv_abrufe = 0;
  // Checks and then installs with the same updater and joins both messages with "|", so that they
  // fit through a pipe as one text. "angeboten" stands for a check that ended without a message.
  auto versuchen = [&] {
    auto u = inst.updater(f, k.oeffentlich);
    auto p = u.pruefen();
    std::string t = std::holds_alternative<Aktualisierer::Meldung>(p) ? std::get<Aktualisierer::Meldung>(p).text
                                                                      : "angeboten";
    return t + "|" + meldung(u.installieren());
  };
  std::string meldungen;
  // Changing the user cannot be undone, so a child process does it and the parent stays root. The
  // feed's thread exists only in the parent, and the child reaches it over the network like
  // another program.
  if (::geteuid() == 0) {
    int rohr[2];
    ASSERT_EQ(::pipe(rohr), 0);
    pid_t kind = ::fork();
    ASSERT_GE(kind, 0);
    if (kind == 0) {
      ::close(rohr[0]);
      // The group goes first: once the user is given up, the process may no longer change its
      // group.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      // The child leaves with _exit, which skips the destructors. Its copies of the feed and the
      // folder must not be torn down: the thread to join is not in this process, and the folder
      // still belongs to the parent.
      const std::string t = versuchen();
      if (::write(rohr[1], t.data(), t.size()) < 0) ::_exit(3);
      ::_exit(0);
    }
    ::close(rohr[1]);
    char puffer[512];
    // read returns 0 only when every writing end is closed, so the parent had to close its own
    // first or this loop would wait forever. If the child fails early, the text stays empty and
    // the comparison below fails.
    for (ssize_t n; (n = ::read(rohr[0], puffer, sizeof puffer)) > 0;)
      meldungen.append(puffer, static_cast<std::size_t>(n));
    ::close(rohr[0]);
    ::waitpid(kind, nullptr, 0);
  } else {
    // Only the parent folder loses its write permission; the bundle keeps its own. That is enough,
    // because an update needs room beside the bundle.
    fs::permissions(inst.bundle.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    meldungen = versuchen();
    // Given back so that the temporary folder can be removed afterwards.
    fs::permissions(inst.bundle.parent_path(), fs::perms::owner_all);
  }
  const std::string nicht_aenderbar =
      "Version 1.1.0 ist verfügbar, aber diese Installation kann dieser Benutzer nicht ändern. Das Update kann "
      "nur einspielen, wer Quarzmolch installiert hat.";
  EXPECT_EQ(meldungen, nicht_aenderbar + "|" + nicht_aenderbar);
  // Counted since the reset above, as the first half may have fetched the archive. The count holds
  // for the child's requests too, because the feed answers them in this process.
  EXPECT_EQ(f.archiv_abrufe, 0);
  EXPECT_EQ(abbild(inst.ordner.pfad()), vorher);
}

TEST(Updater, NurEinBauFuerDieseArchitekturIstEinUpdate) {
  utsname uts{};
  ASSERT_EQ(::uname(&uts), 0);
  const std::string maschine = uts.machine;
  // Only these two machines have a fixed name here; on others the test goes on with whatever
  // plattform() returns.
  if (maschine == "x86_64" || maschine == "aarch64") EXPECT_EQ(update::plattform(), "linux-" + maschine);

  Schluessel k;
  Feed f;
  Installation inst;
  const std::string arch = targz(app("1.1.0"));
  const std::string sig = k.signieren(arch);
  // Address and signature are both good, so a refusal can only come from the platform under which
  // the entry is listed.
  const nlohmann::json eintrag = {{"url", f.url("/archiv.tgz")}, {"signature", sig}};
  auto u = inst.updater(f, k.oeffentlich);
  // Only another platform's build: that is said, and nothing is installed.
  const std::string kein_bau = "Für diesen Computer bietet der Update-Server keine Version an.";
  for (const char* fremd : {"linux-fremdarch", "darwin-aarch64"}) {
    f.archiv = arch;
    f.beschreibung = nlohmann::json{{"version", "1.1.0"}, {"platforms", {{fremd, eintrag}}}}.dump();
    EXPECT_EQ(std::get<Aktualisierer::Meldung>(u.pruefen()).text, kein_bau) << fremd;
    EXPECT_EQ(meldung(u.installieren()), kein_bau);
  }
  EXPECT_EQ(f.archiv_abrufe, 0);
  // Nothing newer at all is still the newest version, whatever it is built for.
  f.beschreibung = nlohmann::json{{"version", "1.0.0"}, {"platforms", {{"linux-fremdarch", eintrag}}}}.dump();
  EXPECT_TRUE(std::holds_alternative<Aktualisierer::KeinUpdate>(u.pruefen()));
  // Still 1.0.0 after all the attempts so far, which makes the change to 1.1.0 below the work of
  // the last installation.
  EXPECT_EQ(einspielen::version_von(inst.bundle), "1.0.0");
  // The archive named at the top serves every platform.
  f.beschreibung = nlohmann::json{{"version", "1.1.0"}, {"url", f.url("/archiv.tgz")}, {"signature", sig},
                                  {"platforms", {{"linux-fremdarch", {{"url", "kaputt"}}}}}}
                       .dump();
  // The other platform's entry has an unusable address. The offer and the installation succeed all
  // the same, so that entry was not followed.
  EXPECT_EQ(std::get<Aktualisierer::Angebot>(u.pruefen()).version, "1.1.0");
  EXPECT_EQ(meldung(u.installieren()), "fertig");
  EXPECT_EQ(einspielen::version_von(inst.bundle), "1.1.0");
}

TEST(Updater, MinisignSignaturen) {
  Schluessel k;
  const std::string daten = "beliebige Bytes";
  // The comment comes back without its "trusted comment: " prefix, as kommentar_pruefen expects
  // it.
  auto gut = minisign::pruefen(k.oeffentlich, k.signieren(daten, false, "version:1 platform:x"), daten);
  EXPECT_FALSE(gut.fehler);
  EXPECT_EQ(gut.kommentar, "version:1 platform:x");
  // The legacy form is refused before the data is read.
  auto alt = minisign::pruefen(k.oeffentlich, k.signieren(daten, true), daten);
  ASSERT_TRUE(alt.fehler);
  EXPECT_NE(alt.fehler->find("signature"), std::string::npos);
  // The same from a file, read in pieces.
  const fs::path datei = k.ordner.pfad() / "daten";
  schreiben(datei, daten);
  EXPECT_FALSE(minisign::pruefen_datei(k.oeffentlich, k.signieren(daten), datei).fehler);
  EXPECT_TRUE(minisign::pruefen_datei(k.oeffentlich, k.signieren(daten, true), datei).fehler);
  EXPECT_TRUE(minisign::pruefen_datei(k.oeffentlich, k.signieren("andere Bytes"), datei).fehler);
  // A file that cannot be read gives an error in the result, like a wrong signature, and must not
  // pass as empty data.
  EXPECT_TRUE(minisign::pruefen_datei(k.oeffentlich, k.signieren(daten), k.ordner.pfad() / "fehlt").fehler);
  auto sig = k.signieren(daten);
  // The trusted comment is signed as well.
  auto pos = sig.find("\ntrusted comment: ") + 1;
  // pos is the start of the trusted comment's line and its prefix is 17 characters long, so the x
  // becomes the first character of the comment. The search begins with a line break because the
  // first line, "untrusted comment: ", contains the same words.
  std::string veraendert = sig;
  veraendert.insert(pos + 17, "x");
  auto f = minisign::pruefen(k.oeffentlich, veraendert, daten);
  ASSERT_TRUE(f.fehler);
  EXPECT_NE(f.fehler->find("signature"), std::string::npos);

  // What a trusted comment names must fit; what it does not name does not count.
  EXPECT_FALSE(update::kommentar_pruefen("timestamp:1\tfile:q.tar.gz\thashed", "1.1", "linux-x"));
  // Both a space and a tab separate the fields, here and in the cases around it.
  EXPECT_FALSE(update::kommentar_pruefen("version:1.1 platform:linux-x", "1.1", "linux-x"));
  EXPECT_FALSE(update::kommentar_pruefen("", "1.1", "linux-x"));
  // An empty result means that it fits. Otherwise plattform tells which field was wrong, and the
  // updater needs this: another platform has its own message, another version gets the general
  // one.
  auto v = update::kommentar_pruefen("file:q version:1.2", "1.1", "linux-x");
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->plattform);
  auto p = update::kommentar_pruefen("version:1.1\tplatform:linux-y", "1.1", "linux-x");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->plattform);
}

TEST(Starter, EintragWirdAnSeinemPlatzErneuert) {
  testhilfe::Ordner o;
  const fs::path apps = o.pfad() / "applications";
  const fs::path bundle = "/opt/neu ort/quarzmolch";
  // Without the applications folder there is no launcher to serve; with the folder but no entry of
  // this id the answer is a different one.
  EXPECT_EQ(einspielen::eintrag_erneuern(apps, "app.x", bundle, false).antwort, "kein-dock");
  fs::create_directories(apps);
  EXPECT_EQ(einspielen::eintrag_erneuern(apps, "app.x", bundle, false).antwort, "nicht-angeheftet");
  // Holds lines that must survive (a comment, a translated name, the window class) and a second
  // section, whose Exec must be renewed as well.
  const std::string alt =
      "[Desktop Entry]\n# Kommentar bleibt\nName=Quarzmolch\nName[en]=Quarzmolch\n"
      "Exec=/opt/alt/quarzmolch/Contents/bin/merkwerk %U\nTryExec=/opt/alt/quarzmolch/Contents/bin/merkwerk\n"
      "Icon=/opt/alt/quarzmolch/Contents/share/icons/quarzmolch.png\nStartupWMClass=app.x\n"
      "[Desktop Action neu]\nExec=/opt/alt/quarzmolch/Contents/bin/merkwerk\n";
  // 0640 differs from the helper's default of 0644, so a rewrite that does not carry the mode over
  // is noticed below.
  schreiben(apps / "app.x.desktop", alt, 0640);
  schreiben(apps / "andere.desktop", "[Desktop Entry]\nExec=/opt/alt/quarzmolch/Contents/bin/merkwerk\n");
  // With true it only reports: the entry is out of date, and the next line shows that it was not
  // written.
  EXPECT_EQ(einspielen::eintrag_erneuern(apps, "app.x", bundle, true).antwort, "veraltet");
  EXPECT_EQ(lesen(apps / "app.x.desktop"), alt);
  EXPECT_EQ(einspielen::eintrag_erneuern(apps, "app.x", bundle, false).antwort, "erneuert");
  // The space in the new path puts the Exec word in quotes, with %U outside them. TryExec and Icon
  // hold a plain path and not a command line, so they get none.
  EXPECT_EQ(lesen(apps / "app.x.desktop"),
            "[Desktop Entry]\n# Kommentar bleibt\nName=Quarzmolch\nName[en]=Quarzmolch\n"
            "Exec=\"/opt/neu ort/quarzmolch/Contents/bin/merkwerk\" %U\n"
            "TryExec=/opt/neu ort/quarzmolch/Contents/bin/merkwerk\n"
            "Icon=/opt/neu ort/quarzmolch/Contents/share/icons/quarzmolch.png\nStartupWMClass=app.x\n"
            "[Desktop Action neu]\nExec=\"/opt/neu ort/quarzmolch/Contents/bin/merkwerk\"\n");
  EXPECT_EQ(fs::status(apps / "app.x.desktop").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(einspielen::eintrag_erneuern(apps, "app.x", bundle, false).antwort, "ok");
  // Names the same old program but belongs to another id, so it is left alone.
  EXPECT_EQ(lesen(apps / "andere.desktop"), "[Desktop Entry]\nExec=/opt/alt/quarzmolch/Contents/bin/merkwerk\n");
}

TEST(Starter, NurDasWortDesAltenProgrammsAendertSich) {
  const fs::path bundle = "/opt/neu ort/quarzmolch";
  const std::string neu = "\"/opt/neu ort/quarzmolch/Contents/bin/merkwerk\"";
  const std::string alt = "/opt/alt/quarzmolch/Contents/bin/merkwerk";
  // A program counts as an old copy when its path ends in /Contents/bin/merkwerk, so
  // /usr/bin/merkwerk and merkwerk-hilfe stay. In the quoted case two levels are undone: the key
  // file turns \\$ into \$, and the quoting turns that into $, which gives /opt/a b$c. An Icon
  // line changes only together with an Exec line of the same old copy; alone it stays.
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

// The installer writes the launcher entry as the program's own renewal
// would: byte for byte the same Exec word, an entry the program finds
// current, and one the desktop accepts, whatever the folder is called.
TEST(Starter, InstallerUndProgrammSchreibenDenEintragGleich) {
  testhilfe::Ordner o;
  // The installer writes below this folder, so the user's own launcher entries are not touched.
  testhilfe::Umgebung daten("XDG_DATA_HOME", (o.pfad() / "daten").string());
  const std::string vorlage = lesen(fs::path(MW_QUELLE) / "app/paket/quarzmolch.desktop.in");
  // Each name holds a character with a meaning of its own to the shell, the Exec quoting, the key
  // file or a pattern replacement in the script.
  for (const std::string name : {"quarzmolch", "mit leer", "a'b", "100%", "$HOME", "a`id`", "an\"f", "back\\slash",
                                 "semi;colon", "k(l)a=m*m?er#", "ü ö"}) {
    const fs::path bundle = o.pfad() / "opt" / name / "quarzmolch";
    schreiben(bundle / "Contents/Info.json", R"({"id": "app.x", "version": "1"})");
    schreiben(bundle / "Contents/share/quarzmolch/quarzmolch.desktop.in", vorlage);
    auto r = prozess::starten({"bash", (fs::path(MW_QUELLE) / "scripts/installieren.sh").string(), "--nur-eintrag",
                               bundle.string()},
                              {true, true});
    ASSERT_EQ(r.code, 0) << name << ": " << r.fehlerausgabe;
    // The file is named after the id in Info.json, so each pass overwrites the entry of the one
    // before.
    const fs::path datei = o.pfad() / "daten/applications/app.x.desktop";
    const std::string eintrag = lesen(datei);
    EXPECT_EQ(einspielen::eintrag_text_erneuern(eintrag, bundle), eintrag) << name;
    // Cuts out the Exec line together with its line break: it starts one after the break before
    // Exec, while the length is counted from that break to the next. The renewed text compared
    // below ends with a line break too.
    const std::string exec = eintrag.substr(eintrag.find("\nExec=") + 1, eintrag.find('\n', eintrag.find("\nExec=") + 1) -
                                                                             eintrag.find("\nExec="));
    EXPECT_EQ(exec, einspielen::eintrag_text_erneuern("Exec=/alt/Contents/bin/merkwerk\n", bundle)) << name;
    auto gueltig = prozess::starten({"desktop-file-validate", datei.string()}, {true, true});
    // Where the validator is not installed it does not start, and this check is skipped.
    if (gueltig.gestartet) EXPECT_EQ(gueltig.code, 0) << name << ": " << gueltig.ausgabe << gueltig.fehlerausgabe;
  }
}

TEST(Starter, BundleNurMitMarker) {
  testhilfe::Ordner o;
  auto prog = o.pfad() / "quarzmolch/Contents/bin/merkwerk";
  schreiben(prog, "");
  // The folders have the right shape, but without Contents/Info.json they are no bundle.
  EXPECT_FALSE(einspielen::bundle_von(prog));
  schreiben(o.pfad() / "quarzmolch/Contents/Info.json", R"({"version":"1"})");
  EXPECT_EQ(einspielen::bundle_von(prog), o.pfad() / "quarzmolch");
  // Too few folders above the program to hold a bundle: the answer is none, not an error.
  EXPECT_FALSE(einspielen::bundle_von("/merkwerk"));
}

}  // namespace
