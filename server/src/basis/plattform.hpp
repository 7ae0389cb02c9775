#pragma once
// The platform name the program reports (status, AI requests).
#include <string>

// MW_PLATTFORM (read until it is present), else "linux".
std::string plattform();
void plattform_setzen(const std::string& name);  // the first value wins
