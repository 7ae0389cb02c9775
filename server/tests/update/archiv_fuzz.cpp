// Fuzzing driver for what the updater reads from outside, built under
// AddressSanitizer and UBSan by scripts/fuzz-update.sh (long runs) and by
// the build as mw_update_fuzz (a short run among the tests):
// - damaged archives laid into an installation in a temporary folder:
//   mutated tar.gz files, and mutated tar files compressed afresh so that
//   the tar reader behind the gzip check is reached as often; afterwards the
//   installation must be the old one untouched or the new one whole, with
//   nothing left beside it;
// - mutated release descriptions, trusted comments and signature files
//   (signed here with a key of the run, in minisign's format).
// A sanitizer report or a broken installation ends the run.
//   archiv_fuzz <runs> <seed number>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "basis/base64.hpp"
#include "update/archivbau.hpp"
#include "update/beschreibung.hpp"
#include "update/einspielen.hpp"
#include "update/minisign.hpp"
#include "dateihilfe.hpp"
#include "veraendern.hpp"

namespace fs = std::filesystem;

namespace {

using testhilfe::lesen;
using testhilfe::schreiben;

[[noreturn]] void kaputt(const std::string& was) {
  std::fprintf(stderr, "FEHLER: %s\n", was.c_str());
  std::abort();
}

const std::string KENNUNG = "app.fuzz";

std::string programm(const std::string& version) { return lesen("/bin/true") + "\nversion " + version + "\n"; }

std::string info(const std::string& version) {
  return R"({"id":")" + KENNUNG + R"(","version":")" + version + "\"}";
}

// The seeds: a few installation folders of different shapes.
std::vector<std::vector<archivbau::Eintrag>> saaten() {
  using archivbau::Eintrag;
  const std::string p = programm("1.1.0");
  return {
      {{"q/Contents/Info.json", info("1.1.0")}, {"q/Contents/bin/merkwerk", p, {}, 0755}},
      {{"q", "", {}, 0755, AE_IFDIR},
       {"q/Contents", "", {}, 0755, AE_IFDIR},
       {"q/Contents/Info.json", info("1.1.0")},
       {"q/Contents/bin/merkwerk", p, {}, 0755},
       {"q/Contents/bin/mw-ocr", "#!/bin/sh\n", {}, 0700},
       {"q/Contents/share/icons/q.svg", std::string(3000, 'x')},
       {"q/Contents/share/verweis", "", "icons/q.svg"}},
      {{"a/Contents/Info.json", info("0.9")},
       {"b/Contents/Info.json", info("1.1.0")},
       {"b/Contents/bin/merkwerk", p, {}, 0755},
       {"b/Contents/bin/werkzeug", "", "merkwerk"}},
  };
}

struct Schluessel {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  std::string id = "12345678";
  std::string oeffentlich;  // Base64 of the public-key file
  Schluessel() {
    crypto_sign_keypair(pk, sk);
    const std::string zeile = "Ed" + id + std::string(reinterpret_cast<char*>(pk), sizeof pk);
    oeffentlich = base64::kodieren("untrusted comment: fuzz\n" + base64::kodieren(zeile) + "\n");
  }
  // A signature file in minisign's prehashed form.
  std::string signieren(const std::string& daten, const std::string& kommentar) const {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(daten.data()), daten.size(),
                       nullptr, 0);
    unsigned char sig[crypto_sign_BYTES], global[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
    const std::string s(reinterpret_cast<char*>(sig), sizeof sig);
    const std::string g = s + kommentar;
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(g.data()), g.size(), sk);
    return "untrusted comment: fuzz\n" + base64::kodieren("ED" + id + s) + "\ntrusted comment: " + kommentar + "\n" +
           base64::kodieren(std::string(reinterpret_cast<char*>(global), sizeof global)) + "\n";
  }
};

// Version 1.0.0 installed in <ordner>/opt/quarzmolch.
fs::path installieren(const fs::path& ordner) {
  const fs::path bundle = ordner / "opt" / "quarzmolch";
  std::error_code f;
  fs::remove_all(bundle, f);
  schreiben(bundle / "Contents/Info.json", info("1.0.0"));
  schreiben(bundle / "Contents/bin/merkwerk", programm("1.0.0"));
  fs::permissions(bundle / "Contents/bin/merkwerk", fs::perms::owner_all);
  return bundle;
}

// Nothing beside the installation but the archive, and the installation
// whole: the old version untouched, or a new one that passed the checks
// (the version and id offered, a program of this machine's kind; the
// bytes inside may differ from the seed's, as tar keeps no check sum).
void pruefen(const fs::path& bundle, const fs::path& archiv, bool eingespielt) {
  for (const auto& e : fs::directory_iterator(bundle.parent_path()))
    if (e.path() != bundle && e.path() != archiv) kaputt("left behind: " + e.path().string());
  const std::string info_text = lesen(bundle / "Contents/Info.json");
  const std::string prog = lesen(bundle / "Contents/bin/merkwerk");
  if (!eingespielt) {
    if (info_text != info("1.0.0") || prog != programm("1.0.0")) kaputt("the installation changed");
  } else if (info_text.find("\"1.1.0\"") == std::string::npos || prog.compare(0, 20, programm("1.1.0"), 0, 20) != 0) {
    kaputt("a new installation that is not whole");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Aufruf: archiv_fuzz <Durchläufe> <Startwert>\n");
    return 2;
  }
  if (sodium_init() < 0) return 1;
  const long runden = std::atol(argv[1]);
  std::mt19937 z(static_cast<std::uint32_t>(std::atol(argv[2])));
  std::string muster = (fs::temp_directory_path() / "mw-update-fuzz-XXXXXX").string();
  if (!::mkdtemp(muster.data())) return 1;
  const fs::path ordner = muster;
  const fs::path archiv = ordner / "opt" / "archiv.tgz";
  fs::path bundle = installieren(ordner);

  std::vector<std::string> tars, tgzs;
  for (const auto& s : saaten()) {
    tars.push_back(archivbau::tar(s));
    tgzs.push_back(archivbau::gzip(tars.back(), true));
  }
  const std::vector<std::string> beschreibungen = {
      R"({"version":"1.1.0","notes":"Neu","platforms":{"linux-x":{"url":"https://h/a.tgz","signature":"c2ln"}}})",
      R"({"version":"1.1.0","url":"https://h/a.tgz","signature":"s","platforms":{"linux-y":{"url":"u"}}})",
      R"({"version":"v2.0.0-beta+1","platforms":{"linux-y":{"url":"u"}},"pub_date":"2025-01-01"})",
  };
  const std::vector<std::string> kommentare = {"timestamp:1700000000\tfile:q.tar.gz\thashed",
                                               "version:1.1.0 platform:linux-x", "version:1.1.0\tplatform:linux-y"};
  const Schluessel k;
  const std::string daten = "die Bytes eines Archivs";

  long eingespielt = 0, abgelehnt = 0, gelesen = 0, signiert = 0;
  for (long r = 0; r < runden; ++r) {
    const unsigned art = z() % 6;
    if (art <= 2) {
      std::string b;
      if (art == 0) {
        b = tgzs[z() % tgzs.size()];
        fuzz::veraendern(b, z);
      } else {
        std::string t = tars[z() % tars.size()];
        fuzz::veraendern(t, z);
        b = archivbau::gzip(t, z() % 2);
      }
      schreiben(archiv, b);
      auto e = einspielen::inhalt_tauschen(bundle, archiv, {"1.1.0", KENNUNG});
      // After an exchange the previous contents wait beside it until kept.
      if (e.ok) einspielen::behalten(e);
      pruefen(bundle, archiv, e.ok);
      if (e.ok) {
        ++eingespielt;
        bundle = installieren(ordner);
      } else {
        ++abgelehnt;
      }
    } else if (art == 3) {
      std::string t = beschreibungen[z() % beschreibungen.size()];
      fuzz::veraendern(t, z);
      if (auto a = update::beschreibung_lesen(t, "1.0.0", z() % 2 ? "linux-x" : "linux-y")) ++gelesen;
      update::neuer(t, "1.0.0");
    } else if (art == 4) {
      std::string t = kommentare[z() % kommentare.size()];
      fuzz::veraendern(t, z);
      update::kommentar_pruefen(t, "1.1.0", "linux-x");
    } else {
      std::string s = k.signieren(daten, kommentare[z() % kommentare.size()]);
      if (z() % 2) s = base64::kodieren(s);
      fuzz::veraendern(s, z);
      if (!minisign::pruefen(k.oeffentlich, s, daten).fehler) ++signiert;
    }
  }
  std::error_code f;
  fs::remove_all(ordner, f);
  std::printf("%ld Durchläufe: %ld Archive eingespielt, %ld abgelehnt (die Installation jedes Mal ganz); "
              "%ld Beschreibungen gelesen, %ld veränderte Signaturen gültig\n",
              runden, eingespielt, abgelehnt, gelesen, signiert);
  return 0;
}
