// The signal-quality result of the last measurement: one copy of the
// library's result record, owned here, and the summary numbers the steps and
// the result file use, copied out of the record when it is taken.
//
// Summary values the record does not hold (a line family the geometry does
// not have, an Sdiff value the analysis could not compute) are NaN; integers
// not measured are -1. The arrays the accessors hand out live in the record:
// valid until the next Reset, TakeResult or the holder's end. Accessors never
// read outside the record: a side, kind or set it lacks gives 0 and nulls.
#pragma once

#include <cstdint>

#include "touchctl/analysis/qvsignalquality.h"

class SignalQualityResultData {
 public:
  SignalQualityResultData();
  ~SignalQualityResultData();
  SignalQualityResultData(const SignalQualityResultData &) = delete;
  SignalQualityResultData &operator=(const SignalQualityResultData &) = delete;

  // Floats NaN, the four integers -1, flags 0; the record is released.
  void Reset();
  // Takes ownership of a fresh copy of a result record (null: just Reset),
  // releasing the previous one, and copies its summary values.
  void TakeResult(qvsignalquality_data_t *record);
  // Bit 1 of the flag word: more than one pen was seen.
  bool IsMultiplePens() const;

  // Side 0: the lines between the long sides; side 1: between the short
  // sides. The number of lines, with per line its emitter, detector, signal
  // and a non-zero valid byte.
  int GetScanlineSignals(int side, const int **emitters, const int **detectors, const float **signals,
                         const unsigned char **valid) const;
  // Kind 0 mean signal, 1 standard deviation, 2 inter-frame deviation: one
  // row per emitter, one column per detector, row-major.
  bool GetNoiseStatistics(int kind, int *rows, int *columns, const float **values) const;
  const double *GetEmitterMerits(int *count) const;
  const double *GetDetectorMerits(int *count) const;
  const float *GetEmitterLevels(int *count) const;
  const float *GetDetectorLevels(int *count) const;
  // Per component, indexed like the levels (null without a record).
  const int *GetEmitterSaturationCounts() const;
  const int *GetEmitterVisibleCounts() const;
  const int *GetDetectorSaturationCounts() const;
  const int *GetDetectorVisibleCounts() const;

  // The record itself; null when none is held.
  const qvsignalquality_data_t *GetRecord() const { return record; }

  float bltrMean;
  float brtlMean;
  float llValue;
  float ssValue;
  float blMin;
  float blMean;
  float brMin;
  float brMean;
  float tlMin;
  float tlMean;
  float trMin;
  float trMean;
  float sdiffMean;
  float sdiffBottom;
  float sdiffOther;
  float penRssi;
  int32_t penFrameCount;
  int32_t emitterDac;
  // Filled in by the wrapper over the bridge; -1 after TakeResult.
  int32_t emitterCurrentMa;
  int32_t integrationTime;
  float emitterMeritMin;
  float detectorMeritMin;
  uint32_t flags;

 private:
  qvsignalquality_data_t *record = nullptr;
};
