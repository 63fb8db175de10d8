// Captures what the touch-controller library prints while the object lives.
#pragma once

#include <mutex>
#include <string>

#include "base/qvlog.h"

// Gathers the library's log output in one string by registering itself as the sink for its
// lifetime; a mutex guards the string, and copying is barred because the sink holds this object's
// address.
class CaptureLog {
 public:
  CaptureLog() { qvlog_set_sink(&CaptureLog::sink, this); }
  ~CaptureLog() { qvlog_set_sink(nullptr, nullptr); }
  CaptureLog(const CaptureLog &) = delete;
  CaptureLog &operator=(const CaptureLog &) = delete;

  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  bool contains(const std::string &s) const { return text().find(s) != std::string::npos; }
  // How many times `s` was printed.
  int count(const std::string &s) const {
    const std::string t = text();
    int n = 0;
    // Matches don't overlap: "aa" counts twice in "aaaa". An empty text counts as 0, which also
    // keeps the loop from running forever.
    for (size_t at = t.find(s); !s.empty() && at != std::string::npos; at = t.find(s, at + s.size())) n++;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.clear();
  }

 private:
  static void sink(const char *t, void *user) {
    auto *self = static_cast<CaptureLog *>(user);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->text_ += t;
  }
  mutable std::mutex mutex_;
  std::string text_;
};
