#pragma once
// Background tasks: work that outlives the request or start-up step that
// began it.
#include <functional>
#include <string>

// Runs fn on a detached thread; an escaping exception is logged, never fatal.
void aufgabe_starten(std::string name, std::function<void()> fn);
