// Tesseract's OpenMP regions, run as plain calls.
//
// mw-ocr reads on one thread (see main: every region is made inactive). Tesseract still opens a
// region, mostly a `parallel sections` in its LSTM layers, for every step of its networks along a
// text line, tens of thousands a page; libgomp builds a team of one for each and wakes the team's
// barrier with a futex call as it ends. On the corpus photos that took a tenth of mw-ocr's
// processor time, more inside a virtual machine, where system calls are dear.
//
// The program therefore defines the entry points of the OpenMP runtime that the engine's library
// calls for its regions (`GOMP_parallel`, `GOMP_parallel_sections`, `GOMP_sections_next`,
// `GOMP_sections_end_nowait`); as the executable defines them, the dynamic linker binds the
// library's calls to them before libgomp's. A region's body runs once, on the calling thread,
// as in a team of one: `omp_get_num_threads()` is 1 and `omp_get_thread_num()` 0 there, and a
// `sections` construct runs its sections in order. The library's other OpenMP imports (those two
// queries) stay libgomp's; a test checks that it imports no other entry point.
//
// No declarations: the definitions are in einzelfaden.cpp, which is linked into the program (and
// its tests) as an object file, not from a static library, where nothing would pull it in.
#pragma once
