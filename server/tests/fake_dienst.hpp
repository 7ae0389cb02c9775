#pragma once
// A fake of the outside AI services on 127.0.0.1 (a port the system picks):
// it records every request and answers scripted replies in order, else a
// default that fits the request (the connection test's {"ok": true}, the
// photo test's reading of the sample page) in the form of the path:
// Anthropic Messages for /v1/messages and /api/mw-ki.php, Chat Completions
// for every path ending in /chat/completions. Any other path answers 404.
// Also sets environment variables for the length of a test.
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace testhilfe {

// Sets (or with nullopt removes) an environment variable until destroyed.
class Umgebung {
 public:
  Umgebung(std::string name, const std::optional<std::string>& wert) : name_(std::move(name)) {
    if (const char* alt = std::getenv(name_.c_str())) alt_ = alt;
    if (wert) ::setenv(name_.c_str(), wert->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ~Umgebung() {
    if (alt_) ::setenv(name_.c_str(), alt_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  Umgebung(const Umgebung&) = delete;
  Umgebung& operator=(const Umgebung&) = delete;

 private:
  std::string name_;
  std::optional<std::string> alt_;
};

class FakeDienst {
 public:
  using json = nlohmann::json;

  struct Aufzeichnung {
    std::string methode, pfad;
    std::map<std::string, std::string> kopf;  // names lower-cased
    std::string koerper;
    json daten;  // the body parsed, null when not JSON
  };

  struct Antwort {
    int status = 200;
    std::string koerper;
    std::string typ = "application/json";
    int verzoegerung_ms = 0;
    std::vector<std::pair<std::string, std::string>> kopf;
  };

  FakeDienst() {
    auto h = [this](const httplib::Request& q, httplib::Response& r) { behandeln(q, r); };
    server_.Post(".*", h);
    server_.Get(".*", h);
    port_ = server_.bind_to_any_port("127.0.0.1");
    faden_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeDienst() {
    server_.stop();
    faden_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& pfad) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pfad;
  }

  // Queues the next reply for a path.
  void naechste(const std::string& pfad, Antwort a) {
    std::lock_guard<std::mutex> l(m_);
    skript_[pfad].push_back(std::move(a));
  }

  // The reply for a path whenever nothing is queued for it.
  void immer(const std::string& pfad, Antwort a) {
    std::lock_guard<std::mutex> l(m_);
    standard_[pfad] = std::move(a);
  }

  std::vector<Aufzeichnung> anfragen() const {
    std::lock_guard<std::mutex> l(m_);
    return log_;
  }

  // A successful answer in the form of `pfad`, holding `text`.
  static std::string erfolg(const std::string& pfad, const std::string& text, int ein = 12, int aus = 3,
                            const std::string& ende = "") {
    if (chat(pfad))
      return json{{"choices", json::array({{{"finish_reason", ende.empty() ? "stop" : ende},
                                            {"index", 0},
                                            {"message", {{"content", text}, {"role", "assistant"}}}}})},
                  {"usage", {{"prompt_tokens", ein}, {"completion_tokens", aus}}}}
          .dump();
    return json{{"content", json::array({{{"type", "text"}, {"text", text}}})},
                {"stop_reason", ende.empty() ? "end_turn" : ende},
                {"usage", {{"input_tokens", ein}, {"output_tokens", aus}}}}
        .dump();
  }

 private:
  static bool chat(const std::string& pfad) {
    const std::string e = "/chat/completions";
    return pfad.size() >= e.size() && pfad.compare(pfad.size() - e.size(), e.size(), e) == 0;
  }

  void behandeln(const httplib::Request& q, httplib::Response& r) {
    Aufzeichnung a{q.method, q.path, {}, q.body, json(nullptr)};
    for (const auto& [name, wert] : q.headers) {
      std::string klein = name;
      for (auto& c : klein) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      a.kopf[klein] = wert;
    }
    a.daten = json::parse(q.body, nullptr, false);
    if (a.daten.is_discarded()) a.daten = nullptr;
    std::optional<Antwort> geplant;
    {
      std::lock_guard<std::mutex> l(m_);
      log_.push_back(a);
      auto it = skript_.find(q.path);
      if (it != skript_.end() && !it->second.empty()) {
        geplant = std::move(it->second.front());
        it->second.pop_front();
      }
      if (!geplant) {
        auto st = standard_.find(q.path);
        if (st != standard_.end()) geplant = st->second;
      }
    }
    if (!geplant) geplant = standard(q.path, a.daten);
    if (geplant->verzoegerung_ms)
      std::this_thread::sleep_for(std::chrono::milliseconds(geplant->verzoegerung_ms));
    r.status = geplant->status;
    for (const auto& [n, w] : geplant->kopf) r.set_header(n, w);
    r.set_content(geplant->koerper, geplant->typ.c_str());
  }

  static Antwort standard(const std::string& pfad, const json& daten) {
    if (pfad != "/v1/messages" && pfad != "/api/mw-ki.php" && !chat(pfad)) return {404, "", "text/plain"};
    std::string system = daten.dump();
    std::string text = system.find("Fototest") != std::string::npos
                           ? R"({"ok":true,"ueberschrift":"Der Wasserkreislauf","seite":37})"
                           : R"({"ok": true})";
    return {200, erfolg(pfad, text)};
  }

  httplib::Server server_;
  std::thread faden_;
  int port_ = 0;
  mutable std::mutex m_;
  std::map<std::string, std::deque<Antwort>> skript_;
  std::map<std::string, Antwort> standard_;
  std::vector<Aufzeichnung> log_;
};

}  // namespace testhilfe
