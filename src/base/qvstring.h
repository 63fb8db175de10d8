#pragma once

#include <cstddef>

// A new zero-terminated copy of the first n characters of text, or of the whole
// text when it is shorter. Free with free(). Allocation failure ends the process.
char *qvstrndup(const char *text, size_t n);
