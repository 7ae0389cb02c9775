/*
 * Runs queued jobs on threads that are added under load and end when idle. auftrag queues a job
 * and either starts a thread or wakes one; laufen is the loop each thread runs. The mutex guards
 * the queue and the counters, and is released while a job runs.
 */
#include "http/arbeiter.hpp"

#include <algorithm>

namespace http {

Arbeiter::Arbeiter(std::size_t kern, std::size_t hoechstens, std::chrono::milliseconds ruhe)
    : kern_(kern), hoechstens_(std::max<std::size_t>(hoechstens, std::max<std::size_t>(kern, 1))), ruhe_(ruhe) {
  std::lock_guard l(m_);
  for (std::size_t i = 0; i < kern_; ++i) {
    ++lebend_;
    faeden_.emplace_back([this] { laufen(true); });
  }
}

Arbeiter::~Arbeiter() {
  {
    std::lock_guard l(m_);
    ende_ = true;
  }
  cv_.notify_all();
  for (auto& f : faeden_)
    if (f.joinable()) f.join();
}

std::size_t Arbeiter::faeden() const {
  std::lock_guard l(m_);
  return lebend_;
}

void Arbeiter::auftrag(std::function<void()> arbeit) {
  std::unique_lock l(m_);
  schlange_.push_back(std::move(arbeit));
  // One idle thread and two queued jobs give 1 < 2, so a thread is added; it finds the queue
  // filled and needs no wake-up.
  if (frei_ < schlange_.size() && lebend_ < hoechstens_) {
    // Join threads that ended after a quiet spell before adding one.
    for (auto id : fertig_) {
      auto it = std::find_if(faeden_.begin(), faeden_.end(), [&](const std::thread& t) { return t.get_id() == id; });
      if (it != faeden_.end()) {
        it->join();
        faeden_.erase(it);
      }
    }
    fertig_.clear();
    ++lebend_;
    faeden_.emplace_back([this] { laufen(false); });
    return;
  }
  l.unlock();
  cv_.notify_one();
}

void Arbeiter::laufen(bool zum_kern) {
  std::unique_lock l(m_);
  while (true) {
    ++frei_;
    bool da = zum_kern ? (cv_.wait(l, [&] { return ende_ || !schlange_.empty(); }), true)
                       : cv_.wait_for(l, ruhe_, [&] { return ende_ || !schlange_.empty(); });
    --frei_;
    // Jobs still queued are taken even during shutdown; a thread leaves only when the queue is
    // empty.
    if (schlange_.empty() && (ende_ || !da)) {
      --lebend_;
      if (!ende_) fertig_.push_back(std::this_thread::get_id());
      return;
    }
    auto arbeit = std::move(schlange_.front());
    schlange_.pop_front();
    l.unlock();
    // Jobs must catch their own exceptions, since one escaping a thread ends the process.
    arbeit();
    l.lock();
  }
}

}  // namespace http
