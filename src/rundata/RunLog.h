// The record one station run leaves: one line per verdict or error, and the
// run's first error with its type. The verdict values are those a test
// sequence returns: 0 PASS, 1 FAIL, 2 ERROR.
//
// Only one thread uses a run log at a time (the run cycle hands it from the
// GUI thread to a worker and back), so it has no lock.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <memory>

#include "rundata/ErrorDescription.h"

class RunLog {
 public:
  static constexpr int kPass = 0;
  static constexpr int kFail = 1;
  static constexpr int kError = 2;

  // Append "PASS: <text>", "FAIL: <text>", "ERROR: <text>" and return the
  // verdict. The first error of a run keeps its line and type; later errors
  // only add their lines.
  int LogPass(const wxString &text);
  int LogFail(const wxString &text);
  int LogError(const wxString &text, int type);

  // A copy of the lines in the order they were logged.
  wxArrayString GetRunLog() const { return lines_; }
  // The number of lines that begin with "FAIL:".
  int CountFailures() const;
  // The first line that begins with GetResultName(result), or an empty text.
  wxString GetFirstFailure(int result) const;
  // "PASS" for 0, "FAIL" for 1, "ERROR" for anything else.
  static wxString GetResultName(int result);

  // The run's first error, null until the first LogError.
  ErrorDescription *GetFirstError() const { return firstError_.get(); }

  // Start of a new run: no lines and no first error.
  void Clear();

 private:
  wxArrayString lines_;
  std::unique_ptr<ErrorDescription> firstError_;
};
