#pragma once
// A queue with one permit, served strictly in the order the places were
// taken. A place is taken when the work arrives (so the order of arrival
// holds even when the threads that do the work start in another order) and
// waited on later; a place given up before its turn is skipped.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

class Reihe {
 public:
  class Platz {
   public:
    Platz() = default;
    Platz(Platz&& o) noexcept : reihe_(o.reihe_), nummer_(o.nummer_) { o.reihe_ = nullptr; }
    Platz& operator=(Platz&& o) noexcept;
    Platz(const Platz&) = delete;
    Platz& operator=(const Platz&) = delete;
    ~Platz();  // gives the permit back, or the place up

    // Blocks until this place holds the permit.
    void warten();
    explicit operator bool() const { return reihe_ != nullptr; }

   private:
    friend class Reihe;
    Platz(Reihe* r, std::uint64_t n) : reihe_(r), nummer_(n) {}
    Reihe* reihe_ = nullptr;
    std::uint64_t nummer_ = 0;
  };

  Platz anstellen();

 private:
  void verlassen(std::uint64_t nummer);

  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t naechste_ = 0;  // next number handed out
  std::uint64_t dran_ = 0;      // the number that holds the permit
  std::set<std::uint64_t> aufgegeben_;
};
