/*
 * Computes where values sit in a legacy frame, as byte offsets looked up by detector or by scan
 * line. Creation groups the detectors into sub-frames, assigns emitter runs to them, places their
 * blocks and only then fills the tables, since the later steps read what the earlier ones stored
 * in the scheme. One size formula serves both the placing and the block size check. A smart
 * pointer holds the scheme while it is built, so a rejected geometry also releases a partly filled
 * one. The last function serves callers who have only a geometry and makes the sampling scheme
 * too.
 */
#include "touchctl/types/qvtypes_scan_ic_scheme.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/qvlog.h"

#define VALID_POINTER(p) ((p) != nullptr)

namespace {

constexpr int kFirstBlock = 24;  // the frame header's size
constexpr int kFooterSize[LEGACY_NUMBER_OF_FRAME_VERSIONS] = {8, 8, 8, 40, 56};
constexpr int kMaxBlockSize = 0xFFFF;  // BSIZE is 16 bits

// A run of consecutive components on one scan controller and one side.
struct Group {
  int scan_ic_id;
  int first;
  int last;
  // Smallest scan_ic_index in the run; it decides the order of a controller's sub-frames.
  int smallest_index;
  int count;
  int side;
  // Set once the group has become a sub-frame, so that the selection loop does not pick it again.
  bool placed;
};

// Cuts components into runs of consecutive components with equal scan_ic_id
// and side.
void cut_runs(const qvtypes_geometry_component_t *c, int n, std::vector<Group> &out) {
  // Only the newest run can grow, so a controller that comes back after another one starts a
  // second run. Pairs of controller and side (0,0), (0,0), (1,0), (1,1) give the runs 0-1, 2 and
  // 3.
  out.clear();
  for (int i = 0; i < n; i++) {
    if (!out.empty() && out.back().scan_ic_id == c[i].scan_ic_id && out.back().side == c[i].side) {
      Group &g = out.back();
      g.last = i;
      g.count++;
      if (c[i].scan_ic_index < g.smallest_index) g.smallest_index = c[i].scan_ic_index;
    } else {
      out.push_back(Group{c[i].scan_ic_id, i, i, c[i].scan_ic_index, 1, c[i].side, false});
    }
  }
}

// Works on a partly built scheme as well: tables not yet made are null from QV_CALLOC, and free
// ignores null. A new owned table must be added here. The borrowed geometry and sampling scheme
// are left alone.
void free_tables(qvtypes_scan_ic_scheme_t *s) {
  free(s->dcdac_mapping);
  free(s->dsvcoef_mapping);
  free(s->satcnt_a_mapping);
  free(s->satcnt_b_mapping);
  free(s->satcnt_c_mapping);
  free(s->carrier_mapping);
  free(s->carrier_interlaced_mapping);
  free(s->carrier_interlaced_even);
  free(s->dcdac_interlaced_mapping);
  free(s->dsvcoef_interlaced_mapping);
  free(s->satcnt_a_interlaced_mapping);
  free(s->satcnt_b_interlaced_mapping);
  free(s->satcnt_c_interlaced_mapping);
  free(s);
}

struct SchemeDeleter {
  void operator()(qvtypes_scan_ic_scheme_t *s) const { free_tables(s); }
};

// Places the blocks of one form for every frame version.
void place_blocks(qvtypes_scan_ic_scheme_t *s, bool interlaced) {
  // Rewritten for each version with the same values: the footer size affects only the padding
  // after the last block, and no block starts behind that.
  int32_t *offset = interlaced ? s->sub_frame_offset_interlaced : s->sub_frame_offset;
  for (int f = 0; f < LEGACY_NUMBER_OF_FRAME_VERSIONS; f++) {
    uint16_t *padding = interlaced ? s->block_padding_interlaced_v[f] : s->block_padding_v[f];
    int32_t start = kFirstBlock;
    // Bytes since the last 64-byte boundary at which a controller's blocks ended; the frame header
    // counts towards the first stretch.
    int32_t since_boundary = kFirstBlock;
    for (int sf = 0; sf < s->nbr_sub_frames; sf++) {
      const qvtypes_scan_ic_block_sizes_t z = qvtypes_scan_ic_block_sizes(
          s->sub_frame_detectors[sf][SCAN_IC_SUB_FRAME_NBR_DETECTORS], s->sub_scans[sf].nbr_samples);
      const int32_t size = interlaced ? z.interlaced : z.progressive;
      offset[sf] = start;
      since_boundary += size;
      int32_t pad;
      // The padding goes before the footer, so that the frame including its footer ends on a
      // multiple of 64. One block of 152 bytes reaches byte 176; an 8-byte footer then needs 8
      // bytes of padding and the frame is 192 bytes.
      if (sf == s->nbr_sub_frames - 1) {
        pad = ((64 - since_boundary) & 63) - s->footer_size_v[f];
        // The footer did not fit in the rest of this 64-byte unit, so the frame runs into the next
        // one. With a 56-byte footer the example gives 16 - 56 + 64 = 24 and a frame of 256 bytes.
        // One step is enough because footers are shorter than 64.
        if (pad < 0) pad += 64;
      } else if (s->bscix[sf + 1] != s->bscix[sf]) {
        // The next block belongs to another controller, so this controller's data is filled up to
        // a 64-byte boundary. Blocks of the same controller follow each other without padding.
        pad = (64 - since_boundary) & 63;
        since_boundary = 0;
      } else {
        pad = 0;
      }
      padding[sf] = static_cast<uint16_t>(pad);
      start += size + pad;
    }
    (interlaced ? s->footer_offset_interlaced_v : s->footer_offset_v)[f] = start;
    (interlaced ? s->frame_size_interlaced_v : s->frame_size_v)[f] = start + s->footer_size_v[f];
  }
  for (int sf = 0; sf < s->nbr_sub_frames; sf++) {
    const qvtypes_scan_ic_block_sizes_t z = qvtypes_scan_ic_block_sizes(
        s->sub_frame_detectors[sf][SCAN_IC_SUB_FRAME_NBR_DETECTORS], s->sub_scans[sf].nbr_samples);
    // Inside a block the regions start at the same distances in both forms; only the block's own
    // start and the length of its samples differ.
    const int32_t o = offset[sf];
    if (interlaced) {
      s->dcdac_offset_interlaced[sf] = o + 8;
      s->dsvcoef_offset_interlaced[sf] = o + z.a;
      s->satcnt_a_offset_interlaced[sf] = o + z.b;
      s->satcnt_b_offset_interlaced[sf] = o + z.b + z.c;
      s->satcnt_c_offset_interlaced[sf] = o + z.b + 2 * z.c;
      s->carrier_offset_interlaced[sf] = o + z.e;
    } else {
      s->dcdac_offset[sf] = o + 8;
      s->dsvcoef_offset[sf] = o + z.a;
      s->satcnt_a_offset[sf] = o + z.b;
      s->satcnt_b_offset[sf] = o + z.b + z.c;
      s->satcnt_c_offset[sf] = o + z.b + 2 * z.c;
      s->carrier_offset[sf] = o + z.e;
    }
  }
}

// First sub-frame (in scheme order) whose detector range holds d; -1 when none.
int sub_frame_of_detector(const qvtypes_scan_ic_scheme_t *s, int d) {
  // The master sub-frame's range of 255 to 255 matches nothing, because detector indices stop at
  // 254.
  for (int sf = 0; sf < s->nbr_sub_frames; sf++)
    if (s->sub_frame_detectors[sf][SCAN_IC_SUB_FRAME_FIRST_DETECTOR] <= d &&
        d <= s->sub_frame_detectors[sf][SCAN_IC_SUB_FRAME_LAST_DETECTOR])
      return sf;
  return -1;
}

bool make_detector_tables(qvtypes_scan_ic_scheme_t *s, int nbr_detectors) {
  // At least one entry, so that no table is requested with size zero.
  const size_t n = static_cast<size_t>(nbr_detectors > 0 ? nbr_detectors : 1);
  int32_t **tables[] = {&s->dcdac_mapping,           &s->dsvcoef_mapping,           &s->satcnt_a_mapping,
                        &s->satcnt_b_mapping,        &s->satcnt_c_mapping,          &s->dcdac_interlaced_mapping,
                        &s->dsvcoef_interlaced_mapping, &s->satcnt_a_interlaced_mapping,
                        &s->satcnt_b_interlaced_mapping, &s->satcnt_c_interlaced_mapping};
  // Attached to the scheme at once, so the caller's cleanup also frees them when a detector below
  // is refused.
  for (int32_t **t : tables) *t = static_cast<int32_t *>(QV_CALLOC(n, sizeof(int32_t)));
  for (int d = 0; d < nbr_detectors; d++) {
    const int sf = sub_frame_of_detector(s, d);
    const bool mapped = sf >= 0;
    QV_REJECT(mapped, false);
    const int j = d - s->sub_frame_detectors[sf][SCAN_IC_SUB_FRAME_FIRST_DETECTOR];
    s->dcdac_mapping[d] = s->dcdac_offset[sf] + j;
    // Coefficients take four bytes per detector, the other values one. For a four-detector block
    // at byte 24 and j = 2, dcdac is at 34, dsvcoef at 48 and the three counters at 58, 62 and 66.
    s->dsvcoef_mapping[d] = s->dsvcoef_offset[sf] + 4 * j;
    s->satcnt_a_mapping[d] = s->satcnt_a_offset[sf] + j;
    s->satcnt_b_mapping[d] = s->satcnt_b_offset[sf] + j;
    s->satcnt_c_mapping[d] = s->satcnt_c_offset[sf] + j;
    s->dcdac_interlaced_mapping[d] = s->dcdac_offset_interlaced[sf] + j;
    s->dsvcoef_interlaced_mapping[d] = s->dsvcoef_offset_interlaced[sf] + 4 * j;
    s->satcnt_a_interlaced_mapping[d] = s->satcnt_a_offset_interlaced[sf] + j;
    s->satcnt_b_interlaced_mapping[d] = s->satcnt_b_offset_interlaced[sf] + j;
    s->satcnt_c_interlaced_mapping[d] = s->satcnt_c_offset_interlaced[sf] + j;
  }
  return true;
}

// Emitters of e's parity in the sub-scan [f, l].
int same_parity_count(int f, int l, bool even) {
  // Moves both ends inwards to the wanted parity. For 3 to 8 the even emitters are 4, 6, 8 and the
  // odd ones 3, 5, 7, three each. A run holding only emitter 3 has no even one: f0 = 4 and l1 = 2
  // give 0.
  const int f0 = even ? ((f + 1) & ~1) : (f | 1);
  const int l1 = even ? (l & ~1) : ((l - 1) | 1);
  return (l1 - f0) / 2 + 1;
}

bool make_carrier_tables(qvtypes_scan_ic_scheme_t *s, const qvtypes_geometry_t *g,
                         const qvtypes_raw_sampling_scheme_t *rs) {
  const int lines = rs->nbr_samples;
  if (lines < 0 || (lines > 0 && (rs->scan_lines == nullptr))) {
    QV_ERROR("sampling scheme of %d lines has no lines\n", lines);
    return false;
  }
  // Every line must name a detector and an emitter of the geometry.
  for (int i = 0; i < lines; i++) {
    const qvtypes_scan_line_t &l = rs->scan_lines[i];
    if (l.detector < 0 || l.detector >= g->nbr_detectors || l.emitter < 0 || l.emitter >= g->nbr_emitters) {
      QV_ERROR("scan line %d (detector %d, emitter %d) names no component of the geometry\n", i, l.detector,
               l.emitter);
      return false;
    }
  }
  // Side check: lines per scan controller the sub-frames expect against the lines given.
  std::vector<long long> expected(LEGACY_NUMBER_OF_SCAN_ICS, 0);
  // Starts from the number of lines a full scheme without same-side pairs would have; the loop
  // below takes one off for each line given.
  for (int sf = 0; sf < s->nbr_sub_frames; sf++)
    expected[s->bscix[sf]] +=
        static_cast<long long>(s->sub_frame_detectors[sf][SCAN_IC_SUB_FRAME_NBR_DETECTORS]) *
        s->sub_scans[sf].nbr_samples;
  for (int i = 0; i < lines; i++) {
    const qvtypes_geometry_component_t *detector = &g->detectors[rs->scan_lines[i].detector];
    const qvtypes_geometry_component_t *emitter = &g->emitters[rs->scan_lines[i].emitter];
    if (detector->side == emitter->side)
      QV_ERROR(
          "Assert message: The provided sampling scheme doesn't take SIDE EXCLUSION into account. Same side scan "
          "lines are present.\n");
    QV_REJECT(detector->side != emitter->side, false);
    // The index is in range because creation has already refused detectors on controllers outside
    // the frame's count, which is at most 64.
    expected[detector->scan_ic_id]--;
  }
  // A difference is only logged, once for the whole scheme; a sampling scheme that leaves lines
  // out is still accepted.
  for (long long left : expected)
    if (left != 0) {
      QV_INFO(
          "WARNING: The provided sampling scheme doesn't take SIDE EXCLUSION fully into account. Some different "
          "side scan lines are missing.\n");
      break;
    }

  const size_t n = static_cast<size_t>(lines > 0 ? lines : 1);
  s->carrier_mapping = static_cast<int32_t *>(QV_CALLOC(n, sizeof(int32_t)));
  s->carrier_interlaced_mapping = static_cast<int32_t *>(QV_CALLOC(n, sizeof(int32_t)));
  s->carrier_interlaced_even = static_cast<uint8_t *>(QV_CALLOC(n, sizeof(uint8_t)));
  // The offsets below serve all frame versions, so they are held against the shortest frame of
  // each form.
  int32_t smallest_frame = s->frame_size_v[0], smallest_frame_interlaced = s->frame_size_interlaced_v[0];
  for (int f = 1; f < LEGACY_NUMBER_OF_FRAME_VERSIONS; f++) {
    if (s->frame_size_v[f] < smallest_frame) smallest_frame = s->frame_size_v[f];
    if (s->frame_size_interlaced_v[f] < smallest_frame_interlaced) smallest_frame_interlaced = s->frame_size_interlaced_v[f];
  }
  for (int i = 0; i < lines; i++) {
    const int d = rs->scan_lines[i].detector;
    const int e = rs->scan_lines[i].emitter;
    const bool even = (e & 1) == 0;
    s->carrier_interlaced_even[i] = even ? 1 : 0;
    int32_t *carrier_mapping = &s->carrier_mapping[i];
    int32_t *carrier_interlaced_mapping = &s->carrier_interlaced_mapping[i];
    const int sf = sub_frame_of_detector(s, d);
    // Samples are stored emitter by emitter, nd detectors each, two bytes per sample. Take nd = 4,
    // j = 2, sub-scans 10-13 and 20-25 and emitter 21. Progressive: 4 emitters come before the run
    // and 1 inside it, so (5 * 4 + 2) * 2 = 44 bytes into the samples. Interlaced: only 11 and 13
    // come before, so (2 * 4 + 2) * 2 = 20.
    if (sf >= 0) {
      const int nd = s->sub_frame_detectors[sf][SCAN_IC_SUB_FRAME_NBR_DETECTORS];
      const int j = d - s->sub_frame_detectors[sf][SCAN_IC_SUB_FRAME_FIRST_DETECTOR];
      const qvtypes_scan_ic_sub_scans_t &ss = s->sub_scans[sf];
      int progressive = 0, interlaced = 0;
      for (int k = 0; k < ss.nbr_sub_scans; k++) {
        const int f = ss.first[k], l = ss.last[k];
        if (f <= e && e <= l) {
          const int f0 = even ? ((f + 1) & ~1) : (f | 1);
          *carrier_mapping = s->carrier_offset[sf] + 2 * ((progressive + e - f) * nd + j);
          *carrier_interlaced_mapping = s->carrier_offset_interlaced[sf] + 2 * ((interlaced + (e - f0) / 2) * nd + j);
          break;
        }
        progressive += l - f + 1;
        // Even and odd emitters are numbered separately, so in the interlaced form emitters 20 and
        // 21 of that example share one offset; carrier_interlaced_even tells which of them a line
        // means.
        interlaced += same_parity_count(f, l, even);
      }
    }
    if (*carrier_mapping == 0) QV_ERROR("progressive e %d d %d\n", e, d);
    // Zero still means that no sub-scan held the emitter: a real offset cannot be 0, since blocks
    // start behind the 24-byte header.
    QV_REJECT(*carrier_mapping != 0, false);
    if (*carrier_interlaced_mapping == 0) QV_ERROR("interlaced e %d d %d\n", e, d);
    QV_REJECT(*carrier_interlaced_mapping != 0, false);
    // A sample must lie inside the frame of every version: the interlaced
    // block has room for (m + 1) / 2 emitters per detector, which sub-scans
    // with gaps can exceed.
    const bool carrier_inside_frame = *carrier_mapping + 2 <= smallest_frame &&
                                      *carrier_interlaced_mapping + 2 <= smallest_frame_interlaced;
    if (!carrier_inside_frame)
      QV_ERROR("scan line %d (detector %d, emitter %d) lies beyond the frame the layout gives\n", i, d, e);
    QV_REJECT(carrier_inside_frame, false);
  }
  return true;
}

}  // namespace

// Adding 4 to a multiple of 4 and masking the low three bits rounds up to a multiple of 8. For n =
// 4 and m = 10 this gives a = 16, b = 32, c = 4, d = 16, e = 72, a progressive block of 152 bytes
// and an interlaced one of 112. A master sub-frame, with n and m both 0, still takes 32 bytes.
qvtypes_scan_ic_block_sizes_t qvtypes_scan_ic_block_sizes(int n, int m) {
  qvtypes_scan_ic_block_sizes_t z;
  z.a = n <= 8 ? 16 : 24;
  z.b = z.a + ((4 * n + 4) & 0x7F8);
  // Rounds n up to a multiple of 4. Zero needs its own case because (0 - 1) / 4 truncates to 0 and
  // would give 4.
  z.c = n == 0 ? 0 : 4 * ((n - 1) / 4) + 4;
  z.d = n <= 4 ? 16 : (n <= 8 ? 24 : 40);
  z.e = z.b + ((4 * ((3 * n + 1) / 2) + 4) & 0x1FF8) + z.d;
  z.progressive = z.e + ((4 * ((n * m + 1) / 2) + 4) & 0x7FFFFF8);
  // An interlaced block has room for half the emitters, rounded up: 5 of 10, and 6 of 11.
  z.interlaced = z.e + ((4 * ((n * ((m + 1) / 2) + 1) / 2) + 4) & 0x7FFFFF8);
  return z;
}

qvtypes_scan_ic_scheme_t *qvtypes_scan_ic_scheme_create(const qvtypes_geometry_t *geometry,
                                                        const qvtypes_raw_sampling_scheme_t *sampling_scheme) {
  QV_ASSERT(VALID_POINTER(geometry));
  // Needed before the casts to uint8_t below: with at most 255 components the highest index is
  // 254, which leaves 255 free as the master's marker.
  if (geometry->nbr_detectors > LEGACY_MAX_COMPONENTS || geometry->nbr_emitters > LEGACY_MAX_COMPONENTS) {
    QV_ERROR("geometry of %d detectors and %d emitters exceeds the %d components a legacy frame can carry\n",
             geometry->nbr_detectors, geometry->nbr_emitters, LEGACY_MAX_COMPONENTS);
    return nullptr;
  }
  // Frees the scheme on each early return until release() at the end. The zeroed memory matters
  // too: table pointers start null and sub-scan counts start at 0.
  std::unique_ptr<qvtypes_scan_ic_scheme_t, SchemeDeleter> holder(
      static_cast<qvtypes_scan_ic_scheme_t *>(QV_CALLOC(1, sizeof(qvtypes_scan_ic_scheme_t))));
  qvtypes_scan_ic_scheme_t *s = holder.get();
  s->geometry = geometry;
  s->sampling_scheme = sampling_scheme;
  for (int f = 0; f < LEGACY_NUMBER_OF_FRAME_VERSIONS; f++) s->footer_size_v[f] = kFooterSize[f];

  // 1. Counts.
  s->system_id = geometry->system_id;
  s->nbr_detectors = static_cast<uint8_t>(geometry->nbr_detectors);
  s->nbr_emitters = static_cast<uint8_t>(geometry->nbr_emitters);
  const int nbr_scan_ics = qvtypes_geometry_get_nbr_scan_ics(geometry);
  QV_REJECT(nbr_scan_ics <= LEGACY_NUMBER_OF_SCAN_ICS, nullptr);
  s->nbr_scan_ics = static_cast<uint8_t>(nbr_scan_ics);

  // 2. Detector groups.
  std::vector<Group> groups;
  cut_runs(geometry->detectors, geometry->nbr_detectors, groups);
  {
    const int last_index = geometry->nbr_detectors - 1;
    const int last_id = last_index >= 0 ? geometry->detectors[last_index].scan_ic_id : -1;
    // Refuses a geometry without detectors, and one whose last detector has the controller id -1.
    QV_REJECT(last_index != -1 && last_id != -1, nullptr);
  }
  for (const Group &g : groups) {
    // A detector must sit on a scan controller the frame has.
    const bool scan_ic_id_in_range = g.scan_ic_id >= 0 && g.scan_ic_id < nbr_scan_ics;
    QV_REJECT(scan_ic_id_in_range, nullptr);
  }
  {
    const size_t sub_frame = groups.size();
    // Checked before anything is written, since each group becomes one entry in the fixed
    // sub-frame arrays.
    QV_REJECT(sub_frame <= LEGACY_NUMBER_OF_SUB_FRAMES, nullptr);
  }

  // 3. Master sub-frame for a scan controller 0 without detectors.
  bool has_master = true;
  for (int d = 0; d < geometry->nbr_detectors; d++)
    if (geometry->detectors[d].scan_ic_id == 0) has_master = false;
  int index = 0;
  if (has_master) {
    const size_t sub_frame = groups.size() + 1;
    // The master needs a slot of its own, so at most 71 detector groups fit beside it.
    QV_REJECT(sub_frame <= LEGACY_NUMBER_OF_SUB_FRAMES, nullptr);
    s->bscix[0] = 0;
    s->sub_frame_detectors[0][SCAN_IC_SUB_FRAME_FIRST_DETECTOR] = 255;
    s->sub_frame_detectors[0][SCAN_IC_SUB_FRAME_LAST_DETECTOR] = 255;
    s->sub_frame_detectors[0][SCAN_IC_SUB_FRAME_NBR_DETECTORS] = 0;
    s->sub_frame_detectors[0][SCAN_IC_SUB_FRAME_SIDE] = 255;
    index = 1;
  }
  s->nbr_sub_frames = static_cast<uint8_t>(groups.size() + (has_master ? 1 : 0));

  // 4. Sub-frame order: per scan controller, groups by smallest scan_ic_index.
  for (int l = 0; l < nbr_scan_ics; l++) {
    for (;;) {
      int best = -1;
      for (size_t k = 0; k < groups.size(); k++) {
        const Group &g = groups[k];
        if (g.placed || g.scan_ic_id != l || g.count == 0) continue;
        // Such a group stays unplaced, which leaves index short of nbr_sub_frames, and the check
        // after the loop then rejects the geometry.
        if (g.smallest_index >= LEGACY_SCAN_IC_INDEX_LIMIT) continue;
        if (best < 0 || g.smallest_index < groups[best].smallest_index) best = static_cast<int>(k);
      }
      if (best < 0) break;
      Group &g = groups[best];
      g.placed = true;
      s->bscix[index] = static_cast<uint8_t>(g.scan_ic_id);
      s->sub_frame_detectors[index][SCAN_IC_SUB_FRAME_FIRST_DETECTOR] = static_cast<uint8_t>(g.first);
      s->sub_frame_detectors[index][SCAN_IC_SUB_FRAME_LAST_DETECTOR] = static_cast<uint8_t>(g.last);
      s->sub_frame_detectors[index][SCAN_IC_SUB_FRAME_NBR_DETECTORS] = static_cast<uint8_t>(g.count);
      s->sub_frame_detectors[index][SCAN_IC_SUB_FRAME_SIDE] = static_cast<uint8_t>(g.side);
      index++;
    }
  }
  const qvtypes_scan_ic_scheme_t *scheme = s;
  QV_REJECT(index == scheme->nbr_sub_frames, nullptr);

  // 5. Emitter runs.
  std::vector<Group> runs;
  cut_runs(geometry->emitters, geometry->nbr_emitters, runs);
  {
    const int last_index = geometry->nbr_emitters - 1;
    const int last_id = last_index >= 0 ? geometry->emitters[last_index].scan_ic_id : -1;
    QV_REJECT(last_index != -1 && last_id != -1, nullptr);
    const size_t sub_scan = runs.size();
    // Also bounds the first and last arrays of a sub-frame, because each run adds at most one
    // sub-scan.
    QV_REJECT(sub_scan <= LEGACY_NUMBER_OF_SUB_SCANS, nullptr);
  }

  // 6. Sub-scans: the runs on other sides than the sub-frame's detectors.
  for (int sf = has_master ? 1 : 0; sf < s->nbr_sub_frames; sf++) {
    qvtypes_scan_ic_sub_scans_t &ss = s->sub_scans[sf];
    const int side = s->sub_frame_detectors[sf][SCAN_IC_SUB_FRAME_SIDE];
    int samples = 0;
    for (const Group &r : runs) {
      if (r.side == side) continue;
      bool extended = false;
      // Runs that touch are joined even when their controllers differ: 0-9 and 10-19 become 0-19.
      // If the run 10-19 is on the detectors' own side, 0-9 and 20-29 stay apart.
      for (int k = 0; k < ss.nbr_sub_scans; k++)
        if (ss.last[k] == r.first - 1) {
          ss.last[k] = static_cast<uint8_t>(r.last);
          extended = true;
          break;
        }
      if (!extended) {
        ss.first[ss.nbr_sub_scans] = static_cast<uint8_t>(r.first);
        ss.last[ss.nbr_sub_scans] = static_cast<uint8_t>(r.last);
        ss.nbr_sub_scans++;
      }
      samples += r.count;
    }
    ss.nbr_samples = static_cast<uint16_t>(samples);
    const qvtypes_scan_ic_block_sizes_t z =
        qvtypes_scan_ic_block_sizes(s->sub_frame_detectors[sf][SCAN_IC_SUB_FRAME_NBR_DETECTORS], samples);
    // Testing the progressive size covers both forms, since the interlaced block is never larger.
    // With 200 detectors and 200 samples each, the samples alone take 80000 bytes, above the limit
    // of 65535.
    if (z.progressive > kMaxBlockSize) {
      QV_ERROR("block of sub-frame %d would be %d bytes, more than its 16-bit size field holds\n", sf,
               z.progressive);
      return nullptr;
    }
  }

  // 7, 8. Block layout per version and form; version-4 copies.
  place_blocks(s, false);
  place_blocks(s, true);
  s->frame_size = s->frame_size_v[4];
  s->frame_size_interlaced = s->frame_size_interlaced_v[4];
  s->footer_offset = s->footer_offset_v[4];
  s->footer_offset_interlaced = s->footer_offset_interlaced_v[4];
  memcpy(s->block_padding, s->block_padding_v[4], sizeof s->block_padding);
  memcpy(s->block_padding_interlaced, s->block_padding_interlaced_v[4], sizeof s->block_padding_interlaced);

  // 9. Tables.
  if (!make_detector_tables(s, geometry->nbr_detectors)) return nullptr;
  // Comes last because it needs the sample offsets and frame sizes, and the controller ids checked
  // earlier.
  if (sampling_scheme != nullptr && !make_carrier_tables(s, geometry, sampling_scheme)) return nullptr;
  return holder.release();
}

void qvtypes_scan_ic_scheme_destroy(qvtypes_scan_ic_scheme_t *scheme) {
  QV_ASSERT(VALID_POINTER(scheme));
  free_tables(scheme);
}

qvtypes_scan_ic_scheme_t *qvtypes_raw_sampling_scheme_to_scan_ic_scheme(
    const qvtypes_geometry_t *geometry, qvtypes_raw_sampling_scheme_t **out_sampling_scheme) {
  QV_ASSERT(VALID_POINTER(geometry));
  QV_ASSERT(VALID_POINTER(out_sampling_scheme));
  *out_sampling_scheme = nullptr;
  qvtypes_raw_sampling_scheme_t *full = qvtypes_raw_sampling_scheme_create_from_geometry(geometry);
  if (full == nullptr) return nullptr;
  qvtypes_raw_sampling_scheme_t *stripped = qvtypes_raw_sampling_scheme_strip(geometry, full);
  // Freed before the null test, so that it is released whether or not stripping worked.
  qvtypes_raw_sampling_scheme_free(full);
  if (stripped == nullptr) return nullptr;
  qvtypes_scan_ic_scheme_t *scheme = qvtypes_scan_ic_scheme_create(geometry, stripped);
  // The caller gets no sampling scheme on failure, so the stripped one has to be freed here.
  if (scheme == nullptr) {
    qvtypes_raw_sampling_scheme_free(stripped);
    return nullptr;
  }
  *out_sampling_scheme = stripped;
  return scheme;
}
