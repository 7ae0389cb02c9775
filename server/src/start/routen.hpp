#pragma once
// The one route table of the local server: every endpoint, its method, its
// handler, its body reader and its body limit.
#include "http/http.hpp"
#include "store/zustand.hpp"

#include <memory>

http::Routen routen(Zustand z);

// The same table for the home-network listener, behind its guard.
std::shared_ptr<const http::Routen> heim_routen(const Zustand& z);
