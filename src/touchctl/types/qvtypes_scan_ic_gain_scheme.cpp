/*
 * Builds and converts the table that splits a frame's scans into gain phases and holds a gain code
 * per phase, scan controller and channel. A scheme starts in create, which sizes it from the
 * geometry; the two planners then overwrite its phases in place. Both planners finish their checks
 * before they clear the old plan, so a refused call leaves the previous plan standing. Recorded
 * version-2 data takes another path: load_v2 copies the raw bytes, and convert checks them and
 * widens them into a new scheme.
 */
#include "touchctl/types/qvtypes_scan_ic_gain_scheme.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/qvlog.h"
#include "touchctl/types/qvtypes_fixpoint_geometry.h"

#define VALID_POINTER(p) ((p) != nullptr)

// load_v2 copies recorded bytes straight over this struct, so its layout is the stream format. All
// members are single bytes, which leaves no padding: 4 + 24 + 24 * 16 * 12 = 4636.
static_assert(sizeof(qvtypes_scan_ic_gain_scheme_v2_t) == 4636, "version-2 gain record is 4636 bytes");

namespace {

// Fills only the controllers in use; entries from nbr_scan_ics onwards keep the 0 that clear_plan
// left, so clear_plan has to run first.
void set_gains(qvtypes_scan_ic_gain_scheme_t *s, int phase, uint8_t gain) {
  for (int ic = 0; ic < s->nbr_scan_ics; ic++) memset(s->gain[phase][ic], gain, SCAN_IC_GAIN_CHANNELS);
}

void clear_plan(qvtypes_scan_ic_gain_scheme_t *s) {
  memset(s->last_scan, 0, sizeof s->last_scan);
  memset(s->gain, 0, sizeof s->gain);
}

// Corner block and middle length of a side of n emitters.
void side_split(int n, int *g, int *L) {
  // The two corner blocks and the middle add up to n: 48 gives 8 + 32 + 8, 30 gives 5 + 20 + 5 and
  // 20 gives 3 + 14 + 3.
  if (n >= 48) {
    *g = 8;
    *L = n - 16;
  } else {
    *g = n / 6;
    *L = n - 2 * *g;
  }
}

}  // namespace

qvtypes_scan_ic_gain_scheme_t *qvtypes_scan_ic_gain_scheme_create(const qvtypes_geometry_t *geometry) {
  QV_ASSERT(VALID_POINTER(geometry));
  const int scan_ics = qvtypes_geometry_get_nbr_scan_ics(geometry);
  // Compared as int, because the cast to uint8_t below would wrap a count of 256 to 0.
  if (scan_ics > SCAN_IC_GAIN_MAX_SCAN_ICS) {
    QV_ERROR("geometry uses %d scan controllers, a gain scheme holds at most %d\n", scan_ics,
             SCAN_IC_GAIN_MAX_SCAN_ICS);
    return nullptr;
  }
  const uint8_t nbr_scan_ics = static_cast<uint8_t>(scan_ics);
  const uint32_t nbr_scans = static_cast<uint32_t>(geometry->nbr_emitters);
  QV_REJECT(nbr_scan_ics > 0, nullptr);
  QV_REJECT(nbr_scans > 0, nullptr);
  auto *s = static_cast<qvtypes_scan_ic_gain_scheme_t *>(QV_CALLOC(1, sizeof(qvtypes_scan_ic_gain_scheme_t)));
  s->valid = 1;
  s->nbr_scans = nbr_scans;
  s->nbr_scan_ics = nbr_scan_ics;
  s->nbr_gain_phases = 1;
  s->last_scan[0] = static_cast<int32_t>(nbr_scans - 1);
  return s;
}

void qvtypes_scan_ic_gain_scheme_destroy(qvtypes_scan_ic_gain_scheme_t *s) {
  QV_ASSERT(VALID_POINTER(s));
  free(s);
}

bool qvtypes_scan_ic_gain_scheme_simple(qvtypes_scan_ic_gain_scheme_t *s, int gain, int gain_phases,
                                        int nbr_second_scans_arg) {
  QV_ASSERT(VALID_POINTER(s));
  const uint8_t nbr_second_scans = static_cast<uint8_t>(nbr_second_scans_arg);
  // Second scans take a phase of their own, which leaves 23 of the 24 slots for the phases with
  // gain.
  const int max_phase = nbr_second_scans ? SCAN_IC_MAX_GAIN_PHASES - 1 : SCAN_IC_MAX_GAIN_PHASES;
  QV_REJECT(s->valid, false);
  QV_REJECT(s->nbr_scan_ics > 0, false);
  QV_REJECT(s->nbr_scans > 0, false);
  QV_REJECT(gain >= 0, false);
  QV_REJECT(gain <= SCAN_IC_GAIN_MAX, false);
  QV_REJECT(nbr_second_scans < s->nbr_scans, false);
  QV_REJECT(gain_phases > 0 && gain_phases <= max_phase, false);
  QV_REJECT(s->nbr_scan_ics <= SCAN_IC_GAIN_MAX_SCAN_ICS, false);

  const uint32_t N = s->nbr_scans, b = nbr_second_scans, P = static_cast<uint32_t>(gain_phases);
  clear_plan(s);
  s->nbr_gain_phases = static_cast<uint8_t>(P + (b ? 1 : 0));
  for (uint32_t p = 0; p < P; p++) {
    // Dividing the running total, instead of adding up a rounded length, spreads the remainder
    // over the phases. With N = 100, b = 10 and P = 4 they end at 22, 44, 67 and 89, and the
    // second scans end at 99.
    s->last_scan[p] = static_cast<int32_t>(((p + 1) * (N - b) - 1) / P);
    set_gains(s, static_cast<int>(p), static_cast<uint8_t>(gain));
  }
  s->last_scan[P - 1] = static_cast<int32_t>(N - b - 1);
  // No set_gains call follows for this phase, so it keeps gain 0 from clear_plan.
  if (b) s->last_scan[P] = static_cast<int32_t>(N - 1);
  return true;
}

bool qvtypes_scan_ic_gain_scheme_corner_aligned(qvtypes_scan_ic_gain_scheme_t *s, const qvtypes_geometry_t *geometry,
                                                int gain, int pair_aligned) {
  QV_ASSERT(VALID_POINTER(s));
  QV_ASSERT(VALID_POINTER(geometry));
  QV_REJECT(s->valid, false);
  QV_REJECT(gain >= 0, false);
  QV_REJECT(gain <= SCAN_IC_GAIN_MAX, false);
  QV_REJECT(s->nbr_scan_ics <= SCAN_IC_GAIN_MAX_SCAN_ICS, false);
  qvtypes_fixpoint_geometry_t *fg = qvtypes_fixpoint_geometry_create(geometry);
  if (!fg) {
    QV_ERROR("no fixed-point geometry: no corner-aligned gain plan\n");
    return false;
  }
  int per_side[4];
  for (int k = 0; k < 4; k++) per_side[k] = fg->nbr_emitters_per_side[k];
  const int nbr_emitters = fg->nbr_emitters;
  // Released as soon as the counts are copied, so the refusals below have nothing to free.
  qvtypes_fixpoint_geometry_free(fg);

  // Moves an even scan back to the odd one before it: 8 becomes 7, and 7 stays. Adding 2 keeps the
  // remainder from going negative for x below -1.
  auto E = [pair_aligned](int x) { return pair_aligned ? x - ((x + 1) % 2 + 2) % 2 : x; };
  int last_side = -1;
  for (int k = 0; k < 4; k++)
    if (per_side[k] > 0) last_side = k;
  QV_REJECT(last_side >= 0, false);

  std::vector<int> ends;
  // Last emitter index of the sides handled so far, -1 before the first one.
  int F = -1;
  for (int side = 0; side < 4; side++) {
    const int n = per_side[side];
    if (n == 0) continue;
    if (n < 6) {
      // No corner block: the plan would end a phase at -1 or twice at one scan.
      QV_ERROR("side %d has %d emitters, fewer than six: no corner-aligned gain plan\n", side, n);
      return false;
    }
    int g, L;
    side_split(n, &g, &L);
    const int T = L / 3;
    const int o = F + g;
    ends.push_back(E(o));
    // A short side keeps its middle as one phase: a first side of 20 ends phases at 2, 16 and 19
    // without pair alignment.
    if (n <= 20) {
      ends.push_back(E(o + L));
    } else {
      // The middle is cut in three, and the centre part takes the remainder. A first side of 48
      // has T = 10 and ends phases at 7, 17, 29, 39 and 47.
      ends.push_back(E(o + T));
      ends.push_back(E(o + L - T));
      ends.push_back(E(o + L));
    }
    F = o + L + g;
    if (side != last_side) ends.push_back(E(F));
  }
  // Added without E, so that the last emitter is covered even when its index is even.
  ends.push_back(nbr_emitters - 1);

  if (ends.size() > SCAN_IC_MAX_GAIN_PHASES) {
    QV_ERROR("corner-aligned gain plan needs %zu phases, at most %d fit\n", ends.size(), SCAN_IC_MAX_GAIN_PHASES);
    return false;
  }
  // Ends must rise strictly, or a phase would be empty. A first side of 6 with pair alignment is
  // refused here: its corner ends at scan 0, which E moves to -1.
  for (size_t i = 0; i < ends.size(); i++) {
    const int before = i ? ends[i - 1] : -1;
    if (ends[i] <= before || static_cast<uint32_t>(ends[i]) >= s->nbr_scans) {
      QV_ERROR("corner-aligned gain plan ends phase %zu at scan %d after %d (of %u scans): refused\n", i, ends[i],
               before, s->nbr_scans);
      return false;
    }
  }
  clear_plan(s);
  s->nbr_gain_phases = static_cast<uint8_t>(ends.size());
  for (size_t p = 0; p < ends.size(); p++) {
    s->last_scan[p] = ends[p];
    set_gains(s, static_cast<int>(p), static_cast<uint8_t>(gain));
  }
  return true;
}

size_t qvtypes_scan_ic_gain_scheme_v2_size(void) { return sizeof(qvtypes_scan_ic_gain_scheme_v2_t); }

qvtypes_scan_ic_gain_scheme_v2_t *qvtypes_scan_ic_gain_scheme_load_v2(const uint8_t *b) {
  QV_ASSERT(VALID_POINTER(b));
  auto *r = static_cast<qvtypes_scan_ic_gain_scheme_v2_t *>(QV_MALLOC(sizeof(qvtypes_scan_ic_gain_scheme_v2_t)));
  // Copies the bytes as they are; counts and gains stay unchecked until convert reads them.
  memcpy(r, b, sizeof *r);
  return r;
}

qvtypes_scan_ic_gain_scheme_t *qvtypes_scan_ic_gain_scheme_convert(const qvtypes_scan_ic_gain_scheme_v2_t *s_v2) {
  QV_ASSERT(VALID_POINTER(s_v2));
  QV_REJECT(s_v2->valid, nullptr);
  QV_REJECT(s_v2->nbr_gain_phases <= SCAN_IC_MAX_GAIN_PHASES, nullptr);
  QV_REJECT(s_v2->nbr_scan_ics <= SCAN_IC_GAIN_V2_SCAN_ICS, nullptr);
  // Runs ahead of the allocation, so a refusal has nothing to free. The count checks above keep p
  // and ic inside the record's arrays.
  for (int p = 0; p < s_v2->nbr_gain_phases; p++) {
    for (int ic = 0; ic < s_v2->nbr_scan_ics; ic++) {
      for (int ch = 0; ch < SCAN_IC_GAIN_CHANNELS; ch++) {
        const uint8_t gain = s_v2->gain[p][ic][ch];
        if (gain > SCAN_IC_GAIN_MAX) {
          QV_ERROR("gain record: phase %d, scan controller %d, channel %d has gain %d above %d\n", p, ic, ch, gain,
                   SCAN_IC_GAIN_MAX);
          return nullptr;
        }
      }
    }
  }
  auto *s = static_cast<qvtypes_scan_ic_gain_scheme_t *>(QV_CALLOC(1, sizeof(qvtypes_scan_ic_gain_scheme_t)));
  s->valid = 1;
  s->nbr_scans = s_v2->nbr_scans;
  s->nbr_gain_phases = s_v2->nbr_gain_phases;
  s->nbr_scan_ics = s_v2->nbr_scan_ics;
  // Every phase the record holds is carried over.
  for (int p = 0; p < SCAN_IC_MAX_GAIN_PHASES; p++) {
    s->last_scan[p] = s_v2->last_scan[p];
    // Rows are copied one by one because the record has 16 controllers per phase and the scheme
    // 160; one copy of the whole array would misplace them. Controllers 16 to 159 stay 0 from
    // QV_CALLOC.
    for (int ic = 0; ic < SCAN_IC_GAIN_V2_SCAN_ICS; ic++)
      memcpy(s->gain[p][ic], s_v2->gain[p][ic], SCAN_IC_GAIN_CHANNELS);
  }
  return s;
}
