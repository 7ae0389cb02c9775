/*
 * Runs work on a detached thread that owns its name and function, and logs escaping exceptions,
 * which would otherwise end the program.
 */
#include "basis/aufgabe.hpp"

#include <exception>
#include <thread>

#include "basis/protokoll.hpp"

void aufgabe_starten(std::string name, std::function<void()> fn) {
  std::thread([name = std::move(name), fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      protokoll::fehler("Interner Fehler: " + name + ": " + e.what());
    } catch (...) {
      protokoll::fehler("Interner Fehler: " + name);
    }
  }).detach();
}

