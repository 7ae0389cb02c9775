/*
 * Serves canned JSON from an HTTP server on its own thread, so the tested code makes real
 * requests. A request is first recorded, then answered with the plan set for its path or, without
 * one, with the standard answer built from the data functions. The test thread and the server's
 * threads share the plans, the records and the end flag, all under one mutex. A plan has to be set
 * before the request it is meant for.
 */
#pragma once
// A fake of the OpenHolidays REST API on 127.0.0.1: SchoolHolidays of
// Austria, Subdivisions (with nested children) of the countries that list
// them and Groups of NL and BE, in the service's own answer shape. Records
// every request target; a path may be given another answer (status, body,
// delay). Delays end early when the fake is stopped.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace ferienhilfe {

using json = nlohmann::json;

// Keeps the given order, which matters: the choice of a name can fall back to the first entry.
inline json namen(std::initializer_list<std::pair<const char*, const char*>> n) {
  json a = json::array();
  for (auto& [sprache, text] : n) a.push_back({{"language", sprache}, {"text", text}});
  return a;
}

// School holidays of Austria for the school year 2026/27, out of order.
inline json schulferien_at() {
  auto teil = [](const char* code, const char* kurz) { return json{{"code", code}, {"shortName", kurz}}; };
  // The entry a6 is country-wide only through its regionalScope, as nationwide is false. a7 has no
  // startDate and must not show up in an answer. a2 lists French first, so German has to be found
  // by its language and not by its place.
  return json::array({
      {{"id", "a1"}, {"startDate", "2027-02-01"}, {"endDate", "2027-02-06"}, {"type", "School"},
       {"name", namen({{"DE", "Semesterferien"}, {"EN", "Semester holidays"}})},
       {"regionalScope", "Regional"}, {"temporalScope", "FullDay"}, {"nationwide", false},
       {"subdivisions", json::array({teil("AT-WI", "WI"), teil("AT-NO", "NO")})}},
      {{"id", "a2"}, {"startDate", "2026-12-24"}, {"endDate", "2027-01-06"}, {"type", "School"},
       {"name", namen({{"FR", "Vacances de Noël"}, {"DE", "Weihnachtsferien"}, {"EN", "Christmas holidays"}})},
       {"regionalScope", "National"}, {"temporalScope", "FullDay"}, {"nationwide", true}},
      // The same days once more for a district of Vienna: shown once.
      {{"id", "a3"}, {"startDate", "2027-02-01"}, {"endDate", "2027-02-06"}, {"type", "School"},
       {"name", namen({{"DE", "Semesterferien Bezirk"}})}, {"regionalScope", "Regional"},
       {"nationwide", false}, {"subdivisions", json::array({teil("AT-WI-1", "1")})}},
      {{"id", "a4"}, {"startDate", "2027-02-08"}, {"endDate", "2027-02-13"}, {"type", "School"},
       {"name", namen({{"DE", "Semesterferien"}})}, {"regionalScope", "Regional"}, {"nationwide", false},
       {"subdivisions", json::array({teil("AT-ST", "ST"), teil("AT-WIX", "WIX")})}},
      {{"id", "a5"}, {"startDate", "2027-07-03"}, {"endDate", "2027-09-05"}, {"type", "School"},
       {"name", namen({{"DE", "Sommerferien"}, {"EN", "Summer holidays"}})}, {"regionalScope", "Regional"},
       {"nationwide", false}, {"tags", json::array({"Provisional"})},
       {"subdivisions", json::array({teil("AT-WI", "WI"), teil("AT-NO", "NO"), teil("AT-BL", "BL")})}},
      {{"id", "a6"}, {"startDate", "2026-10-26"}, {"endDate", "2026-11-02"}, {"type", "School"},
       {"name", namen({{"DE", "Herbstferien"}, {"EN", "Autumn holidays"}})}, {"regionalScope", "National"},
       {"nationwide", false}},
      {{"id", "a7"}, {"endDate", "2027-05-01"}, {"type", "School"}, {"nationwide", true},
       {"name", namen({{"DE", "Ohne Anfang"}})}},
  });
}

// Subdivisions or groups of a country: code, name, and for some nested
// children (whose codes hold a second hyphen).
inline json regionen_von(const std::string& land) {
  auto r = [&](const std::string& kurz, const char* de, const char* en, json kinder = nullptr) {
    json e = {{"code", land + "-" + kurz}, {"isoCode", land + "-" + kurz}, {"shortName", kurz},
              {"category", namen({{"DE", "Region"}})}, {"name", namen({{"DE", de}, {"EN", en}})},
              {"officialLanguages", json::array({"DE"})}};
    // Without children the key is absent, not null.
    if (!kinder.is_null()) e["children"] = kinder;
    return e;
  };
  // For AT this is "AT-NO-A". The tests expect only the three outer regions, so a nested child
  // must not appear as one.
  json kinder = json::array({{{"code", land + "-NO-A"}, {"shortName", "A"}, {"name", namen({{"DE", "Kreis A"}})}}});
  return json::array({r("WI", "Wien", "Vienna"), r("NO", "Niederösterreich", "Lower Austria", kinder),
                      r("BL", "Burgenland", "Burgenland")});
}

class FakeFerien {
 public:
  // Tests fill this by position, as in {200, "[]"}, and leave the rest to the defaults; the order
  // of the fields is part of its use.
  struct Plan {
    int status = 200;
    std::string koerper;
    std::string typ = "application/json";
    int verzoegerung_ms = 0;
  };

  FakeFerien() {
    server_.Get(".*", [this](const httplib::Request& q, httplib::Response& r) { behandeln(q, r); });
    // Binding comes before the thread starts, so port_ is final before anything reads it. The loop
    // below then waits until the server runs, and a test can send requests as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    faden_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The flag is set under the mutex so that a handler about to wait cannot miss it. Waking the
  // handlers before stop() and join() keeps the destructor from sitting out a planned delay.
  ~FakeFerien() {
    {
      std::lock_guard l(m_);
      ende_ = true;
    }
    cv_.notify_all();
    server_.stop();
    faden_.join();
  }

  // Ends in a slash, while the tests expect targets with a single leading one: the caller has to
  // join the two without doubling it.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // Goes by the path without its query, replaces an earlier plan for it and holds for all later
  // requests.
  void planen(const std::string& pfad, Plan p) {
    std::lock_guard l(m_);
    plaene_[pfad] = std::move(p);
  }
  // Returns a copy, since handlers may append while the test reads.
  std::vector<std::string> ziele() const {
    std::lock_guard l(m_);
    return ziele_;
  }
  std::vector<std::string> accept() const {
    std::lock_guard l(m_);
    return accept_;
  }

 private:
  void behandeln(const httplib::Request& q, httplib::Response& r) {
    Plan p;
    {
      std::unique_lock l(m_);
      // Recorded before any delay or error answer, so a request whose client gives up early still
      // counts.
      ziele_.push_back(q.target);
      accept_.push_back(q.get_header_value("Accept"));
      auto it = plaene_.find(q.path);
      if (it != plaene_.end()) p = it->second;
      else p = standard(q);
      // The wait releases the mutex, so other requests and the getters go on during a delay.
      if (p.verzoegerung_ms)
        cv_.wait_for(l, std::chrono::milliseconds(p.verzoegerung_ms), [this] { return ende_; });
    }
    r.status = p.status;
    r.set_content(p.koerper, p.typ.c_str());
  }

  // Only AT has holidays; other countries get an empty list. NL and BE get their regions from
  // /Groups and an empty list from /Subdivisions, while /Groups for any other country is a 404, so
  // asking the wrong list shows in the result.
  static Plan standard(const httplib::Request& q) {
    std::string land = q.get_param_value("countryIsoCode");
    if (q.path == "/SchoolHolidays" && land == "AT") return {200, schulferien_at().dump()};
    bool gruppen = land == "NL" || land == "BE";
    if ((q.path == "/Subdivisions" && !gruppen) || (q.path == "/Groups" && gruppen))
      return {200, regionen_von(land).dump()};
    if (q.path == "/Subdivisions" || q.path == "/SchoolHolidays") return {200, "[]"};
    return {404, R"({"type":"https://tools.ietf.org/html/rfc7231#section-6.5.4","status":404})"};
  }

  httplib::Server server_;
  std::thread faden_;
  int port_ = 0;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool ende_ = false;
  std::map<std::string, Plan> plaene_;
  std::vector<std::string> ziele_;
  std::vector<std::string> accept_;
};

}  // namespace ferienhilfe
