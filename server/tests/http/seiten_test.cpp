/*
 * Checks the pages, fonts and icon that the routes serve, how the page language is chosen, and how
 * addresses and ports are recognised. The page and asset tests build routes over a fresh folder
 * and state, pass a request straight to behandeln and compare status, headers and body. Where a
 * page is overridden from disk, z.ui is set before routen receives the state. Most rules are laid
 * out as tables of cases, with the failing input streamed into the message. The platform and port
 * tests change the process environment, which outlives a single test.
 */
#include <fstream>
#include <sstream>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "fern/fern.hpp"
#include "start/routen.hpp"
#include "basis/plattform.hpp"
#include "http/sprache.hpp"
#include "ki/ki_einstellungen.hpp"
#include "testhilfe.hpp"
#include "basis/datei.hpp"

namespace {

using testhilfe::anfrage;

// An unreadable file gives the same empty string as an empty one, so a comparison with it proves
// something only if the served body is known not to be empty.
std::string datei(const std::filesystem::path& p) { return datei::lesen(p).value_or(""); }

// The searched text is 12 characters long, so p + 12 is the first letter of the language and two
// letters are taken. A page without that tag, such as the short override pages below, gives an
// empty string.
std::string lang_von(const std::string& seite) {
  auto p = seite.find("<html lang=\"");
  return p == std::string::npos ? "" : seite.substr(p + 12, 2);
}

// A supported language in the query wins, whatever its case. An unsupported one falls through:
// lang=pt with the cookie mw_lang=fr gives fr. A control byte in the cookie header loses the later
// mw_lang=es too, so the result is de. In Accept-Language both pt entries are passed over and
// en-US gives en, ahead of the later de.
TEST(Seiten, SpracheAusAnfrage) {
  struct Fall {
    const char* ziel;
    const char* kopf;
    const char* wert;
    const char* sprache;
  } faelle[] = {
      {"/?lang=EN", nullptr, nullptr, "en"},
      {"/?lang=pt", "Cookie", "mw_lang=fr", "fr"},
      {"/", "Cookie", "theme=dark; mw_lang=it", "it"},
      {"/", "Cookie", "mw_lang=nl", "nl"},
      {"/", "Cookie", "mw_lang=x\x01y; mw_lang=es", "de"},
      {"/", "Accept-Language", "pt-BR, pt;q=0.9, en-US;q=0.8, de;q=0.7", "en"},
      {"/", "Accept-Language", "de-AT", "de"},
      {"/", "Accept-Language", "*", "de"},
      {"/", "Accept-Language", "es_ES", "es"},
      {"/", nullptr, nullptr, "de"},
  };
  testhilfe::Ordner o;
  auto r = routen(testhilfe::zustand(o));
  for (const auto& f : faelle) {
    auto a = anfrage("GET", f.ziel, "", "");
    if (f.kopf) a.kopf.emplace(f.kopf, f.wert);
    // The chooser is checked directly first, then through the served page, so a failure shows
    // whether the choice or the page delivery is wrong.
    EXPECT_EQ(seiten_sprache(a.query, a.kopf), f.sprache) << f.ziel << " " << (f.wert ? f.wert : "");
    auto antwort = r.behandeln(a);
    EXPECT_EQ(antwort.status, 200);
    EXPECT_EQ(lang_von(antwort.inhalt), f.sprache);
  }
}

TEST(Seiten, KopfzeilenUndHead) {
  testhilfe::Ordner o;
  auto r = routen(testhilfe::zustand(o));
  auto a = anfrage("GET", "/", "", "");
  a.kopf.emplace("Cookie", "mw_lang=nl");
  auto antwort = r.behandeln(a);
  EXPECT_EQ(antwort.typ, "text/html; charset=utf-8");
  EXPECT_EQ(lang_von(antwort.inhalt), "nl");
  // Indexing this map with an absent header yields an empty string, so a missing header fails the
  // comparison instead of throwing.
  std::map<std::string, std::string> kopf(antwort.kopf.begin(), antwort.kopf.end());
  EXPECT_EQ(kopf["Cache-Control"], "no-cache");
  EXPECT_EQ(kopf["Vary"], "Accept-Language, Cookie, Accept-Encoding");
  EXPECT_EQ(kopf["ETag"].rfind("W/\"", 0), 0u);
  auto kopf_nur = r.behandeln(anfrage("HEAD", "/", "", ""));
  EXPECT_EQ(kopf_nur.status, 200);
  EXPECT_TRUE(kopf_nur.inhalt.empty());
  EXPECT_EQ(kopf_nur.typ, "text/html; charset=utf-8");
}

// The raw format presents the unpacked gzip stream as one entry, so one header is read before the
// data. The loop ends on 0 at the end or on a negative value for an error, and the check on n
// tells these apart. The EXPECT checks do not return early, so the archive is still freed.
std::string entpacken(const std::string& gz) {
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_raw(a);
  EXPECT_EQ(archive_read_open_memory(a, gz.data(), gz.size()), ARCHIVE_OK);
  archive_entry* e = nullptr;
  EXPECT_EQ(archive_read_next_header(a, &e), ARCHIVE_OK);
  std::string aus;
  char puffer[65536];
  la_ssize_t n;
  while ((n = archive_read_data(a, puffer, sizeof puffer)) > 0) aus.append(puffer, static_cast<std::size_t>(n));
  EXPECT_EQ(n, 0);
  archive_read_free(a);
  return aus;
}

// gzip when the browser takes it, the same page inside; 304 on a matching
// tag, a tag per language; a page from files is never compressed or kept.
TEST(Seiten, KomprimiertUndMitKennung) {
  testhilfe::Ordner o;
  auto r = routen(testhilfe::zustand(o));
  auto holen = [&](const char* ziel, std::vector<std::pair<const char*, std::string>> kopf) {
    auto a = anfrage("GET", ziel, "", "");
    for (auto& [n, w] : kopf) a.kopf.emplace(n, w);
    auto antwort = r.behandeln(a);
    std::map<std::string, std::string> k(antwort.kopf.begin(), antwort.kopf.end());
    return std::pair{antwort, k};
  };
  // Fetched without Accept-Encoding, this is the plain page and tag that the compressed answers
  // are measured against.
  auto [klar, kk] = holen("/?lang=fr", {});
  EXPECT_EQ(kk.count("Content-Encoding"), 0u);
  struct Fall {
    const char* annahme;
    bool gzip;
  } faelle[] = {
      {"gzip, deflate, br", true}, {"br;q=1.0, gzip;q=0.5", true}, {"*", true}, {"GZIP", true},
      {"gzip;q=0", false}, {"gzip;q=0.0, deflate", false}, {"identity", false}, {"x-gzip2", false},
  };
  for (const auto& f : faelle) {
    auto [a, k] = holen("/?lang=fr", {{"Accept-Encoding", f.annahme}});
    EXPECT_EQ(a.status, 200) << f.annahme;
    // The count is tested first, so the lookup runs only when the header is present.
    EXPECT_EQ(k.count("Content-Encoding") == 1 && k["Content-Encoding"] == "gzip", f.gzip) << f.annahme;
    EXPECT_EQ(f.gzip ? entpacken(a.inhalt) : a.inhalt, klar.inhalt) << f.annahme;
    // Plain and compressed answers carry the same tag, which suits a weak tag: it names the
    // content, not the exact bytes.
    EXPECT_EQ(k["ETag"], kk["ETag"]);
  }
  EXPECT_LT(holen("/?lang=fr", {{"Accept-Encoding", "gzip"}}).first.inhalt.size(), klar.inhalt.size() / 3);

  const std::string tag = kk["ETag"];
  // Drops the leading W/, turning W/"abc" into "abc"; a match must succeed with or without the
  // weak mark.
  const std::string ohne_w = tag.substr(2);
  for (const std::string& frage : {tag, ohne_w, "\"x\", " + tag, std::string("*")}) {
    auto [a, k] = holen("/?lang=fr", {{"If-None-Match", frage}, {"Accept-Encoding", "gzip"}});
    EXPECT_EQ(a.status, 304) << frage;
    EXPECT_TRUE(a.inhalt.empty());
    EXPECT_EQ(k["ETag"], tag);
  }
  EXPECT_EQ(holen("/?lang=fr", {{"If-None-Match", "W/\"0\""}}).first.status, 200);
  // Another language has another tag: its old copy is not taken for this one.
  EXPECT_NE(holen("/?lang=en", {}).second["ETag"], tag);
  EXPECT_EQ(holen("/?lang=en", {{"If-None-Match", tag}}).first.status, 200);

  testhilfe::Ordner o2;
  Zustand z = testhilfe::zustand(o2);
  auto seite = o2.pfad() / "web" / "index.html";
  std::filesystem::create_directories(seite.parent_path());
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // request is made.
  std::ofstream(seite) << "<p>eins</p>";
  z.ui = seite;
  auto ru = routen(z);
  auto a = anfrage("GET", "/", "", "");
  a.kopf.emplace("Accept-Encoding", "gzip");
  // The star gave 304 for the built-in page above; here the page from a file must still come back
  // whole with 200.
  a.kopf.emplace("If-None-Match", "*");
  auto antwort = ru.behandeln(a);
  EXPECT_EQ(antwort.status, 200);
  EXPECT_EQ(antwort.inhalt, "<p>eins</p>");
  std::map<std::string, std::string> k(antwort.kopf.begin(), antwort.kopf.end());
  EXPECT_EQ(k["Cache-Control"], "no-store");
  EXPECT_EQ(k.count("ETag"), 0u);
}

TEST(Seiten, AlleSechsSeitenEingebaut) {
  testhilfe::Ordner o;
  auto r = routen(testhilfe::zustand(o));
  for (const char* s : {"de", "en", "nl", "fr", "it", "es"}) {
    auto a = r.behandeln(anfrage("GET", std::string("/?lang=") + s, "", ""));
    EXPECT_EQ(a.inhalt.rfind("<!DOCTYPE html>", 0), 0u) << s;
    EXPECT_EQ(lang_von(a.inhalt), s);
  }
  // the German source text is translated in the other pages
  EXPECT_NE(r.behandeln(anfrage("GET", "/?lang=de", "", "")).inhalt.find("Willkommen beim"), std::string::npos);
  EXPECT_EQ(r.behandeln(anfrage("GET", "/?lang=en", "", "")).inhalt.find("Willkommen beim"), std::string::npos);
}

TEST(Seiten, UeberschreibungWirdJedesMalGelesen) {
  testhilfe::Ordner o;
  Zustand z = testhilfe::zustand(o);
  auto seite = o.pfad() / "web" / "index.html";
  // Creates web and web/build in one call: the German override is web/index.html, the English one
  // web/build/index.en.html.
  std::filesystem::create_directories(seite.parent_path() / "build");
  z.ui = seite;
  auto r = routen(z);
  std::ofstream(seite) << "<p>eins</p>";
  EXPECT_EQ(r.behandeln(anfrage("GET", "/", "", "")).inhalt, "<p>eins</p>");
  std::ofstream(seite) << "<p>zwei</p>";
  EXPECT_EQ(r.behandeln(anfrage("GET", "/", "", "")).inhalt, "<p>zwei</p>");
  // no English file: the built-in English page
  EXPECT_EQ(lang_von(r.behandeln(anfrage("GET", "/?lang=en", "", "")).inhalt), "en");
  std::ofstream(seite.parent_path() / "build" / "index.en.html") << "<p>english</p>";
  EXPECT_EQ(r.behandeln(anfrage("GET", "/?lang=en", "", "")).inhalt, "<p>english</p>");
  // a file that is not UTF-8 falls back to the built-in page
  std::ofstream(seite) << "\xff\xfe";
  EXPECT_EQ(lang_von(r.behandeln(anfrage("GET", "/", "", "")).inhalt), "de");
}

TEST(Seiten, SchriftenByteGleichMitDenEingechecktenDateien) {
  testhilfe::Ordner o;
  auto r = routen(testhilfe::zustand(o));
  for (const char* name : {"Geist.woff2", "GeistMono.woff2"}) {
    auto a = r.behandeln(anfrage("GET", std::string("/assets/fonts/") + name, "", ""));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.typ, "font/woff2");
    // Compares the whole header list, so an additional header fails the test as well.
    EXPECT_EQ(a.kopf, (decltype(a.kopf){{"Cache-Control", "max-age=31536000"}}));
    EXPECT_EQ(a.inhalt, datei(std::filesystem::path(MW_QUELLE) / "web" / "fonts" / name)) << name;
  }
  EXPECT_EQ(r.behandeln(anfrage("GET", "/assets/fonts/Geist.woff2", "", "")).inhalt.size(), 56800u);
  // Names must match exactly: wrong case, another ending, an encoded slash and a licence file name
  // all give 404.
  for (const char* name : {"geist.woff2", "Geist.woff", "..%2FGeist.woff2", "OFL.txt"}) {
    auto a = r.behandeln(anfrage("GET", std::string("/assets/fonts/") + name, "", ""));
    EXPECT_EQ(a.status, 404) << name;
    EXPECT_TRUE(a.inhalt.empty());
  }
}

TEST(Seiten, SymbolIstDasDerAnwendung) {
  testhilfe::Ordner o;
  auto r = routen(testhilfe::zustand(o));
  auto a = r.behandeln(anfrage("GET", "/favicon.ico", "", ""));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.typ, "image/svg+xml");
  EXPECT_EQ(a.inhalt, datei(std::filesystem::path(MW_QUELLE) / "app" / "paket" / "quarzmolch.svg"));
  // Rules out a match between an empty answer and an icon file that could not be read.
  EXPECT_FALSE(a.inhalt.empty());
}

TEST(Sprache, PlattformUndEigeneAdresse) {
  ::unsetenv("MW_PLATTFORM");
  EXPECT_EQ(plattform(), "linux");
  testhilfe::Ordner o;
  Zustand z = testhilfe::zustand(o);
  {
    // The braces release the mutex before the address checks run.
    std::lock_guard l(z.fern->m);
    z.fern->wert.port = 8795;
  }
  // Port 8795 counts as our own on any host, but 87951 must not match merely because it starts
  // with the same digits. Without that port the path decides, ignoring case and trailing slashes:
  // /MCP// matches, /v1 does not.
  struct Fall {
    const char* adresse;
    bool eigen;
  } faelle[] = {
      {"http://192.168.1.5:8795/v1", true},
      {"http://anders:8795", true},
      {"http://localhost:87951/v1", false},
      {"https://ki.example/MCP//", true},
      {"https://ki.example/api/agent/info", true},
      {"https://ki.example:443/v1", false},
  };
  for (const auto& f : faelle) EXPECT_EQ(adresse_ist_quarzmolch(z, f.adresse), f.eigen) << f.adresse;
}

}  // namespace

namespace {

// One leading plus is accepted and the range is 0 to 65535, both ends included. Anything else,
// such as 65536, a leading space or trailing letters, falls back to 8795 as if the variable were
// unset.
TEST(Fern, PortAusDerUmgebung) {
  struct Fall {
    const char* wert;
    std::uint16_t port;
  } faelle[] = {
      {nullptr, 8795}, {"9000", 9000}, {"+9000", 9000}, {"0", 0}, {"65535", 65535},
      {"65536", 8795}, {" 9000", 8795}, {"9000x", 8795}, {"-1", 8795}, {"", 8795}, {"++1", 8795},
  };
  for (const auto& f : faelle) {
    if (f.wert) ::setenv("MW_FERN_PORT", f.wert, 1); else ::unsetenv("MW_FERN_PORT");
    EXPECT_EQ(fern::port(), f.port) << (f.wert ? f.wert : "(unset)");
  }
  ::unsetenv("MW_FERN_PORT");
  testhilfe::Ordner o;
  Zustand z = testhilfe::zustand(o);
  EXPECT_EQ(fern::aktiver_port(z), 8795);
  // With the variable unset, changing the port in the state is enough to change the active one.
  z.fern->wert.port = 8800;
  EXPECT_EQ(fern::aktiver_port(z), 8800);
}

}  // namespace
