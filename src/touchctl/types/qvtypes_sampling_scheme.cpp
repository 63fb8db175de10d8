/*
 * Builds, filters, reads and writes the ordered list of detector and emitter pairs that a system
 * measures. A list starts either from a geometry, as the full cross product, or from a descriptor;
 * it can then be marked against a geometry in place or reduced to a new list of usable lines.
 * Marking and reducing share the same tests for range and side. Creation is the common allocator
 * and sets all lines valid, so its callers overwrite the validity bytes where they need something
 * else.
 */
#include "touchctl/types/qvtypes_sampling_scheme.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/qvlog.h"
#include "base/qvsafe.h"

#define VALID_POINTER(p) ((p) != nullptr)

namespace {

// Rounds up to a multiple of 16 by clearing the low four bits of n - 1: 1 and 16 give 16, 17 gives
// 32. Zero or less gives 0.
int32_t padded(int32_t n) { return n > 0 ? ((n - 1) & ~15) + 16 : 0; }

// Only these three values mean ambient. Another negative emitter, such as -4, counts as outside
// the geometry in invalidate.
bool is_ambient(int16_t emitter) { return emitter == -1 || emitter == -2 || emitter == -3; }

// True when the line names a detector and an emitter of the geometry.
bool names_components(const qvtypes_scan_line_t &l, const qvtypes_geometry_t *g) {
  return l.detector >= 0 && l.detector < g->nbr_detectors && l.emitter >= 0 && l.emitter < g->nbr_emitters;
}

// Indexes both component arrays without a range check, so names_components must have passed for
// the line first.
bool different_sides(const qvtypes_scan_line_t &l, const qvtypes_geometry_t *g) {
  return g->detectors[l.detector].side != g->emitters[l.emitter].side;
}

// Clears validity bytes and never sets one, so lines already invalid stay so and a second run
// changes nothing. The order of the tests matters: ambient lines are taken out first so they are
// not counted as outside, and the range test guards the array access in the side test.
void invalidate(qvtypes_raw_sampling_scheme_t *rs, const qvtypes_geometry_t *g) {
  int outside = 0;
  for (int i = 0; i < rs->nbr_samples; i++) {
    const qvtypes_scan_line_t &l = rs->scan_lines[i];
    if (is_ambient(l.emitter)) {
      rs->valid[i] = 0;
    } else if (!names_components(l, g)) {
      rs->valid[i] = 0;
      outside++;
    } else if (!different_sides(l, g)) {
      rs->valid[i] = 0;
    }
  }
  if (outside)
    QV_ERROR("%d scan lines name components outside the geometry (%d detectors, %d emitters); marked invalid\n",
             outside, g->nbr_detectors, g->nbr_emitters);
}

// Joins two bytes, low byte first, and reinterprets them as signed: FF FF gives 65535, which
// becomes -1.
int16_t low16(const uint8_t *p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

// Emits the low byte first by shifting, so the stored form does not depend on the byte order of
// the host.
void put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

qvtypes_raw_sampling_scheme_t *qvtypes_raw_sampling_scheme_create(int n) {
  QV_ASSERT(n >= 0 && n <= QVTYPES_RAW_SAMPLING_SCHEME_MAX_LINES);
  auto *s = static_cast<qvtypes_raw_sampling_scheme_t *>(QV_MALLOC(sizeof(qvtypes_raw_sampling_scheme_t)));
  s->nbr_samples = n;
  s->padded_nbr_samples = padded(n);
  s->reserved = 0;
  s->scan_lines = static_cast<qvtypes_scan_line_t *>(QV_CALLOC(static_cast<size_t>(n), sizeof(qvtypes_scan_line_t)));
  s->valid = static_cast<uint8_t *>(QV_CALLOC(static_cast<size_t>(n), 1));
  // The zeroed allocation would mean invalid, so each validity byte is set to 1.
  if (n) memset(s->valid, 1, static_cast<size_t>(n));
  return s;
}

qvtypes_raw_sampling_scheme_t *qvtypes_raw_sampling_scheme_clone(const qvtypes_raw_sampling_scheme_t *scheme) {
  QV_ASSERT(VALID_POINTER(scheme));
  qvtypes_raw_sampling_scheme_t *s = qvtypes_raw_sampling_scheme_create(scheme->nbr_samples);
  s->padded_nbr_samples = scheme->padded_nbr_samples;
  s->reserved = scheme->reserved;
  size_t n = static_cast<size_t>(scheme->nbr_samples);
  if (n) {
    memcpy(s->scan_lines, scheme->scan_lines, n * sizeof(qvtypes_scan_line_t));
    memcpy(s->valid, scheme->valid, n);
  }
  return s;
}

void qvtypes_raw_sampling_scheme_free(qvtypes_raw_sampling_scheme_t *scheme) {
  if (!scheme) return;
  free(scheme->scan_lines);
  free(scheme->valid);
  free(scheme);
}

qvtypes_raw_sampling_scheme_t *qvtypes_raw_sampling_scheme_create_from_geometry(const qvtypes_geometry_t *geometry) {
  QV_ASSERT(VALID_POINTER(geometry));
  const int nd = geometry->nbr_detectors, ne = geometry->nbr_emitters;
  // Widened before multiplying, since the product of two large int counts could overflow int.
  const long long pairs = static_cast<long long>(nd) * ne;
  // Scan lines hold 16-bit indexes, so each count is limited on its own too: 40000 detectors with
  // 1 emitter pass the pair limit but not this one.
  if (nd < 0 || ne < 0 || pairs > QVTYPES_RAW_SAMPLING_SCHEME_MAX_LINES || nd > INT16_MAX || ne > INT16_MAX) {
    QV_ERROR("geometry of %d detectors and %d emitters has too many scan lines\n", nd, ne);
    return nullptr;
  }
  qvtypes_raw_sampling_scheme_t *s = qvtypes_raw_sampling_scheme_create(static_cast<int>(pairs));
  for (int e = 0; e < ne; e++) {
    for (int d = 0; d < nd; d++) {
      // Detectors vary fastest. With 10 detectors, emitter 2 and detector 3 land at 2 * 10 + 3 =
      // 23.
      const size_t i = static_cast<size_t>(e) * nd + d;
      s->scan_lines[i].detector = static_cast<int16_t>(d);
      s->scan_lines[i].emitter = static_cast<int16_t>(e);
      s->valid[i] = geometry->emitters[e].side != geometry->detectors[d].side;
    }
  }
  return s;
}

void qvtypes_raw_sampling_scheme_invalidate_scanlines(qvtypes_raw_sampling_scheme_t *rs, const qvtypes_geometry_t *g) {
  QV_ASSERT(VALID_POINTER(rs));
  QV_ASSERT(VALID_POINTER(g));
  invalidate(rs, g);
}

void qvtypes_raw_sampling_scheme_invalidate_ambient_and_same_side_scanlines(qvtypes_raw_sampling_scheme_t *rs,
                                                                            const qvtypes_geometry_t *g) {
  QV_ASSERT(VALID_POINTER(rs));
  QV_ASSERT(VALID_POINTER(g));
  invalidate(rs, g);
}

qvtypes_raw_sampling_scheme_t *qvtypes_raw_sampling_scheme_strip(const qvtypes_geometry_t *geometry,
                                                                 const qvtypes_raw_sampling_scheme_t *scheme) {
  QV_ASSERT(VALID_POINTER(geometry));
  QV_ASSERT(VALID_POINTER(scheme));
  // Short-circuit order keeps different_sides from seeing an index outside the geometry. Both
  // passes below use this one test, so the count and the copy agree.
  auto usable = [&](int i) {
    const qvtypes_scan_line_t &l = scheme->scan_lines[i];
    return scheme->valid[i] && l.emitter >= 0 && names_components(l, geometry) && different_sides(l, geometry);
  };
  int new_nbr_samples = 0;
  for (int i = 0; i < scheme->nbr_samples; i++)
    if (usable(i)) new_nbr_samples++;
  QV_REJECT(new_nbr_samples, nullptr);
  qvtypes_raw_sampling_scheme_t *s = qvtypes_raw_sampling_scheme_create(new_nbr_samples);
  int j = 0;
  // Keeps the relative order but closes the gaps, so a line's position in the result generally
  // differs from its position in the source. Sample buffers indexed by the source scheme do not
  // fit the new one.
  for (int i = 0; i < scheme->nbr_samples; i++)
    if (usable(i)) s->scan_lines[j++] = scheme->scan_lines[i];
  QV_ASSERT(j == new_nbr_samples);
  return s;
}

qvtypes_raw_sampling_scheme_t *qvtypes_raw_sampling_scheme_load(int fd) {
  uint8_t head[16];
  if (!safe_read(fd, head, sizeof head)) {
    QV_ERROR("sampling scheme ends before its header\n");
    return nullptr;
  }
  uint32_t magic, version, constant;
  int32_t n;
  memcpy(&magic, head, 4);
  memcpy(&version, head + 4, 4);
  memcpy(&n, head + 8, 4);
  memcpy(&constant, head + 12, 4);
  (void)constant;
  QV_REJECT(magic == RAW_SAMPLING_SCHEME_MAGIC, nullptr);
  QV_REJECT((version == RAW_SAMPLING_SCHEME_VERSION) || (version == 1), nullptr);
  // Checked before the body is allocated, which bounds that buffer at 17 * 1048576 bytes.
  if (n < 0 || n > QVTYPES_RAW_SAMPLING_SCHEME_MAX_LINES) {
    QV_ERROR("sampling scheme of %d lines is out of range 0 to %d\n", n, QVTYPES_RAW_SAMPLING_SCHEME_MAX_LINES);
    return nullptr;
  }
  int32_t reserved = 0;
  // Version 1 has no reserved word: its body starts at byte 16, that of version 2 at byte 20.
  if (version == 2 && !safe_read(fd, &reserved, 4)) {
    QV_ERROR("sampling scheme ends early\n");
    return nullptr;
  }
  const size_t count = static_cast<size_t>(n);
  // Each line takes a 16-byte record and one validity byte, with all validity bytes after the last
  // record. For 3 lines the records fill bytes 0 to 47 and the validity bytes 48 to 50.
  std::vector<uint8_t> body(count * 17);
  if (count && !safe_read(fd, body.data(), body.size())) {
    QV_ERROR("sampling scheme of %d lines ends early\n", n);
    return nullptr;
  }
  qvtypes_raw_sampling_scheme_t *s = qvtypes_raw_sampling_scheme_create(n);
  s->reserved = reserved;
  for (size_t i = 0; i < count; i++) {
    const uint8_t *rec = body.data() + 16 * i;
    // A record is four 32-bit words: the detector is the first and the emitter the fourth. The two
    // between are ignored, and only the low 16 bits of an index are kept.
    s->scan_lines[i].detector = low16(rec);
    s->scan_lines[i].emitter = low16(rec + 12);
  }
  if (count) memcpy(s->valid, body.data() + 16 * count, count);
  return s;
}

bool qvtypes_raw_sampling_scheme_save(const qvtypes_raw_sampling_scheme_t *scheme, int fd) {
  QV_ASSERT(VALID_POINTER(scheme));
  const size_t n = scheme->nbr_samples > 0 ? static_cast<size_t>(scheme->nbr_samples) : 0;
  std::vector<uint8_t> out;
  out.reserve(20 + 17 * n);
  put32(out, RAW_SAMPLING_SCHEME_MAGIC);
  put32(out, RAW_SAMPLING_SCHEME_VERSION);
  put32(out, static_cast<uint32_t>(scheme->nbr_samples));
  put32(out, 1);
  put32(out, static_cast<uint32_t>(scheme->reserved));
  for (size_t i = 0; i < n; i++) {
    // Going through int32_t sign-extends the index, so an ambient emitter of -1 is stored as FF FF
    // FF FF and reads back as -1.
    put32(out, static_cast<uint32_t>(static_cast<int32_t>(scheme->scan_lines[i].detector)));
    put32(out, 1);
    put32(out, 1);
    put32(out, static_cast<uint32_t>(static_cast<int32_t>(scheme->scan_lines[i].emitter)));
  }
  out.insert(out.end(), scheme->valid, scheme->valid + n);
  // A failed write has printed its system-error line in the safe writer.
  return safe_write(fd, out.data(), out.size());
}
