// The process-wide debug log: the last 1000 protocol lines of the device
// classes, stored by the station in every result file as "Debug Log".
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <mutex>

class DebugLog {
 public:
  static constexpr size_t kCapacity = 1000;

  // The one log of the process, created empty on first use.
  static DebugLog &Get();

  // Appends a line; when the log is full the oldest line goes first.
  void Append(const wxString &line);
  // A copy of the lines, oldest first.
  wxArrayString Lines() const;
  size_t Count() const;
  void Clear();
  // The lines, oldest first, and an empty log, in one step: a line appended
  // meanwhile is either in the copy or stays in the log.
  wxArrayString Take();

 private:
  DebugLog() = default;
  mutable std::mutex mutex_;
  wxArrayString lines_;
};

// Forms "(<time> <file>::<signature> <line>) <message>" with the local time
// "%Y-%m-%d %H:%M:%S" and the base name of sourceFile, and appends it to the
// debug log. Nothing is printed elsewhere.
void LogLine(const char *sourceFile, const wxString &signature, int line, const wxString &message);

// Formats the line LogLine appends, for a given time (seconds since the epoch).
wxString FormatLogLine(time_t when, const char *sourceFile, const wxString &signature, int line,
                       const wxString &message);

// Logs from the calling function with its full signature and line.
#define DEVICE_LOG(message) LogLine(__FILE__, __PRETTY_FUNCTION__, __LINE__, (message))
