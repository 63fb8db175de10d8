// Scan-IC scheme for frame versions 5 and 6: sub-frames, emitter parts, block
// layout and the conversion tables between packed samples and the emitter x
// detector matrix.
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/qvlog.h"

namespace {

// Sub-frames hold their parts in fixed arrays of this length, so add_part must test it before it
// stores.
constexpr int kParts = SCAN_IC_MAX_NBR_EMITTER_PARTS;
constexpr int kGroup = SCAN_IC_MUX_GROUP_SIZE;

// Side of component `index` from the per-side index ranges (components are
// sorted by side).
int side_of(const int32_t last[3], int index) {
  for (int k = 0; k < 3; k++)
    if (last[k] >= index) return k;
  return 3;
}

// One emitter part for the three kinds of sample list.
struct Part {
  int start[3];
  int step[3];
  int count[3];
};

// Emitters s .. s+c-1 scanned upwards.
Part rising_part(int s, int c) {
  const int end = s + c;
  Part p;
  p.start[0] = s;
  p.start[1] = (s + 1) & ~1;
  p.start[2] = s | 1;
  p.step[0] = 1;
  p.step[1] = 2;
  p.step[2] = 2;
  p.count[0] = c;
  p.count[1] = (((end - 1) & ~1) - p.start[1]) / 2 + 1;
  p.count[2] = (((end - 2) | 1) - p.start[2]) / 2 + 1;
  return p;
}

// Emitters s .. s+c-1 scanned downwards, from the last one.
Part falling_part(int s, int c) {
  const int end = s + c;
  const int last_even = (end - 1) & ~1;
  const int last_odd = (end - 2) | 1;
  Part p;
  p.start[0] = end - 1;
  p.start[1] = last_even;
  p.start[2] = last_odd;
  p.step[0] = -1;
  p.step[1] = -2;
  p.step[2] = -2;
  p.count[0] = c;
  // The s & 1 term lifts s to the first even emitter, and the matching term in the next line lifts
  // it to the first odd one, so the difference is a whole number of steps of 2.
  p.count[1] = (last_even - s - (s & 1)) / 2 + 1;
  p.count[2] = (last_odd - (1 - (s & 1)) - s) / 2 + 1;
  return p;
}

// Stores part number `part` of a sub-frame; refuses a part beyond the room.
bool add_part(qvtypes_scan_ic_sub_frame_t *sf, const Part &p, int layout) {
  const int part = sf->nbr_parts;
  if (part >= kParts) {
    QV_ERROR("Assert message: Need to add support for more than %i parts, (geometry type: %i)\n", kParts, layout);
    QV_REJECT(part < SCAN_IC_MAX_NBR_EMITTER_PARTS, false);
  }
  // Starts and counts are stored in single bytes. The even and odd counts cannot exceed count[0],
  // so testing that one covers all three.
  if (p.count[0] > 255) {
    QV_ERROR("emitter part of %d emitters is longer than a sub-frame can describe (255)\n", p.count[0]);
    return false;
  }
  for (int k = 0; k < 3; k++) {
    // A part without emitters of a kind may name a start outside 0..255; it is never walked.
    QV_ASSERT(p.count[k] >= 0 && (p.count[k] == 0 || (p.start[k] >= 0 && p.start[k] <= 255)));
    sf->part_start[k][part] = static_cast<uint8_t>(p.start[k] & 0xff);
    sf->part_step[k][part] = p.step[k];
    sf->part_count[k][part] = static_cast<uint8_t>(p.count[k]);
  }
  sf->nbr_parts = static_cast<uint8_t>(part + 1);
  return true;
}

// Splits the emitters that do not share the sub-frame's detector side into
// parts: maximal runs in emitter order, with front end 1 also cut where the
// emitters' channel stops changing by one constant step.
bool make_parts(const qvtypes_fixpoint_geometry_t *g, int detector_side, qvtypes_scan_ic_sub_frame_t *sf) {
  const int ne = g->nbr_emitters;
  const bool front_end_1 = g->electronic_frontend == 1;
  int i = 0;
  while (i < ne) {
    if (side_of(g->last_emitter_of_side, i) == detector_side) {
      i++;
      continue;
    }
    const int s = i;
    while (i < ne && side_of(g->last_emitter_of_side, i) != detector_side) i++;
    const int end = i;
    if (!front_end_1) {
      if (!add_part(sf, rising_part(s, end - s), g->layout)) return false;
      continue;
    }
    int j = s;
    while (j < end) {
      const int run_start = j;
      if (j + 1 < end) {
        // The first two emitters of a run fix its channel step, and the run goes on while that
        // step repeats. Channels 0, 1, 2, 10, 9, 8 give two parts: a rising one for the first
        // three emitters and a falling one for the last three. The jump from 2 to 10 ends the
        // first run and is not itself tested against the allowed steps.
        const int dir = g->emitters[j + 1].scan_ic_index - g->emitters[j].scan_ic_index;
        QV_REJECT((dir == 1) || (dir == -1) || (dir == 2) || (dir == -2), false);
        j++;
        while (j + 1 < end && g->emitters[j + 1].scan_ic_index - g->emitters[j].scan_ic_index == dir) j++;
      }
      const int run_last = j;
      j++;
      const int count = run_last - run_start + 1;
      // A falling part walks the emitter indices backwards, so the channels are scanned upwards in
      // both cases. A lone emitter takes the falling branch, where the step does not matter
      // because the count is 1.
      const bool rising = g->emitters[run_start].scan_ic_index < g->emitters[run_last].scan_ic_index;
      const Part p = rising ? rising_part(run_start, count) : falling_part(run_start, count);
      if (!add_part(sf, p, g->layout)) return false;
    }
  }
  // Emitters ending on the detectors' own side leave an empty last part at the
  // emitter count. It samples nothing, so it is kept only where there is room.
  if (ne > 0 && side_of(g->last_emitter_of_side, ne - 1) == detector_side && sf->nbr_parts < kParts)
    return add_part(sf, rising_part(ne, 0), g->layout);
  return true;
}

// Rounds a non-negative size up to a multiple of 4: 10 becomes 12, and 12 stays 12.
int round4(int v) { return (v + 3) & ~3; }
int round64(int v) { return (v + 63) & ~63; }

// Sample counts over every part in use.
bool count_samples(qvtypes_scan_ic_sub_frame_t *sf) {
  const int n = sf->nbr_detectors;
  int sums[3] = {0, 0, 0};
  for (int k = 0; k < 3; k++)
    for (int part = 0; part < sf->nbr_parts; part++) sums[k] += sf->part_count[k][part];
  const int progresive_scanline_count = n * sums[0];
  const int interlaced_even_count = n * sums[1];
  const int interlaced_odd_count = n * sums[2];
  // The two interlaced halves must together hold exactly the progressive samples; a part whose
  // even and odd counts do not add up is refused here.
  QV_REJECT(progresive_scanline_count == interlaced_even_count + interlaced_odd_count, false);
  const int counts[3] = {interlaced_even_count + interlaced_odd_count, interlaced_even_count, interlaced_odd_count};
  for (int k = 0; k < 3; k++) sf->nbr_samples[k] = sf->nbr_samples_copy[k] = counts[k];
  return true;
}

// Turns the sample counts into byte offsets, so count_samples must have run. The per-detector
// fields are each padded to 4 bytes. With 10 detectors r1, r10 and r6 are 12, 100 and 60, which
// puts the samples at h + 184 in version 5 and at h + 172 in version 6.
bool lay_out_block(qvtypes_scan_ic_sub_frame_t *sf, int fvers) {
  const int n = sf->nbr_detectors;
  const int r1 = round4(n), r10 = round4(10 * n), r6 = round4(6 * n);
  // A sample takes two bytes. The interlaced form reserves room for the larger half, so blocks of
  // even and odd frames have the same size and offsets.
  const int sample_bytes[2] = {2 * sf->nbr_samples[0], 2 * std::max(sf->nbr_samples[1], sf->nbr_samples[2])};
  const int h = SCAN_IC_V5_BLOCK_HEADER_SIZE;
  for (int i = 0; i < 2; i++) {
    int size;
    if (fvers == 5) {
      sf->dcdac_byte_offset[i] = h;
      sf->ambient_byte_offset[i] = h + r1;
      sf->gain_byte_offset[i] = h + 2 * r1;
      sf->satcnt_byte_offset[i] = h + 2 * r1 + r10;
      sf->samples_byte_offset[i] = h + 2 * r1 + r10 + r6;
      sf->footer_byte_offset[i] = 0;
      size = round64(sf->samples_byte_offset[i] + sample_bytes[i]);
    } else {
      sf->dcdac_byte_offset[i] = h + r10;
      sf->gain_byte_offset[i] = h;
      sf->satcnt_byte_offset[i] = h + r10 + r1;
      sf->samples_byte_offset[i] = h + r10 + r1 + r6;
      // In version 6 the ambient field follows the samples, so its offset, unlike those of the
      // fields before the samples, can differ between the progressive and the interlaced form.
      sf->ambient_byte_offset[i] = sf->samples_byte_offset[i] + sample_bytes[i];
      sf->footer_byte_offset[i] = sf->ambient_byte_offset[i] + r1;
      size = round4(sf->footer_byte_offset[i] + SCAN_IC_V6_BLOCK_FOOTER_SIZE);
    }
    // block_size is a 16-bit field, so a larger size would be cut off when stored.
    if (size > 0xffff) {
      QV_ERROR("block of %d bytes is larger than a block can be\n", size);
      return false;
    }
    sf->block_size[i] = static_cast<uint16_t>(size);
  }
  return true;
}

// Lets every early return of the creator free the half-built scheme. Destroy copes with one, since
// convert and sub_frames are still null from the zeroed allocation.
struct SchemeDeleter {
  void operator()(qvtypes_scan_ic_scheme_v5_t *s) const { qvtypes_scan_ic_scheme_v5_destroy(s); }
};
using SchemePtr = std::unique_ptr<qvtypes_scan_ic_scheme_v5_t, SchemeDeleter>;

}  // namespace

// Walks the detectors run by run, starting at the lowest scan controller, and makes one sub-frame
// per multiplexer group of each run. While it walks, frame_size serves as the offset of the next
// block and packed as the number of detectors placed so far. The masks, the order and the frame
// footer are derived once the walk is done.
qvtypes_scan_ic_scheme_v5_t *qvtypes_scan_ic_scheme_v5_create_internal(const qvtypes_fixpoint_geometry_t *fixpoint_geometry,
                                                                       int fvers) {
  QV_ASSERT(fixpoint_geometry != nullptr);
  const qvtypes_fixpoint_geometry_t *g = fixpoint_geometry;
  QV_REJECT(fvers >= 5, nullptr);
  QV_REJECT(fvers <= 6, nullptr);
  const int nd = g->nbr_detectors;
  if (nd <= 0 || g->detectors == nullptr) {
    QV_ERROR("geometry has no detectors\n");
    return nullptr;
  }

  SchemePtr s(static_cast<qvtypes_scan_ic_scheme_v5_t *>(QV_CALLOC(1, sizeof(qvtypes_scan_ic_scheme_v5_t))));
  s->system_id = static_cast<uint16_t>(g->system_id);
  s->fvers = static_cast<uint16_t>(fvers);
  s->nbr_detectors = nd;
  s->nbr_emitters = g->nbr_emitters;

  int lowest = g->detectors[0].scan_ic_id, highest = lowest, highest_index = 0, start = 0;
  for (int i = 0; i < nd; i++) {
    const qvtypes_fixpoint_component_t &d = g->detectors[i];
    // The strict comparison keeps start at the first detector of the lowest controller, which is
    // where the walk has to begin.
    if (d.scan_ic_id < lowest) {
      lowest = d.scan_ic_id;
      start = i;
    }
    highest = std::max<int>(highest, d.scan_ic_id);
    highest_index = std::max<int>(highest_index, d.scan_ic_index);
  }
  // The highest channel decides the number of groups for all controllers: channel 11 still gives
  // one group, channel 12 gives two.
  s->nbr_mux_groups = highest_index / kGroup + 1;

  int room;
  if (g->electronic_frontend == 0) {
    QV_REJECT(s->nbr_mux_groups == 1, nullptr);
    room = highest - lowest + 5;
  } else if (g->electronic_frontend == 1) {
    room = s->nbr_mux_groups * (highest - lowest + 1) + 4;
  } else {
    QV_ERROR("Assert message: unsupported electronic frontend %i\n", static_cast<int>(g->electronic_frontend));
    return nullptr;
  }
  if (highest >= SCAN_IC_V5_MAX_SCAN_ICS) {
    QV_ERROR("scan controller id %d is beyond the %d scan controllers a frame can report\n", highest,
             SCAN_IC_V5_MAX_SCAN_ICS);
    return nullptr;
  }
  s->non_scanning_master = lowest != 0 ? 1 : 0;
  s->nbr_scan_ics = highest - lowest + 1;

  // The first neighbouring detectors whose controller ids differ by one tell whether ids rise or
  // fall along the detector order. The walk below needs this when the next run is not on the next
  // controller.
  int direction = 0;
  for (int i = 1; i < nd; i++) {
    const int d = g->detectors[i].scan_ic_id - g->detectors[i - 1].scan_ic_id;
    if (d == 1 || d == -1) {
      direction = d;
      break;
    }
  }

  const int header_size = fvers == 5 ? SCAN_IC_V5_FIRST_BLOCK : SCAN_IC_V6_FIRST_BLOCK;
  s->frame_size[0] = s->frame_size[1] = header_size;

  std::vector<qvtypes_scan_ic_sub_frame_t> subs;
  std::vector<std::pair<int, int>> starts;  // (start detector, sub-frame index)
  int c = lowest, group = 0, t = start, packed = 0;
  for (;;) {
    // With falling ids the run after the current one belongs to a lower controller, so the next
    // one is searched for with wrap-around. For ids 2, 2, 1, 1, 0, 0 the walk starts at detector
    // 4, then finds controller 1 at detector 2 and controller 2 at detector 0.
    if (g->detectors[t].scan_ic_id != c) {
      QV_REJECT(direction == -1, nullptr);
      int found = -1;
      for (int n = 1; n <= nd && found < 0; n++)
        if (g->detectors[(t + n) % nd].scan_ic_id == c) found = (t + n) % nd;
      if (found < 0) {
        QV_ERROR("no detector is on scan controller %d, between scan controllers %d and %d\n", c, lowest, highest);
        return nullptr;
      }
      t = found;
    }
    // Besides the room worked out above, 256 is a hard limit because order stores a sub-frame's
    // rank in one byte.
    if (static_cast<int>(subs.size()) >= std::min(room, 256)) {
      QV_ERROR("geometry needs more than the %d sub-frames a scheme of %d scan controllers and %d multiplexer "
               "groups holds\n",
               std::min(room, 256), s->nbr_scan_ics, s->nbr_mux_groups);
      return nullptr;
    }
    // Controller 3 with two groups gives 6 for group 0 and 7 for group 1. Dividing by the number
    // of groups gives the controller back, which the presence mask below uses.
    const int bscix = c * s->nbr_mux_groups + group;
    if (bscix > 255) {
      QV_ERROR("block scan-controller index %d of scan controller %d does not fit in a byte\n", bscix, c);
      return nullptr;
    }
    qvtypes_scan_ic_sub_frame_t sf;
    memset(&sf, 0, sizeof sf);
    sf.bscix = static_cast<uint8_t>(bscix);
    sf.block_size[0] = sf.block_size[1] = SCAN_IC_V5_BLOCK_HEADER_SIZE;
    sf.header_byte_offset[0] = s->frame_size[0];
    sf.header_byte_offset[1] = s->frame_size[1];
    sf.first_packed_detector = packed;
    // Zero is a valid detector index, so unused slots need -1.
    for (int j = 0; j < kGroup; j++) sf.detectors[j] = -1;
    starts.emplace_back(t, static_cast<int>(subs.size()));

    // The run of detectors from t on t's side and scan controller; those of
    // this multiplexer group join.
    const int run_side = side_of(g->last_detector_of_side, t);
    const int run_id = g->detectors[t].scan_ic_id;
    std::array<int, kGroup> by_channel;
    by_channel.fill(-1);
    int nbr_detectors_in_subframe = 0;
    int i = t;
    for (; i < nd && side_of(g->last_detector_of_side, i) == run_side && g->detectors[i].scan_ic_id == run_id; i++) {
      const int channel = g->detectors[i].scan_ic_index;
      // Detectors of other groups stay in the run but are skipped. The walk returns to the same t
      // for each further group.
      if (channel / kGroup != group) continue;
      // Version 5 fills the slots in detector order, whereas version 6 orders them by channel.
      // Slots define the order of samples within an emitter, so the two must not be mixed.
      if (fvers == 5) {
        if (nbr_detectors_in_subframe >= kGroup) {
          QV_ERROR("more than %d detectors of scan controller %d in multiplexer group %d\n", kGroup, run_id, group);
          return nullptr;
        }
        sf.detectors[nbr_detectors_in_subframe] = i;
      } else {
        // Channel 15 in group 1 has slot 3. Distinct slots also keep the count within the 12 a
        // sub-frame can hold.
        const int slot = channel - kGroup * group;
        if (by_channel[slot] >= 0) {
          QV_ERROR("detectors %d and %d share channel %d of scan controller %d\n", by_channel[slot], i, channel,
                   run_id);
          return nullptr;
        }
        by_channel[slot] = i;
      }
      nbr_detectors_in_subframe++;
    }
    // Closes the gaps between used channels: detectors on slots 1 and 4 alone end up in entries 0
    // and 1, so the first nbr_detectors entries are always filled.
    if (fvers == 6) {
      int used = 0;
      for (int slot = 0; slot < kGroup; slot++)
        if (by_channel[slot] >= 0) sf.detectors[used++] = by_channel[slot];
    }
    // Each run must have a detector in every group. With two groups, a run that uses only channels
    // 0 to 11 is refused.
    QV_REJECT(nbr_detectors_in_subframe > 0, nullptr);
    sf.nbr_detectors = static_cast<uint8_t>(nbr_detectors_in_subframe);
    packed += nbr_detectors_in_subframe;

    const int after_run = i < nd ? i : 0;
    // Only after the last group does the walk move to the next run, and c grows only if that run
    // is on another controller. A controller whose detectors continue on the next side thus gets a
    // further set of sub-frames with the same bscix values.
    if (++group == s->nbr_mux_groups) {
      group = 0;
      const int run_controller = g->detectors[t].scan_ic_id;
      t = after_run;
      if (g->detectors[t].scan_ic_id != run_controller) c++;
    }

    // The order matters: counting needs the parts, and the block layout needs the sample counts.
    if (!make_parts(g, run_side, &sf) || !count_samples(&sf) || !lay_out_block(&sf, fvers)) return nullptr;
    for (int form = 0; form < 2; form++) s->frame_size[form] += sf.block_size[form];
    for (int k = 0; k < 3; k++) {
      s->nbr_samples[k] += sf.nbr_samples[k];
      s->nbr_samples_copy[k] += sf.nbr_samples_copy[k];
    }
    subs.push_back(sf);

    // A device with a single scan controller lays out only the sub-frames of
    // its first run (one per multiplexer group); otherwise the walk ends after
    // the last scan controller.
    if (group == 0 && s->nbr_scan_ics == 1) break;
    if (c > highest) break;
  }
  if (packed < nd && s->nbr_scan_ics == 1)
    QV_INFO("the frame samples %d of %d detectors: a single scan controller reports only its run on side %d\n",
            packed, nd, side_of(g->last_detector_of_side, start));

  s->nbr_packed_detectors = packed;
  s->nbr_sub_frames = static_cast<int32_t>(subs.size());
  s->sub_frames = static_cast<qvtypes_scan_ic_sub_frame_t *>(QV_CALLOC(subs.size(), sizeof(qvtypes_scan_ic_sub_frame_t)));
  memcpy(s->sub_frames, subs.data(), subs.size() * sizeof(qvtypes_scan_ic_sub_frame_t));

  for (const qvtypes_scan_ic_sub_frame_t &sf : subs) {
    // Controller 37 sets bit 5 of word 1. Sub-frames that share a controller set the same bit
    // again.
    const int id = sf.bscix / s->nbr_mux_groups;
    s->scan_ic_mask[id / 32] |= 1u << (id % 32);
  }
  if (s->non_scanning_master) s->scan_ic_mask[0] &= ~1u;

  // The mask is the smallest all-ones value that is not below top. Controller 4 with one group
  // gives top = 5, b = 2 and a mask of 7.
  const int top = highest * s->nbr_mux_groups + 1;
  int b = 0;
  while ((top >> (b + 1)) != 0) b++;
  s->bscix_mask = (1 << (b + 1)) - 1;

  // Groups of one run share a start detector, and the stable sort keeps them in group order.
  // Starts of 4, 2, 0 in creation order get the ranks 2, 1, 0.
  std::stable_sort(starts.begin(), starts.end(),
                   [](const std::pair<int, int> &a, const std::pair<int, int> &b2) { return a.first < b2.first; });
  for (size_t pos = 0; pos < starts.size(); pos++)
    s->sub_frames[starts[pos].second].order = static_cast<uint8_t>(pos);

  const int footer_size = fvers == 5 ? SCAN_IC_V5_FOOTER_SIZE : SCAN_IC_V6_FOOTER_SIZE;
  for (int form = 0; form < 2; form++) {
    // After the walk frame_size is the end of the last block, which is where the frame footer
    // begins; only then is the footer added.
    s->footer_byte_offset[form] = s->frame_size[form];
    s->frame_size[form] += footer_size;
  }
  return s.release();
}

qvtypes_scan_ic_scheme_v5_t *qvtypes_scan_ic_scheme_v5_create(const qvtypes_fixpoint_geometry_t *fixpoint_geometry) {
  return qvtypes_scan_ic_scheme_v5_create_internal(fixpoint_geometry, 5);
}

qvtypes_scan_ic_scheme_v5_t *qvtypes_scan_ic_scheme_v6_create(const qvtypes_fixpoint_geometry_t *fixpoint_geometry) {
  return qvtypes_scan_ic_scheme_v5_create_internal(fixpoint_geometry, 6);
}

namespace {

qvtypes_scan_ic_scheme_v5_t *create_from_geometry(const qvtypes_geometry_t *geometry, int fvers) {
  QV_ASSERT(geometry != nullptr);
  qvtypes_fixpoint_geometry_t *fixpoint = qvtypes_fixpoint_geometry_create(geometry);
  if (!fixpoint) return nullptr;
  qvtypes_scan_ic_scheme_v5_t *s = qvtypes_scan_ic_scheme_v5_create_internal(fixpoint, fvers);
  // The scheme holds detector numbers and sizes but no pointer into the geometry, so the copy can
  // go at once, whether or not a scheme was made.
  qvtypes_fixpoint_geometry_free(fixpoint);
  return s;
}

// The tables are made here, within the static initialisation of the callers, so threads sharing
// the default scheme do not have to fill them later.
qvtypes_scan_ic_scheme_v5_t *make_default(int fvers) {
  qvtypes_scan_ic_scheme_v5_t *s = qvtypes_scan_ic_scheme_v5_create_internal(qvtypes_fixpoint_geometry_get_default(), fvers);
  QV_ASSERT(s != nullptr);
  qvtypes_scan_ic_scheme_v5_create_conversion_info(s);
  return s;
}

}  // namespace

qvtypes_scan_ic_scheme_v5_t *qvtypes_scan_ic_scheme_v5_create_from_geometry(const qvtypes_geometry_t *geometry) {
  return create_from_geometry(geometry, 5);
}

qvtypes_scan_ic_scheme_v5_t *qvtypes_scan_ic_scheme_v6_create_from_geometry(const qvtypes_geometry_t *geometry) {
  return create_from_geometry(geometry, 6);
}

// Function-local statics are made once, under the language's own guard, so
// the first call may come from any thread.
qvtypes_scan_ic_scheme_v5_t *qvtypes_scan_ic_scheme_v5_get_default(void) {
  static qvtypes_scan_ic_scheme_v5_t *const instance = make_default(5);
  return instance;
}

qvtypes_scan_ic_scheme_v5_t *qvtypes_scan_ic_scheme_v6_get_default(void) {
  static qvtypes_scan_ic_scheme_v5_t *const instance = make_default(6);
  return instance;
}

void qvtypes_scan_ic_scheme_v5_create_conversion_info(qvtypes_scan_ic_scheme_v5_t *s) {
  QV_ASSERT(s != nullptr);
  if (s->convert) return;
  auto *cv = static_cast<qvtypes_scan_ic_conversion_info_t *>(QV_CALLOC(1, sizeof(qvtypes_scan_ic_conversion_info_t)));
  const int nd = s->nbr_detectors, ne = s->nbr_emitters;
  const size_t cells = static_cast<size_t>(nd) * static_cast<size_t>(ne);

  // Asking for at least one element avoids a zero-sized request, whose result may be null. The
  // same holds for the index tables below.
  cv->detector_index =
      static_cast<int32_t *>(QV_CALLOC(std::max<size_t>(1, static_cast<size_t>(s->nbr_packed_detectors)), sizeof(int32_t)));
  for (int f = 0; f < s->nbr_sub_frames; f++) {
    const qvtypes_scan_ic_sub_frame_t &sf = s->sub_frames[f];
    for (int j = 0; j < sf.nbr_detectors; j++) {
      QV_ASSERT(sf.first_packed_detector + j < s->nbr_packed_detectors);
      cv->detector_index[sf.first_packed_detector + j] = sf.detectors[j];
    }
  }

  for (int k = 0; k < 3; k++) {
    const int nbr = s->nbr_samples_copy[k];
    int32_t *p2m = static_cast<int32_t *>(QV_MALLOC(std::max<size_t>(1, static_cast<size_t>(nbr)) * sizeof(int32_t)));
    int32_t *m2p = static_cast<int32_t *>(QV_MALLOC(std::max<size_t>(1, cells) * sizeof(int32_t)));
    std::fill(p2m, p2m + nbr, -1);
    std::fill(m2p, m2p + cells, -1);
    // p counts samples in packed order: sub-frame, part, emitter, then detector slot, which varies
    // fastest. In a first sub-frame of 12 detectors whose first part rises from emitter 20, packed
    // sample 13 is slot 1 of emitter 21.
    int p = 0;
    for (int f = 0; f < s->nbr_sub_frames; f++) {
      const qvtypes_scan_ic_sub_frame_t &sf = s->sub_frames[f];
      for (int part = 0; part < sf.nbr_parts; part++) {
        for (int r = 0; r < sf.part_count[k][part]; r++) {
          const int e = sf.part_start[k][part] + sf.part_step[k][part] * r;
          QV_ASSERT(e >= 0 && e < ne);
          for (int j = 0; j < sf.nbr_detectors; j++) {
            QV_ASSERT(p < nbr);
            const int d = sf.detectors[j];
            if (d < 0) {
              p2m[p] = -1;
            } else {
              const int cell = e * nd + d;
              p2m[p] = cell;
              m2p[cell] = p;
            }
            p++;
          }
        }
      }
    }
    // Checks that the walk met exactly the samples count_samples had added up, so no entry of p2m
    // is left unvisited.
    QV_ASSERT(p == nbr);
    cv->packed_2_matrix_index[k] = p2m;
    cv->matrix_2_packed_index[k] = m2p;

    qvtypes_raw_sampling_scheme_t *rs = qvtypes_raw_sampling_scheme_create(static_cast<int>(cells));
    QV_ASSERT(rs != nullptr);
    for (int e = 0; e < ne; e++) {
      // All cells get their detector and emitter numbers, but only sampled ones are marked valid.
      // The parity test keeps the even and odd kinds apart.
      const bool wrong_half = (k == 1 && (e & 1)) || (k == 2 && !(e & 1));
      for (int d = 0; d < nd; d++) {
        const size_t cell = static_cast<size_t>(e) * nd + d;
        rs->scan_lines[cell].detector = static_cast<int16_t>(d);
        rs->scan_lines[cell].emitter = static_cast<int16_t>(e);
        rs->valid[cell] = (m2p[cell] != -1 && !wrong_half) ? 1 : 0;
      }
    }
    cv->sampling_scheme[k] = rs;
  }
  s->convert = cv;
}

// Expects a non-null scheme and frees the conversion tables before the structure that points to
// them. Default schemes must not come here, because their static pointers would be left dangling.
void qvtypes_scan_ic_scheme_v5_destroy(qvtypes_scan_ic_scheme_v5_t *s) {
  QV_ASSERT(s != nullptr);
  if (s->convert) {
    for (int k = 0; k < 3; k++) {
      if (s->convert->sampling_scheme[k]) qvtypes_raw_sampling_scheme_free(s->convert->sampling_scheme[k]);
      free(s->convert->packed_2_matrix_index[k]);
      free(s->convert->matrix_2_packed_index[k]);
    }
    free(s->convert->detector_index);
    free(s->convert);
  }
  free(s->sub_frames);
  free(s);
}
