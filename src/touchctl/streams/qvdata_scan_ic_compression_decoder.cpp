// The table-driven decoding of a record's stream into its samples'
// differences: the decode table, the checked decoding of the plain reading,
// groups of samples decoded side by side in two lanes, the parts the stream
// is cut into and their joining into the record's samples.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "base/qvlog.h"
#include "touchctl/streams/qvdata_scan_ic_compression.h"
#include "touchctl/streams/qvdata_scan_ic_compression_internal.h"

using namespace scan_ic_compression;

// Decoding runs in two steps. The first reads the bit stream into two 16-bit
// words a sample, needing nothing but the record, printing nothing, on any
// thread: the 16 bits after the sample's code and the length u of its field,
// whose value v is the low u of those bits:
//   u 0            no field: the difference is 0
//   u 1 to 14      the difference is v | 2^(u-1) while bit u-1 of v is
//                  clear, else -v
//   u 16           v is a literal sample
// The second (qvdata_scan_ic_compression_add.cpp) adds the differences to the
// reference frame, sixteen samples at a time (eight without AVX2), checks
// every sum and writes the frame. A record that fails either step is decoded
// again by the plain reading in qvdata_scan_ic_compression_decompress, which
// prints what the reader always printed, in the same order, and writes the
// frame as far as it always did.

namespace {

constexpr unsigned kMaxTableBits = QVDATA_SCAN_IC_MAX_TABLE_BITS;
constexpr uint32_t kTableFromSamples = 64;  // fewer samples: search the entries
// Parts of a stream decoded side by side, kLanes at a time (see "Decoding in
// parts" below).
constexpr unsigned kLanes = 2;
constexpr unsigned kPartsFromBytes = 512;  // a shorter stream is decoded in one part
constexpr uint64_t kPartMinBits = 4096;    // a part with less left is not cut
constexpr uint32_t kStepsToFallIn = 256;   // samples a part may take to fall into step

// An entry of the decode table tells what the code at the start of its index
// is, in one 16-bit word: the code's length in the low byte, the length of
// the field after it in the high byte (the class's u, kLiteralField for
// class 15), so a sample takes a look-up, two shifts and a mask whatever its
// field's length. An index that starts with a code longer than the table
// holds kLongCode: both lengths 63, which empties the bit buffer (see
// decode_lanes).
constexpr uint16_t kLongCode = 63u | (63u << 8);

constexpr uint16_t table_entry(unsigned length, unsigned u) {
  return (uint16_t)(length | ((u == 15 ? kLiteralField : u) << 8));
}

// As many index bits as the longest code needs, kMaxTableBits at most: 2 KiB
// to 8 KiB of entries, built in a few hundred instructions.
unsigned table_bits(const huffman_entry_t *t) {
  unsigned longest = 0;
  for (int j = 0; j < HUFFMAN_NBR_CLASSES; j++) longest = t[j].length > longest ? t[j].length : longest;
  return longest < kMaxTableBits ? longest : kMaxTableBits;
}

// Fills table (2^bits entries) when the sixteen codes form a complete prefix
// code: then every window matches exactly one code, the one the plain reading
// finds, and a code is known from its own bits. The writer's codes always
// do; false for a damaged table that does not, which is decoded by searching
// the entries in order.
//
// The entries of a code of length L repeat every 2^L entries, so the table is
// built by doubling: the first 2^L entries are copied behind themselves
// before the codes of length L + 1 go in. The codes fill the code space
// exactly (their lengths say so) and none begins another: a shorter code's
// entries are in place when a longer code goes in, so the longer code must
// find its entry empty.
bool build_table(const huffman_entry_t *t, unsigned bits, uint16_t *table) {
  constexpr uint16_t kEmpty = 0xFFFF;
  uint32_t kraft = 0;
  uint32_t by_length[kMaxTableBits + 1] = {0};  // bit j: entry j has that length
  uint32_t long_codes = 0;
  for (unsigned j = 0; j < HUFFMAN_NBR_CLASSES; j++) {
    if (t[j].length == 0 || (t[j].code & ~t[j].code_mask) != 0) return false;
    kraft += 1u << (15 - t[j].length);
    if (t[j].length <= bits) {
      by_length[t[j].length] |= 1u << j;
    } else {
      long_codes |= 1u << j;
    }
  }
  if (kraft != 1u << 15) return false;
  table[0] = kEmpty;
  uint32_t size = 1;
  for (unsigned len = 1; len <= bits; len++) {
    memcpy(table + size, table, size * sizeof *table);
    size *= 2;
    for (uint32_t m = by_length[len]; m != 0; m &= m - 1) {
      const huffman_entry_t &e = t[__builtin_ctz(m)];
      if (table[e.code] != kEmpty) return false;
      table[e.code] = table_entry(e.length, e.diff_bits);
    }
  }
  for (uint32_t m = long_codes; m != 0; m &= m - 1) {
    const huffman_entry_t &e = t[__builtin_ctz(m)];
    uint16_t &slot = table[e.code & (size - 1)];
    if (slot != kEmpty && slot != kLongCode) return false;
    slot = kLongCode;
    for (uint32_t o = m & (m - 1); o != 0; o &= o - 1) {
      const huffman_entry_t &f = t[__builtin_ctz(o)];
      const uint32_t shorter = e.length < f.length ? e.code_mask : f.code_mask;
      if (((e.code ^ f.code) & shorter) == 0) return false;
    }
  }
  return true;
}

}  // namespace

qvdata_scan_ic_differences_t *qvdata_scan_ic_differences_create(void) {
  return new qvdata_scan_ic_differences();
}

void qvdata_scan_ic_differences_destroy(qvdata_scan_ic_differences_t *d) { delete d; }

size_t qvdata_scan_ic_differences_scratch_bytes(const qvdata_scan_ic_differences_t *d) {
  QV_ASSERT(d != nullptr);
  size_t bytes = d->samples.size;
  for (const ScratchBuffer &b : d->part_starts) bytes += b.size;
  return bytes;
}

namespace {

struct Position {
  uint32_t sample;
  uint64_t bit;
};

// Decodes samples from.sample up to end from bit position from.bit with the
// plain reading's checks: a code and a field are each read from a window whose
// byte position is at most payload_size. Codes come from table (2^bits
// entries) up to its length, else, or without a table, the entries are
// searched in the plain reading's order. Returns where it stopped: before end
// where the stream ran out.
Position decode_checked(const huffman_entry_t *t, const uint16_t *table, unsigned bits, const uint8_t *stream,
                        uint32_t payload_size, Position from, uint32_t end, uint16_t *values, uint16_t *fields) {
  uint64_t bit = from.bit;
  for (uint32_t i = from.sample; i < end; i++) {
    if ((bit >> 3) > payload_size) return {i, bit};
    const uint32_t window = load32(stream + (bit >> 3)) >> (bit & 7);  // 25 bits at least
    uint16_t e = table != nullptr ? table[window & ((1u << bits) - 1u)] : kLongCode;
    if (e == kLongCode) {
      const huffman_entry_t &h = t[first_match(t, window)];
      e = table_entry(h.length, h.diff_bits);
    }
    bit += e & 0xFF;
    const unsigned field = (e >> 8) & 0xFF;
    uint32_t v = 0;
    if (field != 0) {
      if ((bit >> 3) > payload_size) return {i, bit};
      v = (load32(stream + (bit >> 3)) >> (bit & 7)) & ((1u << field) - 1u);
      bit += field;
    }
    values[i] = (uint16_t)v;
    fields[i] = (uint16_t)field;
  }
  return {end, bit};
}

// Decodes samples from.sample up to end as decode_checked does, with a load
// of the stream for each sample where its eight bytes lie before
// payload_size: for a group of samples that ran past its load.
Position decode_again(const huffman_entry_t *t, const uint16_t *table, unsigned bits, const uint8_t *stream,
                      uint32_t payload_size, Position from, uint32_t end, uint16_t *values, uint16_t *fields) {
  uint64_t bit = from.bit;
  for (uint32_t i = from.sample; i < end; i++) {
    if ((bit >> 3) + 8 > payload_size) {
      return decode_checked(t, table, bits, stream, payload_size, {i, bit}, end, values, fields);
    }
    const uint64_t buf = load64(stream + (bit >> 3)) >> (bit & 7);  // 57 bits at least
    const uint16_t e = table[buf & ((1u << bits) - 1u)];
    if (e == kLongCode) {
      const Position p = decode_checked(t, table, bits, stream, payload_size, {i, bit}, i + 1, values, fields);
      if (p.sample != i + 1) return p;
      bit = p.bit;
      continue;
    }
    const unsigned length = e & 0xFF, field = e >> 8;
    values[i] = (uint16_t)((buf >> length) & ((1u << field) - 1u));
    fields[i] = (uint16_t)field;
    bit += length + field;
  }
  return {end, bit};
}

// Samples a group decodes from one load (2, 3, 4, 6 or 8): as many as leave
// the bit buffer's 56 bits or more unfilled but in about one group in a
// hundred, going by the mean and the spread of a sample's bits that the code
// lengths promise. A group that runs past them is decoded again, slowly.
unsigned group_size(const huffman_entry_t *t) {
  double mean = 0, square = 0;
  for (int j = 0; j < HUFFMAN_NBR_CLASSES; j++) {
    const double b = t[j].length + ((table_entry(0, t[j].diff_bits) >> 8) & 0xFF);
    const double weight = 1.0 / (1u << t[j].length);
    mean += weight * b;
    square += weight * b * b;
  }
  const double variance = square > mean * mean ? square - mean * mean : 0;
  for (unsigned k : {8u, 6u, 4u, 3u}) {
    if (k * mean + 2.5 * std::sqrt(k * variance) <= 56) return k;
  }
  return 2;
}

// The low n bits of x (n below 64), the way any x86-64 can.
struct PlainBits {
  static uint64_t low(uint64_t x, uint64_t n) { return x & ((1ull << n) - 1u); }
};

// What a lane decodes: samples in groups of K from bit position `bit` on, to
// values and their fields' lengths (the record's fields_offset further),
// while bit stays
// below stop_bit; starts gets each group's first bit position. The lanes
// decoded side by side share the group count.
struct Lane {
  uint64_t bit;
  uint64_t stop_bit;
  uint16_t *values;
  uint64_t *starts;
};

struct Lanes {
  uint32_t groups;      // decoded in each lane
  uint32_t max_groups;  // room in each lane
  int ran_out;          // -1, or the lane in which the stream ran out in group `groups`
};

struct Record {
  const huffman_entry_t *t;
  const uint16_t *table;  // for a complete prefix code
  unsigned bits;          // the table's index bits
  const uint8_t *stream;
  uint32_t payload_size;  // at least 8
  size_t fields_offset;
};

// Decodes S lanes side by side, K samples of each a group, until one of them
// stops; each keeps its own chain of look-ups, so the processor overlaps
// their latencies. Each group of a lane loads the eight bytes at its bit
// position with the top bit set as a marker and decodes its K samples from
// them without a check or a branch; the marker's place afterwards tells the
// bits used. A group whose samples ran past the marker, or met a code longer
// than the table (which shifts everything out), leaves the buffer empty and
// is decoded again with decode_again. A group's bits lie within its eight
// bytes, which the stop bits keep before payload_size, so none of the plain
// reading's checks can fail there.
template <unsigned S, unsigned K, class Bits>
__attribute__((always_inline)) inline void decode_lanes(const Record &r, Lane *lanes, Lanes *state) {
  const uint8_t *const stream = r.stream;
  const uint16_t *const table = r.table;
  const uint64_t bits = r.bits;
  // The high byte of each entry, loaded on its own: a load is cheaper
  // than taking it out of the entry.
  const uint8_t *const field_lengths = reinterpret_cast<const uint8_t *>(table) + 1;
  const uint64_t stream_stop = ((uint64_t)r.payload_size - 7) * 8;  // a group's eight bytes in the stream
  // Everything in locals: the stores of samples must not make the compiler
  // read the lanes again.
  uint64_t bit[S], stop[S];
  uint16_t *values[S];
  uint64_t *starts[S];
  const size_t fields_offset = r.fields_offset;
  for (unsigned s = 0; s < S; s++) {
    bit[s] = lanes[s].bit;
    stop[s] = lanes[s].stop_bit < stream_stop ? lanes[s].stop_bit : stream_stop;
    values[s] = lanes[s].values;
    starts[s] = lanes[s].starts;
  }
  uint32_t g = state->groups;
  const uint32_t max_groups = state->max_groups;
  int ran_out = -1;
  while (g < max_groups) {
    bool go = true;
    for (unsigned s = 0; s < S; s++) go &= bit[s] < stop[s];
    if (!go) break;
    uint64_t buf[S];
    for (unsigned s = 0; s < S; s++) {
      buf[s] = (load64(stream + (bit[s] >> 3)) | (1ull << 63)) >> (bit[s] & 7);
      starts[s][g] = bit[s];
    }
    const size_t at = (size_t)g * K;
#pragma GCC unroll 8
    for (unsigned k = 0; k < K; k++) {
#pragma GCC unroll 4
      for (unsigned s = 0; s < S; s++) {
        const uint64_t index = Bits::low(buf[s], bits);
        const uint32_t e = table[index];
        const uint64_t field = field_lengths[2 * index];
        const uint64_t after_code = buf[s] >> (e & 63);
        buf[s] = after_code >> (field & 63);
        uint16_t *const v = values[s] + at + k;
        v[0] = (uint16_t)after_code;  // the field is taken out of it when the differences are added
        v[fields_offset] = (uint16_t)field;
      }
    }
    for (unsigned s = 0; s < S; s++) {
      if (__builtin_expect(buf[s] != 0, 1)) {
        bit[s] = (bit[s] & ~7ull) + (unsigned)__builtin_clzll(buf[s]);
        continue;
      }
      const Position p = decode_again(r.t, table, r.bits, stream, r.payload_size, {g * K, bit[s]}, g * K + K,
                                      values[s], values[s] + fields_offset);
      if (p.sample != g * K + K) {
        ran_out = (int)s;
        break;
      }
      bit[s] = p.bit;
    }
    if (ran_out >= 0) break;
    g++;
  }
  // A lane whose stream ran out stands at that group's start, and so do the
  // others: their groups up to it are whole.
  for (unsigned s = 0; s < S; s++) lanes[s].bit = ran_out >= 0 ? lanes[s].starts[g] : bit[s];
  state->groups = g;
  state->ran_out = ran_out;
}

using DecodeLanesFn = void (*)(const Record &, Lane *, Lanes *);

template <unsigned S, unsigned K>
void decode_lanes_plain(const Record &r, Lane *lanes, Lanes *state) {
  decode_lanes<S, K, PlainBits>(r, lanes, state);
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same with the mask, the shifts and the marker's place one instruction
// each, on processors that have them (nearly all x86-64 ones of the last
// decade). The compiler keeps a mask of a loop-invariant length in a register
// and spends two instructions on it; bzhi needs one.
struct Bmi2Bits {
  static uint64_t low(uint64_t x, uint64_t n) {
    uint64_t r;
    __asm__("bzhi %2, %1, %0" : "=r"(r) : "r"(x), "r"(n));
    return r;
  }
};

template <unsigned S, unsigned K>
__attribute__((target("bmi,bmi2,lzcnt"))) void decode_lanes_bmi2(const Record &r, Lane *lanes, Lanes *state) {
  decode_lanes<S, K, Bmi2Bits>(r, lanes, state);
}

#endif

// The decoder of `lanes` lanes (1 to kLanes) for groups of `group` samples.
DecodeLanesFn decode_lanes_for(unsigned lanes, unsigned group) {
  const unsigned at = group == 8 ? 4 : group == 6 ? 3 : group - 2;
#define QVDATA_LANES_ROW(fn, S) {fn<S, 2>, fn<S, 3>, fn<S, 4>, fn<S, 6>, fn<S, 8>}
  static_assert(kLanes == 2, "one row of decoders for each number of lanes");
#if defined(__GNUC__) && defined(__x86_64__)
  static constexpr DecodeLanesFn kBmi2[kLanes][5] = {QVDATA_LANES_ROW(decode_lanes_bmi2, 1),
                                                     QVDATA_LANES_ROW(decode_lanes_bmi2, 2)};
  if (has_bmi2()) return kBmi2[lanes - 1][at];
#endif
  static constexpr DecodeLanesFn kPlain[kLanes][5] = {QVDATA_LANES_ROW(decode_lanes_plain, 1),
                                                      QVDATA_LANES_ROW(decode_lanes_plain, 2)};
#undef QVDATA_LANES_ROW
  return kPlain[lanes - 1][at];
}

// From `from` on in one lane, up to stop_bit, to the stream's last eight
// bytes or to n samples; the rest is left to decode_checked. starts has room
// for a bit position every `group` samples.
Position decode_one_lane(const Record &r, unsigned group, Position from, uint64_t stop_bit, uint32_t n,
                         uint16_t *values, uint64_t *starts) {
  if (from.sample >= n) return from;
  const unsigned k = group;
  Lane lane{from.bit, stop_bit, values + from.sample, starts};
  Lanes state{0, (n - from.sample) / k, -1};
  decode_lanes_for(1, group)(r, &lane, &state);
  return {from.sample + state.groups * k, lane.bit};
}

// ---- Decoding in parts ----
//
// A stream of kPartsFromBytes or more is cut into parts decoded kLanes at a
// time. A part starts most likely in the middle of a sample: it decodes
// rubbish until it falls into step with the samples, which a prefix code soon
// does. The part before, having decoded up to where this one started, goes
// on one sample at a time until it stands where one of this part's groups
// started: from that group on the part holds the record's very samples,
// which then only need moving to their place. Samples differ in length along
// the stream, so parts of equal bits take unequal time: a lane that reaches
// its part's end takes the second half of what is left of the part with most
// left, and the lanes stay busy to the end.

// The parts of one stream, part p decoded into slot p of the differences.
struct Parts {
  Lane part[kMaxParts];        // bit: how far the part got
  uint32_t groups[kMaxParts];  // groups decoded in each part
  unsigned order[kMaxParts];   // the parts by their place in the stream
  unsigned count;
};

// Starts the next part, from bit up to stop_bit, with room for max_groups
// groups; its place in the stream is the caller's to set.
unsigned start_part(qvdata_scan_ic_differences_t *out, Parts *parts, uint32_t max_groups, uint64_t bit,
                    uint64_t stop_bit) {
  const unsigned p = parts->count++;
  out->part_starts[p].fit(((size_t)max_groups + 1) * sizeof(uint64_t));
  parts->part[p] = {bit, stop_bit, out->values(p), reinterpret_cast<uint64_t *>(out->part_starts[p].data)};
  parts->groups[p] = 0;
  return p;
}

// Cuts the busy part with most bits left in two when it has kPartMinBits
// left: a new part takes the second half and its place in the stream right
// after the part cut. Returns the new part, or -1.
int split_widest_part(qvdata_scan_ic_differences_t *out, Parts *parts, const unsigned *busy, unsigned count,
                      uint32_t max_groups) {
  unsigned widest = 0;
  uint64_t left = 0;
  for (unsigned c = 0; c < count; c++) {
    const Lane &l = parts->part[busy[c]];
    if (l.stop_bit - l.bit > left) {
      left = l.stop_bit - l.bit;
      widest = c;
    }
  }
  if (left < kPartMinBits) return -1;
  const unsigned from = busy[widest];
  const uint64_t half = parts->part[from].bit + left / 2;
  const unsigned p = start_part(out, parts, max_groups, half, parts->part[from].stop_bit);
  parts->part[from].stop_bit = half;
  unsigned at_order = 0;
  while (parts->order[at_order] != from) at_order++;
  for (unsigned o = parts->count - 1; o > at_order + 1; o--) parts->order[o] = parts->order[o - 1];
  parts->order[at_order + 1] = p;
  return (int)p;
}

// Decodes the stream in parts, kLanes side by side, in groups of k samples,
// until each part has reached its stop, its room for n samples or the end
// of what the lanes may read.
void decode_parts_side_by_side(qvdata_scan_ic_differences_t *out, const Record &r, unsigned k, uint32_t n,
                               Parts *parts) {
  const uint64_t stream_stop = ((uint64_t)r.payload_size - 7) * 8;
  const uint32_t max_groups = n / k;
  parts->count = 0;
  unsigned busy[kLanes], count = 0;
  for (unsigned p = 0; p < kLanes; p++) {
    parts->order[p] = busy[count++] =
        start_part(out, parts, max_groups, stream_stop * p / kLanes, stream_stop * (p + 1) / kLanes);
  }
  for (;;) {
    while (count < kLanes && parts->count < kMaxParts) {
      const int p = split_widest_part(out, parts, busy, count, max_groups);
      if (p < 0) break;
      busy[count++] = (unsigned)p;
    }
    if (count == 0) break;
    Lane going[kLanes];
    uint32_t room = UINT32_MAX;
    for (unsigned c = 0; c < count; c++) {
      const unsigned p = busy[c];
      const Lane &l = parts->part[p];
      going[c] = {l.bit, l.stop_bit, l.values + (size_t)parts->groups[p] * k, l.starts + parts->groups[p]};
      room = max_groups - parts->groups[p] < room ? max_groups - parts->groups[p] : room;
    }
    Lanes state{0, room, -1};
    decode_lanes_for(count, k)(r, going, &state);
    unsigned still = 0;
    for (unsigned c = 0; c < count; c++) {
      const unsigned p = busy[c];
      Lane &l = parts->part[p];
      l.bit = going[c].bit;
      parts->groups[p] += state.groups;
      const bool done = (int)c == state.ran_out || parts->groups[p] >= max_groups || l.bit >= l.stop_bit;
      if (!done) busy[still++] = p;
    }
    count = still;
  }
}

// From *at, where the record's samples stand at the start of `part`, goes on
// one sample at a time, kStepsToFallIn samples at most, until it stands where
// one of the part's groups started: true with that group in *group. False
// when the part did not fall into step (samples of lengths that share a
// factor can keep a wrong start out of step for long) or the stream ran out.
bool step_into_part(const Record &r, const Lane &part, uint32_t groups, uint32_t n, uint16_t *values, Position *at,
                    uint32_t *group) {
  uint32_t g = 0;
  for (uint32_t steps = 0; steps < kStepsToFallIn && at->sample < n; steps++) {
    while (g < groups && part.starts[g] < at->bit) g++;
    if (g == groups) return false;
    if (part.starts[g] == at->bit) {
      *group = g;
      return true;
    }
    const Position next_sample = decode_again(r.t, r.table, r.bits, r.stream, r.payload_size, *at, at->sample + 1,
                                              values, values + r.fields_offset);
    if (next_sample.sample != at->sample + 1) return false;
    *at = next_sample;
  }
  return false;
}

// Joins the parts into the record's samples in stream order: slot 0 decodes
// from where part 0 stopped up to the next part's start and steps into it;
// from there the part's samples are the record's, and a run takes them where
// they are. A part that did not fall into step is decoded again in slot 0
// on the way to the next. Returns how far the record's samples got.
Position join_parts(qvdata_scan_ic_differences_t *out, const Record &r, unsigned k, uint32_t n, const Parts &parts) {
  uint16_t *const values = out->values();
  uint64_t *const starts0 = reinterpret_cast<uint64_t *>(out->part_starts[0].data);
  Position at{parts.groups[0] * k, parts.part[0].bit};
  uint32_t run_first = 0;  // of the samples in slot 0 since the last part
  out->nbr_runs = 0;
  for (unsigned o = 1; o < parts.count && at.sample < n; o++) {
    const unsigned p = parts.order[o];
    const Lane &part = parts.part[p];
    if (parts.groups[p] == 0) continue;
    at = decode_one_lane(r, k, at, part.starts[0], n, values, starts0);
    uint32_t g = 0;
    if (!step_into_part(r, part, parts.groups[p], n, values, &at, &g)) continue;
    const uint32_t m = (parts.groups[p] - g) * k;
    const uint32_t take = m < n - at.sample ? m : n - at.sample;
    if (at.sample > run_first) out->runs[out->nbr_runs++] = {values + run_first, run_first, at.sample - run_first};
    out->runs[out->nbr_runs++] = {part.values + (size_t)g * k, at.sample, take};
    at.sample += take;
    at.bit = part.bit;
    run_first = at.sample;
  }
  if (n > run_first) out->runs[out->nbr_runs++] = {values + run_first, run_first, n - run_first};
  return at;
}

// Gives back what the part buffers from `used` on hold beyond a little, for
// a record that needs no more than `used` of them.
void release_parts(qvdata_scan_ic_differences_t *out, unsigned used) {
  for (unsigned p = used; p < kMaxParts; p++) out->part_starts[p].fit(0);
}

}  // namespace

void qvdata_scan_ic_differences_decode(qvdata_scan_ic_differences_t *out, const huffman_entry_t *t,
                                       const uint8_t *stream, uint32_t payload_size,
                                       uint32_t nbr_samples) {
  QV_ASSERT(out != nullptr && t != nullptr && stream != nullptr);
  const uint32_t n = nbr_samples;
  out->nbr_samples = n;
  out->decoded = false;
  out->nbr_decoded = 0;
  out->nbr_runs = 0;
  // Nothing is sized for samples a stream cannot hold, however many a record
  // declares. A table that is not a complete prefix code is left to the plain
  // reading too: it would be decoded by searching its entries, no faster, and
  // only such a table has a sample of no bits, whose count no stream bounds.
  const unsigned bits = table_bits(t);
  if (n > qvdata_scan_ic_compression_samples_within(t, payload_size) || !build_table(t, bits, out->table)) {
    out->samples.fit(0);
    release_parts(out, 0);
    return;
  }
  out->stride = ((size_t)n + 16) & ~(size_t)15;
  out->samples.fit(2 * kMaxParts * out->stride * sizeof(uint16_t));
  uint16_t *const values = out->values();
  uint16_t *const fields = values + out->fields_offset();
  out->runs[0] = {values, 0, n};
  out->nbr_runs = 1;
  out->decoded = true;
  if (n < kTableFromSamples || payload_size < 8) {
    out->nbr_decoded = decode_checked(t, nullptr, 0, stream, payload_size, {0, 0}, n, values, fields).sample;
    release_parts(out, 0);
    return;
  }
  const Record r{t, out->table, bits, stream, payload_size, out->fields_offset()};
  const unsigned k = group_size(t);
  out->part_starts[0].fit(((size_t)n / k + 1) * sizeof(uint64_t));
  Position at{0, 0};
  unsigned used = 1;
  if (payload_size >= kPartsFromBytes) {
    Parts parts;
    decode_parts_side_by_side(out, r, k, n, &parts);
    at = join_parts(out, r, k, n, parts);
    used = parts.count;
  }
  release_parts(out, used);
  at = decode_one_lane(r, k, at, UINT64_MAX, n, values, reinterpret_cast<uint64_t *>(out->part_starts[0].data));
  out->nbr_decoded = decode_checked(t, r.table, bits, stream, payload_size, at, n, values, fields).sample;
}
