/*
 * Keeps a run's verdicts as prefixed text lines and answers later queries by matching those
 * prefixes, so a changed prefix must change in the logging methods, the count and GetResultName
 * together.
 */
#include "rundata/RunLog.h"

int RunLog::LogPass(const wxString &text) {
  lines_.Add("PASS: " + text);
  return kPass;
}

int RunLog::LogFail(const wxString &text) {
  lines_.Add("FAIL: " + text);
  return kFail;
}

int RunLog::LogError(const wxString &text, int type) {
  const wxString line = "ERROR: " + text;
  lines_.Add(line);
  // The stored text is the whole log line, "ERROR: " included, so it equals the entry in lines_.
  if (!firstError_) firstError_ = std::make_unique<ErrorDescription>(line, type);
  return kError;
}

int RunLog::CountFailures() const {
  int count = 0;
  for (const wxString &line : lines_) {
    if (line.StartsWith("FAIL:")) ++count;
  }
  return count;
}

wxString RunLog::GetFirstFailure(int result) const {
  const wxString name = GetResultName(result);
  for (const wxString &line : lines_) {
    if (line.StartsWith(name)) return line;
  }
  return wxString();
}

wxString RunLog::GetResultName(int result) {
  if (result == kPass) return "PASS";
  if (result == kFail) return "FAIL";
  return "ERROR";
}

void RunLog::Clear() {
  lines_.Clear();
  firstError_.reset();
}
