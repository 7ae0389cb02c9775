/*
 * Stores, finds and deletes named secrets, first in the desktop key chain and otherwise in a
 * private file. Reading asks the key chain and turns to the file when that yields nothing; writing
 * uses the file only when the key chain refuses, and removes the file copy when it accepts. Each
 * key chain call runs under its own Frist, which bounds the wait. The public functions check the
 * name before it becomes part of a path, and values are trimmed before they are stored.
 */
#include "geheim/schluesselbund.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <libsecret/secret.h>

#include "store/db.hpp"
#include "store/hilfen.hpp"
#include "basis/protokoll.hpp"
#include "basis/text.hpp"

namespace fs = std::filesystem;

namespace schluesselbund {

namespace {

// Applies to each key chain call separately, so a function that makes several can block for a
// multiple of it.
constexpr auto FRIST = std::chrono::seconds(5);

bool bund_an() { return std::getenv("MW_OHNE_SCHLUESSELBUND") == nullptr; }

// Built once on first use and kept for the life of the process; the static makes the first call
// thread-safe.
const SecretSchema* schema() {
  static const SecretSchema* s =
      secret_schema_new(MW_BUNDLE_ID, SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                        "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return s;
}

// A cancellable that a watchdog cancels when the call outlasts FRIST, so a
// key chain that never answers (or waits for a prompt) cannot hang us.
class Frist {
 public:
  Frist() : c_(g_cancellable_new()) {
    waechter_ = std::thread([this] {
      std::unique_lock<std::mutex> l(m_);
      // The predicate also catches a call that finished before this thread began to wait, when the
      // notification would be lost. Only a timeout with fertig_ still false cancels.
      if (!cv_.wait_for(l, FRIST, [this] { return fertig_; })) g_cancellable_cancel(c_);
    });
  }
  // The order matters: the flag is set under the lock, the watchdog is woken and joined, and only
  // then is c_ released, because the watchdog may use it until it ends.
  ~Frist() {
    {
      std::lock_guard<std::mutex> l(m_);
      fertig_ = true;
    }
    cv_.notify_one();
    waechter_.join();
    g_object_unref(c_);
  }
  GCancellable* get() const { return c_; }

 private:
  GCancellable* c_;
  std::mutex m_;
  std::condition_variable cv_;
  bool fertig_ = false;
  std::thread waechter_;
};

// Owns the error a libsecret call may leave behind and frees it on every way out.
struct GFehler {
  GError* e = nullptr;
  ~GFehler() {
    if (e) g_error_free(e);
  }
  std::string text() const { return e && e->message ? e->message : "unbekannt"; }
};

// The key chain's value when it is there, valid UTF-8 and not empty.
std::optional<std::string> bund_lesen(const std::string& name) {
  Frist frist;
  GFehler f;
  SecretValue* wert = secret_password_lookup_binary_sync(schema(), frist.get(), &f.e, "service",
                                                          MW_BUNDLE_ID, "account", name.c_str(),
                                                          nullptr);
  // A missing entry, a refusal and a timeout all arrive here as null; callers cannot tell them
  // apart.
  if (!wert) return std::nullopt;
  gsize laenge = 0;
  const gchar* daten = secret_value_get(wert, &laenge);
  // The bytes belong to wert, so they are copied, by length, before it is released.
  std::string s(daten ? daten : "", daten ? laenge : 0);
  secret_value_unref(wert);
  if (s.empty() || !text::ist_utf8(s)) return std::nullopt;
  return s;
}

// Empty on success, else the key chain's error text.
std::optional<std::string> bund_schreiben(const std::string& name, const std::string& wert) {
  Frist frist;
  GFehler f;
  std::string etikett = "Quarzmolch " + name;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, etikett.c_str(),
                                           wert.c_str(), frist.get(), &f.e, "service", MW_BUNDLE_ID,
                                           "account", name.c_str(), nullptr);
  if (ok && !f.e) return std::nullopt;
  return f.text();
}

void bund_loeschen(const std::string& name) {
  Frist frist;
  GFehler f;
  secret_password_clear_sync(schema(), frist.get(), &f.e, "service", MW_BUNDLE_ID, "account",
                             name.c_str(), nullptr);
}

fs::path ordner(const fs::path& daten) { return daten / "geheim"; }

// Writes through a 0600 temporary file and a rename, so the secret is never
// readable by others and never half written.
std::error_code datei_schreiben(const fs::path& daten, const std::string& name,
                                const std::string& wert) {
  fs::path geheim = ordner(daten);
  try {
    db::ordner_anlegen(geheim);
  } catch (...) {
    // errno is only a hint after an exception; EIO stands in when it is zero, since a zero code
    // would read as success.
    std::error_code f(errno ? errno : EIO, std::generic_category());
    return f;
  }
  ::chmod(geheim.c_str(), 0700);  // an older folder may be wider; a failure is harmless here

  // The temporary file lies in the target folder because rename is atomic only within one file
  // system. mkostemp replaces the X's in muster, which then holds the real path for unlink and
  // rename.
  std::string muster = (geheim / ("." + name + ".XXXXXX")).string();
  int fd = ::mkostemp(muster.data(), O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  // Callers pass errno as an argument, so it is saved before close and unlink can change it.
  auto scheitern = [&](int fehler) {
    ::close(fd);
    ::unlink(muster.c_str());
    return std::error_code(fehler, std::generic_category());
  };
  if (::fchmod(fd, 0600) != 0) return scheitern(errno);
  std::size_t geschrieben = 0;
  // A write may take only part: if 30 of 40 bytes go out, the next round starts at byte 30 with 10
  // left. An interrupted call is repeated.
  while (geschrieben < wert.size()) {
    ssize_t n = ::write(fd, wert.data() + geschrieben, wert.size() - geschrieben);
    if (n < 0) {
      if (errno == EINTR) continue;
      return scheitern(errno);
    }
    geschrieben += static_cast<std::size_t>(n);
  }
  // The content must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) return scheitern(errno);
  // scheitern is not used from here on, as it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int fehler = errno;
    ::unlink(muster.c_str());
    return {fehler, std::generic_category()};
  }
  // Replaces an earlier value in one step; readers see the old file or the new one.
  if (::rename(muster.c_str(), (geheim / name).c_str()) != 0) {
    int fehler = errno;
    ::unlink(muster.c_str());
    return {fehler, std::generic_category()};
  }
  return {};
}

void datei_loeschen(const fs::path& daten, const std::string& name) {
  std::error_code f;
  fs::remove(ordner(daten) / name, f);
}

std::optional<std::string> ganz_lesen(const fs::path& pfad) {
  std::ifstream ein(pfad, std::ios::binary);
  if (!ein) return std::nullopt;
  std::ostringstream s;
  s << ein.rdbuf();
  // An empty file is no error here and gives an empty string; the callers sort that out.
  if (ein.bad()) return std::nullopt;
  return s.str();
}

}  // namespace

std::optional<std::string> datei_lesen(const fs::path& daten, const std::string& name) {
  if (!einfacher_name(name)) return std::nullopt;
  auto inhalt = ganz_lesen(ordner(daten) / name);
  if (!inhalt || !text::ist_utf8(*inhalt)) return std::nullopt;
  std::string wert = text::trim(*inhalt);
  if (wert.empty()) return std::nullopt;
  return wert;
}

std::optional<std::string> lesen(const fs::path& daten, const std::string& name) {
  if (!einfacher_name(name)) return std::nullopt;
  // A value in the key chain wins over the file.
  if (bund_an())
    if (auto wert = bund_lesen(name)) return wert;
  return datei_lesen(daten, name);
}

// Asks in the same order as lesen, so it names the place lesen would take the value from.
std::optional<std::string> ort(const fs::path& daten, const std::string& name) {
  if (!einfacher_name(name)) return std::nullopt;
  if (bund_an() && bund_lesen(name)) return "schluesselbund";
  if (datei_lesen(daten, name)) return "datei";
  return std::nullopt;
}

std::error_code schreiben(const fs::path& daten, const std::string& name, const std::string& wert) {
  if (!einfacher_name(name)) return std::make_error_code(std::errc::invalid_argument);
  std::string getrimmt = text::trim(wert);
  if (getrimmt.empty()) {
    loeschen(daten, name);
    return {};
  }
  if (bund_an()) {
    auto fehler = bund_schreiben(name, getrimmt);
    if (!fehler) {
      // A leftover file would bring back the old value as soon as the key chain could not be
      // reached.
      datei_loeschen(daten, name);
      return {};
    }
    protokoll::warnung("Schlüsselbund nicht erreichbar (" + *fehler + "), Ersatzdatei");
  }
  return datei_schreiben(daten, name, getrimmt);
}

void loeschen(const fs::path& daten, const std::string& name) {
  if (!einfacher_name(name)) return;
  if (bund_an()) bund_loeschen(name);
  datei_loeschen(daten, name);
}

void alte_datei_uebernehmen(const fs::path& daten, const fs::path& alte_datei,
                            const std::string& name) {
  auto inhalt = ganz_lesen(alte_datei);
  if (!inhalt || !text::ist_utf8(*inhalt)) return;  // not text: leave it where it is
  std::string wert = text::trim(*inhalt);
  if (wert.empty()) return;
  // An error code is true on failure, so this returns, keeping the old file, only when nothing was
  // stored and storing failed. With a stored value schreiben is not called and the old file is
  // removed.
  if (!lesen(daten, name) && schreiben(daten, name, wert)) return;
  std::error_code f;
  fs::remove(alte_datei, f);
  protokoll::info("Schlüssel " + name + " in den Schlüsselbund übernommen");
}

}  // namespace schluesselbund
