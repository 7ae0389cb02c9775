/*
 * Passes messages to one shared stderr logger, created on first use and silent until einrichten
 * raises its level.
 */
#include "basis/protokoll.hpp"

#include <mutex>
#include <string>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "basis/konfiguration.hpp"

namespace protokoll {

namespace {

std::mutex sperre;
std::shared_ptr<spdlog::logger> logger;

// The raw pointer stays valid after unlocking because the logger, once created, is never replaced.
spdlog::logger* holen() {
  std::lock_guard l(sperre);
  if (!logger) {
    logger = std::make_shared<spdlog::logger>("merkwerk",
                                              std::make_shared<spdlog::sinks::stderr_sink_mt>());
    logger->set_level(spdlog::level::off);
    logger->set_pattern("%Y-%m-%dT%H:%M:%S %l %v");
  }
  return logger.get();
}

}  // namespace

void einrichten(const Konfiguration& k) {
  holen()->set_level(k.protokoll ? spdlog::level::info : spdlog::level::off);
}

// The text goes in as an argument, so braces in it are not read as format fields.
void fehler(std::string_view t) { holen()->error("{}", t); }
void warnung(std::string_view t) { holen()->warn("{}", t); }
void info(std::string_view t) { holen()->info("{}", t); }

}  // namespace protokoll
