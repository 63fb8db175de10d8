// What the main window says about each finding of a check run: the status
// word and its colour, the numbered message, the run-log line and the two
// advice lists; and which finding each test-mode value shows.
#pragma once

#include <wx/colour.h>
#include <wx/string.h>

#include <vector>

#include "touchtool/TestOutcome.h"

// The three status colours; each status word is always shown on its own.
extern const wxColour kFailColour;
extern const wxColour kPassColour;
extern const wxColour kAttentionColour;

// The fixed texts of one finding (outcomes 1 to 11).
struct FindingText {
  const char *logText;  // run-log line; null when the finding logs none
  const char *title;    // "Message ID: NN - ..."
  std::vector<const char *> makeSure;
  std::vector<const char *> nextSteps;
};

// The finding of an outcome from NoDevice to ShortCircuit; null otherwise.
const FindingText *FindingFor(TestOutcome outcome);

// Status word of an outcome ("" for NotAnalyzed) and its colour (null for
// NotAnalyzed: the result panel takes the main panel's colour again).
wxString StatusWordFor(TestOutcome outcome);
const wxColour *StatusColourFor(TestOutcome outcome);

// The outcome a test-mode value shows (values of 0 or more).
TestOutcome TestModeOutcome(int testMode);

// The last bullet of every "Next steps:" list, and the closing sentences.
extern const char *const kRerunTheTest;
extern const char *const kClosingWithNextSteps;
extern const char *const kClosingWithoutNextSteps;
extern const char *const kSystemOkText;
