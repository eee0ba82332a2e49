// The GDI conformance program: the drawing operations the toolkit and the panel use, run on
// memory bitmaps, every pixel printed. The same source builds over winsim and for Windows, so
// its two outputs (winsim's and Wine's) can be compared line by line.
#pragma once

#include <windows.h>

#include <cstdio>

#if defined(__MINGW32__) || defined(_MSC_VER)
#define CONFORMANCE_TEXT(s) L##s
#else
#define CONFORMANCE_TEXT(s) u##s
#endif

// Runs every case, printing to out; returns the number of cases.
int RunConformance(FILE* out);
