// Frames of the simulated device's builder as a recording holds them, with
// noise on every sample and now and then a touch, and such a recording
// written with the library's writer (compression requested).
#pragma once

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/frame_builder.h"
#include "touchctl/streams/qvdata.h"
#include "touchctl/streams/qvdata_scan_ic.h"
#include "base/qvipc.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

// A raw scan-IC frame holding samples: FTYPE ftype, the flag word flags,
// frame number fnum (a record's coder reads no more of the header).
inline std::vector<uint8_t> raw_scan_frame(const std::vector<uint16_t> &samples, uint8_t ftype = 2,
                                           uint16_t flags = 0, uint32_t fnum = 0) {
  const uint32_t fsize = 24 + 2 * (uint32_t)samples.size();
  std::vector<uint8_t> f(fsize, 0);
  f[0] = 0xA5;
  f[4] = (uint8_t)fsize;
  f[5] = (uint8_t)(fsize >> 8);
  f[6] = (uint8_t)(fsize >> 16);
  f[7] = 5;
  for (int b = 0; b < 4; b++) f[8 + b] = (uint8_t)(fnum >> (8 * b));
  f[18] = ftype;
  f[20] = (uint8_t)flags;
  f[21] = (uint8_t)(flags >> 8);
  for (size_t i = 0; i < samples.size(); i++) {
    f[24 + 2 * i] = (uint8_t)samples[i];
    f[25 + 2 * i] = (uint8_t)(samples[i] >> 8);
  }
  return f;
}

// Version-5 frames of the geometry: progressive and both interlaced halves in
// turn. Empty when the geometry has no version-5 scheme.
inline std::vector<std::vector<uint8_t>> noisy_builder_frames(const qvtypes_geometry_t *geometry, int count,
                                                              uint32_t seed) {
  std::vector<std::vector<uint8_t>> frames;
  qvtypes_scan_ic_scheme_v5_t *scheme = qvtypes_scan_ic_scheme_v5_create_from_geometry(geometry);
  if (scheme == nullptr) return frames;
  std::unique_ptr<sim::FrameBuilder> b = sim::make_v5_frame_builder(geometry, scheme);
  std::mt19937 rng(seed);
  int touch = 0;
  b->set_sample_fn([&](int d, int e) {
    int v = 3000 + (d * 31 + e * 17) % 500 + (int)(rng() % 9) - 4;
    if ((d + e) % 23 == touch) v -= 2500;
    return (uint16_t)v;
  });
  for (int i = 0; i < count; i++) {
    touch = (int)(rng() % 40);
    frames.push_back(i % 3 == 0 ? b->next() : b->next(sim::FrameForm::Interlaced, i % 3 - 1));
  }
  qvtypes_scan_ic_scheme_v5_destroy(scheme);
  return frames;
}

// Writes a version-5 scan-IC recording of the geometry holding the frames,
// each compressed as the tester records it. False when a step failed.
inline bool write_compressed_recording(const std::string &path, const qvtypes_geometry_t *geometry,
                                       const std::vector<std::vector<uint8_t>> &frames) {
  qvdata_writer_t *w = qvdata_create_writer(path.c_str(), QVIPC_TYPE_FILE);
  if (w == nullptr) return false;
  qvdata_scan_ic_sequence_header_t *h = qvdata_scan_ic_create_sequence_header(
      "recorded", "lib", "test", 1700000000, 0, 0, 0.0f, 5, 0, false, qvtypes_geometry_clone(geometry), 1, 0, 0,
      nullptr);
  bool ok = qvdata_write_sequence_header(w, h);
  for (const std::vector<uint8_t> &bytes : frames) {
    sim::FramePtr raw = sim::to_frame(bytes);
    qvdata_scan_ic_frame_t *f = qvdata_scan_ic_create_frame(raw.get());
    ok = qvdata_scan_ic_write_frame(w, f, 1) && ok;
    qvdata_destroy_frame(f);
  }
  qvdata_destroy_sequence_header(h);
  return qvdata_destroy_writer(w) && ok;
}
