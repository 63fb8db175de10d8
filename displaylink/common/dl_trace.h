// Trace output of the display link libraries and small text helpers.
//
// Trace lines go to one process-wide sink. The default sink writes to standard
// error when the environment variable DISPLAYLINK_TRACE is set to a value other
// than "" or "0", and drops the text otherwise. Tests install their own sink.
// Passwords and other secrets are never handed to the trace.
#pragma once

#include <string>

namespace dlink {

typedef void (*trace_sink_fn)(const char *text, void *user);

// Installs a sink (null restores the default). Thread safe.
void trace_set_sink(trace_sink_fn fn, void *user);
// Hands one piece of text to the sink unchanged.
void trace_text(const std::string &text);
// printf-style trace in the C locale conventions of the libraries.
void trace_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// printf into a string of any length.
std::string strprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dlink
