#pragma once
// A pool of worker threads that grows while every thread is busy, up to a
// ceiling, and shrinks back to its core after a quiet spell. The transport
// runs complete requests on it; a handler that waits for minutes holds one
// thread, never a connection slot of the event loop.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace http {

class Arbeiter {
 public:
  Arbeiter(std::size_t kern, std::size_t hoechstens,
           std::chrono::milliseconds ruhe = std::chrono::seconds(30));
  ~Arbeiter();  // finishes queued jobs, then joins every thread
  Arbeiter(const Arbeiter&) = delete;
  Arbeiter& operator=(const Arbeiter&) = delete;

  void auftrag(std::function<void()> arbeit);
  std::size_t faeden() const;

 private:
  void laufen(bool zum_kern);

  const std::size_t kern_, hoechstens_;
  const std::chrono::milliseconds ruhe_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> schlange_;
  std::vector<std::thread> faeden_;
  std::vector<std::thread::id> fertig_;  // exited extra threads, joined later
  std::size_t lebend_ = 0, frei_ = 0;
  bool ende_ = false;
};

}  // namespace http
