/*
 * Runs the cone-warp step: limits come from the setup, a measurement from the wrapper, and both
 * meet in the limit checks and the result group. ReadSetup must succeed before a warp can pass,
 * because the limits start as NaN. Run keeps only the target, state, error text and success flag;
 * the warps themselves stay in the wrapper and are fetched again for each check and for
 * SaveResult. Resetting the wrapper therefore also takes away the numbers that this step reports.
 */
#include "testengine/ConeWarp.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "testengine/H5CompoundTable.h"
#include "testengine/QVIntegrationTestWrapper.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const wxString kGroup = wxS("_ConeWarp");

wxString PathOf(const char *name) { return kGroup + wxS("/") + wxString::FromUTF8(name); }

// One row of "Cone_warp_settings": a 50-byte name whose last byte is a line
// feed, and its value.
struct SettingRow {
  // The explicit padding puts Value at offset 52, a multiple of 4 as a float needs; without the
  // member the compiler would leave the same gap unnamed.
  char Name[50];
  char padding[2];
  float Value;
};
// The rows are written as raw memory with these offsets, so a changed layout must stop the build
// instead of shifting the columns in the file.
static_assert(sizeof(SettingRow) == 56 && offsetof(SettingRow, Value) == 52);

struct WarpIndexRow {
  char Side[4];
  float Warp_index;
  float Warp_limit_upper;
  float Warp_limit_lower;
};
static_assert(sizeof(WarpIndexRow) == 16);
static_assert(sizeof(ConeWarpSide) == 36 && offsetof(ConeWarpSide, Test_limit_lower_mm) == 32);

SettingRow Setting(const char *name, float value) {
  // Zeroing the row first keeps stray memory out of the padding and the unused tail of the name.
  SettingRow row{};
  H5CompoundTable::SetText(row.Name, sizeof row.Name, name);
  // Set after the text, so the line feed stays in byte 49 whatever the length of the name.
  row.Name[sizeof row.Name - 1] = 0x0A;
  row.Value = value;
  return row;
}

}  // namespace

ConeWarp::ConeWarp(QVIntegrationTestWrapper *w)
    : wrapper(w), upperLimitSS(kNaN), upperLimitLL(kNaN), lowerLimitSS(kNaN), lowerLimitLL(kNaN) {}

ConeWarp::~ConeWarp() = default;

bool ConeWarp::ReadSetup(ConfigFile &setup, IntegrationTestParameters *parameters) {
  float radiusDiff = 0;
  // Each key is paired with the variable it fills, and the order of the table is the order of
  // reading. If WarpLimitLowSS is missing, both upper limits are already new while both lower
  // limits keep their old values.
  struct Key {
    const char *name;
    float *target;
  } keys[] = {{"WarpLimitLL", &upperLimitLL},
              {"WarpLimitSS", &upperLimitSS},
              {"WarpLimitLowSS", &lowerLimitSS},
              {"WarpLimitLowLL", &lowerLimitLL},
              {"ConeRadiusDiffMax", &radiusDiff}};
  for (const Key &k : keys) {
    double v = 0;
    if (!setup.GetDouble(wxString::FromUTF8(k.name), &v)) return false;
    *k.target = static_cast<float>(v);
  }
  // The radius limit goes through a local, so parameters changes only when all five keys were
  // read. The pointer must not be null.
  parameters->maxConeRadiusDiffMm = radiusDiff;
  return true;
}

void ConeWarp::Reset() {
  // The wrapper is reset too, because it holds the result that SideWarp and SaveResult read.
  if (wrapper) wrapper->Reset();
  // With state 0, SaveResult writes NOTRUN until another run gets as far as measuring.
  state = 0;
  errorText.clear();
  targetX = targetY = -1.0f;
  measured = false;
  measureCount = 0;
}

bool ConeWarp::Run(float x, float y, ConeWarpListener *listener) {
  // Both refusals change only the error text; the target, the state and the measured flag still
  // describe the run before.
  if (!wrapper) {
    errorText = wxS("Cone warp not initialized");
    return false;
  }
  if (!wrapper->IsTesterKept()) {
    errorText = wxS("Cone warp not warmed up");
    return false;
  }
  // Kept for SaveResult, which reports the target beside the position found and the distance
  // between them.
  targetX = x;
  targetY = y;
  measured = wrapper->MeasureConeWarp(x, y, listener);
  // The code is taken whether or not the measurement succeeded, since it tells the kinds of
  // failure apart. Codes without a text here, such as 1 and 3, leave the error text empty.
  state = wrapper->GetConeWarpCode();
  errorText = state == 2   ? wxS("Cone detect timeout")
              : state == 4 ? wxS("Cone offset too large")
              : state == 5 ? wxS("Cone radius diff too large")
                           : wxString();
  return measured;
}

float ConeWarp::GetConeDiameter() const { return wrapper ? wrapper->GetParameters().coneDiameterMm : kNaN; }

float ConeWarp::SideWarp(bool shortSide) const {
  // NaN makes each comparison with a limit false, so a caller that forgets to test measured still
  // cannot get a pass.
  if (!measured || !wrapper) return kNaN;
  const ConeWarpResult &r = wrapper->GetConeWarpResult();
  return shortSide ? r.GetSideSS().warp_test_mm : r.GetSideLL().warp_test_mm;
}

bool ConeWarp::GetWarp(float &warpSS, float &warpLL) const {
  if (!measured || !wrapper) return false;
  // The factor turns mm into the index: a warp of 0.35 mm is reported as 35.
  warpSS = static_cast<float>(scale) * SideWarp(true);
  warpLL = static_cast<float>(scale) * SideWarp(false);
  return true;
}

// Comparisons with NaN are false, so an unmeasured warp or an unread limit fails.
bool ConeWarp::IsWarpLLAboveLow() const { return measured && SideWarp(false) >= lowerLimitLL; }
// Both sides of the comparison are in mm, not indices, and a warp equal to the limit passes.
bool ConeWarp::IsWarpLLBelowLimit() const { return measured && upperLimitLL >= SideWarp(false); }
bool ConeWarp::IsWarpSSAboveLow() const { return measured && SideWarp(true) >= lowerLimitSS; }
bool ConeWarp::IsWarpSSBelowLimit() const { return measured && upperLimitSS >= SideWarp(true); }

bool ConeWarp::GetLowLimits(float &lowSS, float &lowLL) const {
  // A limit not read yet comes out as NaN, although the method returns true.
  lowSS = static_cast<float>(scale) * lowerLimitSS;
  lowLL = static_cast<float>(scale) * lowerLimitLL;
  return true;
}

bool ConeWarp::GetLimits(float &upperSS, float &upperLL) const {
  upperSS = static_cast<float>(scale) * upperLimitSS;
  upperLL = static_cast<float>(scale) * upperLimitLL;
  return true;
}

// Writes the group in the order settings, measured data, verdict. State 0 gives only NOTRUN;
// states 2 and 3 give settings and verdict without measured data; the others give everything the
// wrapper's result can supply.
void ConeWarp::SaveResult(H5Results &results) {
  results.CreateGroup(kGroup);
  if (state == 0) {
    results.WriteString(PathOf("Test Result"), wxS("NOTRUN"));
    return;
  }
  const IntegrationTestParameters p = wrapper ? wrapper->GetParameters() : IntegrationTestParameters();
  // Integers are converted to float so that all settings fit one Value column. The row count given
  // to Write below must match the number of entries here.
  const SettingRow settings[] = {
      Setting("Warmup_frames", static_cast<float>(p.warmupFrames)),
      Setting("Background_frames", static_cast<float>(p.backgroundFrames)),
      Setting("Max_cone_frames", static_cast<float>(p.maxConeFrames)),
      Setting("Timeout_frames", static_cast<float>(wrapper ? wrapper->GetConeDetectFrames() : 0)),
      Setting("Timeout", static_cast<float>(p.timeout)),
      Setting("Max_cone_displacement_mm", p.maxConeDisplacementMm),
      Setting("Max_cone_radius_diff_mm", p.maxConeRadiusDiffMm),
      Setting("Cone_diameter_mm", p.coneDiameterMm),
      Setting("Cone_edge_height_mm", p.coneEdgeHeightMm),
      Setting("Cone_center_height_mm", p.coneCenterHeightMm),
  };
  H5CompoundTable(sizeof(SettingRow))
      .Text("Name", offsetof(SettingRow, Name), sizeof(SettingRow::Name))
      .Float("Value", offsetof(SettingRow, Value))
      .Write(results, PathOf("Cone_warp_settings"), settings, 10);

  if (state != 2 && state != 3 && wrapper) {
    const ConeWarpResult &r = wrapper->GetConeWarpResult();
    // Copies, so that this step's limits can be filled in without touching the wrapper's result.
    // They are read directly, not through SideWarp, so the numbers of a jig found out of place or
    // out of shape reach the file even when measured is false.
    ConeWarpSide sides[2] = {r.GetSideSS(), r.GetSideLL()};
    sides[0].Test_limit_upper_mm = upperLimitSS;
    sides[0].Test_limit_lower_mm = lowerLimitSS;
    sides[1].Test_limit_upper_mm = upperLimitLL;
    sides[1].Test_limit_lower_mm = lowerLimitLL;
    for (ConeWarpSide &s : sides) s.Side[3] = 0;
    H5CompoundTable(sizeof(ConeWarpSide))
        .Text("Side", offsetof(ConeWarpSide, Side), 3)
        .Float("Transmission_threshold", offsetof(ConeWarpSide, Transmission_threshold))
        .Float("Radii_left_mm", offsetof(ConeWarpSide, Radii_left_mm))
        .Float("Radii_right_mm", offsetof(ConeWarpSide, Radii_right_mm))
        .Float("warp_test_mm", offsetof(ConeWarpSide, warp_test_mm))
        .Int("nbr_cone_frames", offsetof(ConeWarpSide, nbr_cone_frames))
        .Int("nbr_background_frames", offsetof(ConeWarpSide, nbr_background_frames))
        .Float("Test_limit_upper_mm", offsetof(ConeWarpSide, Test_limit_upper_mm))
        .Float("Test_limit_lower_mm", offsetof(ConeWarpSide, Test_limit_lower_mm))
        .Write(results, PathOf("Cone_warp_data"), sides, 2);

    // The index table repeats the warps and limits of sides in index units, with the short side in
    // row 0 as there. A warp of 0.35 mm under a limit of 0.5 mm becomes 35 under 50.
    const float k = static_cast<float>(scale);
    WarpIndexRow index[2] = {};
    for (int i = 0; i < 2; i++) {
      H5CompoundTable::SetText(index[i].Side, 3, i == 0 ? "SS" : "LL");
      index[i].Warp_index = k * sides[i].warp_test_mm;
      index[i].Warp_limit_upper = k * sides[i].Test_limit_upper_mm;
      index[i].Warp_limit_lower = k * sides[i].Test_limit_lower_mm;
    }
    H5CompoundTable(sizeof(WarpIndexRow))
        .Text("Side", offsetof(WarpIndexRow, Side), 3)
        .Float("Warp_index", offsetof(WarpIndexRow, Warp_index))
        .Float("Warp_limit_upper", offsetof(WarpIndexRow, Warp_limit_upper))
        .Float("Warp_limit_lower", offsetof(WarpIndexRow, Warp_limit_lower))
        .Write(results, PathOf("Warp_index"), index, 2);
    results.WriteAttribute(PathOf("Warp_index"), wxS("Warp_index_factor"), wxString::Format("%d", scale));

    float px = -1.0f, py = -1.0f;
    r.GetPosition(px, py);
    const float distance = r.DistanceTo(targetX, targetY);
    // Three rows of two values: target, estimated position, then distance and its limit.
    // WriteFloatArray takes the row length first and the number of rows second.
    const float position[6] = {targetX, targetY, px, py, distance, static_cast<float>(offsetLimit)};
    const wxString positionPath = PathOf("Cone_position");
    if (results.WriteFloatArray(positionPath, 2, 3, position)) {
      // The captions of the rows, the same in every file: the numbers are in the data set.
      results.WriteAttribute(positionPath, wxS("0 = Target_position_mm"), wxS("(x, y)"));
      results.WriteAttribute(positionPath, wxS("1 = Estimated_position_mm"), wxS("(x, y)"));
      results.WriteAttribute(positionPath, wxS("2 = Offset_mm"), wxS("(measured, limit)"));
    }

    int emitters = 0, detectors = 0;
    const float *matrix = nullptr;
    // The matrix is optional; without one the data set and its attributes are left out.
    if (r.GetMatrixSize(emitters, detectors, matrix)) {
      // Stored one row per detector: the transpose of the emitter-major matrix.
      std::vector<float> transposed(static_cast<size_t>(emitters) * static_cast<size_t>(detectors));
      // With 2 emitters and 3 detectors, the value of emitter 1 at detector 0 moves from index 3
      // to index 1.
      for (int e = 0; e < emitters; e++)
        for (int d = 0; d < detectors; d++)
          transposed[static_cast<size_t>(d) * emitters + e] = matrix[static_cast<size_t>(e) * detectors + d];
      const wxString matrixPath = PathOf("Cone_transmission_matrix");
      if (results.WriteFloatArray(matrixPath, emitters, detectors, transposed.data())) {
        int coneFrames = 0, backgroundFrames = 0;
        r.GetFrameCounts(coneFrames, backgroundFrames);
        results.WriteAttribute(matrixPath, wxS("Y-axis label"), wxS("Detector #"));
        results.WriteAttribute(matrixPath, wxS("X-axis label"), wxS("Emitter #"));
        // FromCDouble writes a decimal point in every locale, so the attribute reads 1.000000 on
        // any station.
        results.WriteAttribute(matrixPath, wxS("Scale"), wxString::FromCDouble(1.0, 6));
        results.WriteAttribute(matrixPath, wxS("Frames"), wxString::Format("%d", backgroundFrames));
      }
    }

    // Here side 0 is the long side and 1 the short side, the reverse of the sides array above.
    for (int side = 0; side < 2; side++) {
      int dataCount = 0, distCount = 0;
      const float *data = nullptr, *dist = nullptr;
      if (!r.GetTransmissionData(side, dataCount, data, distCount, dist) || dataCount <= 0) continue;
      const wxString path = PathOf(side == 0 ? "Transmission_data_LL" : "Transmission_data_SS");
      // Unequal lengths cannot form a two-row array, so a warning text takes the data set's place
      // under the same path.
      if (dataCount != distCount) {
        results.WriteString(path, wxS("Warning: data and dist lines not equal"));
        continue;
      }
      std::vector<float> lines(data, data + dataCount);
      // The data values form the first row and the dist values the second, each dataCount long.
      lines.insert(lines.end(), dist, dist + distCount);
      results.WriteFloatArray(path, dataCount, 2, lines.data());
    }
  }

  results.WriteString(PathOf("ConeMeasureCount"), wxString::Format("%d", measureCount));
  // The same four comparisons as the IsWarp checks, limits included. State 4 with measured false
  // gives FAIL and an error text; a measured warp beyond a limit gives FAIL with an empty Error.
  const bool pass = measured && upperLimitSS >= SideWarp(true) && upperLimitLL >= SideWarp(false) &&
                    SideWarp(true) >= lowerLimitSS && SideWarp(false) >= lowerLimitLL;
  results.WriteString(PathOf("Test Result"), pass ? wxS("PASS") : wxS("FAIL"));
  results.WriteString(PathOf("Error"), errorText);
}
