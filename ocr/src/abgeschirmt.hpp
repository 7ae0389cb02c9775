// Work that may not end in time, done by a child process that is killed when its time is up.
//
// poppler cannot be interrupted while it draws or reads a page, and a page can take minutes (a
// content stream of hundreds of thousands of strokes). So such work runs in a forked child; it
// hands its results back through a shared mapping the caller made before, and the caller goes on
// after the time limit whatever the child does. A crash of the child only loses that job.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace ocr {

// Memory shared with the children forked after it was made; pages are committed when touched.
class GeteilterSpeicher {
 public:
  explicit GeteilterSpeicher(size_t groesse);  // throws std::bad_alloc
  ~GeteilterSpeicher();
  GeteilterSpeicher(const GeteilterSpeicher&) = delete;
  GeteilterSpeicher& operator=(const GeteilterSpeicher&) = delete;
  unsigned char* daten() const { return daten_; }

 private:
  unsigned char* daten_ = nullptr;
  size_t groesse_ = 0;
};

enum class Ausgang { fertig, zuLange, gescheitert };

// A child that does numbered jobs one after the other, so that what it loaded for one (fonts,
// caches) serves the next. It is forked for the first job; one that overruns its time is killed,
// and the next job gets a fresh child.
class Helfer {
 public:
  // `arbeit` runs in the child; a job whose `arbeit` throws is `gescheitert`.
  explicit Helfer(std::function<void(int)> arbeit);
  ~Helfer();
  Helfer(const Helfer&) = delete;
  Helfer& operator=(const Helfer&) = delete;

  Ausgang auftrag(int nummer, std::chrono::milliseconds frist);

 private:
  bool starten();
  void beenden(bool toeten);

  std::function<void(int)> arbeit_;
  pid_t kind_ = -1;
  int leitung_ = -1;  // the parent's end of a socket pair: job numbers out, one byte per job back
};

// Runs `arbeit` in a forked child that may use at most `sekunden` of processor time (rounded up to
// whole seconds; the kernel ends it past that, in whatever it is doing) and returns the bytes it
// produced; nothing when it ran out of time, crashed or threw. Processor time, not time on the clock:
// a busy machine slows the child down without cutting it off sooner, so the same work ends the
// same way on a quiet and on a loaded machine.
std::optional<std::string> imKindRechnen(const std::function<std::string()>& arbeit, double sekunden);

}  // namespace ocr
