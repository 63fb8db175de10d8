// Helpers of the frame-source tests: geometries, a temporary installation
// folder, recordings written with the stream writer, and a consumer loop.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/frame_builder.h"
#include "touchctl/controller/qvasic_emulator.h"
#include "touchctl/streams/qvdata.h"
#include "touchctl/streams/qvdata_pds_parameters.h"
#include "touchctl/streams/qvdata_scan_ic.h"
#include "base/qvipc.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

#include "tests/support/temp_file.h"
#include "tests/support/touchctl_objects.h"

namespace emutest {

using ::GeometryPtr;

using Bytes = std::vector<uint8_t>;

inline std::string geometry_file(const char *name) {
  return std::string(TOUCH_TEST_DATA_DIR) + "/geometry/" + name;
}

inline GeometryPtr load_geometry(const char *name) { return load_geometry_fixture(name); }

inline Bytes read_file(const std::string &path) {
  Bytes b;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return b;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  fclose(f);
  return b;
}

inline void write_file(const std::string &path, const Bytes &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

inline void put32(Bytes &b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A temporary folder laid out as an installation: etc/geometry_descriptions/
// default.geometry is a copy of a test geometry. Removed with whatever the
// test and the frame source wrote into it.
class InstallDir {
 public:
  explicit InstallDir(const char *geometry = "small_four_sided.geometry") {
    std::filesystem::create_directories(folder_.path("etc/geometry_descriptions"));
    write_file(folder_.path("etc/geometry_descriptions/default.geometry"), read_file(geometry_file(geometry)));
  }
  const std::string &dir() const { return folder_.dir(); }
  // A file in the folder.
  std::string file(const std::string &name) const { return folder_.path(name); }

 private:
  TempDir folder_;
};

// The configuration the signal-processing tester gives, for a file source.
inline qvasic_emulator_config_t file_config(const std::string &path, const std::string &install_dir) {
  qvasic_emulator_config_t c;
  qvasic_emulator_config_init(&c, 1, path.c_str());
  c.install_dir = install_dir.c_str();
  return c;
}

// Legacy scheme of a geometry as the source derives it (owning its sampling scheme).
struct LegacyScheme {
  explicit LegacyScheme(const qvtypes_geometry_t *g) {
    scheme = qvtypes_raw_sampling_scheme_to_scan_ic_scheme(g, &sampling);
  }
  ~LegacyScheme() {
    if (scheme) qvtypes_scan_ic_scheme_destroy(scheme);
    if (sampling) qvtypes_raw_sampling_scheme_free(sampling);
  }
  qvtypes_scan_ic_scheme_t *scheme = nullptr;
  qvtypes_raw_sampling_scheme_t *sampling = nullptr;
};

// Writes a version-5 scan-IC recording of the geometry: the given raw
// packets in order, each as written (uncompressed).
inline void write_recording(const std::string &path, const qvtypes_geometry_t *g, const std::vector<Bytes> &packets,
                            qvdata_pds_parameters_t *pds = nullptr, uint32_t frame_version = 4) {
  qvdata_writer_t *w = qvdata_create_writer(path.c_str(), QVIPC_TYPE_FILE);
  ASSERT_NE(w, nullptr);
  qvdata_scan_ic_sequence_header_t *h = qvdata_scan_ic_create_sequence_header(
      "R-VN38-recorded", "lib 1.0", "emulator_test", 1700000000, 9, 3, 12.5f, frame_version, 7, false,
      qvtypes_geometry_clone(g), 77, 2, 0, pds);
  ASSERT_TRUE(qvdata_write_sequence_header(w, h));
  for (const Bytes &p : packets) {
    sim::FramePtr raw = sim::to_frame(p);
    qvdata_scan_ic_frame_t *f = qvdata_scan_ic_create_frame(raw.get());
    EXPECT_TRUE(qvdata_scan_ic_write_frame(w, f, 0));
    qvdata_destroy_frame(f);
  }
  qvdata_destroy_sequence_header(h);
  EXPECT_TRUE(qvdata_destroy_writer(w));
}

// What a consumer saw: every frame's bytes (up to its FSIZE, or the buffer
// size for frames without a header) and the final wait result.
struct Consumed {
  std::vector<Bytes> frames;
  std::vector<int32_t> sizes;  // qvasic_emulator_get_frame_size after each wait
  int last_wait = -1;
};

// Starts the source, takes frames until the wait reports the end (or max
// frames), stops it. args[i] is given with the i-th receive.
inline Consumed consume(qvasic_emulator_t *e, size_t max_frames = 1000, const std::vector<uint32_t> &args = {}) {
  Consumed run;
  EXPECT_EQ(qvasic_emulator_start(e), 0);
  qvframe_scan_ic_t *mine = qvframe_scan_ic_create(SCAN_IC_FRAME_HEADER_SIZE);
  while (run.frames.size() < max_frames) {
    run.last_wait = qvasic_emulator_wait_for_irq(e);
    if (run.last_wait != 0) break;
    const uint32_t a = run.frames.size() < args.size() ? args[run.frames.size()] : 0;
    qvframe_scan_ic_t *got = qvasic_emulator_receive_next_frame(e, mine, a);
    EXPECT_NE(got, nullptr);
    if (!got) break;
    mine = got;
    run.sizes.push_back(qvasic_emulator_get_frame_size(e));
    uint32_t n = SCAN_IC_GET_FSIZE(got);
    if (n < SCAN_IC_FRAME_HEADER_SIZE || n > got->size) n = got->size;
    run.frames.emplace_back(got->bytes, got->bytes + n);
  }
  EXPECT_EQ(qvasic_emulator_stop(e), 0);
  qvframe_scan_ic_destroy(mine);
  return run;
}

}  // namespace emutest
