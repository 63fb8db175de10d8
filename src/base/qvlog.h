// Logging, assertions and checked allocation shared by the touch-controller library.
//
// Two kinds of checks live here:
//  - QV_ASSERT: a caller's own programming error (null handle, wrong call order).
//    Prints the assertion line and ends the process.
//  - QV_REJECT: bad data from a file, stream, socket or device. Prints the same
//    line and makes the calling function return its failure value; the process
//    goes on.
// Everything printed goes through one sink (standard output by default) so tests
// can capture the lines.
#pragma once

#include <cstddef>

typedef void (*qvlog_sink_fn)(const char *text, void *user);

// Installs a sink for every line the library prints; a null fn restores stdout.
void qvlog_set_sink(qvlog_sink_fn fn, void *user);

// Formats and emits one message through the sink (thread safe). Throws
// nothing: it is called from destructors and about failed allocations.
void qvlog_printf(const char *fmt, ...) noexcept __attribute__((format(printf, 1, 2)));

// The file name part of a path, as it appears in log lines.
const char *qvlog_basename(const char *path);

[[noreturn]] void qvlog_assert_fail(const char *expr, const char *file, const char *func, int line);

void *qv_calloc_checked(size_t count, size_t size, const char *file, const char *func, int line);
void *qv_malloc_checked(size_t size, const char *file, const char *func, int line);
void *qv_realloc_checked(void *ptr, size_t size, const char *file, const char *func, int line);

#define QV_FILE qvlog_basename(__FILE__)

#define QV_ERROR(fmt, ...) \
  qvlog_printf("ERROR: %s %s:%d " fmt, QV_FILE, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define QV_INFO(fmt, ...) \
  qvlog_printf("INFO: %s %s:%d " fmt, QV_FILE, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define QV_SYSERROR() qvlog_printf("SYSERROR        at %s:%d\n", QV_FILE, __LINE__)
#define QV_SYSLOG_CRITICAL(fmt, ...)                                                    \
  qvlog_printf("SYSLOG_CRITICAL at  %s %s:%d " fmt, QV_FILE, __func__, __LINE__ \
               __VA_OPT__(, ) __VA_ARGS__)

#define QV_ASSERT(expr)                                              \
  do {                                                               \
    if (!(expr)) qvlog_assert_fail(#expr, QV_FILE, __func__, __LINE__); \
  } while (0)

// Rejects outside data: prints the assertion line and returns `ret`.
#define QV_REJECT(expr, ret)                                                          \
  do {                                                                                \
    if (!(expr)) {                                                                    \
      qvlog_printf("Assert '%s' failed at %s %s:%d \n", #expr, QV_FILE, __func__, __LINE__); \
      return ret;                                                                     \
    }                                                                                 \
  } while (0)

#define QV_CALLOC(count, size) qv_calloc_checked((count), (size), QV_FILE, __func__, __LINE__)
#define QV_MALLOC(size) qv_malloc_checked((size), QV_FILE, __func__, __LINE__)
#define QV_REALLOC(ptr, size) qv_realloc_checked((ptr), (size), QV_FILE, __func__, __LINE__)
