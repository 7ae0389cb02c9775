#pragma once
// The limits and sizes of one transport instance.
#include <chrono>
#include <cstddef>

namespace http {

struct Einstellungen {
  // The request head must be complete this long after its first byte.
  std::chrono::milliseconds kopf_frist{10'000};
  // A kept-alive connection without a request is closed after this.
  std::chrono::milliseconds leerlauf{5'000};
  // A body must bring at least `koerper_rate` bytes per second, averaged
  // over windows of `koerper_fenster` (or end within the window).
  std::chrono::milliseconds koerper_fenster{10'000};
  std::size_t koerper_rate = 1024;
  // Most open connections; at the limit the loop taking a new one first
  // closes one of its own: an unfinished head or body not of a paired device,
  // else an idle one.
  std::size_t verbindungen = 8192;
  // Most connections one peer address may hold (0: no limit), and the most
  // for an address a paired device has been seen at.
  std::size_t je_adresse = 0;
  std::size_t je_adresse_vertraut = 0;
  // Most bytes the request bodies held in memory by all listeners together
  // may take, with the values JSON bodies are read into; a body beyond is
  // refused (503) and its connection closed, a value beyond refused (503).
  std::size_t koerper_speicher = 256 * 1024 * 1024;
  std::size_t kopf_groesse = 64 * 1024;  // request line and header fields
  int schleifen = 4;                     // event loops
  std::size_t arbeiter = 64;             // most threads for ordinary routes
  std::size_t lange_arbeiter = 256;      // most threads for routes that dauert_lang
};

}  // namespace http
