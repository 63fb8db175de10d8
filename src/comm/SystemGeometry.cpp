/*
 * Loads a touch frame's geometry, turns its board numbers to match the connector, and answers
 * questions about positions, boards and sides. Each load starts with Clear, parses the text and
 * ends in FinishLoad, which renumbers first and builds the codec and sampling scheme second. The
 * three held pointers are set during a load and released together by Clear. The queries scan the
 * emitter and detector arrays afresh on each call, so they follow the renumbered values without
 * any cache.
 */
#include "comm/SystemGeometry.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "comm/BridgeCommander.h"

namespace {

// Truncates toward zero; values beyond the int range give its ends, NaN 0.
int TruncateToInt(float v) {
  // NaN fails both range comparisons below, so without this test it would reach the cast, whose
  // result is undefined for it.
  if (std::isnan(v)) return 0;
  // INT_MAX has no exact float value; the bound is 2 to the power 31, the first float too large
  // for an int.
  if (v >= 2147483648.0f) return INT_MAX;
  if (v <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(v);
}

void PrintOut(const char *text) {
  fputs(text, stdout);
  // Flushing makes the message appear at once even when stdout is buffered, as it is when
  // redirected.
  fflush(stdout);
}

// The four tests are independent because the first component has to replace both the minimum and
// the maximum starting values.
void Extend(const qvtypes_geometry_component_t &c, float *minX, float *maxX, float *minY, float *maxY) {
  if (c.x < *minX) *minX = c.x;
  if (c.x > *maxX) *maxX = c.x;
  if (c.y < *minY) *minY = c.y;
  if (c.y > *maxY) *maxY = c.y;
}

}  // namespace

SystemGeometry::SystemGeometry() : geometry(nullptr), codec(nullptr), samplingScheme(nullptr) {}

SystemGeometry::~SystemGeometry() { Clear(); }

void SystemGeometry::Clear() {
  if (geometry) qvtypes_geometry_free(geometry);
  if (samplingScheme) qvtypes_raw_sampling_scheme_free(samplingScheme);
  if (codec) qvtypes_scan_ic_codec_destroy(codec);
  // The pointers are nulled because Clear runs again at the next load and in the destructor; stale
  // ones would be freed twice.
  geometry = nullptr;
  samplingScheme = nullptr;
  codec = nullptr;
}

bool SystemGeometry::LoadFromBuffer(char *text, bool strict) {
  Clear();
  geometry = qvtypes_geometry_load_buffer(text);
  if (!geometry) return false;

  int position;
  {
    // The inner scope ends the bridge object's life before the load goes on; only the position is
    // carried out of it.
    BridgeCommander bridge;
    if (!bridge.Open()) {
      PrintOut("ERROR - Couldn't open BridgeCommander (already open?)\r\n");
      Clear();
      return false;
    }
    position = bridge.GetConnectorPosition();
    bridge.Close();
  }
  return FinishLoad(strict, position);
}

bool SystemGeometry::LoadFromBufferAtConnector(char *text, bool strict, int connectorPosition) {
  Clear();
  geometry = qvtypes_geometry_load_buffer(text);
  if (!geometry) return false;
  return FinishLoad(strict, connectorPosition);
}

bool SystemGeometry::LoadFromDevice() {
  char *text = nullptr;
  {
    // This connection has to be closed before LoadFromBuffer, which opens its own to read the
    // connector position.
    BridgeCommander bridge;
    if (!bridge.Open()) return false;
    int size = 0;
    text = bridge.DownloadGeometry(size);
    bridge.Close();
  }
  if (!text) return false;
  bool loaded = LoadFromBuffer(text, true);
  // LoadFromBuffer leaves the buffer with its caller, so it is freed here whether or not the load
  // succeeded.
  delete[] text;
  return loaded;
}

bool SystemGeometry::FinishLoad(bool strict, int p) {
  if (!AdjustScanicIdsForConnPos(p)) {
    if (strict) {
      PrintOut("ERROR - AdjustScanicIdsForConnPos() failed\r\n");
      Clear();
      return false;
    }
    PrintOut("AdjustScanicIdsForConnPos() failed. Skipping....\r\n");
  }
  // The codec is created from the geometry, so this comes after the renumbering. A failure may
  // leave the codec without a scheme, and Clear then releases whatever was built.
  if (!CreateSchemes()) {
    Clear();
    return false;
  }
  return true;
}

bool SystemGeometry::CreateSchemes() {
  codec = qvtypes_scan_ic_codec_create(geometry, 0);
  if (!codec) return false;
  // The codec keeps its own scheme. The clone can be changed by the next step and freed separately
  // without touching the codec's.
  samplingScheme = qvtypes_raw_sampling_scheme_clone(qvtypes_scan_ic_codec_get_sampling_scheme(codec));
  if (!samplingScheme) return false;
  qvtypes_raw_sampling_scheme_invalidate_scanlines(samplingScheme, geometry);
  return true;
}

bool SystemGeometry::AdjustScanicIdsForConnPos(int p) {
  if (p < 0) return false;
  const int64_t c = GetBoardCount();
  // No board numbers above 0: there is nothing to turn around.
  if (c <= 0) return false;
  // The connector positions of c boards are 0 .. c - 1; any other answer
  // would move numbers out of 1 .. c.
  if (p >= c) return false;

  // c is the highest emitter number, so c - d0 + 1 >= 1.
  const int64_t d0 = geometry->emitters[0].scan_ic_id;
  // e is the connector position the present numbers already match. With c = 4 and emitter 0 on
  // board 1 it is (4 - 1 + 1) % 4 = 0.
  const int64_t e = (c - d0 + 1) % c;
  if (p == e) return true;

  // s is the rotation, brought into 0 .. c - 1. With c = 4, e = 0 and p = 1 it is -1, then 3, so
  // boards 1, 2, 3, 4 become 4, 1, 2, 3. Emitter 0 moves from board 1 to 4, for which the formula
  // above gives 1, the wanted position.
  int64_t s = e - p;
  if (s < 0) s += c;
  auto shift = [&](qvtypes_geometry_component_t *components, int count) {
    for (int i = 0; i < count; ++i) {
      int64_t n = components[i].scan_ic_id + s;
      // For numbers in 1 .. c one subtraction is enough, because s is below c.
      if (n > c) n -= c;
      components[i].scan_ic_id = static_cast<int32_t>(n);
    }
  };
  shift(geometry->emitters, geometry->nbr_emitters);
  shift(geometry->detectors, geometry->nbr_detectors);
  return true;
}

bool SystemGeometry::IsValid() const { return geometry != nullptr; }

int SystemGeometry::GetNumEmitters() const { return geometry->nbr_emitters; }

int SystemGeometry::GetNumDetectors() const { return geometry->nbr_detectors; }

wxRealPoint SystemGeometry::GetEmitterPosition(int i) const {
  return wxRealPoint(geometry->emitters[i].x, geometry->emitters[i].y);
}

wxRealPoint SystemGeometry::GetDetectorPosition(int i) const {
  return wxRealPoint(geometry->detectors[i].x, geometry->detectors[i].y);
}

int SystemGeometry::GetEmitterBoard(int i) const { return geometry->emitters[i].scan_ic_id; }

int SystemGeometry::GetDetectorBoard(int i) const { return geometry->detectors[i].scan_ic_id; }

int SystemGeometry::GetBoardCount() const {
  if (!geometry) return 0;
  int count = 0;
  for (int i = 0; i < geometry->nbr_emitters; ++i) count = std::max(count, geometry->emitters[i].scan_ic_id);
  return count;
}

bool SystemGeometry::GetBoardSide(int board, int *side) const {
  for (int i = 0; i < geometry->nbr_emitters; ++i) {
    const qvtypes_geometry_component_t &e = geometry->emitters[i];
    if (e.scan_ic_id != board) continue;
    if (e.side < 0 || e.side > 3) return false;
    *side = e.side;
    return true;
  }
  return false;
}

void SystemGeometry::GetBoardBoundingBox(int board, float *minX, float *maxX, float *minY, float *maxY) const {
  *minX = *minY = FLT_MAX;
  *maxX = *maxY = -FLT_MAX;
  for (int i = 0; i < geometry->nbr_emitters; ++i)
    if (geometry->emitters[i].scan_ic_id == board) Extend(geometry->emitters[i], minX, maxX, minY, maxY);
  for (int i = 0; i < geometry->nbr_detectors; ++i)
    if (geometry->detectors[i].scan_ic_id == board) Extend(geometry->detectors[i], minX, maxX, minY, maxY);
}

void SystemGeometry::GetBoundingBox(float *minX, float *maxX, float *minY, float *maxY) const {
  *minX = *minY = FLT_MAX;
  *maxX = *maxY = -FLT_MAX;
  for (int i = 0; i < geometry->nbr_emitters; ++i) Extend(geometry->emitters[i], minX, maxX, minY, maxY);
  for (int i = 0; i < geometry->nbr_detectors; ++i) Extend(geometry->detectors[i], minX, maxX, minY, maxY);
}

wxRealPoint SystemGeometry::GetBoardJunction(int board) const {
  int next = board + 1;
  // With a single board the next one is the board itself, and the result is the centre of its box.
  if (next > GetBoardCount()) next = 1;
  float bx0, bx1, by0, by1, nx0, nx1, ny0, ny1;
  GetBoardBoundingBox(board, &bx0, &bx1, &by0, &by1);
  GetBoardBoundingBox(next, &nx0, &nx1, &ny0, &ny1);

  const double d1 = static_cast<double>(bx1) - nx0;
  const double d2 = static_cast<double>(nx1) - bx0;
  // The smaller difference picks the facing edges, whichever board comes first. Boxes spanning 0
  // to 10 and 12 to 20 give d1 = -2 and d2 = 20, so x = 12 - 1 = 11, the middle of the gap. If the
  // second starts at 8, d1 = 2 and x = 8 + 1 = 9, the middle of the overlap.
  const double x = d1 < d2 ? nx0 + d1 / 2 : bx0 + d2 / 2;
  const double d3 = static_cast<double>(by1) - ny0;
  const double d4 = static_cast<double>(ny1) - by0;
  const double y = d3 < d4 ? ny0 + d3 / 2 : by0 + d4 / 2;
  return wxRealPoint(x, y);
}

void SystemGeometry::CountBoardsOnSides(int *side0Count, int *side1Count) const {
  *side0Count = 0;
  *side1Count = 0;
  if (!geometry) return;
  // Each side remembers its own last board, so emitters of other sides in between do not break a
  // run. A board that returns after another one is counted again: boards 1, 1, 2, 1 on a side
  // count as 3.
  int last0 = -1;
  int last1 = -1;
  for (int i = 0; i < geometry->nbr_emitters; ++i) {
    const qvtypes_geometry_component_t &e = geometry->emitters[i];
    if (e.side == 0 && e.scan_ic_id != last0) {
      ++*side0Count;
      last0 = e.scan_ic_id;
    } else if (e.side == 1 && e.scan_ic_id != last1) {
      ++*side1Count;
      last1 = e.scan_ic_id;
    }
  }
}

void SystemGeometry::GetDisplaySize(float *width, float *height) const {
  *width = geometry->display_width;
  *height = geometry->display_height;
}

int SystemGeometry::GetEmitterDistance(int i, int j) const {
  const double dx = static_cast<double>(geometry->emitters[i].x) - geometry->emitters[j].x;
  const double dy = static_cast<double>(geometry->emitters[i].y) - geometry->emitters[j].y;
  // Offsets of 3 and 4 give 5; offsets of 1 and 1 give 1.41, which becomes 1.
  return TruncateToInt(static_cast<float>(std::sqrt(dx * dx + dy * dy)));
}

float SystemGeometry::SideEndDistance(int i) const {
  const qvtypes_geometry_component_t &e = geometry->emitters[i];
  int first = -1;
  int last = -1;
  for (int k = 0; k < geometry->nbr_emitters; ++k) {
    if (geometry->emitters[k].side != e.side) continue;
    if (first < 0) first = k;
    last = k;
  }
  auto distance = [&](int k) {
    const double dx = std::fabs(static_cast<double>(geometry->emitters[k].x) - e.x);
    const double dy = std::fabs(static_cast<double>(geometry->emitters[k].y) - e.y);
    // The larger axis offset is taken, not the diagonal: offsets of 3 and 40 give 40.
    return static_cast<float>(std::max(dx, dy));
  };
  // Emitter i itself has its side, so first and last are set.
  return std::min(distance(first), distance(last));
}

int SystemGeometry::GetDistanceToSideEnd(int i) const { return TruncateToInt(SideEndDistance(i)); }

// The exact comparison works because an end emitter is measured against itself. Another emitter at
// the very same point as an end also gives true.
bool SystemGeometry::IsEmitterAtSideEnd(int i) const { return SideEndDistance(i) == 0.0f; }

bool SystemGeometry::IsDetectorAtSideEnd(int i) const {
  if (!geometry || i < 0 || i >= geometry->nbr_detectors) return false;
  const int side = geometry->detectors[i].side;
  int first = -1;
  int last = -1;
  for (int k = 0; k < geometry->nbr_detectors; ++k) {
    if (geometry->detectors[k].side != side) continue;
    if (first < 0) first = k;
    last = k;
  }
  // This compares indices, not positions as the emitter test does, so a detector that merely
  // shares an end's position is not an end.
  return i == first || i == last;
}
