// Owning pointers for the touch-controller library's C-style objects, and the
// geometries the library tests are built on.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "touchctl/streams/qvdata.h"
#include "touchctl/frames/qvframe_scan_ic_decoded.h"
#include "touchctl/frames/qvframe_scan_ic_decoded_v5.h"
#include "touchctl/analysis/qvsignalquality.h"
#include "touchctl/types/qvtypes_fixpoint_geometry.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_codec_v5.h"
#include "touchctl/types/qvtypes_scan_ic_gain_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

// Deleter that hands the object to the library's own free function.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T *p) const {
    Free(p);
  }
};

using GeometryPtr = std::unique_ptr<qvtypes_geometry_t, FreeWith<qvtypes_geometry_free>>;
using FixpointPtr = std::unique_ptr<qvtypes_fixpoint_geometry_t, FreeWith<qvtypes_fixpoint_geometry_free>>;
using SamplingSchemePtr =
    std::unique_ptr<qvtypes_raw_sampling_scheme_t, FreeWith<qvtypes_raw_sampling_scheme_free>>;
using ScanIcSchemePtr = std::unique_ptr<qvtypes_scan_ic_scheme_t, FreeWith<qvtypes_scan_ic_scheme_destroy>>;
using SchemeV5Ptr = std::unique_ptr<qvtypes_scan_ic_scheme_v5_t, FreeWith<qvtypes_scan_ic_scheme_v5_destroy>>;
using GainSchemePtr =
    std::unique_ptr<qvtypes_scan_ic_gain_scheme_t, FreeWith<qvtypes_scan_ic_gain_scheme_destroy>>;
using CodecPtr = std::unique_ptr<qvtypes_scan_ic_codec_t, FreeWith<qvtypes_scan_ic_codec_destroy>>;
using DecodedPtr = std::unique_ptr<qvframe_scan_ic_decoded_t, FreeWith<qvframe_scan_ic_decoded_destroy>>;
using DecodedV5Ptr = std::unique_ptr<qvframe_scan_ic_decoded_v5_t, FreeWith<qvframe_scan_ic_decoded_v5_destroy>>;
using SignalQualityPtr = std::unique_ptr<qvsignalquality_t, FreeWith<qvsignalquality_free>>;
using SignalQualityDataPtr = std::unique_ptr<qvsignalquality_data_t, FreeWith<qvsignalquality_data_free>>;
using ReaderPtr = std::unique_ptr<qvdata_reader_t, FreeWith<qvdata_destroy_reader>>;
using SequenceHeaderPtr = std::unique_ptr<void, FreeWith<qvdata_destroy_sequence_header>>;
using DataFramePtr = std::unique_ptr<void, FreeWith<qvdata_destroy_frame>>;

// A textual geometry description read from `path`; null (and a failed
// expectation) when the file cannot be opened or parsed.
inline GeometryPtr load_geometry_file(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return nullptr;
  GeometryPtr g(qvtypes_geometry_load_textual(fd));
  close(fd);
  EXPECT_TRUE(g) << path;
  return g;
}

// One of the geometry fixtures under the test data folder, by file name.
inline GeometryPtr load_geometry_fixture(const std::string &name) {
  return load_geometry_file(std::string(TOUCH_TEST_DATA_DIR) + "/geometry/" + name);
}

// Components on a frame around a width x height display at the origin, each
// row `margin` mm outside the display, evenly along each side. Side 0 runs at
// y = -margin with x rising, then sides 1, 2, 3 follow counter-clockwise;
// component j of side s has board and scan controller s, index j on both.
inline GeometryPtr frame_geometry(const std::vector<int> &emitters_per_side,
                                  const std::vector<int> &detectors_per_side, float width = 100, float height = 50,
                                  float margin = 5) {
  int ne = 0, nd = 0;
  for (int n : emitters_per_side) ne += n;
  for (int n : detectors_per_side) nd += n;
  GeometryPtr g(qvtypes_geometry_create(nd, ne));
  g->display_width = width;
  g->display_height = height;
  for (int k = 0; k < 2; k++) {
    const std::vector<int> &per_side = k == 0 ? emitters_per_side : detectors_per_side;
    qvtypes_geometry_component_t *c = k == 0 ? g->emitters : g->detectors;
    int i = 0;
    for (size_t s = 0; s < 4 && s < per_side.size(); s++) {
      const int side = static_cast<int>(s);
      for (int j = 0; j < per_side[s]; j++, i++) {
        float t = (j + 0.5f) / per_side[s];
        float x = side == 0 ? width * t : side == 1 ? width + margin : side == 2 ? width * (1 - t) : -margin;
        float y = side == 0 ? -margin : side == 1 ? height * t : side == 2 ? height + margin : height * (1 - t);
        c[i] = {x, y, side, side, j, side, j, 1};
      }
    }
  }
  qvtypes_geometry_update_side_starts(g.get());
  return g;
}

// Three detectors and five emitters on two scan controllers, no positions:
// detectors 0, 1 on side 0 of controller 1 (indexes 0, 1), detector 2 on side
// 2 of controller 2; emitters on sides 0, 1, 1, 2, 3 of controllers 1, 1, 1,
// 2, 2. System id 0x42.
inline GeometryPtr two_controller_geometry() {
  GeometryPtr g(qvtypes_geometry_create(3, 5));
  g->system_id = 0x42;
  const int dside[] = {0, 0, 2}, did[] = {1, 1, 2}, dindex[] = {0, 1, 0};
  for (int i = 0; i < 3; i++) {
    g->detectors[i].side = dside[i];
    g->detectors[i].scan_ic_id = did[i];
    g->detectors[i].scan_ic_index = dindex[i];
  }
  const int eside[] = {0, 1, 1, 2, 3}, eid[] = {1, 1, 1, 2, 2};
  for (int i = 0; i < 5; i++) {
    g->emitters[i].side = eside[i];
    g->emitters[i].scan_ic_id = eid[i];
  }
  return g;
}

// The legacy scan-IC scheme of a geometry; the raw sampling scheme it was
// built from goes to *sampling (null when the scheme is refused).
inline ScanIcSchemePtr legacy_scheme_of(const qvtypes_geometry_t *geometry, SamplingSchemePtr *sampling) {
  qvtypes_raw_sampling_scheme_t *raw = nullptr;
  ScanIcSchemePtr scheme(qvtypes_raw_sampling_scheme_to_scan_ic_scheme(geometry, &raw));
  sampling->reset(raw);
  return scheme;
}

// The analysis configuration the library tests run with.
inline qvsignalquality_config_t signal_quality_test_config() {
  return {-1.0f, 1.0f, 10.0f, 0.6f, 0.0f, 60.0f, 150.0f, 250.0f, 0.0f, 2.0f, 0.02f,
          150.0f, 0.0f, 0.75f, 0.2f, 0.1f, 10.0f, 100.0f, 0.7f, 6.0f, 5.0f};
}
