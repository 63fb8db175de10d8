/*
 * Cuts a text at its first colon into a scheme and a rest; a rest that starts with two slashes is
 * cut further into host, port and path. Outputs are reset before the text is checked and filled
 * only after the checks, so a false return leaves nothing to free. Text without a colon is taken
 * whole as a path.
 */
#include "base/qvuri.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/qvlog.h"
#include "base/qvstring.h"

namespace {
// Reads a decimal number as far as it goes; saturates instead of overflowing.
int read_port(const char *s) {
  long value = 0;
  while (isdigit(static_cast<unsigned char>(*s))) {
    value = value * 10 + (*s - '0');
    if (value > INT_MAX) value = INT_MAX;
    ++s;
  }
  return static_cast<int>(value);
}

void set_text(char **out, const char *text, size_t n) {
  if (out) *out = qvstrndup(text, n);
}

void parse_authority(const char *authority, size_t len, char **host, int *port) {
  QV_ASSERT(authority != nullptr);
  size_t colons = 0;
  size_t last_colon = 0;
  for (size_t i = 0; i < len; ++i) {
    if (authority[i] == ':') {
      ++colons;
      last_colon = i;
    }
  }
  if (colons == 1) {
    if (last_colon > 0) set_text(host, authority, last_colon);
    // No digits after the colon give port 0, not -1.
    if (port) *port = read_port(authority + last_colon + 1);
    return;
  }
  // In [::1]:80 the last colon is at index 5, right after the bracket, so inner is 3 and the host
  // is ::1.
  if (colons > 1 && authority[0] == '[' && last_colon > 0 && authority[last_colon - 1] == ']') {
    size_t inner = last_colon - 2;  // between the brackets
    if (inner > 0) set_text(host, authority + 1, inner);
    if (port) *port = read_port(authority + last_colon + 1);
    return;
  }
  // Several colons without a bracketed port: [::1] is returned whole, brackets included, and the
  // port stays -1.
  set_text(host, authority, len);
}
}  // namespace

bool qvuri_parse(const char *text, char **scheme, char **host, int *port, char **path) {
  if (scheme) *scheme = nullptr;
  if (host) *host = nullptr;
  if (path) *path = nullptr;
  if (port) *port = -1;

  if (!text) {
    QV_ERROR("Malformed URI (Null)\n");
    return false;
  }
  if (!*text) {
    QV_ERROR("Malformed URI (Empty)\n");
    return false;
  }
  const char *colon = strchr(text, ':');
  if (!colon) {
    set_text(path, text, strlen(text));
    return true;
  }
  if (colon == text) {
    QV_ERROR("Malformed URI (No scheme): %s\n", text);
    return false;
  }
  set_text(scheme, text, static_cast<size_t>(colon - text));
  const char *rest = colon + 1;
  if (!*rest) return true;

  if (rest[0] == '/' && rest[1] == '/') {
    const char *authority = rest + 2;
    const char *slash = strchr(authority, '/');
    size_t len = slash ? static_cast<size_t>(slash - authority) : strlen(authority);
    if (len == 0) {
      // Empty authority: the path keeps its leading slash.
      if (slash) set_text(path, slash, strlen(slash));
      return true;
    }
    parse_authority(authority, len, host, port);
    // The separating slash is dropped: //h/a gives a, and //h/ leaves the path null.
    if (slash && slash[1]) set_text(path, slash + 1, strlen(slash + 1));
    return true;
  }
  set_text(path, rest, strlen(rest));
  return true;
}
