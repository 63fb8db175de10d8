// Huffman-coded frame records, one after the other as a stream holds them,
// read by a decompressor. The decompressor reads a record's stream from a
// buffer of its own, which may be longer than the stream, so each compressed
// record is also decoded from copies of exactly its stream (with the 4 zero
// bytes a reader appends), of the reference and of the frame, each ending
// where an unreadable page begins: a read past any of them stops the run in
// every build. That decoding, in one step and in two, must agree with the
// decompressor. What decodes is coded again by a fresh writer and must
// decode to the same frames.
#include <algorithm>

#include "fuzz_support.h"
#include "tests/support/guarded_bytes.h"
#include "touchctl/streams/qvdata_scan_ic_compression.h"
#include "touchctl/frames/qvframe_scan_ic.h"

namespace {
constexpr uint32_t kCapacity = 1 << 20;
// The frame buffers live for the whole run, and each input clears only the
// part its frames used: clearing a megabyte for every input took most of the
// fuzzer's time. Every input still starts on zeroed buffers.
fuzz::Bytes &Buffer(int which) {
  static fuzz::Bytes buffers[2] = {fuzz::Bytes(kCapacity), fuzz::Bytes(kCapacity)};
  return buffers[which];
}

struct ClearedAfterUse {
  size_t used = 0;
  ~ClearedAfterUse() {
    std::fill_n(Buffer(0).begin(), used, 0);
    std::fill_n(Buffer(1).begin(), used, 0);
  }
};

// The compressed record at rec, whose left bytes hold it whole, decoded from
// exact copies against reference (the reader's reference of its kind). The
// reference copy is FSIZE bytes long, or only as long as the decoder may read
// for a stream that cannot hold the frame's samples. Returns whether the
// frame was rebuilt, and the frame in *frame.
bool decode_exact_copies(const uint8_t *rec, uint32_t fsize, uint32_t payload_size, const fuzz::Bytes &reference,
                         fuzz::Bytes *frame) {
  huffman_entry_t table[HUFFMAN_NBR_CLASSES];
  qvdata_scan_ic_compression_read_table(rec + 28, table);
  fuzz::Bytes stream_bytes(rec + QVDATA_SCAN_IC_RECORD_HEADER_SIZE,
                           rec + QVDATA_SCAN_IC_RECORD_HEADER_SIZE + payload_size);
  stream_bytes.resize(payload_size + 4, 0);
  GuardedBytes stream(stream_bytes);
  const uint32_t nbr_samples = (fsize - SCAN_IC_FRAME_HEADER_SIZE) / 2;
  const uint32_t within = qvdata_scan_ic_compression_samples_within(table, payload_size);
  const size_t reference_size = nbr_samples <= within ? fsize : SCAN_IC_FRAME_HEADER_SIZE + 2 * (size_t)within;
  fuzz::Bytes reference_bytes(reference_size, 0);
  std::copy_n(reference.begin(), std::min(reference.size(), reference_size), reference_bytes.begin());
  GuardedBytes guarded_reference(reference_bytes);
  fuzz::Bytes blank(fsize, 0);
  std::copy_n(rec, SCAN_IC_FRAME_HEADER_SIZE, blank.begin());

  GuardedBytes one_step(blank);
  const bool ok =
      qvdata_scan_ic_compression_decompress(table, stream.data(), payload_size, guarded_reference.data(), one_step.data());
  frame->assign(one_step.data(), one_step.end());

  // The two steps a worker and the reader take for a record decoded ahead.
  GuardedBytes two_steps(blank);
  qvdata_scan_ic_differences_t *d = qvdata_scan_ic_differences_create();
  qvdata_scan_ic_differences_decode(d, table, stream.data(), payload_size, nbr_samples);
  const bool added = qvdata_scan_ic_differences_apply(d, guarded_reference.data(), two_steps.data());
  qvdata_scan_ic_differences_destroy(d);
  fuzz::check(!added || (ok && std::equal(frame->begin(), frame->end(), two_steps.data())),
              "the two steps rebuild the frame the plain reading does");
  return ok;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  qvdata_scan_ic_decompressor_t *d = qvdata_scan_ic_decompressor_create();
  std::vector<fuzz::Bytes> frames;
  fuzz::Bytes references[2];  // the decompressor's, kept alike (the reference rule)
  ClearedAfterUse clear;
  fuzz::Bytes &frame = Buffer(0);
  for (size_t at = 0; at < size;) {
    const uint8_t *item = data + at;
    const size_t left = size - at;
    bool exact = false, exact_ok = false;
    fuzz::Bytes exact_frame;
    if (left >= QVDATA_SCAN_IC_RECORD_HEADER_SIZE) {
      const uint32_t fsize = qvdata_scan_ic_compression_fsize(item);
      const uint32_t payload_size = item[25] | item[26] << 8 | item[27] << 16;
      exact = fsize >= SCAN_IC_FRAME_HEADER_SIZE && fsize <= kCapacity &&
              (qvdata_scan_ic_compression_flags(item) & QVDATA_SCAN_IC_RECORD_FLAG) != 0 &&
              !qvdata_scan_ic_compression_is_raw_type(item) && item[SCAN_IC_FRAME_HEADER_SIZE] == COMPRESSION_VERSION &&
              payload_size <= fsize - 4 && QVDATA_SCAN_IC_RECORD_HEADER_SIZE + (size_t)payload_size <= left;
      if (exact) {
        exact_ok = decode_exact_copies(item, fsize, payload_size,
                                       references[qvdata_scan_ic_compression_is_odd(item) ? 1 : 0], &exact_frame);
      }
    }
    const long used = qvdata_scan_ic_decompressor_decode(d, item, left, frame.data(), kCapacity);
    // A decoder writes no further than the frame size in the header it wrote.
    clear.used = std::max<size_t>(
        clear.used, std::clamp<size_t>(qvdata_scan_ic_compression_fsize(frame.data()), SCAN_IC_FRAME_HEADER_SIZE, kCapacity));
    if (exact) fuzz::check((used > 0) == exact_ok, "a record is refused from exact copies as by the decompressor");
    if (used <= 0) break;
    fuzz::check(static_cast<size_t>(used) <= left, "a record is read within the input");
    at += static_cast<size_t>(used);
    const uint32_t fsize = qvdata_scan_ic_compression_fsize(frame.data());
    fuzz::check(fsize >= SCAN_IC_FRAME_HEADER_SIZE && fsize <= kCapacity, "a decoded frame fits its buffer");
    if (exact) {
      // The decompressor clears the record flag of what it rebuilt.
      exact_frame[21] &= static_cast<uint8_t>(~(QVDATA_SCAN_IC_RECORD_FLAG >> 8));
      fuzz::check(exact_frame.size() == fsize && std::equal(exact_frame.begin(), exact_frame.end(), frame.begin()),
                  "a record rebuilt from exact copies as by the decompressor");
    }
    const bool record = (qvdata_scan_ic_compression_flags(item) & QVDATA_SCAN_IC_RECORD_FLAG) != 0 &&
                        !qvdata_scan_ic_compression_is_raw_type(item);
    if (record) {
      fuzz::Bytes &reference = references[qvdata_scan_ic_compression_is_odd(item) ? 1 : 0];
      if (reference.size() < fsize) reference.resize(fsize, 0);
      std::copy_n(frame.begin(), fsize, reference.begin());
      fuzz::Bytes &other = references[qvdata_scan_ic_compression_is_odd(item) ? 0 : 1];
      if (other.size() < fsize) other.resize(fsize, 0);
    }
    frames.emplace_back(frame.begin(), frame.begin() + fsize);
  }
  qvdata_scan_ic_decompressor_destroy(d);

  // Frames a writer codes (compressed kinds have an even payload) round-trip.
  qvdata_scan_ic_compressor_t *c = qvdata_scan_ic_compressor_create();
  qvdata_scan_ic_decompressor_t *again = qvdata_scan_ic_decompressor_create();
  for (const fuzz::Bytes &f : frames) {
    if (!qvdata_scan_ic_compression_is_raw_type(f.data()) && ((f.size() - SCAN_IC_FRAME_HEADER_SIZE) & 1)) break;
    const uint8_t *record = nullptr;
    const uint32_t length = qvdata_scan_ic_compressor_encode(c, f.data(), 1, &record);
    fuzz::Bytes &decoded = Buffer(1);
    const long used = qvdata_scan_ic_decompressor_decode(again, record, length, decoded.data(), kCapacity);
    fuzz::check(used == static_cast<long>(length), "a coded frame decodes whole");
    // The record flag is the writer's mark; the frame's other bits come back.
    fuzz::Bytes expected = f;
    expected[21] &= static_cast<uint8_t>(~(QVDATA_SCAN_IC_RECORD_FLAG >> 8));
    fuzz::Bytes back(decoded.begin(), decoded.begin() + static_cast<long>(f.size()));
    back[21] &= static_cast<uint8_t>(~(QVDATA_SCAN_IC_RECORD_FLAG >> 8));
    fuzz::check(back == expected, "frame record round trip");
  }
  qvdata_scan_ic_decompressor_destroy(again);
  qvdata_scan_ic_compressor_destroy(c);
  return 0;
}
