#pragma once
// Finding the text recognition program mw-ocr.
#include <filesystem>
#include <optional>

// MW_OCR when set (whatever it names), else mw-ocr beside the running
// program when something exists there, else nothing.
std::optional<std::filesystem::path> ocr_programm();
