/*
 * Keeps a bounded list of log lines that several threads may write and read, guarded by one mutex.
 * LogLine formats its text before Append takes the lock, and readers get deep copies made while
 * the lock is held.
 */
#include "usb/DebugLog.h"

#include <cstring>
#include <ctime>

namespace {

// wxString may share its buffer between copies; the copy handed to another
// thread owns its text.
wxArrayString DeepCopy(const wxArrayString &lines) {
  wxArrayString copy;
  copy.reserve(lines.size());
  // Building from the raw characters forces a new buffer; copying the wxString itself could share
  // the old one.
  for (const auto &l : lines) copy.Add(wxString(l.wc_str()));
  return copy;
}

}  // namespace

DebugLog &DebugLog::Get() {
  static DebugLog log;
  return log;
}

void DebugLog::Append(const wxString &line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // At 1000 lines the first is dropped before the new one is added, so the count stays at 1000.
  if (lines_.GetCount() >= kCapacity) lines_.RemoveAt(0);
  lines_.Add(line);
}

wxArrayString DebugLog::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return DeepCopy(lines_);
}

size_t DebugLog::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.GetCount();
}

wxArrayString DebugLog::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Copy and clear happen under one lock; calling Lines and then Clear would lose a line appended
  // between them.
  wxArrayString taken = DeepCopy(lines_);
  lines_.Clear();
  return taken;
}

void DebugLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.Clear();
}

wxString FormatLogLine(time_t when, const char *sourceFile, const wxString &signature, int line,
                       const wxString &message) {
  struct tm local;
  localtime_r(&when, &local);
  // The stamp has 19 characters (4+2+2+2+2+2 digits and 5 separators), plus the terminator.
  char stamp[20];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // "src/usb/A.cpp" becomes "A.cpp"; a name without a slash is kept whole, and null gives an empty
  // name.
  const char *slash = sourceFile ? strrchr(sourceFile, '/') : nullptr;
  const char *base = slash ? slash + 1 : (sourceFile ? sourceFile : "");
  return wxString::Format("(%s %s::%s %d) %s", stamp, base, signature, line, message);
}

void LogLine(const char *sourceFile, const wxString &signature, int line, const wxString &message) {
  DebugLog::Get().Append(FormatLogLine(time(nullptr), sourceFile, signature, line, message));
}
