#include "base/qvlog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {
std::mutex g_log_mutex;
qvlog_sink_fn g_sink = nullptr;
void *g_sink_user = nullptr;

void emit_locked(const char *text) noexcept {
  if (g_sink) {
    // A sink that fails (one that runs out of memory, say) does not lose
    // the line: it goes to standard output instead.
    try {
      g_sink(text, g_sink_user);
      return;
    } catch (...) {
    }
  }
  fputs(text, stdout);
  fflush(stdout);
}

[[noreturn]] void alloc_failed(const char *what, const char *file, const char *func, int line) {
  qvlog_printf("ERROR: %s %s:%d %s failed\n", file, func, line, what);
  exit(EXIT_FAILURE);
}
}  // namespace

void qvlog_set_sink(qvlog_sink_fn fn, void *user) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_sink = fn;
  g_sink_user = user;
}

void qvlog_printf(const char *fmt, ...) noexcept {
  // Lines are printed from destructors and about failures, running out of
  // memory among them: a line that fits is formatted on the stack, and a
  // longer one for which no memory is left is printed cut to that size.
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  const int n = vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  std::string longer;
  if (n < 0) {
    snprintf(line, sizeof line, "%s", fmt);
  } else if (static_cast<size_t>(n) >= sizeof line) {
    try {
      longer.resize(static_cast<size_t>(n));
      vsnprintf(longer.data(), longer.size() + 1, fmt, again);
    } catch (...) {
      longer.clear();
    }
  }
  va_end(again);
  std::lock_guard<std::mutex> lock(g_log_mutex);
  emit_locked(longer.empty() ? line : longer.c_str());
}

const char *qvlog_basename(const char *path) {
  if (!path) return "";
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void qvlog_assert_fail(const char *expr, const char *file, const char *func, int line) {
  qvlog_printf("Assert '%s' failed at %s %s:%d \n", expr, file, func, line);
  fflush(stdout);
  abort();
}

void *qv_calloc_checked(size_t count, size_t size, const char *file, const char *func, int line) {
  void *p = calloc(count ? count : 1, size ? size : 1);
  if (!p) alloc_failed("calloc", file, func, line);
  return p;
}

void *qv_malloc_checked(size_t size, const char *file, const char *func, int line) {
  void *p = malloc(size ? size : 1);
  if (!p) alloc_failed("malloc", file, func, line);
  return p;
}

void *qv_realloc_checked(void *ptr, size_t size, const char *file, const char *func, int line) {
  void *p = realloc(ptr, size ? size : 1);
  if (!p) alloc_failed("realloc", file, func, line);
  return p;
}
