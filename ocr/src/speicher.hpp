// Huge pages for the run.
//
// A reading walks through tens of megabytes (the pictures, the engine's models, its networks'
// buffers). In pages of 4 KiB each one costs a page fault when first touched, and the processor's
// address cache holds only a few of them: on the corpus photos that was a fifth to a third of
// mw-ocr's processor time. glibc's allocator asks the kernel for transparent huge pages (2 MiB)
// when the tunable `glibc.malloc.hugetlb=1` is set as the program starts, and only then; so mw-ocr
// starts itself once more with it before it does anything else.
#pragma once

#include <optional>
#include <string>

namespace ocr {

// The value of GLIBC_TUNABLES that asks for huge pages, from its value at start (null: unset);
// nothing when that value says already how to allocate them (also when it refuses them).
std::optional<std::string> mitGrossenSeiten(const char* tunables);

// Starts the program anew (the same process, arguments and descriptors) with huge pages asked
// for, unless they are; goes on as it is when that cannot be done. Only before anything else.
void grosseSeitenAnfordern(char** argv);

}  // namespace ocr
