#pragma once
// Shared by the updater tests: signed archives made with libarchive and the
// minisign program, a local update feed, an installation in a temporary
// folder, and a picture of a folder's bytes.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "basis/prozess.hpp"
#include "dateihilfe.hpp"
#include "testhilfe.hpp"
#include "update/archivbau.hpp"
#include "update/updater.hpp"

namespace update_hilfe {

namespace fs = std::filesystem;

inline const char* const NICHT_SIGNIERT = "Das Update ist nicht von FELSGRAT signiert und wurde nicht installiert.";
inline const char* const NICHT_GEKLAPPT = "Die Suche nach Updates hat nicht geklappt. Bitte später nochmal.";
inline const char* const FREMD = "Das Update ist für einen anderen Computer gebaut und wurde nicht installiert.";

using testhilfe::lesen;

inline void schreiben(const fs::path& p, const std::string& inhalt, mode_t modus = 0644) {
  testhilfe::schreiben(p, inhalt);
  ::chmod(p.c_str(), modus);
}

// Every entry below a folder with its bytes (as their length and SHA-256;
// a link with its target): the installation "byte-identical", leftovers
// beside it included.
inline std::map<std::string, std::string> abbild(const fs::path& ordner) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(ordner)) {
    const auto name = fs::relative(e.path(), ordner).string();
    if (e.is_symlink()) {
      m[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      const std::string b = lesen(e.path());
      unsigned char h[32];
      unsigned int n = 0;
      EVP_Digest(b.data(), b.size(), h, &n, EVP_sha256(), nullptr);
      std::ostringstream t;
      t << b.size() << " bytes, sha256 ";
      for (unsigned int i = 0; i < n; ++i) t << std::hex << static_cast<int>(h[i]);
      m[name] = t.str();
    } else {
      m[name] = "<ordner>";
    }
  }
  return m;
}

using archivbau::Eintrag;
using archivbau::gzip;
using archivbau::tar;
using archivbau::targz;

// A program for this machine that names its version: the system's `true`
// with the version appended (it still runs, and ends with 0).
inline std::string programm(const std::string& version) {
  static const std::string wahr = lesen("/bin/true");
  return wahr + "\nversion " + version + "\n";
}

// The same program marked as built for another machine (ELF e_machine).
inline std::string fremdes_programm(const std::string& version) {
  std::string p = programm(version);
  const bool x86 = static_cast<unsigned char>(p[18]) == 62;  // EM_X86_64, little-endian
  p[18] = static_cast<char>(x86 ? 183 : 62);                  // EM_AARCH64 or EM_X86_64
  p[19] = 0;
  return p;
}

inline std::vector<Eintrag> app(const std::string& version, const std::string& oben = "quarzmolch",
                                const std::string& id = MW_BUNDLE_ID) {
  return {{oben + "/Contents/Info.json",
           R"({"id":")" + id + R"(","name":"Quarzmolch","version":")" + version + "\"}"},
          {oben + "/Contents/bin/merkwerk", programm(version), {}, 0755}};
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
  // `alt`: the legacy form over the data itself; `kommentar`: the trusted comment.
  std::string signieren(const std::string& daten, bool alt = false, const std::string& kommentar = "") {
    auto datei = ordner.pfad() / "archiv.tgz";
    schreiben(datei, daten);
    std::vector<std::string> arg{"minisign", "-S", "-s", (ordner.pfad() / "k.sec").string(), "-m", datei.string()};
    if (alt) arg.push_back("-l");
    if (!kommentar.empty()) arg.insert(arg.end(), {"-t", kommentar});
    auto r = prozess::starten(arg, {true, true});
    EXPECT_EQ(r.code, 0) << r.fehlerausgabe;
    return lesen(datei.string() + ".minisig");
  }
};

// The update feed on 127.0.0.1: the release description and the archive;
// "/stockt.json" sends one byte now and then and never ends.
struct Feed {
  httplib::Server svr;
  std::thread t;
  int port = 0;
  std::string beschreibung, archiv;
  int beschreibung_status = 200;
  std::atomic<int> archiv_abrufe = 0;
  std::atomic<bool> ende = false;
  Feed() {
    svr.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.status = beschreibung_status;
      res.set_content(beschreibung, "application/json");
    });
    svr.Get("/archiv.tgz", [this](const httplib::Request&, httplib::Response& res) {
      ++archiv_abrufe;
      res.set_content(archiv, "application/gzip");
    });
    svr.Get("/stockt.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
        for (int i = 0; i < 7 && !ende; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return !ende && sink.write("{", 1);
      });
    });
    port = svr.bind_to_any_port("127.0.0.1");
    t = std::thread([this] { svr.listen_after_bind(); });
  }
  ~Feed() {
    ende = true;
    svr.stop();
    t.join();
  }
  std::string url(const std::string& pfad) const { return "http://127.0.0.1:" + std::to_string(port) + pfad; }
  void anbieten(const std::string& version, const std::string& arch, const std::string& signatur) {
    archiv = arch;
    beschreibung =
        nlohmann::json{{"version", version},
                       {"notes", "Neu"},
                       {"platforms", {{update::plattform(), {{"url", url("/archiv.tgz")}, {"signature", signatur}}}}}}
            .dump();
  }
};

// The message of an installation, or "fertig".
inline std::string meldung(const Aktualisierer::Installation& i) {
  return std::holds_alternative<Aktualisierer::Meldung>(i) ? std::get<Aktualisierer::Meldung>(i).text : "fertig";
}

// Version 1.0.0 installed in <folder>/opt/quarzmolch.
struct Installation {
  testhilfe::Ordner ordner;
  fs::path bundle;
  std::optional<fs::path> neu_gestartet;
  // What the restart answers: nothing (it "worked"), or why it failed.
  std::optional<std::string> neustart_fehler;
  Installation() {
    bundle = ordner.pfad() / "opt" / "quarzmolch";
    for (const auto& e : app("1.0.0")) schreiben(ordner.pfad() / "opt" / e.pfad, e.inhalt, e.modus);
  }
  update::UpdaterEinstellung einstellung(const Feed& f, const std::string& schluessel) {
    update::UpdaterEinstellung e;
    e.feed = f.url("/latest.json");
    e.schluessel = schluessel;
    e.version = "1.0.0";
    e.bundle = [this] { return std::optional<fs::path>(bundle); };
    e.neu_starten = [this](const fs::path& b) {
      neu_gestartet = b;
      return neustart_fehler;
    };
    return e;
  }
  update::Updater updater(const Feed& f, const std::string& schluessel) {
    return update::Updater(einstellung(f, schluessel));
  }
};

}  // namespace update_hilfe
