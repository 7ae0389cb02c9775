#pragma once
// The application's icon (the SVG of the install folder), built into the
// program so the window shows it wherever the program runs from.
#include <string_view>

std::string_view programmsymbol();
