// Saving a check run: the HDF5 result file and the whole save that packs it
// with the run's two raw captures and the operator's attachment into the
// result archive. Nothing here touches a window; it runs on the save
// thread, on values and writers gathered from the application.
#pragma once

#include <ctime>
#include <functional>
#include <vector>

#include <wx/arrstr.h>
#include <wx/string.h>

#include "touchtool/GetInformationDialog.h"
#include "touchtool/TestOutcome.h"

class H5Results;

// Everything the result file holds.
struct ResultFileContent {
  struct tm when = {};  // the save's local time: "Date" and "Time"
  wxString productNameText;
  wxString firmwareVersionText;
  wxString productIdText;
  bool highSpeed = false;
  TestOutcome outcome = NotAnalyzed;
  wxString resultText;
  wxString bridgeVersionText;
  int commtestRetryCount = 0;
  wxString brokenConnectionText;  // "_Setup/BrokenConnect results" only when not empty
  // The groups of the run's objects, in the file's order: the scan
  // controllers' identities, the measurement, the test steps, the twist
  // analysis. A writer that throws leaves the rest of its group out.
  std::vector<std::function<void(H5Results &)>> groupWriters;
  OperatorInformation information;
  wxArrayString runLog;
};

// Creates the result file at `path` and writes it whole; a write that fails
// leaves its object out and the rest is still written. False when the file
// cannot be created or put on disk whole; nothing of it is left then, and
// `failure` (when given) names the file and why.
bool WriteResultFile(const wxString &path, const ResultFileContent &content, wxString *failure = nullptr);

// One save of a check run.
struct ResultSave {
  ResultFileContent content;
  // Writers of the run's first and second raw capture into the given path;
  // an empty writer means the run holds no such capture. False without a
  // failure text: the run holds none after all; with one: it names the file
  // that could not be written and why.
  std::function<bool(const wxString &path, wxString *failure)> writeCapture[2];
  // Status text (empty: keep) and gauge value, as the main window shows them.
  std::function<void(const wxString &text, int value)> progress;
  // Where the private work folder goes; empty: the user's temporary folder.
  wxString tempFolder;
};

// Writes the work files into a new private folder, packs them and the
// attachment into `archivePath` and removes the folder. Returns the
// archive's full path, or empty when the save failed: no result file, a
// packing failure, no work folder. After a packing failure the work files
// stay; without a result file there are none, and no work folder stays.
//
// `problems` (when given) gets a text for each file that could not be
// written or read, naming it and the reason: "Capture not saved: " and the
// capture's failure for each capture the archive lacks, then, after a
// failed save, the failure that ended it.
wxString SaveResultArchive(const wxString &archivePath, const ResultSave &save, wxArrayString *problems = nullptr);
