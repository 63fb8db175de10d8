// One connection to the touch device's parameter store: finds and opens the
// device, asks which parameter sets it supports, builds one PdsConfig per
// set, and reads, writes, wipes and commits them, wipes the store back to
// factory defaults and restarts the device.
//
//   PdsConfigDevice pds;
//   if (pds.Open(target, &progress, 0)) {
//     pds.SetQueryGuard(guard);
//     if (pds.QuerySupportedConfigs() && pds.ReadAll(target, &progress)) {
//       wxString text;
//       pds.GetConfigText(6, text);
//     }
//   }                                  // the destructor closes the device
//
// Every operation reports its failures as lines beginning "ERROR: " and a
// false result. Each line goes to the caller's target as a queued copy of the
// caller's event, with an empty text and the line's percent (-1: none); the
// line itself reaches standard output, and only when echoToConsole is set.
// Copies are queued, so a worker thread may report to a window.
//
// The query table and message cursors of the parameter protocol are
// process-wide: one connection at a time may query, read, write or wipe.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>

#include "pds/PdsConfig.h"

class PdsConfigGuiPanel;
class QVProtocolClient;
class wxBookCtrlBase;
class wxBoxSizer;

class PdsConfigDevice {
 public:
  PdsConfigDevice();
  ~PdsConfigDevice();
  PdsConfigDevice(const PdsConfigDevice &) = delete;
  PdsConfigDevice &operator=(const PdsConfigDevice &) = delete;

  // Finds the one touch device of the maker (any product) and opens its
  // parameter channel. serial 0: no serial-number filter (the only kind of
  // search this platform offers). True when open; an open connection stays
  // as it is.
  bool Open(wxEvtHandler *target, wxCommandEvent *event, int serial = 0);
  // Closes the channel; the sets stay.
  void Close();
  bool IsOpen() const { return device != nullptr; }
  // The guard word the query commands carry.
  void SetQueryGuard(uint32_t guard) { queryGuard = guard; }

  // Rebuilds the process's query table and the sets from the device's
  // descriptors. Its lines go to standard output only.
  bool QuerySupportedConfigs();
  // Reads every set, in order, until one fails; a set the device reports
  // invalid becomes unused.
  bool ReadAll(wxEvtHandler *target, wxCommandEvent *event);
  // Stops touch processing, writes every used set (wipes the unused ones
  // with wipeUnused), reads all back with readBack, and commits unless a
  // write failed.
  bool WriteAll(bool wipeUnused, bool readBack, wxEvtHandler *target, wxCommandEvent *event);
  // Stops touch processing, wipes every set, commits.
  bool WipeAll();
  // Stops touch processing, wipes the store to factory defaults, commits.
  bool FactoryDefaultWipe(wxEvtHandler *target, wxCommandEvent *event);
  // Restarts the device and closes the connection.
  bool RestartSystem(wxEvtHandler *target, wxCommandEvent *event);

  // The text forms of the sets (PdsConfig::ToText), which need no open device.
  // The values part of the set with the id: its text form after the '=',
  // white space and one pair of enclosing quotes removed (a quote at the
  // start goes even without its partner). False when no set has the id.
  bool GetConfigText(int containerId, wxString &text);
  // Sets the set with the id from a text form line, which is first trimmed
  // of white space (in place, for the first form). False when no set has
  // the id or the set does not take the line.
  bool SetConfigText(int containerId, wxString &text);
  bool SetConfigText(int containerId, const wxString &text);
  // Writes the text forms of the sets (only the used ones with usedOnly),
  // one set a line ended by CR LF, a list set's children on lines ended by
  // LF, as UTF-8. The file is replaced only by a complete new one, as
  // safe_replace_file does it. A value that would not read back the same
  // (PdsConfig::ValuesTextCannotHold) is logged as an error and nothing is
  // written: the result is false and the old file stays.
  bool WriteFile(const wxString &path, bool usedOnly);
  // Applies the lines a key/value file holds (ConfigFile), read through its
  // line cursor: every set becomes unused, then each line goes to every set.
  // A line that no set or more than one set takes is reported; the result
  // is false when any was.
  template <class File>
  bool ReadFile(File &file) {
    return ReadLines([&file]() { return file.NextLine(); });
  }
  // ReadFile over any source of lines (null after the last).
  bool ReadLines(const std::function<const wxString *()> &nextLine);

  // The editor. A host that shows the store hands over its notebook before
  // the query; each query then rebuilds two pages in it, "Production" and
  // "Customer", with one row per set of that kind (sets of neither kind get
  // no row). A connection with a notebook queries on the GUI thread only.
  // The notebook may be destroyed before the connection; the connection
  // removes its pages before it frees or rebuilds its sets.
  void SetEditorBook(wxBookCtrlBase *book);
  wxBookCtrlBase *GetEditorBook() const { return editorBook; }
  // The page of kind 1 (production) or 2 (customer); null otherwise.
  PdsConfigGuiPanel *GetPage(int kind) const { return kind >= 1 && kind <= 2 ? pages[kind] : nullptr; }
  // Builds the two pages in the notebook.
  void BuildGuiPages();
  // Refreshes every row and lays the pages and the notebook out again.
  void RefreshEditor();

  // Reports one line (see the top of this file).
  void Log(const wxString &line, int percent, wxEvtHandler *target, wxCommandEvent *event);

  // The sets, in the order the device describes them.
  PdsConfigList &GetConfigs() { return configs; }
  // The first set of the list (children not searched) with the id, or null.
  PdsConfig *FindConfig(int containerId);
  const wxString &GetDeviceName() const { return deviceName; }
  uint16_t GetProductId() const { return productId; }

  bool echoToConsole = false;

 private:
  // The failure of a query step: its line, then the connection closes.
  bool QueryFailed(const wxString &line);
  // Deletes the editor's pages (every page of the notebook with all),
  // first telling the sets their windows are gone.
  void RemovePages(bool allPages);
  void OnBookDestroyed(wxWindowDestroyEvent &event);

  QVProtocolClient *device = nullptr;
  wxBookCtrlBase *editorBook = nullptr;
  PdsConfigGuiPanel *pages[3] = {nullptr, nullptr, nullptr};
  wxBoxSizer *pageSizers[3] = {nullptr, nullptr, nullptr};
  PdsConfigList configs;
  wxString deviceName;
  uint32_t queryGuard = 0;
  uint16_t productId = 0;
};
