// The signal-difference (Sdiff) noise step: judges the Sdiff values of the
// wrapper's last measurement against upper limits from the setup file, and
// writes the group "_SdiffNoise".
//
// Two modes, chosen at construction: the Sdiff mean against one limit, or
// (split) the bottom and the other value against two limits of their own.
// A value equal to its limit passes. A value the analysis could not compute
// (NaN: no line qualified) cannot be judged: the step ends in error.
#pragma once

#include <wx/event.h>

class ConfigFile;
class H5Results;
class QVIntegrationTestWrapper;
struct IntegrationTestParameters;

class SdiffNoise {
 public:
  SdiffNoise(QVIntegrationTestWrapper *wrapper, bool split);
  ~SdiffNoise();

  // `sdiffMeanLimit` and `sdiffPercentile`; the percentile, when read, goes
  // into parameters too (may be null). A percentile outside 0 to 1 is refused.
  bool ReadSetup(ConfigFile &setup, IntegrationTestParameters *parameters);
  // The three limits from one: split, the bottom may be twice the limit and
  // the other value the limit (the mean is not judged); otherwise the mean
  // is judged against the limit. The side not judged gets 1000, which no
  // Sdiff value reaches. The percentile goes into parameters too (may be
  // null), for the next measurement.
  void SetLimits(float percentile, float limit, IntegrationTestParameters *parameters);
  float GetPercentile() const { return percentile; }
  void Reset();
  // True when judged (state 1 or 3), false on error (state 2).
  bool Run(wxEvtHandler *handler, wxCommandEvent *progress, bool measure);
  void GetLimits(float *mean, float *bottom, float *other) const;
  void GetValues(float *mean, float *bottom, float *other, bool *split) const;
  // 0 not run, 1 pass, 2 error, 3 fail.
  int GetState() const { return state; }
  // Lets the library's exceptions out.
  void SaveResult(H5Results &results);

 private:
  int state;
  QVIntegrationTestWrapper *wrapper;
  float meanLimit;
  float bottomLimit;
  float otherLimit;
  float percentile;
  float meanValue;
  float bottomValue;
  float otherValue;
  bool split;
};
