// Small pieces every test step shares: number texts for the result file,
// conversions of measured floats into the integers the tables hold, and the
// measurement a step runs when it measures by itself.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

class H5Results;
class QVIntegrationTestWrapper;
class SystemGeometry;
struct IntegrationTestParameters;

namespace steps {

// "%.<decimals>f" in the C locale whatever locale the process runs in;
// "NAN" for a value that was not measured.
wxString FormatFixed(double value, int decimals);

// Truncated toward zero and held within the int range; nanValue for NaN
// (a float outside the int range must never be converted as it stands).
int TruncateToInt(double value, int nanValue);
// The nearest int, halves away from zero, held within the int range;
// nanValue for NaN.
int RoundToInt(double value, int nanValue);

// Setup with the set and no recording, then Measure without keeping the
// tester. measureAfterFailedSetup: Measure still runs when Setup failed (the
// result is false either way). True when both succeeded.
bool MeasureAlone(QVIntegrationTestWrapper &wrapper, const IntegrationTestParameters &parameters,
                  wxEvtHandler *handler, wxCommandEvent *progress, bool measureAfterFailedSetup);

// The wrapper's last measurement is done (state 1), so its result can be judged.
bool MeasurementDone(const QVIntegrationTestWrapper &wrapper);

// The result's per-component tables describe this geometry: a geometry is
// held and the result's emitter and detector counts equal its own. A record
// of another frame (a recording made on other hardware) must not index the
// geometry's tables.
bool ResultMatchesGeometry(const QVIntegrationTestWrapper &wrapper, const SystemGeometry *geometry);

// Creates a step's group; a step that never ran (state 0) gets only
// "Test Result" = "NOTRUN" there, and the result is false (nothing more to
// write).
bool BeginGroup(H5Results &results, const wxString &group, int state);
// "Test Result" of a step that ran: "ERROR" for state 2, else PASS or FAIL.
void WriteVerdict(H5Results &results, const wxString &group, int state, bool passed);

}  // namespace steps
