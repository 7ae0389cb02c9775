/*
 * Passes one permit along by number: a place that is destroyed or overwritten leaves, which moves
 * the turn on or records the number as given up.
 */
#include "quellen/reihe.hpp"

Reihe::Platz& Reihe::Platz::operator=(Platz&& o) noexcept {
  if (this != &o) {
    if (reihe_) reihe_->verlassen(nummer_);
    reihe_ = o.reihe_;
    nummer_ = o.nummer_;
    o.reihe_ = nullptr;
  }
  return *this;
}

Reihe::Platz::~Platz() {
  if (reihe_) reihe_->verlassen(nummer_);
}

void Reihe::Platz::warten() {
  if (!reihe_) return;
  std::unique_lock l(reihe_->m_);
  reihe_->cv_.wait(l, [&] { return reihe_->dran_ == nummer_; });
}

Reihe::Platz Reihe::anstellen() {
  std::lock_guard l(m_);
  return Platz(this, naechste_++);
}

void Reihe::verlassen(std::uint64_t nummer) {
  {
    std::lock_guard l(m_);
    if (nummer != dran_) {
      aufgegeben_.insert(nummer);
      return;
    }
    // If 3 leaves and 4 was given up earlier, the turn goes to 5.
    ++dran_;
    while (aufgegeben_.erase(dran_)) ++dran_;
  }
  // All waiters wake, because each waits for its own number and a single wake could reach the
  // wrong one.
  cv_.notify_all();
}
