// Raw scan-controller frames captured from the live device during a check
// run, kept in memory until the results are saved, and written out as a
// scan-IC recorded-frame file.
//
// A capture runs on the analysis thread, a write on the save thread; the
// main window's buttons keep the two apart, so a dataset has no lock.
// Progress leaves either thread only as queued copies of the caller's event.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include "touchctl/streams/qvdata.h"
#include "touchctl/frames/qvframe_scan_ic.h"

// One capture: the sequence header to write in front of the frames and the
// frames kept, in order. An entry is null when its frame never came.
class CapturedDataset {
 public:
  // Takes over the header; the frame array is zeroed (null when it cannot
  // be allocated).
  CapturedDataset(qvdata_scan_ic_sequence_header_t *header, int count);
  ~CapturedDataset();
  CapturedDataset(const CapturedDataset &) = delete;
  CapturedDataset &operator=(const CapturedDataset &) = delete;

  bool complete = false;  // every requested frame was kept
  qvdata_scan_ic_sequence_header_t *header;
  int count;
  qvframe_scan_ic_t **frames;
};

// Captures keepCount frames after skipping skipCount from the live device.
// automaticGain leaves the gain to the device (and asks it to settle every
// 100 skipped frames); frameVersion5 asks for version-5 frames instead of
// version 4. The three texts go into the header. Null when the frame source
// cannot be set up; otherwise a dataset, incomplete when the source failed
// on the way. The caller owns it.
CapturedDataset *CaptureFrames(wxEvtHandler *progressTarget, wxCommandEvent *progressEvent, bool automaticGain,
                               bool frameVersion5, int skipCount, int keepCount, const wxString &productText,
                               const wxString &libraryVersionText, const wxString &creatorText);

// Writes the dataset as a scan-IC recorded-frame file at path: its header,
// then every frame present. False (nothing created) without a dataset or
// header, and false when the file cannot be opened or a write or the close
// fails; then `failure` (when given) names the file and why.
bool WriteCapturedDataset(wxEvtHandler *progressTarget, wxCommandEvent *progressEvent, const wxString &path,
                          CapturedDataset *dataset, wxString *failure = nullptr);

// Sets the event's text and value, queues a copy at the target and empties
// the event's text again, so a later post without text does not repeat it.
// Nothing when either is missing.
void PostProgressEvent(wxEvtHandler *target, wxCommandEvent *event, const wxString &text, int value);
