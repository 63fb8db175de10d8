// Frame-record compression against zlib level 1 on the same frames.
//
// The frames imitate a recording: 1400 16-bit samples per frame, both
// interlace halves in turn, each position at its own level with small
// gaussian noise, and now and then a sample that jumps far for a frame.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tests/support/recorded_frames.h"
#include "touchctl/streams/qvdata_scan_ic_compression.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A raw frame is 24 header bytes plus two per sample, here 24 + 1400 * 2 = 2824, which is why the
// buffers below are sized kSamples * 2 + 24.
constexpr uint32_t kSamples = 1400;
constexpr uint32_t kFrames = 256;

// The frames are built once, on the first call, from a fixed seed, so every benchmark in a run
// packs the same bytes and their ratios can be compared.
const std::vector<Bytes> &frames() {
  static const std::vector<Bytes> all = [] {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> level(300, 12000);
    std::normal_distribution<double> noise(0.0, 3.0);
    std::uniform_int_distribution<int> jump_chance(0, 999);
    // Each half has its own levels, so a frame resembles the one two before it, not its direct
    // neighbour.
    std::vector<int> levels[2];
    for (auto &l : levels) {
      l.resize(kSamples);
      for (auto &v : l) v = level(rng);
    }
    std::vector<Bytes> out;
    for (uint32_t n = 0; n < kFrames; n++) {
      int half = n & 1;
      std::vector<uint16_t> s(kSamples);
      for (uint32_t i = 0; i < kSamples; i++) {
        double v = levels[half][i] + noise(rng);
        // Five draws in 1000 jump, about 7 of a frame's 1400 samples.
        if (jump_chance(rng) < 5) v += (rng() & 1) ? 4000 : -4000;  // a touch or a spike
        // Clamping comes before the cast because converting a double outside the range of uint16_t
        // is undefined: a level of 300 with a jump of -4000 gives about -3700 and is stored as 0.
        s[i] = (uint16_t)(v < 0 ? 0 : v > 65535 ? 65535 : v);
      }
      out.push_back(raw_scan_frame(s, 2, half ? 0x0200 : 0, n));
    }
    return out;
  }();
  return all;
}

size_t total_bytes() {
  size_t t = 0;
  for (const Bytes &f : frames()) t += f.size();
  return t;
}

// One compressor takes the frames in order, and each record is copied out before the next encode
// call sets rec again.
std::vector<Bytes> huffman_records() {
  std::vector<Bytes> out;
  qvdata_scan_ic_compressor_t *c = qvdata_scan_ic_compressor_create();
  for (const Bytes &f : frames()) {
    const uint8_t *rec;
    uint32_t len = qvdata_scan_ic_compressor_encode(c, f.data(), 1, &rec);
    out.emplace_back(rec, rec + len);
  }
  qvdata_scan_ic_compressor_destroy(c);
  return out;
}

// packed is the compressed size of one pass over the frames, not of all iterations. Throughput
// counts raw bytes in both directions, so compression and decompression rates compare directly; a
// ratio of 0.5 means half the raw size.
void report(benchmark::State &state, size_t packed) {
  state.SetItemsProcessed((int64_t)state.iterations() * kFrames);
  state.SetBytesProcessed((int64_t)(state.iterations() * total_bytes()));
  state.counters["ratio"] = (double)packed / (double)total_bytes();
}

void BM_HuffmanCompress(benchmark::State &state) {
  const auto &all = frames();
  // The compressor outlives the passes, so from the second pass on frame 0 is encoded after frame
  // 255, not by a new compressor.
  qvdata_scan_ic_compressor_t *c = qvdata_scan_ic_compressor_create();
  size_t packed = 0;
  for (auto _ : state) {
    // Starting again from zero leaves the last pass's total for report; a running sum would make
    // the ratio grow with the iteration count.
    packed = 0;
    for (const Bytes &f : all) {
      const uint8_t *rec;
      packed += qvdata_scan_ic_compressor_encode(c, f.data(), 1, &rec);
      benchmark::DoNotOptimize(rec);
    }
  }
  qvdata_scan_ic_compressor_destroy(c);
  report(state, packed);
}

void BM_HuffmanDecompress(benchmark::State &state) {
  std::vector<Bytes> records = huffman_records();
  size_t packed = 0;
  for (const Bytes &r : records) packed += r.size();
  Bytes frame(kSamples * 2 + 24);
  for (auto _ : state) {
    // The records form one stream: it is read from its start by a new reader.
    qvdata_scan_ic_decompressor_t *d = qvdata_scan_ic_decompressor_create();
    for (const Bytes &r : records) {
      long used = qvdata_scan_ic_decompressor_decode(d, r.data(), r.size(), frame.data(),
                                                     (uint32_t)frame.size());
      if (used < 0) state.SkipWithError("decode failed");
      benchmark::DoNotOptimize(frame.data());
    }
    qvdata_scan_ic_decompressor_destroy(d);
  }
  report(state, packed);
}

void BM_ZlibCompress(benchmark::State &state) {
  const auto &all = frames();
  // compressBound gives zlib's worst case, so even a frame that does not shrink fits.
  Bytes out(compressBound(kSamples * 2 + 24));
  size_t packed = 0;
  for (auto _ : state) {
    packed = 0;
    for (const Bytes &f : all) {
      // len is the capacity going in and the packed size coming out, so it must be set again for
      // each frame.
      uLongf len = out.size();
      if (compress2(out.data(), &len, f.data(), f.size(), 1) != Z_OK) {
        state.SkipWithError("compress2 failed");
      }
      packed += len;
      benchmark::DoNotOptimize(out.data());
    }
  }
  report(state, packed);
}

void BM_ZlibDecompress(benchmark::State &state) {
  std::vector<Bytes> packed_frames;
  size_t packed = 0;
  for (const Bytes &f : frames()) {
    Bytes out(compressBound(f.size()));
    uLongf len = out.size();
    compress2(out.data(), &len, f.data(), f.size(), 1);
    // The cut to len makes p.size() below the exact length of the packed data.
    out.resize(len);
    packed += len;
    packed_frames.push_back(out);
  }
  Bytes frame(kSamples * 2 + 24);
  for (auto _ : state) {
    for (const Bytes &p : packed_frames) {
      uLongf len = frame.size();
      if (uncompress(frame.data(), &len, p.data(), p.size()) != Z_OK) {
        state.SkipWithError("uncompress failed");
      }
      benchmark::DoNotOptimize(frame.data());
    }
  }
  report(state, packed);
}

// zlib level 1 with one stream kept across frames (deflateReset/inflateReset),
// which spares compress2 and uncompress their per-call set-up.
void BM_ZlibStreamCompress(benchmark::State &state) {
  const auto &all = frames();
  // The zeroed structure selects zlib's default allocators, and deflateInit must come before
  // deflateBound, which reads the stream's settings.
  z_stream z{};
  deflateInit(&z, 1);
  Bytes out(deflateBound(&z, kSamples * 2 + 24));
  size_t packed = 0;
  for (auto _ : state) {
    packed = 0;
    for (const Bytes &f : all) {
      // The reset keeps the allocated state and the level but drops the history, so each frame is
      // still packed on its own, as with compress2.
      deflateReset(&z);
      z.next_in = const_cast<Bytef *>(f.data());
      z.avail_in = (uInt)f.size();
      z.next_out = out.data();
      z.avail_out = (uInt)out.size();
      // All input and a worst-case output buffer are supplied, so a single call must finish the
      // stream; any result but Z_STREAM_END is a failure.
      if (deflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("deflate failed");
      // avail_out counts down as zlib writes, so the difference is this frame's packed size.
      packed += out.size() - z.avail_out;
      benchmark::DoNotOptimize(out.data());
    }
  }
  deflateEnd(&z);
  report(state, packed);
}

void BM_ZlibStreamDecompress(benchmark::State &state) {
  // Packing happens before the timed loop, with compress2 at the same level as in
  // BM_ZlibDecompress, so the two differ only in how they inflate.
  std::vector<Bytes> packed_frames;
  size_t packed = 0;
  for (const Bytes &f : frames()) {
    Bytes out(compressBound(f.size()));
    uLongf len = out.size();
    compress2(out.data(), &len, f.data(), f.size(), 1);
    out.resize(len);
    packed += len;
    packed_frames.push_back(out);
  }
  z_stream z{};
  inflateInit(&z);
  Bytes frame(kSamples * 2 + 24);
  for (auto _ : state) {
    for (const Bytes &p : packed_frames) {
      inflateReset(&z);
      z.next_in = const_cast<Bytef *>(p.data());
      z.avail_in = (uInt)p.size();
      z.next_out = frame.data();
      z.avail_out = (uInt)frame.size();
      // The buffer holds a whole raw frame, so one call with Z_FINISH reaches the end of the
      // stream.
      if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
      benchmark::DoNotOptimize(frame.data());
    }
  }
  inflateEnd(&z);
  report(state, packed);
}

}  // namespace

BENCHMARK(BM_HuffmanCompress);
BENCHMARK(BM_ZlibCompress);
BENCHMARK(BM_HuffmanDecompress);
BENCHMARK(BM_ZlibDecompress);
BENCHMARK(BM_ZlibStreamCompress);
BENCHMARK(BM_ZlibStreamDecompress);
