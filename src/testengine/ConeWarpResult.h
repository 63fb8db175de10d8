// The result of one cone-warp measurement: the library's cone-warp record,
// owned here, and a copy of its per-side values as two ConeWarpSide records
// (short sides "SS", long sides "LL").
//
// Without a record every getter says so (false, -1); a jig position exists
// only when the library marked it valid.
#pragma once

#include <cstdint>

#include "touchctl/analysis/qvsignalquality_cone_warp.h"

// One side of a cone-warp result. The field order and widths are also the
// record of the result file's "Cone_warp_data" table.
struct ConeWarpSide {
  char Side[4];
  float Transmission_threshold;
  float Radii_left_mm;
  float Radii_right_mm;
  float warp_test_mm;
  int32_t nbr_cone_frames;
  int32_t nbr_background_frames;
  float Test_limit_upper_mm;  // filled by the step's result writer
  float Test_limit_lower_mm;
};

class ConeWarpResult {
 public:
  ConeWarpResult();
  ~ConeWarpResult();
  ConeWarpResult(const ConeWarpResult &) = delete;
  ConeWarpResult &operator=(const ConeWarpResult &) = delete;

  // Releases the record; the side values go to -1, names and limits stay.
  void Reset();
  // Takes ownership of a fresh copy of a library result (null: just Reset).
  void TakeResult(qvsignalquality_cone_warp_data_t *result);

  ConeWarpSide GetSideSS() const { return shortSide; }
  ConeWarpSide GetSideLL() const { return longSide; }
  // The limit fields of both sides (the step's result writer fills them).
  void SetLimits(float upperSS, float lowerSS, float upperLL, float lowerLL);

  // Cone and background frame counts; false (outputs untouched) without a record.
  bool GetFrameCounts(int &coneFrames, int &backgroundFrames) const;
  // Distance (mm) from (x, y) to the estimated jig position; -1 without a
  // position or when a coordinate of the position is negative.
  float DistanceTo(float x, float y) const;
  // Whether the record holds a valid jig position, and the position (mm).
  bool HasPosition() const;
  // The position in mm, also when negative; (-1, -1) without one.
  void GetPosition(float &x, float &y) const;
  // The averaged transmission matrix: rows = emitters, columns = detectors.
  bool GetMatrixSize(int &rows, int &columns, const float *&values) const;
  // Side 0 (long sides) or 1 (short sides): the averaged transmission of the
  // side's lines ("data") and their distances from the jig centre ("dist").
  bool GetTransmissionData(int side, int &dataCount, const float *&data, int &distCount, const float *&dist) const;

  const qvsignalquality_cone_warp_data_t *GetRecord() const { return result; }

 private:
  qvsignalquality_cone_warp_data_t *result = nullptr;
  ConeWarpSide shortSide{};
  ConeWarpSide longSide{};
};
