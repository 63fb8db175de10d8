/*
 * Formats printf-style text and hands it to one process-wide sink. trace_printf formats first and
 * then goes through trace_text, which picks the installed sink or the default one under the mutex
 * that also guards replacing it.
 */
#include "displaylink/common/dl_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace dlink {
namespace {

std::mutex g_sink_mutex;
trace_sink_fn g_sink = nullptr;
void *g_sink_user = nullptr;

void default_sink(const char *text) {
  const char *env = std::getenv("DISPLAYLINK_TRACE");
  if (!env || !env[0] || std::strcmp(env, "0") == 0) return;
  std::fputs(text, stderr);
  std::fflush(stderr);
}

std::string vformat(const char *fmt, va_list ap) {
  va_list copy;
  // The first pass uses up its argument list, so it works on a copy and leaves `ap` for the second
  // pass.
  va_copy(copy, ap);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return "";
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

void trace_set_sink(trace_sink_fn fn, void *user) {
  std::lock_guard<std::mutex> g(g_sink_mutex);
  g_sink = fn;
  g_sink_user = user;
}

void trace_text(const std::string &text) {
  // The sink runs with the mutex held, so it must not trace or change the sink itself.
  std::lock_guard<std::mutex> g(g_sink_mutex);
  if (g_sink) g_sink(text.c_str(), g_sink_user);
  else default_sink(text.c_str());
}

void trace_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  trace_text(text);
}

std::string strprintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  return text;
}

}  // namespace dlink
