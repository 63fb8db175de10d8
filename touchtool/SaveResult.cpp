/*
 * Turns one check run into a single archive file. SaveResultArchive makes a private folder, has
 * WriteResultFile fill the HDF5 file there, lets the capture writers add their files, then hands
 * the list to WriteResultArchive, which deletes what it packed. That order matters, because the
 * folder can be removed only once it is empty. A missing folder, a failed result file or a failed
 * packing ends the save with an empty path, while a failed capture is only reported.
 */
#include "touchtool/SaveResult.h"

#include <unistd.h>

#include <wx/log.h>
#include <wx/filename.h>

#include <exception>

#include "testengine/H5Results.h"
#include "touchtool/ResultArchive.h"

namespace {

// Formats into 64 bytes; strftime returns 0 when the text does not fit, which gives an empty
// string here. For 14:03:12 on 4 June 2020, "%Y%m%d%H%M%S" gives 20200604140312.
wxString FormatTime(const struct tm &when, const char *format) {
  char text[64];
  const size_t n = std::strftime(text, sizeof text, format, &when);
  return wxString::FromAscii(text, n);
}

}  // namespace

bool WriteResultFile(const wxString &path, const ResultFileContent &content, wxString *failure) {
  H5Results results(path);
  // Fetches the failure text when called, not when defined, so it serves both Open and Close.
  const auto fail = [&results, failure] {
    if (failure) *failure = results.GetFailure();
    return false;
  };
  if (!results.Open()) return fail();

  results.WriteHeader(content.productNameText + " [" + content.firmwareVersionText + "] " + content.productIdText,
                      "Korvalen Test Tool 2.0", "20200624C", FormatTime(content.when, "%Y-%m-%d"),
                      FormatTime(content.when, "%H:%M:%S"), "N/A");
  results.WriteString("Execution Time", "N/A");
  results.WriteString("Test Result", content.outcome == SystemOk ? "PASS" : "FAIL");
  results.WriteString("Result Code", content.resultText);
  results.WriteString("Production Packet Version", content.bridgeVersionText);
  results.WriteString("Touch Firmware Version", content.firmwareVersionText);
  results.WriteString("ServiceCenterMode", "N/A");

  results.CreateGroup("_Setup");
  results.WriteString("_Setup/Communication Test", "N/A");
  results.WriteString("_Setup/Communication Test retries", wxString::Format("%d", content.commtestRetryCount));
  if (!content.brokenConnectionText.empty())
    results.WriteString("_Setup/BrokenConnect results", content.brokenConnectionText);

  results.CreateGroup("_Device");
  results.WriteString("_Device/USB ProductString", content.productNameText);
  results.WriteString("_Device/USB PID", content.productIdText);
  results.WriteString("_Device/USB VersionString", content.firmwareVersionText);
  results.WriteString("_Device/USB VersionString Before Upgrade", "N/A");

  for (const auto &writeGroup : content.groupWriters) {
    if (!writeGroup) continue;
    try {
      writeGroup(results);
    } catch (const std::exception &) {
      // The group stays as far as it got; the file goes on.
    }
  }

  WriteInformation(results, content.information);
  results.WriteBool("USB High Speed", content.highSpeed);
  results.WriteStringArray("Log", content.runLog);
  // The writes above are not checked one by one; whether the file is good as a whole is decided by
  // Close.
  return results.Close() || fail();
}

wxString SaveResultArchive(const wxString &archivePath, const ResultSave &save, wxArrayString *problems) {
  // The callback is optional, and calling an empty std::function would throw.
  const auto progress = [&save](const wxString &text, int value) {
    if (save.progress) save.progress(text, value);
  };
  const auto report = [problems](const wxString &problem) {
    if (problems && !problem.empty()) problems->Add(problem);
  };
  // Ends a failed save: the gauge still goes to 100 because the work is over, and the empty text
  // keeps the status line.
  const auto fail = [&progress, &report](const wxString &problem) {
    report(problem);
    progress(wxEmptyString, 100);
    return wxString();
  };

  wxLogNull quiet;  // no message boxes from the save thread
  progress("Saving result", 0);
  const wxString tempFolder = save.tempFolder.empty() ? wxFileName::GetTempDir() : save.tempFolder;
  const wxString prefix = "qv" + FormatTime(save.content.when, "%Y%m%d%H%M%S");
  wxString failure;
  const wxString folder = MakeWorkFolder(tempFolder, prefix, &failure);
  if (folder.empty()) return fail(failure);
  // The work files share this base and differ by extension, the part that packing keeps:
  // qv20200604140312.1 becomes the entry file.1.
  const wxString base = wxFileName(folder, prefix).GetFullPath();

  // Without the result file an archive would hold nothing worth keeping.
  wxArrayString files;
  if (!WriteResultFile(base + ".1", save.content, &failure)) {
    // Nothing was left in the folder to look at.
    rmdir(folder.utf8_string().c_str());
    return fail(failure);
  }
  files.Add(base + ".1");
  for (int slot = 0; slot < 2; ++slot) {
    if (!save.writeCapture[slot]) continue;
    const wxString path = base + (slot == 0 ? ".2" : ".3");
    // Cleared so that a false return without a text means the run holds no such capture, not that
    // an earlier slot failed.
    failure.clear();
    if (save.writeCapture[slot](path, &failure)) {
      files.Add(path);
    } else if (!failure.empty()) {
      report("Capture not saved: " + failure);
    }
  }
  progress(wxEmptyString, 50);

  const wxFileName archive(archivePath);
  // Returns before the folder is removed, since a failed packing keeps the work files in it.
  if (!WriteResultArchive(archive, files, save.content.information.attachmentPath, &failure)) return fail(failure);
  // A capture that could not be written leaves its partial file, and the
  // folder with it, for a look.
  rmdir(folder.utf8_string().c_str());
  wxFileName full(archive);
  full.MakeAbsolute();
  return full.GetFullPath();
}
