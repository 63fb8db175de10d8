/*
 * Copies bounded text to the heap; strnlen keeps it from reading past n characters.
 */
#include "base/qvstring.h"

#include <cstring>

#include "base/qvlog.h"

char *qvstrndup(const char *text, size_t n) {
  QV_ASSERT(text != nullptr);
  size_t len = strnlen(text, n);
  char *copy = static_cast<char *>(QV_MALLOC(len + 1));
  memcpy(copy, text, len);
  copy[len] = '\0';
  return copy;
}
