// The geometry of the touch frame under test, as the applications see it.
//
// Holds the parsed geometry, the scan-IC codec built for it and the object's
// own copy of the codec's sampling scheme (scan lines invalidated against
// the geometry). Loading renumbers the boards to match the connector the
// touch controller is plugged into, read from the bridge, so that board
// numbers in every view and message match the physical frame.
//
// A component's board number is its scan_ic_id after that renumbering.
// Points are (x, y) in the geometry's unit.
//
// Loading either succeeds and holds all three objects, or fails and holds
// nothing: IsValid() is true exactly after a successful load. The accessors
// below (all but IsValid, GetBoardCount and CountBoardsOnSides) need a
// loaded geometry and indices below the counts; that is the caller's duty.
//
// LoadFromBuffer opens a bridge connection of its own to read the connector
// position, so the caller must not hold one at that moment. The usual
// pattern: open a BridgeCommander, DownloadGeometry, close it, then
// LoadFromBuffer(text, true) and free the text (or LoadFromDevice, which
// does exactly that).
#pragma once

#include <wx/gdicmn.h>

#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_codec_v5.h"

class SystemGeometry {
 public:
  SystemGeometry();
  ~SystemGeometry();
  SystemGeometry(const SystemGeometry &) = delete;
  SystemGeometry &operator=(const SystemGeometry &) = delete;

  // Replaces everything held by the geometry parsed from text (writable,
  // zero-terminated; split in place, its line ends become zero bytes; the
  // buffer stays with the caller). Reads the connector position over a
  // bridge connection of its own. strict: a failed renumbering fails the
  // load; otherwise it is reported and the numbers stay as they were.
  // False when any step fails; nothing is held then.
  bool LoadFromBuffer(char *text, bool strict);
  // The same with the connector position given instead of read from the
  // bridge (no device needed).
  bool LoadFromBufferAtConnector(char *text, bool strict, int connectorPosition);
  // Opens a bridge, downloads the geometry text, closes the bridge and
  // loads the text strictly. False when the bridge does not open, no text
  // comes back or the load fails.
  bool LoadFromDevice();

  // Lets go of whatever is held: IsValid is false afterwards, as before the
  // first load.
  void Forget() { Clear(); }

  // A geometry (with its codec and sampling scheme) is held.
  bool IsValid() const;

  int GetNumEmitters() const;
  int GetNumDetectors() const;
  wxRealPoint GetEmitterPosition(int i) const;
  wxRealPoint GetDetectorPosition(int i) const;
  int GetEmitterBoard(int i) const;
  int GetDetectorBoard(int i) const;
  // Highest board number among the emitters; 0 when there is none above 0
  // or no geometry is held.
  int GetBoardCount() const;
  // Side (0 to 3) of the lowest-indexed emitter on the board; false with
  // *side untouched when no emitter is on it or its side is not 0 to 3.
  bool GetBoardSide(int board, int *side) const;
  // Extremes over the board's emitters and detectors. A board without
  // components leaves the minimums at the largest float and the maximums
  // at its negative.
  void GetBoardBoundingBox(int board, float *minX, float *maxX, float *minY, float *maxY) const;
  // The same over every emitter and detector.
  void GetBoundingBox(float *minX, float *maxX, float *minY, float *maxY) const;
  // Where the board meets the next one (board + 1, or board 1 after the
  // last): in x and in y the middle of the gap, or overlap, between the
  // facing edges of the two boards' boxes.
  wxRealPoint GetBoardJunction(int board) const;
  // Board changes along the emitters of side 0 and of side 1, in index
  // order; both 0 without a geometry.
  void CountBoardsOnSides(int *side0Count, int *side1Count) const;
  void GetDisplaySize(float *width, float *height) const;
  // Straight-line distance between two emitters, truncated toward zero.
  int GetEmitterDistance(int i, int j) const;
  // Distance (larger of |dx| and |dy|) from emitter i to the nearer of the
  // lowest- and highest-indexed emitters of its side, truncated.
  int GetDistanceToSideEnd(int i) const;
  // True when that distance, before truncation, is exactly 0.
  bool IsEmitterAtSideEnd(int i) const;
  // True when detector i is the lowest- or highest-indexed detector of its
  // side. False without a geometry or for an index outside the detectors.
  bool IsDetectorAtSideEnd(int i) const;

 private:
  void Clear();
  // Builds the codec and the sampling scheme for the held geometry.
  bool CreateSchemes();
  // Renumbers the boards so that emitter 0 stands on the board that
  // connector position p stands for. False (nothing changed) for a
  // position outside 0 .. board count - 1 or a geometry without boards.
  bool AdjustScanicIdsForConnPos(int p);
  // Renumbers the held geometry for connector position p (strict: a
  // failure fails the load) and builds the schemes; on failure nothing
  // stays held.
  bool FinishLoad(bool strict, int p);
  float SideEndDistance(int i) const;

  qvtypes_geometry_t *geometry;
  qvtypes_scan_ic_codec_t *codec;
  qvtypes_raw_sampling_scheme_t *samplingScheme;
};
