// Huffman-coded frame records, one after the other as a stream holds them.
// What decodes is coded again by a fresh writer and must decode to the same
// frames.
#include <algorithm>

#include "fuzz_support.h"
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
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  qvdata_scan_ic_decompressor_t *d = qvdata_scan_ic_decompressor_create();
  std::vector<fuzz::Bytes> frames;
  ClearedAfterUse clear;
  fuzz::Bytes &frame = Buffer(0);
  for (size_t at = 0; at < size;) {
    const long used = qvdata_scan_ic_decompressor_decode(d, data + at, size - at, frame.data(), kCapacity);
    // A decoder writes no further than the frame size in the header it wrote.
    clear.used = std::max<size_t>(
        clear.used, std::clamp<size_t>(qvdata_scan_ic_compression_fsize(frame.data()), SCAN_IC_FRAME_HEADER_SIZE, kCapacity));
    if (used <= 0) break;
    fuzz::check(static_cast<size_t>(used) <= size - at, "a record is read within the input");
    at += static_cast<size_t>(used);
    const uint32_t fsize = qvdata_scan_ic_compression_fsize(frame.data());
    fuzz::check(fsize >= SCAN_IC_FRAME_HEADER_SIZE && fsize <= kCapacity, "a decoded frame fits its buffer");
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
