// The learning-material road: name rules, the quote check, the recognition
// queue and call, and whole pages through the HTTP API with the real mw-ocr
// and a fake AI relay on 127.0.0.1.
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "fake_dienst.hpp"
#include "netzhilfe.hpp"
#include "pdfbau.hpp"
#include "http/transport.hpp"
#include "ki/ki_texte.hpp"
#include "quellen/einheiten.hpp"
#include "quellen/reihe.hpp"
#include "quellen/seiten.hpp"
#include "quellen/texterkennung.hpp"
#include "quellen/aufnahme.hpp"
#include "start/routen.hpp"
#include "store/ablage.hpp"
#include "store/hilfen.hpp"
#include "dateihilfe.hpp"
#include "testhilfe.hpp"

namespace {

using json = nlohmann::json;
using testhilfe::FakeDienst;
using testhilfe::Umgebung;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// MW_QUELLE has to be defined by the build as a string literal; the pages used here are those of
// mw-ocr's own tests.
const fs::path SEITEN = fs::path(MW_QUELLE) / "ocr" / "tests" / "fixtures";
// Used three times over: as the path the fake answers, as part of the address given to the server,
// and as the filter in ki_anfragen().
const std::string RELAIS = "/api/mw-ki.php";

using testhilfe::lesen;

// A shell script in `ordner`; answers its path.
std::string skript(const fs::path& ordner, const std::string& name, const std::string& rumpf) {
  auto pfad = ordner / name;
  // The unnamed stream is flushed and closed at the end of this statement, so the script is
  // complete on disk before it is made executable and run.
  std::ofstream(pfad) << "#!/bin/sh\n" << rumpf << "\n";
  ::chmod(pfad.c_str(), 0755);
  return pfad.string();
}

// Pins how a name is split: the last path component counts, a trailing slash is ignored, and the
// last dot divides, so "archiv.tar.pdf" gives "pdf" and "archiv.tar". A dot at the very front
// starts no extension (".jpg" is all title), and a name without a usable component, such as "a/.."
// or "/", gives two empty strings.
TEST(QuellenNamen, EndungUndTitel) {
  struct Fall {
    const char* name;
    const char* endung;
    const char* titel;
  } faelle[] = {
      {"Foto.JPG", "jpg", "Foto"},         {"archiv.tar.pdf", "pdf", "archiv.tar"},
      {"ordner/seite.png", "png", "seite"}, {"notizen.TXT", "txt", "notizen"},
      {".jpg", "", ".jpg"},                 {"bild.", "", "bild"},
      {"scan", "", "scan"},                 {"Tabelle.xlsx", "xlsx", "Tabelle"},
      {"a/b.jpg/", "jpg", "b"},             {"a/..", "", ""},
      {"", "", ""},                         {"/", "", ""},
      {"x/./y.heic", "heic", "y"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(name_endung(f.name), f.endung) << f.name;
    EXPECT_EQ(name_titel(f.name), f.titel) << f.name;
  }
  // ist_textseite() takes a whole file name, endung_erlaubt() the bare extension: "txt" as a name
  // has no extension and is therefore no text page.
  EXPECT_TRUE(ist_textseite("Notiz.TXT"));
  EXPECT_FALSE(ist_textseite("txt"));
  EXPECT_TRUE(endung_erlaubt("tiff"));
  EXPECT_FALSE(endung_erlaubt("xlsx"));
  EXPECT_FALSE(endung_erlaubt(""));
}

TEST(Beleg, NormalUndSchwelle) {
  // Normalising lowers the case, drops punctuation and trims the ends; the comparisons of quotes
  // below rest on this form, so a change here moves them too.
  EXPECT_EQ(store::normal("  Das Wasser, (verdunstet)!"), U"das wasser verdunstet");
  EXPECT_EQ(store::normal("ÄRGER ß İ"), U"ärger ß i");  // the combining dot of i̇ is no letter
  // Case and a line break between two words make no difference to a quote.
  EXPECT_TRUE(store::beleg_im_text("Wasser VERDUNSTET", "Der Wasserkreislauf: Wasser\nverdunstet, bildet Wolken."));
  // six of ten consecutive normalised characters are enough, five are not
  EXPECT_TRUE(store::beleg_im_text("abcdefghij", "xx abcdef yy"));
  // Five of ten characters in a row, "abcde", are just below the threshold; together with the line
  // above this fixes the limit from both sides.
  EXPECT_FALSE(store::beleg_im_text("abcdefghij", "xx abcde yy"));
  // A quote that is empty, or has nothing left after normalising like "!!", counts as not found
  // rather than as contained in every text.
  EXPECT_FALSE(store::beleg_im_text("", "abc"));
  EXPECT_FALSE(store::beleg_im_text("!!", "abc"));
}

// Places are taken in the order 0 to 5, but their threads start from 5 down to 0. The order of
// entry has to follow the places, and one thread at a time may be inside.
TEST(Reihe, ReihenfolgeDerPlaetzeAuchBeiVertauschtemStart) {
  Reihe reihe;
  std::vector<Reihe::Platz> plaetze;
  for (int i = 0; i < 6; ++i) plaetze.push_back(reihe.anstellen());
  plaetze[2] = {};  // given up before its turn: skipped
  std::mutex m;
  std::vector<int> reihenfolge;
  int gleichzeitig = 0, hoechstens = 0;
  std::vector<std::thread> faeden;
  for (int i = 5; i >= 0; --i) {
    if (i == 2) continue;
    // The place moves into its thread, which is why the lambda is mutable: it gives the place back
    // itself by overwriting p.
    faeden.emplace_back([&, i, p = std::move(plaetze[i])]() mutable {
      p.warten();
      {
        std::lock_guard l(m);
        reihenfolge.push_back(i);
        hoechstens = std::max(hoechstens, ++gleichzeitig);
      }
      // Sleeps without holding m, so that a second thread let in too early could count itself and
      // raise hoechstens to 2.
      std::this_thread::sleep_for(5ms);
      std::lock_guard l(m);
      --gleichzeitig;
      // Giving up the place lets the next thread go on. m is still held here, so that thread
      // cannot count itself before this one has been taken off.
      p = {};
    });
    // Gives each thread time to reach warten() before the one with the next lower place starts;
    // otherwise the reversed start might hardly show.
    std::this_thread::sleep_for(2ms);
  }
  for (auto& f : faeden) f.join();
  // Place 2 was given up without a thread, and 3 still gets its turn after 1.
  EXPECT_EQ(reihenfolge, (std::vector<int>{0, 1, 3, 4, 5}));
  EXPECT_EQ(hoechstens, 1);
}

// Runs texterkennung() against small scripts in place of mw-ocr and compares the sentence for each
// way it can fail. The result is a variant: a string is an error, an Erkennung a success.
TEST(Texterkennung, FehlerDesProgramms) {
  testhilfe::Ordner o;
  auto lauf = [&](const std::string& programm, std::chrono::milliseconds frist = OCR_FRIST) {
    // MW_OCR names the script for the length of this one call; u has to live until texterkennung()
    // has returned.
    Umgebung u{"MW_OCR", programm};
    return texterkennung(o.pfad() / "seite.jpg", o.pfad() / "seite-vorschau.jpg", frist);
  };
  auto fehler = [](const ErkennungsErgebnis& e) {
    // A success becomes a text of its own, so an unexpected one shows up as a readable mismatch
    // instead of an exception from std::get.
    return std::holds_alternative<std::string>(e) ? std::get<std::string>(e) : "(Erfolg)";
  };
  EXPECT_EQ(fehler(lauf(skript(o.pfad(), "a", "echo 'Bild lässt sich nicht lesen.' >&2; exit 1"))),
            "Texterkennung fehlgeschlagen: Bild lässt sich nicht lesen.");
  // A program that fails without writing to standard error leaves the sentence with nothing after
  // the colon.
  EXPECT_EQ(fehler(lauf(skript(o.pfad(), "b", "exit 1"))), "Texterkennung fehlgeschlagen: ");
  EXPECT_EQ(fehler(lauf("/gibt/es/nicht")), "Die Texterkennung startet nicht. Bitte Quarzmolch neu öffnen.");
  EXPECT_EQ(fehler(lauf(skript(o.pfad(), "c", "echo kein json"))), "Texterkennung lieferte nichts Lesbares.");
  // 17,000,000 zero bytes of output end in the same sentence as a short text that is no JSON.
  EXPECT_EQ(fehler(lauf(skript(o.pfad(), "d", "head -c 17000000 /dev/zero"))),
            "Texterkennung lieferte nichts Lesbares.");
  auto start = std::chrono::steady_clock::now();
  // The script would run for 30 s and gets 300 ms. The bound of 10 s below shows that the call
  // comes back because of the limit and does not sit out the script.
  EXPECT_EQ(fehler(lauf(skript(o.pfad(), "e", "sleep 30"), 300ms)), OCR_ZU_LANGE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  auto ok = lauf(skript(o.pfad(), "f", R"(echo '{"text":"Hallo Welt","sicherheit":1,"seiten":1}')"));
  ASSERT_TRUE(std::holds_alternative<Erkennung>(ok));
  EXPECT_EQ(std::get<Erkennung>(ok).text, "Hallo Welt");
  EXPECT_EQ(std::get<Erkennung>(ok).sicherheit, 1.0);
  // Without "sicherheit" in the answer the confidence is 0.0, the low end, and the text still
  // counts as recognised.
  auto ohne = lauf(skript(o.pfad(), "g", R"(echo '{"text":"x"}')"));
  EXPECT_EQ(std::get<Erkennung>(ohne).sicherheit, 0.0);

}

// The AI's answer for every page: one quote that is on each fixture page,
// one that is on none, and a vocabulary entry.
const json STRUKTUR = {
    {"fach", "Englisch"},
    {"thema", "Wölfe"},
    {"seitentyp", "merkstoff"},
    {"wissen",
     {{{"art", "fakt"}, {"titel", "Rudel"}, {"inhalt", "Wölfe leben im Rudel."}, {"beleg", "Die Wölfe leben in großen Familien"}},
      {{"art", "vokabel"}, {"titel", "wolf"}, {"inhalt", "Wolf"}, {"beleg", "steht nirgends auf dieser Seite"}}}},
    {"unsicher", json::array()}};

// Read while the program initialises its globals, so SEITEN has to stay defined above it. Serves
// both as the upload and as the exact text expected back from a text page.
const std::string WOELFE = lesen(SEITEN / "deutsch.txt");

// What an intake cut off by a crash left behind goes at the next start:
// only names the program makes, and never a file a page row names.
TEST(Reste, NurEigeneDateienOhneZeileVerschwinden) {
  testhilfe::Ordner o;
  Zustand z = testhilfe::zustand(o);
  // Two ids of the same form, of which just the first gets a page row; the row alone decides
  // between their files.
  const std::string mit_zeile = store::uid(), ohne_zeile = store::uid();
  mit(z, [&](db::Verbindung& v) {
    store::ausfuehren(v, "INSERT INTO kinder(id,uid,name,erstellt) VALUES(1,'k','Kind','2026-01-01T00:00:00')");
    store::quelle_anlegen(v, 1, std::nullopt, std::nullopt, "Foto.JPG", mit_zeile + ".jpg", mit_zeile);
  });
  // made by the program for this database, as the intake makes it
  const fs::path quellen = quellen_ordner_anlegen(z);
  ASSERT_EQ(quellen, o.pfad() / "quellen");
  fs::create_directories(quellen / ".ordner.teil");
  // Each name that stays misses one condition: the first two belong to the row, ".exe" is no page
  // extension, "seite.teil" lacks the leading dot, ".ordner.teil" is a directory, and the last id
  // is in capitals. "notizen.txt" is simply no id.
  const std::set<std::string> bleiben = {mit_zeile + ".jpg", mit_zeile + "-vorschau.jpg", "notizen.txt",
                                         ohne_zeile + ".exe", "seite.teil", ".ordner.teil",
                                         "ABCDEFAB-0000-4000-8000-000000000000.png"};
  // What goes: a page file and a preview without a row, and two temporary files with a leading dot
  // and ".teil", whatever stands between them.
  const std::set<std::string> gehen = {ohne_zeile + ".png", ohne_zeile + "-vorschau.jpg",
                                       "." + ohne_zeile + ".pdf.teil", ".k3J9x.teil"};
  for (const auto* namen : {&bleiben, &gehen})
    for (const auto& n : *namen)
      if (!fs::exists(quellen / n)) std::ofstream(quellen / n) << "x";

  // In a folder the program did not make (somebody's own "quellen" beside
  // a database named by MW_DB), every file stays.
  testhilfe::Ordner fremd;
  // This folder is made with plain create_directories() and not by quellen_ordner_anlegen(). It
  // holds nothing but names that would be removed elsewhere, so a single missing file shows that
  // the folder was not left alone.
  Zustand z_fremd = testhilfe::zustand(fremd);
  fs::create_directories(fremd.pfad() / "quellen");
  for (const auto& n : gehen) std::ofstream(fremd.pfad() / "quellen" / n) << "x";
  reste_entfernen(z_fremd);
  std::set<std::string> fremde;
  for (const auto& e : fs::directory_iterator(fremd.pfad() / "quellen")) fremde.insert(e.path().filename());
  EXPECT_EQ(fremde, gehen);

  reste_entfernen(z);
  std::set<std::string> da;
  for (const auto& e : fs::directory_iterator(quellen)) da.insert(e.path().filename());
  // quellen_ordner_anlegen() also puts the file MARKE into the folder, and the clean-up has to
  // leave it there.
  std::set<std::string> mit_marke = bleiben;
  mit_marke.insert(MARKE);
  EXPECT_EQ(da, mit_marke);
}

// Runs the real server on a free loopback port with a fresh database, a home folder of its own and
// a fake relay. The order of the members matters: fake has to exist before its address goes into
// the environment, and the environment is set before zustand() builds the state. Members go in
// reverse order, so the state is gone before the variables are restored and the folders vanish.
class Weg : public ::testing::Test {
 protected:
  testhilfe::Ordner ordner, home;
  FakeDienst fake;
  Umgebung u_home{"HOME", home.pfad().string()};
  Umgebung u_bund{"MW_OHNE_SCHLUESSELBUND", ""};
  Umgebung u_dienst{"MW_DIENST_URL", fake.url(RELAIS)};
  Umgebung u_ocr{"MW_OCR", MW_OCR_PROGRAMM};
  Zustand z = testhilfe::zustand(ordner);
  std::shared_ptr<http::Server> svr;
  std::thread faden;
  int port = 0;
  std::int64_t kind = 0;

  // Binds first, so that the port is known before the thread starts, and waits for is_running()
  // before the first request. The relay answers every call with STRUKTUR until a test puts another
  // answer in front of it.
  void SetUp() override {
    fake.immer(RELAIS, {200, FakeDienst::erfolg(RELAIS, STRUKTUR.dump())});
    svr = http_server(std::make_shared<const http::Routen>(routen(z)), true);
    port = svr->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // The thread keeps a shared_ptr of its own, so the server lives until listen_after_bind() has
    // returned.
    faden = std::thread([s = svr] { s->listen_after_bind(); });
    while (!svr->is_running()) std::this_thread::sleep_for(1ms);
    // The tests build on this child: its school level 3 has to turn up in the request to the AI,
    // and its subjects are looked up by name with fach().
    kind = rufen("POST", "/api/kinder", json{{"name", "Lena"}, {"schulstufe", 3}}.dump()).second["id"];
  }
  // Waits up to 300 s for open passes, then stops the server. The join has to come after stop(),
  // which ends the listening, and before the members go, since destroying a joinable std::thread
  // ends the program.
  void TearDown() override {
    // passes still running hold the state; let them end first
    for (int i = 0; i < 3000 && offen() > 0; ++i) std::this_thread::sleep_for(100ms);
    svr->stop();
    faden.join();
  }

  // Pages in these two states still have a pass ahead of them or under way; the other states are
  // final until somebody acts.
  std::int64_t offen() {
    return sql("SELECT count(*) AS n FROM quellen WHERE status IN ('erkennen','strukturieren')")[0]["n"];
  }
  // Goes to the database directly, past the HTTP API. The result is an array with one object per
  // row, so a single value is read as [0]["n"].
  json sql(const std::string& abfrage, const std::vector<store::Wert>& p = {}) {
    return mit(z, [&](db::Verbindung& v) { return store::zeilen(v, abfrage, p); });
  }

  // Gives status and parsed body. Each call has its own client and connection, so several threads
  // may call it at once. Status 0 means that no answer came; an empty body becomes null, and one
  // that is no JSON a discarded value instead of an exception.
  std::pair<int, json> rufen(const std::string& methode, const std::string& pfad, const std::string& koerper = "",
                             const std::string& typ = "application/json") {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    // A method other than the three named here is sent as POST, so a PUT would need a branch of
    // its own.
    httplib::Result r = methode == "GET"     ? c.Get(pfad)
                        : methode == "PATCH" ? c.Patch(pfad, koerper, typ)
                        : methode == "DELETE" ? c.Delete(pfad)
                                              : c.Post(pfad, koerper, typ);
    if (!r) return {0, nullptr};
    return {r->status, r->body.empty() ? json() : json::parse(r->body, nullptr, false)};
  }
  // The name is percent-encoded for the query; `mehr` is appended as it stands and has to bring
  // its own "&", as in "&fach_id=7".
  std::pair<int, json> hochladen(const std::string& name, const std::string& bytes, const std::string& mehr = "") {
    return rufen("POST", "/api/quellen?kind_id=" + std::to_string(kind) + "&name=" + httplib::detail::encode_query_param(name) + mehr,
                 bytes, "application/octet-stream");
  }
  std::int64_t neue_seite(const std::string& name, const std::string& bytes, const std::string& mehr = "") {
    auto [status, seite] = hochladen(name, bytes, mehr);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failed upload the id may be 0, and the checks that follow fail as well.
    EXPECT_EQ(status, 200) << seite.dump();
    return seite.value("id", std::int64_t{0});
  }
  // The page once its pass has ended (mw-ocr is slow on a busy machine).
  json fertig(std::int64_t id) {
    json seite;
    // 6000 rounds of 50 ms make at least 300 s. When they run out, the page is returned in its
    // unfinished state, and the caller's check of the status reports it.
    for (int i = 0; i < 6000; ++i) {
      seite = rufen("GET", "/api/quellen/" + std::to_string(id)).second;
      if (seite["status"] != "erkennen" && seite["status"] != "strukturieren") break;
      std::this_thread::sleep_for(50ms);
    }
    return seite;
  }
  // Takes the first row without asking whether there is one, so the name has to be a subject the
  // child already has.
  std::int64_t fach(const std::string& name) {
    return sql("SELECT id FROM faecher WHERE kind_id=? AND name=?", {kind, name})[0]["id"];
  }
  std::set<std::string> dateien() {
    std::set<std::string> namen;
    // With the error code a folder that does not exist yet counts as empty instead of throwing;
    // tests ask before the first page has been stored.
    std::error_code f;
    for (const auto& e : fs::directory_iterator(ordner.pfad() / "quellen", f))
      if (e.path().filename() != MARKE) namen.insert(e.path().filename());
    return namen;
  }
  std::vector<FakeDienst::Aufzeichnung> ki_anfragen() {
    std::vector<FakeDienst::Aufzeichnung> liste;
    for (auto& a : fake.anfragen())
      if (a.pfad == RELAIS) liste.push_back(a);
    return liste;
  }
};

// Takes three pages through the whole road: a text file, a photo with a subject chosen by the
// family and a scanned PDF without one. Checks the units, what the relay was sent, the preview,
// the release with its vocabulary card and the list.
TEST_F(Weg, TextFotoUndPdfBisZurFreigabeUndKarten) {
  std::int64_t text = neue_seite("notizen.TXT", WOELFE);
  std::int64_t foto = neue_seite("Foto.JPG", lesen(SEITEN / "foto.jpg"), "&fach_id=" + std::to_string(fach("Mathematik")));
  std::int64_t pdf = neue_seite("scan.pdf", lesen(SEITEN / "scan.pdf"));

  for (auto id : {text, foto, pdf}) {
    json s = fertig(id);
    ASSERT_EQ(s["status"], "zur_freigabe") << s.dump();
    EXPECT_EQ(s["titel"], "Wölfe");
    EXPECT_EQ(s["seitentyp"], "merkstoff");
    // The answer of the AI is kept without "wissen"; those entries come back as "einheiten"
    // instead.
    EXPECT_TRUE(s["ki"].contains("unsicher") && !s["ki"].contains("wissen"));
    ASSERT_EQ(s["einheiten"].size(), 2u);
    // The quote is compared with the recognised text, where single misread letters do no harm as
    // long as a long enough run matches. The second quote of STRUKTUR stands on no page, so its
    // unit is kept but marked 0.
    EXPECT_EQ(s["einheiten"][0]["beleg_gefunden"], 1) << s["text"];
    EXPECT_EQ(s["einheiten"][1]["beleg_gefunden"], 0);
    EXPECT_EQ(s["einheiten"][1]["art"], "vokabel");
  }
  json t = fertig(text), f = fertig(foto), p = fertig(pdf);
  // A text file is taken over character for character and needs no recognition, hence the full
  // confidence of 1.0.
  EXPECT_EQ(t["text"], WOELFE);
  EXPECT_EQ(t["ocr_sicherheit"], 1.0);
  EXPECT_EQ(t["fach"], "Englisch");  // matched from the AI's subject
  EXPECT_EQ(f["fach"], "Mathematik");  // a page's own subject stays
  EXPECT_GT(f["ocr_sicherheit"].get<double>(), 0.5);
  EXPECT_NE(f["text"].get<std::string>().find("Wölfe"), std::string::npos) << f["text"];
  EXPECT_NE(p["text"].get<std::string>().find("Wölfe"), std::string::npos) << p["text"];

  // What the relay got: the task text, 16000 tokens, and for the subject
  // with the photo switch the preview first and the photo sentence
  bool mit_bild = false;
  for (const auto& a : ki_anfragen()) {
    const json& anfrage = a.daten["anfrage"];
    EXPECT_EQ(a.daten["schritt"], "strukturieren");
    EXPECT_EQ(anfrage["max_tokens"], 16000);
    // The two task texts are joined by one blank line; the relay has to get exactly this string.
    EXPECT_EQ(anfrage["system"], std::string(ki::ALLGEMEIN) + "\n\n" + std::string(ki::STRUKTURIEREN));
    const json& inhalt = anfrage["messages"][0]["content"];
    // The text is the last part of the content whether or not a picture comes before it, so back()
    // finds it in both forms.
    std::string nutzer = inhalt.back()["text"];
    // rfind() with position 0 looks at the start alone, so 0 means that the text begins with this
    // sentence.
    EXPECT_EQ(nutzer.rfind("Schulstufe des Kindes: 3", 0), 0u) << nutzer;
    // Two parts mean picture and text. Of the three pages this is the photo, the one uploaded with
    // Mathematik; the other two have no subject from the family, and the text then leaves that
    // line out.
    if (inhalt.size() == 2) {
      mit_bild = true;
      EXPECT_EQ(inhalt[0]["source"]["media_type"], "image/jpeg");
      EXPECT_NE(nutzer.find("Fach laut Familie: Mathematik\n\nErkannter Text der Seite:\n\n"), std::string::npos);
      EXPECT_TRUE(nutzer.ends_with(ki::FOTO_SATZ));
    } else {
      EXPECT_EQ(nutzer.find("Fach laut Familie"), std::string::npos);
    }
  }
  // Without this the picture branch could go unvisited and the loop would still pass.
  EXPECT_TRUE(mit_bild);
  // Pins the length of the task texts in bytes, where an umlaut in UTF-8 counts as two. Whoever
  // rewords them has to adjust these numbers as well.
  EXPECT_EQ(ki::STRUKTURIEREN.size(), 2016u);
  EXPECT_EQ(ki::FOTO_SATZ.size(), 70u);

  // preview picture: the photo's, none for a text page
  httplib::Client c("127.0.0.1", port);
  auto bild = c.Get("/api/quellen/" + std::to_string(foto) + "/bild");
  ASSERT_TRUE(bild);
  EXPECT_EQ(bild->status, 200);
  EXPECT_EQ(bild->get_header_value("Content-Type"), "image/jpeg");
  EXPECT_EQ(bild->get_header_value("Cache-Control"), "max-age=86400");
  // FF D8 are the first two bytes of a JPEG file.
  EXPECT_EQ(bild->body.substr(0, 2), "\xFF\xD8");
  auto keins = c.Get("/api/quellen/" + std::to_string(text) + "/bild");
  EXPECT_EQ(keins->status, 404);
  EXPECT_EQ(keins->body, "");
  {
    // a pipe (which would hold a worker for good) or a link put where a
    // preview belongs is not read
    const fs::path q = ordner.pfad() / "quellen";
    auto name = [&](std::int64_t id) {
      // The preview's name is derived from the stored file name, so the test can put something in
      // its place for a page that has none.
      return vorschau_name(sql("SELECT datei FROM quellen WHERE id=?", {id})[0]["datei"].get<std::string>());
    };
    const std::string bild_pfad = "/api/quellen/" + std::to_string(text) + "/bild";
    ASSERT_EQ(::mkfifo((q / name(text)).c_str(), 0600), 0);
    EXPECT_EQ(rufen("GET", bild_pfad).first, 404);
    fs::remove(q / name(text));
    // The link points to the photo's real preview, which was served a moment ago. The 404 can
    // therefore only come from its being a link.
    fs::create_symlink(q / name(foto), q / name(text));
    EXPECT_EQ(rufen("GET", bild_pfad).first, 404);
    fs::remove(q / name(text));
  }

  // release: one unit kept and corrected, the vocabulary kept; in English it becomes a card
  json einheiten = t["einheiten"];
  // "freigegeben" is accepted as 1 and as true, and the blanks around both titles are cut off on
  // saving.
  json koerper = {{"titel", " Die Wölfe "},
                  {"einheiten",
                   {{{"id", einheiten[0]["id"]}, {"freigegeben", 1}},
                    {{"id", einheiten[1]["id"]}, {"freigegeben", true}, {"titel", " wolf "}}}}};
  auto [st, frei] = rufen("POST", "/api/quellen/" + std::to_string(text) + "/freigeben", koerper.dump());
  ASSERT_EQ(st, 200) << frei.dump();
  EXPECT_EQ(frei["status"], "freigegeben");
  EXPECT_EQ(frei["titel"], "Die Wölfe");
  // Both units were released, but the vocabulary has moved into the cards, so one unit is left on
  // the page.
  ASSERT_EQ(frei["einheiten"].size(), 1u);
  EXPECT_EQ(frei["einheiten"][0]["freigegeben"], 1);
  EXPECT_EQ(frei["freigegeben"], 1);
  rufen("POST", "/api/quellen/" + std::to_string(text) + "/freigeben", "{}");  // again: no second card
  // The card has its front from the trimmed title and its back from the unit's content. The order
  // of keys in the expected text does not matter, since the parsed objects are compared.
  EXPECT_EQ(sql("SELECT fremd,deutsch,quelle,stufe FROM vokabeln"),
            json::parse(R"([{"deutsch":"Wolf","fremd":"wolf","quelle":"stoff","stufe":0}])"));

  // a page without subject is not released
  sql("UPDATE quellen SET fach_id=NULL WHERE id=?", {pdf});
  // The refused release also brought a title. That it is still "Wölfe" afterwards shows that
  // nothing of the request was saved.
  auto [st2, ohne] = rufen("POST", "/api/quellen/" + std::to_string(pdf) + "/freigeben", R"({"titel":"X"})");
  EXPECT_EQ(st2, 400);
  EXPECT_EQ(ohne, json({{"fehler", "Bitte zuerst ein Fach wählen."}}));
  EXPECT_EQ(fertig(pdf)["titel"], "Wölfe");

  // the list: newest first, units counted
  json liste = rufen("GET", "/api/kinder/" + std::to_string(kind) + "/quellen").second;
  ASSERT_EQ(liste.size(), 3u);
  EXPECT_EQ(liste[0]["id"], pdf);
  // The oldest page comes last: the text page, whose second unit became a card.
  EXPECT_EQ(liste[2]["einheiten"], 1);
  EXPECT_FALSE(liste[0].contains("text") || liste[0].contains("datei") || liste[0].contains("uid"));
  // The photo is the one page under Mathematik. An empty fach_id is an error and does not stand
  // for "all subjects".
  EXPECT_EQ(rufen("GET", "/api/kinder/" + std::to_string(kind) + "/quellen?fach_id=" + std::to_string(fach("Mathematik"))).second.size(), 1u);
  EXPECT_EQ(rufen("GET", "/api/kinder/" + std::to_string(kind) + "/quellen?fach_id=").first, 400);
}

// A failed call to the AI leaves the page in the state "fehler" with its text, and /neu starts
// another pass from there.
TEST_F(Weg, KiFehlerUndNeuerLauf) {
  // naechste() puts this answer in front for one request; after it the lasting one from SetUp()
  // applies again.
  fake.naechste(RELAIS, {500, "oops", "text/plain"});
  std::int64_t id = neue_seite("a.txt", WOELFE);
  json s = fertig(id);
  EXPECT_EQ(s["status"], "fehler");
  EXPECT_EQ(s["fehler"], "Der KI-Dienst von FELSGRAT meldet Fehler 500.");
  // The recognised text survives the failure, so the new pass has it to work with.
  EXPECT_EQ(s["text"], WOELFE);

  auto [status, neu] = rufen("POST", "/api/quellen/" + std::to_string(id) + "/neu");
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(neu["fehler"].is_null());
  s = fertig(id);
  EXPECT_EQ(s["status"], "zur_freigabe");
  EXPECT_EQ(s["einheiten"].size(), 2u);
  // The failed call and the repeated one; the count is compared again below to show that a short
  // page adds none.
  EXPECT_EQ(ki_anfragen().size(), 2u);

  // too little text never reaches the AI
  std::int64_t kurz = neue_seite("b.txt", "  abcdefghijklmn  ");
  s = fertig(kurz);
  EXPECT_EQ(s["fehler"], "Auf der Seite wurde kaum Text erkannt. Ist das Foto scharf und gut beleuchtet?");
  EXPECT_EQ(s["text"], "");
  EXPECT_EQ(ki_anfragen().size(), 2u);
  EXPECT_EQ(rufen("POST", "/api/quellen/999999/neu").first, 404);
}

// A page whose recognition failed has no text yet, so its new pass has to begin with the
// recognition and not with the AI.
TEST_F(Weg, NeuerLaufOhneTextErkenntWieder) {
  {
    // Holds for this block alone. fertig() waits inside it, so the pass has met the failing script
    // before the real program is back in MW_OCR.
    Umgebung kaputt{"MW_OCR", skript(home.pfad(), "ocr", "echo 'Bild lässt sich nicht lesen.' >&2; exit 1")};
    std::int64_t id = neue_seite("Foto.jpg", lesen(SEITEN / "foto.jpg"));
    json s = fertig(id);
    EXPECT_EQ(s["fehler"], "Texterkennung fehlgeschlagen: Bild lässt sich nicht lesen.");
  }
  // The id from the block is out of scope; the page is the only one in this database, so the
  // highest id is the right one.
  std::int64_t id = sql("SELECT max(id) AS id FROM quellen")[0]["id"];
  auto [status, neu] = rufen("POST", "/api/quellen/" + std::to_string(id) + "/neu");
  EXPECT_EQ(status, 200);
  // The pass starts at once and may have moved on to the second step by the time the answer is
  // built.
  EXPECT_TRUE(neu["status"] == "erkennen" || neu["status"] == "strukturieren") << neu.dump();
  json s = fertig(id);
  EXPECT_EQ(s["status"], "zur_freigabe");
  EXPECT_NE(s["text"].get<std::string>().find("Wölfe"), std::string::npos);
  for (const auto& a : ki_anfragen())
    EXPECT_NE(a.daten.dump().find("Wölfe"), std::string::npos);  // never empty text to the AI
}

TEST_F(Weg, AnnahmeVerweigertOhneSpuren) {
  // "=K" stands for the real child, whose id is known only at run time. A `fehler` of nullptr
  // means a refusal by status alone, without a "fehler" entry: for a missing kind_id, a name given
  // twice and a kind_id that is no whole number.
  struct Fall {
    std::string ziel, koerper;
    int status;
    json fehler;
  } faelle[] = {
      {"?kind_id=K&name=scan", "x", 400,
       "„scan“ wird nicht unterstützt. Möglich sind Fotos (JPEG, PNG, HEIC), PDF und Textdateien."},
      {"?kind_id=K&name=Tabelle.xlsx", "x", 400,
       "„Tabelle.xlsx“ wird nicht unterstützt. Möglich sind Fotos (JPEG, PNG, HEIC), PDF und Textdateien."},
      {"?kind_id=K&name=a.txt", "", 400, "Die Datei ist leer."},
      {"?name=a.txt", "x", 400, nullptr},
      {"?kind_id=K&name=a.txt&name=b.txt", "x", 400, nullptr},
      {"?kind_id=1.5&name=a.txt", "x", 400, nullptr},
      {"?kind_id=999999&name=a.txt", "Text der Seite", 404, "Kind nicht gefunden"},
      {"?kind_id=K&fach_id=999999&name=a.txt", "Text der Seite", 404, "Fach nicht gefunden"},
      {"?kind_id=K&pruefung_id=999999&name=a.txt", "Text der Seite", 404, "Prüfung nicht gefunden"},
  };
  for (auto& f : faelle) {
    auto k = f.ziel.find("=K");
    // The 1 replaces just the letter and leaves the "=": with the id 1, "?kind_id=K&name=scan"
    // becomes "?kind_id=1&name=scan".
    if (k != std::string::npos) f.ziel.replace(k + 1, 1, std::to_string(kind));
    auto [status, antwort] = rufen("POST", "/api/quellen" + f.ziel, f.koerper, "text/plain");
    EXPECT_EQ(status, f.status) << f.ziel;
    if (f.fehler.is_null()) EXPECT_FALSE(antwort.is_object() && antwort.contains("fehler")) << f.ziel;
    else EXPECT_EQ(antwort, json({{"fehler", f.fehler}})) << f.ziel;
  }
  // the route's limit is 80 MiB: decided from the declared length, before the body
  for (std::size_t laenge : {http::LIMIT_QUELLEN, http::LIMIT_QUELLEN + 1}) {
    // Only the head is sent. With Expect the server has to decide before the body: exactly at the
    // limit it asks for the body with 100, one byte more gives 413. The connection then closes, so
    // the accepted one leaves nothing either.
    netzhilfe::Verbindung v(static_cast<std::uint16_t>(port));
    v.senden("POST /api/quellen?kind_id=" + std::to_string(kind) + "&name=gross.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
             "Content-Length: " + std::to_string(laenge) + "\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(v.lesen().status, laenge > http::LIMIT_QUELLEN ? 413 : 100) << laenge;
  }
  // Counted after all refusals together: neither a row nor a file may be left from any of them.
  EXPECT_EQ(sql("SELECT count(*) AS n FROM quellen")[0]["n"], 0);
  EXPECT_TRUE(dateien().empty());

  // A page on its way is written to a temporary file, not held in memory;
  // cut off, it leaves nothing behind.
  auto warten_bis = [&](auto bedingung) {
    // Looks for up to about 3 s, and then once more for the result.
    for (int i = 0; i < 300 && !bedingung(); ++i) std::this_thread::sleep_for(10ms);
    return bedingung();
  };
  // Exactly one file, with the leading dot and the ".teil" of an upload that is not finished.
  auto teil = [](const std::set<std::string>& namen) {
    return namen.size() == 1 && namen.begin()->starts_with(".") && namen.begin()->ends_with(".teil");
  };
  {
    netzhilfe::Verbindung v(static_cast<std::uint16_t>(port));
    // Declares 5,000,000 bytes and sends 1,000,000. The file has to reach that size while the
    // request is still open, which shows that the body is written as it arrives. The end of the
    // block closes the connection in the middle of the body.
    v.senden("POST /api/quellen?kind_id=" + std::to_string(kind) + "&name=halb.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
             "Content-Length: 5000000\r\n\r\n" + std::string(1'000'000, 'h'));
    EXPECT_TRUE(warten_bis([&] {
      std::error_code f;
      auto namen = dateien();
      return teil(namen) && fs::file_size(ordner.pfad() / "quellen" / *namen.begin(), f) == 1'000'000;
    }));
  }
  // The server notices the closed connection in its own time, so the removal is waited for.
  EXPECT_TRUE(warten_bis([&] { return dateien().empty(); }));

  // a folder that cannot be written: 400, no row
  fs::create_directories(ordner.pfad() / "quellen");
  ::chmod((ordner.pfad() / "quellen").c_str(), 0500);
  // Root may write despite the mode 0500, and then the refusal cannot be provoked.
  if (::access((ordner.pfad() / "quellen").c_str(), W_OK) != 0) {  // not as root
    EXPECT_EQ(hochladen("a.txt", "Text der Seite").second, json({{"fehler", ORDNER_SCHREIBGESCHUETZT}}));
    EXPECT_EQ(sql("SELECT count(*) AS n FROM quellen")[0]["n"], 0);
  }
  ::chmod((ordner.pfad() / "quellen").c_str(), 0700);
}

// A request belongs to the database that was live when its head arrived:
// a body still on its way while the demo is switched lands, row and file,
// where it began, or is refused with the sentence that the demo has ended.
TEST_F(Weg, UnterwegsUeberDenVorfuehrungswechsel) {
  // POST starts the demo and DELETE ends it. The ASSERT leaves this lambda alone; the test itself
  // goes on after a failure.
  auto schalten = [&](bool an) {
    auto [status, antwort] = rufen(an ? "POST" : "DELETE", "/api/einstellungen/vorfuehrung", an ? "{}" : "");
    ASSERT_EQ(status, 200) << antwort.dump();
  };
  auto seite_kopf = [](std::int64_t k, std::size_t laenge) {
    // Declares the length of the whole page, so the body can be sent in two pieces with the switch
    // between them.
    return "POST /api/quellen?kind_id=" + std::to_string(k) +
           "&name=notiz.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(laenge) + "\r\n\r\n";
  };
  // The child's request waits for 100 Continue, which comes once its head is
  // read and the request belongs to a database: on a busy machine its head
  // might otherwise be read only after the switch.
  auto kind_kopf = [](std::size_t laenge) {
    return "POST /api/kinder HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
           "Content-Length: " +
           std::to_string(laenge) + "\r\n\r\n";
  };
  // The page's temporary file in `quellen`, once the transport has made it.
  auto teil_in = [](const fs::path& quellen) {
    // Looks for up to about 5 s. The file shows that the head has been read and that the upload
    // belongs to the folder it lies in; only then may the test switch.
    for (int i = 0; i < 500; ++i) {
      std::error_code f;
      for (const auto& e : fs::directory_iterator(quellen, f))
        if (e.path().filename().string().ends_with(".teil")) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  const std::string seite = WOELFE;
  const std::string kind_neu = R"({"name":"Ida","schulstufe":4})";

  // Begun on the real file, finished in the demo.
  std::int64_t id = 0;
  {
    // Two requests are held open at once, because a page goes through a temporary file and the
    // child's JSON does not; both have to stay with their database.
    netzhilfe::Verbindung hoch(static_cast<std::uint16_t>(port)), kind_an(static_cast<std::uint16_t>(port));
    hoch.senden(seite_kopf(kind, seite.size()) + seite.substr(0, 10));
    kind_an.senden(kind_kopf(kind_neu.size()));
    ASSERT_EQ(kind_an.lesen().status, 100);
    // Part of the body goes out before the switch and the rest after it, so the request is under
    // way when the database changes.
    kind_an.senden(kind_neu.substr(0, 5));
    ASSERT_TRUE(teil_in(ordner.pfad() / "quellen"));
    schalten(true);
    hoch.senden(seite.substr(10));
    kind_an.senden(kind_neu.substr(5));
    // Each connection gives its own answer, so the page can be read before the child although both
    // bodies were finished together.
    auto a = hoch.lesen();
    ASSERT_EQ(a.status, 200) << a.inhalt;
    id = json::parse(a.inhalt)["id"];
    EXPECT_EQ(kind_an.lesen().status, 200);
  }
  // The demo is still on here and must not show Ida, whose request was finished during it.
  EXPECT_EQ(rufen("GET", "/api/kinder").second.size(), 0u) << "nothing of it in the demo";
  schalten(false);
  // Back on the real file: the row is there under the child it was sent for, and its file lies in
  // the real folder.
  const json zeile = sql("SELECT kind_id, datei FROM quellen WHERE id=?", {id});
  ASSERT_EQ(zeile.size(), 1u);
  EXPECT_EQ(zeile[0]["kind_id"], kind);
  EXPECT_TRUE(fs::exists(ordner.pfad() / "quellen" / zeile[0]["datei"].get<std::string>()));
  EXPECT_EQ(sql("SELECT name FROM kinder ORDER BY id"), json::parse(R"([{"name":"Lena"},{"name":"Ida"}])"));
  fertig(id);  // a page in its pass holds the switch
  // Taken after the pass has ended, so that no file of the first half can still come or go before
  // the comparison at the end.
  const auto dateien_vorher = dateien();

  // Begun in the demo, finished after it: refused, nothing reaches the real
  // file or its folder (the demo's first child may have the id of a real one).
  schalten(true);
  // The demo has its own children, so the upload needs one that exists there.
  auto [status, demo_kind] = rufen("POST", "/api/kinder", json{{"name", "Demo"}, {"schulstufe", 3}}.dump());
  ASSERT_EQ(status, 200);
  {
    netzhilfe::Verbindung hoch(static_cast<std::uint16_t>(port)), kind_an(static_cast<std::uint16_t>(port));
    hoch.senden(seite_kopf(demo_kind["id"].get<std::int64_t>(), seite.size()) + seite.substr(0, 10));
    kind_an.senden(kind_kopf(kind_neu.size()));
    ASSERT_EQ(kind_an.lesen().status, 100);
    kind_an.senden(kind_neu.substr(0, 5));
    ASSERT_TRUE(teil_in(ordner.pfad() / "Vorfuehrung" / "quellen")) << "the demo's upload goes to the demo's folder";
    schalten(false);
    hoch.senden(seite.substr(10));
    kind_an.senden(kind_neu.substr(5));
    // Page and child are refused alike, with 400 and the same sentence, although they take
    // different roads through the server.
    for (auto* v : {&hoch, &kind_an}) {
      auto a = v->lesen();
      EXPECT_EQ(a.status, 400);
      EXPECT_EQ(json::parse(a.inhalt), json({{"fehler", store::VORFUEHRUNG_BEENDET_TEXT}}));
    }
  }
  // The one page and the two children are those of the first half.
  EXPECT_EQ(sql("SELECT count(*) AS n FROM quellen")[0]["n"], 1);
  EXPECT_EQ(sql("SELECT name FROM kinder ORDER BY id"), json::parse(R"([{"name":"Lena"},{"name":"Ida"}])"));
  EXPECT_EQ(dateien(), dateien_vorher);
}

// A page the disk has no room for gets the sentence of every page that
// could not be saved (not a failure of the transport), leaves nothing
// behind, and the connection stays in step.
TEST_F(Weg, VollePlatte) {
  // The folder has to exist before something can be mounted on it, and before the server stores
  // its first page.
  const fs::path quellen = ordner.pfad() / "quellen";
  fs::create_directories(quellen);
  // A file system of 256 KiB in place of the folder makes "full" reachable with a small upload,
  // without filling the real disk.
  if (::mount("tmpfs", quellen.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0)
    GTEST_SKIP() << "no small file system can be mounted here (" << std::strerror(errno)
                 << "); the test needs root or CAP_SYS_ADMIN";
  // Unmounts however the test ends, also after a failed ASSERT. It is made only after the mount
  // has worked, and it runs before the fixture's folders are destroyed; MNT_DETACH lets it succeed
  // even while files are still open.
  struct Aushaengen {
    fs::path p;
    ~Aushaengen() { ::umount2(p.c_str(), MNT_DETACH); }
  } aushaengen{quellen};

  // A small page fits, so the refusal that follows is due to the space and not to the mounted
  // folder as such.
  const std::int64_t klein = neue_seite("klein.txt", WOELFE);
  netzhilfe::Verbindung v(static_cast<std::uint16_t>(port));
  // 1 MiB, four times what the file system holds, so the write fails in the middle of the body.
  const std::string gross(1024 * 1024, 'x');
  auto a = v.anfrage("POST", "/api/quellen?kind_id=" + std::to_string(kind) + "&name=gross.txt", gross,
                     "Content-Type: application/octet-stream\r\n");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.kopf["content-type"], "application/json");
  EXPECT_EQ(json::parse(a.inhalt),
            json({{"fehler", "Die Seite ließ sich nicht speichern. Ist auf dem Gerät genug Platz frei?"}}));
  // The same connection again: if part of the refused body were left unread, the server would take
  // it for the start of this request.
  EXPECT_EQ(v.anfrage("GET", "/api/kinder").status, 200);
  EXPECT_EQ(sql("SELECT count(*) AS n FROM quellen")[0]["n"], 1);
  const auto da = dateien();
  // One file, the small page's own: the big one has left no temporary file behind.
  ASSERT_EQ(da.size(), 1u);
  EXPECT_EQ(*da.begin(), sql("SELECT datei FROM quellen WHERE id=?", {klein})[0]["datei"].get<std::string>());
  // The pass has to end while the folder is still mounted, since aushaengen takes it away at the
  // end of this test.
  fertig(klein);
}

TEST_F(Weg, VerwaltenUndLoeschenWaehrendDerErkennung) {
  std::int64_t id = neue_seite("seite.txt", WOELFE);
  fertig(id);
  auto pfad = "/api/quellen/" + std::to_string(id);
  // A fach_id sent as text counts as no subject, even if it looks like a number.
  EXPECT_EQ(rufen("PATCH", pfad, R"({"fach_id":"3"})").second["fach_id"], nullptr);
  EXPECT_EQ(rufen("PATCH", pfad, R"({"titel":"  Neu  "})").second["titel"], "Neu");
  // A title of blanks is ignored and the old one stays; a title with text is stored without the
  // blanks around it.
  EXPECT_EQ(rufen("PATCH", pfad, R"({"titel":"   "})").second["titel"], "Neu");
  EXPECT_EQ(rufen("PATCH", pfad, "{\"fach_id\":" + std::to_string(fach("Deutsch")) + "}").second["fach"], "Deutsch");
  EXPECT_EQ(rufen("PATCH", pfad, R"({"fach_id":999999})").first, 500);
  EXPECT_EQ(rufen("DELETE", pfad).first, 204);
  // A second delete finds nothing and says so, and no longer answers 204.
  EXPECT_EQ(rufen("DELETE", pfad), std::make_pair(404, json({{"fehler", "Seite nicht gefunden"}})));
  EXPECT_EQ(rufen("GET", pfad).first, 404);

  // deleted while mw-ocr works on it: the pass ends, and neither the
  // preview written after the delete nor any unit stays behind
  fs::path marke = home.pfad() / "laeuft", ende = home.pfad() / "fertig";
  // like mw-ocr, it has read the page before it spends its time
  Umgebung langsam{"MW_OCR", skript(home.pfad(), "ocr",
                                    "cp \"$1\" '" + (home.pfad() / "kopie.jpg").string() + "'; touch '" + marke.string() +
                                        "'; sleep 1; '" + std::string(MW_OCR_PROGRAMM) + "' '" +
                                        (home.pfad() / "kopie.jpg").string() + "' \"$2\"; r=$?; touch '" +
                                        ende.string() + "'; exit $r")};
  // The script copies the page, touches `laeuft`, sleeps for 1 s, runs the real mw-ocr on the copy
  // and touches `fertig`. The copy is needed because the delete removes the page's own file during
  // that second; $r passes on the exit code of mw-ocr.
  std::int64_t foto = neue_seite("Foto.jpg", lesen(SEITEN / "foto.jpg"));
  for (int i = 0; i < 200 && !fs::exists(marke); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(marke));
  // Has to fall into the script's second of sleep, which is why the test first waits for `laeuft`.
  EXPECT_EQ(rufen("DELETE", "/api/quellen/" + std::to_string(foto)).first, 204);
  for (int i = 0; i < 6000 && !fs::exists(ende); ++i) std::this_thread::sleep_for(20ms);
  // From here on the late preview may be lying in the folder; before this point an empty folder
  // would prove nothing.
  ASSERT_TRUE(fs::exists(ende));
  // mw-ocr has written the preview after the delete; the pass removes it
  for (int i = 0; i < 100 && !dateien().empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(dateien().empty());
  // The first page was deleted too, so its units have to be gone along with any from the photo.
  EXPECT_EQ(sql("SELECT count(*) AS n FROM einheiten")[0]["n"], 0);
  EXPECT_TRUE(ki_anfragen().size() == 1u);  // only the text page went to the AI
}

// Photos go through recognition one after another in the order they were stored, while a text page
// goes past them.
TEST_F(Weg, FotosNacheinanderInAnkunftsreihenfolgeTextOhneWarten) {
  fs::path log = home.pfad() / "ocr.log";
  // The wrapper writes a line before and after each run of the real mw-ocr and passes on its exit
  // code. The base name of $1 is the stored file name, so the log can be compared with the
  // database.
  Umgebung protokolliert{"MW_OCR", skript(home.pfad(), "ocr",
                                          "echo \"start $(basename \"$1\")\" >> '" + log.string() + "'\n'" +
                                              std::string(MW_OCR_PROGRAMM) + "' \"$@\"; r=$?\necho \"ende $(basename \"$1\")\" >> '" +
                                              log.string() + "'\nexit $r")};
  const std::string foto = lesen(SEITEN / "transparent.png");
  std::vector<std::int64_t> fotos;
  std::int64_t text = 0;
  // eleven uploads at once, the text page in the middle
  std::vector<std::thread> faeden;
  std::mutex m;
  for (int i = 0; i < 11; ++i) {
    faeden.emplace_back([&, i] {
      // Starts 3 ms apart, from 0 to 30 ms: close enough to overlap, with the text page sixth.
      std::this_thread::sleep_for(std::chrono::milliseconds(i * 3));
      std::int64_t id = i == 5 ? neue_seite("text.txt", WOELFE) : neue_seite("foto" + std::to_string(i) + ".png", foto);
      // m guards text and fotos, which the threads write; the upload itself runs outside the lock
      // so that the requests can overlap.
      std::lock_guard l(m);
      if (i == 5) text = id;
      else fotos.push_back(id);
    });
  }
  for (auto& f : faeden) f.join();

  json t = fertig(text);
  EXPECT_EQ(t["status"], "zur_freigabe");
  std::string bisher = lesen(log);
  std::size_t beendet = 0;
  // Counts the finished recognitions at the moment the text page is done. With ten photos, fewer
  // than 10 means that the text page was ready before the last of them.
  for (auto p = bisher.find("ende "); p != std::string::npos; p = bisher.find("ende ", p + 1)) ++beendet;
  EXPECT_LT(beendet, 10u) << "the text page waited for the photos";

  for (auto id : fotos) EXPECT_EQ(fertig(id)["status"], "zur_freigabe");
  // one at a time, in the order the pages were stored
  std::vector<std::string> erwartet;
  // The id gives the order of storing, which may differ from i because the uploads race. The
  // pattern leaves out text.txt, which never goes through the wrapper.
  for (const auto& zeile : sql("SELECT datei FROM quellen WHERE dateiname LIKE 'foto%' ORDER BY id")) {
    // Expects "start" and "ende" of one page side by side; two recognitions at once would
    // interleave these lines.
    erwartet.push_back("start " + zeile["datei"].get<std::string>());
    erwartet.push_back("ende " + zeile["datei"].get<std::string>());
  }
  std::vector<std::string> ist;
  std::istringstream zeilen(lesen(log));
  for (std::string zeile; std::getline(zeilen, zeile);) ist.push_back(zeile);
  EXPECT_EQ(ist, erwartet);
}

// A PDF whose pages take long to draw (three pages sharing one stream of 60,000 strokes, seconds
// each) has its pages skipped at mw-ocr's time limit; the photo uploaded behind it is recognised
// once that limit has passed, not after the drawing.
TEST_F(Weg, AufwendigesPdfHaeltDieReiheNichtAuf) {
  // Set before the upload, so that it is in force when mw-ocr is started for the PDF.
  Umgebung frist{"MW_OCR_SEITENZEIT", "1"};
  std::string striche;
  unsigned x = 1;
  for (int i = 0; i < 60000; ++i) {
    unsigned w[4];
    // A fixed sequence instead of real random numbers, so each run draws the same page. Unsigned
    // arithmetic wraps by definition. The results lie between 50 and 549, inside the page of 595
    // by 842; the first x is 1103527590, shifted 16838, which gives 388.
    for (unsigned& v : w) v = ((x = x * 1103515245u + 12345u) >> 16) % 500 + 50;
    // One line per round in PDF's drawing language: move to the first point, line to the second,
    // stroke.
    striche += std::to_string(w[0]) + " " + std::to_string(w[1]) + " m " + std::to_string(w[2]) + " " +
               std::to_string(w[3]) + " l S\n";
  }
  // The references count on the position in this list: 1 is the catalog, 2 the page tree, 3 the
  // shared stream and 4 to 6 the pages added below. An object put in between would shift them all.
  std::vector<std::string> objekte{"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R] /Count 3 >>",
                                   "<< /Length " + std::to_string(striche.size()) + " >>\nstream\n" + striche + "endstream"};
  for (int i = 0; i < 3; ++i) objekte.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 3 0 R >>");
  const std::string pdf = ocr::test::pdfAus(objekte);

  std::int64_t langsam = neue_seite("striche.pdf", pdf);
  // Lets the PDF take its place in the queue and start before the photo arrives; otherwise the
  // photo might simply be first.
  std::this_thread::sleep_for(1s);
  std::int64_t foto = neue_seite("foto.jpg", lesen(SEITEN / "foto.jpg"));
  // Looked at first, but the order of the two checks proves no timing: fertig() waits for each
  // page until its pass has ended.
  EXPECT_EQ(fertig(foto)["status"], "zur_freigabe");
  json p = fertig(langsam);
  EXPECT_EQ(p["status"], "zur_freigabe");
  // The sentence about the last page shows that the limit applies again for each page and that the
  // pages before it did not end the run. A skipped page leaves this note in the text, and the PDF
  // still reaches the release.
  EXPECT_NE(p["text"].get<std::string>().find("Seite 3 ließ sich nicht lesen und wurde übersprungen."),
            std::string::npos) << p["text"];
}

}  // namespace
