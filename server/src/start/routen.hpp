#pragma once
// The one route table of the local server: every endpoint, its method, its
// handler, its body reader and its body limit.
#include "http/http.hpp"
#include "store/zustand.hpp"

http::Routen routen(Zustand z);
