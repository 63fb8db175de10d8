// Raw scan-IC frames as the frame source hands them on: for the built-in
// default geometry and a small four-sided one, frames of versions 0 to 4
// through the legacy scheme (verify, decode), of versions 5 and 6 through
// their schemes (verify, decode, convert), and version-6 transport frames
// reassembled first. Frames come one after another, so state kept from frame
// to frame (gains, references of the halves) is exercised too.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/frames/qvframe_scan_ic_decoded.h"
#include "touchctl/frames/qvframe_scan_ic_decoded_v5.h"
#include "touchctl/frames/qvframe_scan_ic_transport.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

namespace {

struct Schemes {
  qvtypes_geometry_t *geometry = nullptr;
  qvtypes_scan_ic_scheme_t *legacy = nullptr;
  qvtypes_raw_sampling_scheme_t *sampling = nullptr;
  qvtypes_scan_ic_scheme_v5_t *v5 = nullptr, *v6 = nullptr;

  explicit Schemes(const char *path) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
      fprintf(stderr, "cannot open %s\n", path);
      abort();
    }
    geometry = qvtypes_geometry_load_textual(fd);
    close(fd);
    fuzz::check(geometry != nullptr, "the harness's geometry loads");
    legacy = qvtypes_raw_sampling_scheme_to_scan_ic_scheme(geometry, &sampling);
    v5 = qvtypes_scan_ic_scheme_v5_create_from_geometry(geometry);
    v6 = qvtypes_scan_ic_scheme_v6_create_from_geometry(geometry);
    fuzz::check(legacy && v5 && v6, "the harness's schemes are made");
    qvtypes_scan_ic_scheme_v5_create_conversion_info(v5);
    qvtypes_scan_ic_scheme_v5_create_conversion_info(v6);
  }
};

// Made once: the default geometry and the small one.
Schemes &schemes(int which) {
  static Schemes geometries[2] = {Schemes(TOUCH_SOURCE_DIR "/etc/geometry_descriptions/default.geometry"),
                                  Schemes(TOUCH_SOURCE_DIR "/tests/data/geometry/small_four_sided.geometry")};
  return geometries[which];
}

qvframe_scan_ic_t *frame_of(const fuzz::Bytes &bytes) {
  qvframe_scan_ic_t *f = qvframe_scan_ic_create(static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) memcpy(f->bytes, bytes.data(), bytes.size());
  return f;
}

void legacy(Schemes &s, qvframe_scan_ic_decoded_t *decoded, const fuzz::Bytes &bytes) {
  qvframe_scan_ic_t *f = frame_of(bytes);
  (void)qvframe_scan_ic_verify(f, s.legacy);
  (void)qvframe_scan_ic_verify_interlaced(f, s.legacy);
  if (qvframe_scan_ic_decoded_unpack(f, decoded)) {
    double sum = 0;
    for (int i = 0; i < decoded->nbr_samples; i++) sum += decoded->sample_values[i];
    (void)sum;
  }
  qvframe_scan_ic_destroy(f);
}

void v5(qvtypes_scan_ic_scheme_v5_t *scheme, qvframe_scan_ic_decoded_v5_t *decoded, const fuzz::Bytes &bytes) {
  qvframe_scan_ic_t *f = frame_of(bytes);
  (void)qvtypes_scan_ic_scheme_v5_verify(scheme, f);
  if (qvframe_scan_ic_decoded_v5_unpack(f, decoded)) (void)qvframe_scan_ic_decoded_v5_convert(decoded);
  qvframe_scan_ic_destroy(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  fuzz::Input in(data, size);
  const uint8_t mode = in.u8();
  Schemes &s = schemes(mode & 1);
  const int path = (mode >> 1) % 4;  // legacy, version 5, version 6, version-6 transport
  qvframe_scan_ic_decoded_t *decoded = qvframe_scan_ic_decoded_create(s.legacy);
  qvtypes_scan_ic_scheme_v5_t *scheme = path == 1 ? s.v5 : s.v6;
  qvframe_scan_ic_decoded_v5_t *decoded_v5 = qvframe_scan_ic_decoded_v5_create(scheme);
  while (!in.empty()) {
    const fuzz::Bytes bytes = in.chunk();
    if (path == 0) {
      legacy(s, decoded, bytes);
    } else if (path < 3) {
      v5(scheme, decoded_v5, bytes);
    } else if (!bytes.empty()) {
      fuzz::Bytes out(static_cast<size_t>(scheme->frame_size[0]) + 64);
      int early = 0;
      if (qvframe_scan_ic_unpack_transport_layer_internal(bytes.data(), static_cast<uint32_t>(bytes.size()), out.data(),
                                                          static_cast<uint32_t>(out.size()), &early, scheme, 0) &&
          early == 0)
        v5(scheme, decoded_v5, out);
    }
  }
  qvframe_scan_ic_decoded_v5_destroy(decoded_v5);
  qvframe_scan_ic_decoded_destroy(decoded);
  return 0;
}
