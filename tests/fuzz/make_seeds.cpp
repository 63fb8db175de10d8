// Writes the seed inputs of every fuzz corpus with the project's own writers
// and frame builders: geometry texts and blocks, recordings, Huffman records,
// raw frames of every version for the harness's two geometries, meta and pen
// packets, transport frames, descriptors and messages, pds and soft-key
// blocks, setup texts, USB descriptors, device and display replies, parameter
// texts and station settings files.
//
// Usage: fuzz_make_seeds <corpus folder>   (tests/fuzz/make_corpus.sh)
// Seeds are named seed-*; inputs that once crashed a harness are kept beside
// them under their own names and are not touched here.
#include <fcntl.h>
#include <unistd.h>

#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_support.h"
#include "touchctl/usb/QVProtocolDevice.h"
#include "tests/displaylink/wirepilot/fake_display.h"
#include "tests/support/temp_file.h"
#include "pds/PdsConfig.h"
#include "pds/PdsConfigDevice.h"
#include "platform/clock.h"
#include "platform/usb.h"
#include "station/IntegrationTestUserConfig.h"
#include "sim/frame_builder.h"
#include "sim/frame_builder_meta.h"
#include "sim/qvprotocol_encoder.h"
#include "sim/sim_builtin_geometry.h"
#include "sim/sim_bus.h"
#include "sim/sim_scenario.h"
#include "touchctl/streams/qvdata.h"
#include "touchctl/streams/qvdata_pds_parameters.h"
#include "touchctl/streams/qvdata_scan_ic.h"
#include "touchctl/streams/qvdata_scan_ic_compression.h"
#include "base/qvipc.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"
#include "touchctl/types/qvtypes_soft_keys.h"
#include "usb/dfu.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Set once by main from its argument, before the first seed function runs, and read by seed()
// alone. It is empty until then, so a seed written from a static initializer would land relative
// to the current folder.
fs::path g_root;

// A file in the program's own temporary folder, for the writers that take a
// path; the folder goes when the program ends.
std::string ScratchFile(const std::string &name) {
  // Static, so the folder is made at the first call and shared by later ones. The callers reuse
  // fixed names such as seed.qvd, and remove the file once they have read it so that the next
  // writer doesn't find an old one.
  static const TempDir folder;
  return folder.path(name);
}

// Writes one file, g_root/harness/seed-name, and replaces an earlier file of that name. Names
// therefore have to differ within a harness, or the later seed takes the place of the earlier one.
// A "stream" seed calls this function again with "stream_pipe", which no longer matches the test
// at the end, so the recursion is one step deep.
void seed(const std::string &harness, const std::string &name, const Bytes &bytes) {
  fs::path dir = g_root / harness;
  // Creating a folder that exists is no error, so there is no separate set-up step and a new
  // harness name needs nothing but a call to seed().
  fs::create_directories(dir);
  std::ofstream out(dir / ("seed-" + name), std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A recorded stream is read from a file and over a pipe alike.
  if (harness == "stream") seed("stream_pipe", name, bytes);
}

// The text goes out byte for byte with no line-end conversion. A string literal passed here is
// turned into a std::string first and stops at its first zero byte, so seeds that hold zeros are
// built with an explicit length.
void seed(const std::string &harness, const std::string &name, const std::string &text) {
  seed(harness, name, Bytes(text.begin(), text.end()));
}

// Reads the whole file unchanged. A file that can't be opened gives an empty result, not an error,
// because the iterator over the failed stream is at its end from the start.
Bytes read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A 16-bit length and the bytes, as the harnesses' Input::chunk reads them.
void chunk(Bytes &out, const Bytes &b) {
  // The low byte of the length comes first: a block of 0x0123 bytes starts with 23 01. Two bytes
  // hold lengths up to 65535, which is the limit for what a caller may pass. An empty block is 00
  // 00 and nothing after it.
  out.push_back(static_cast<uint8_t>(b.size()));
  out.push_back(static_cast<uint8_t>(b.size() >> 8));
  out.insert(out.end(), b.begin(), b.end());
}

// The pointer is owned, but the struct has no destructor: main frees the geometries at the very
// end. Copies of the struct share the pointer, and code that changes a geometry or gives it to a
// header works on a clone.
struct Geometry {
  std::string name;
  qvtypes_geometry_t *g = nullptr;
};

// The built-in default geometry's description, then the test fixtures by name.
std::vector<fs::path> geometry_files() {
  // The default geometry stays at index 0 and the sort starts behind it. Directory order is
  // unspecified, and stream_and_record_seeds picks sample patterns and parameter variants by
  // index, so without the sort the same geometry could get other contents on another machine.
  std::vector<fs::path> files = {fs::path(TOUCH_SOURCE_DIR) / "etc/geometry_descriptions/default.geometry"};
  for (const auto &e : fs::directory_iterator(fs::path(TOUCH_SOURCE_DIR) / "tests/data/geometry")) files.push_back(e.path());
  std::sort(files.begin() + 1, files.end());
  return files;
}

// Loads what geometry_files() lists and names each geometry by its file name without the
// extension, the name by_name() looks for.
std::vector<Geometry> geometries() {
  std::vector<Geometry> out;
  for (const fs::path &p : geometry_files()) {
    // A file that doesn't open or doesn't load is left out and the run goes on. Its text still
    // becomes a seed, since geometry_seeds walks the file list itself. If it is one the other
    // functions ask for by name, by_name() ends the program later.
    const int fd = open(p.c_str(), O_RDONLY);
    qvtypes_geometry_t *g = fd >= 0 ? qvtypes_geometry_load_textual(fd) : nullptr;
    if (fd >= 0) close(fd);
    if (g) out.push_back({p.stem().string(), g});
  }
  return out;
}

// Ends the program when the name is missing, so callers use the result without a null test. The
// pointer is borrowed from the list and must not be freed by the caller.
const qvtypes_geometry_t *by_name(const std::vector<Geometry> &gs, const std::string &name) {
  for (const Geometry &g : gs)
    if (g.name == name) return g.g;
  fprintf(stderr, "no geometry %s\n", name.c_str());
  exit(1);
}

// The size function and the writing function have to belong to the same type, as the first one
// measures what the second one writes. The result is a separate copy, so the geometry can be freed
// directly afterwards.
Bytes save_geometry(const qvtypes_geometry_t *g) {
  return fuzz::saved(g, qvtypes_geometry_save_size, qvtypes_geometry_save_memory);
}

// Makes text seeds from the files as they are on disk and block seeds from the loaded geometries.
// The two loops are separate because a text that fails to load is still useful input for the text
// parser, while a block needs a geometry to save.
void geometry_seeds(const std::vector<Geometry> &gs) {
  for (const fs::path &p : geometry_files()) {
    const Bytes text = read_file(p);
    seed("geometry_text", p.stem().string(), text);
    // The same text with CR LF line ends, as a file edited elsewhere has them
    // (the smaller ones only).
    if (text.size() > 8192) continue;
    // A CR goes in front of each LF and other bytes are copied, so "a\nb\n" grows from 4 to 6
    // bytes. Texts above 8192 bytes have left the loop before this point.
    Bytes crlf;
    for (uint8_t c : text) {
      if (c == '\n') crlf.push_back('\r');
      crlf.push_back(c);
    }
    seed("geometry_text", p.stem().string() + "-crlf", crlf);
  }
  seed("geometry_text", "simulated-device", std::string(sim::kSimBuiltinGeometry));
  for (const Geometry &g : gs) {
    seed("geometry_block", g.name, save_geometry(g.g));
    // The two calls below change the geometry in place. Working on a clone keeps the shared list
    // as it was loaded, which the seed functions that run later depend on.
    qvtypes_geometry_t *fixed = qvtypes_geometry_clone(g.g);
    qvtypes_geometry_fix_legacy_ids(fixed);
    qvtypes_geometry_update_side_starts(fixed);
    seed("geometry_block", g.name + "-legacy-ids", save_geometry(fixed));
    qvtypes_geometry_free(fixed);
  }
  // Bare geometries of the library's own making, component counts only.
  for (const auto &[detectors, emitters] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {3, 2}, {8, 8}, {2, 16}}) {
    // The library may refuse a pair of counts by returning null, and then that seed is simply
    // missing. The pairs run from no components at all over unequal counts such as 3 and 2 to 2
    // detectors with 16 emitters.
    qvtypes_geometry_t *g = qvtypes_geometry_create(detectors, emitters);
    if (!g) continue;
    seed("geometry_block", "created-" + std::to_string(detectors) + "x" + std::to_string(emitters), save_geometry(g));
    qvtypes_geometry_free(g);
  }
}

// What a builder's frames show besides their layout: sample pattern, block
// gain and sample divisor.
struct Look {
  // The struct is filled by position in several places, for example {2, 3, 1} for saturated
  // samples, gain 3 and divisor 1. Reordering the members would silently change those seeds.
  int pattern = 0;  // 0 the builder's own, 1 flat, 2 saturated, 3 noisy
  uint8_t gain = 0;
  uint16_t fdiv = 1;
  bool halves = false;  // interlaced halves only (half the size of a full frame)
};

// Frames of a builder: progressive and both interlaced halves, with gain phases.
std::vector<Bytes> builder_frames(sim::FrameBuilder &b, int n, const Look &look = {}) {
  // The array starts as zeros, so the first two phases get a small value and the top of the byte
  // range and the other 22 stay 0.
  std::array<uint8_t, 24> phases{};
  phases[0] = 5;
  phases[1] = 255;
  b.set_gain_phase_bytes(phases);
  b.set_block_gain(look.gain);
  // The settings above and below are made once, before the first next() call, so the n frames of
  // one builder share the same gain, divisor and sample pattern.
  b.set_fdiv(look.fdiv);
  if (look.pattern == 1) b.set_sample_fn([](int, int) -> uint16_t { return 512; });
  if (look.pattern == 2) b.set_sample_fn([](int, int) -> uint16_t { return 0xFFFF; });
  // A fixed formula in place of a random generator keeps the seeds the same from run to run. The
  // mask leaves 12 bits: detector 1 with emitter 1 gives 112648, and the low 12 bits of that are
  // 2056.
  if (look.pattern == 3) b.set_sample_fn([](int d, int e) { return static_cast<uint16_t>((d * 7919 + e * 104729) & 0x0FFF); });
  std::vector<Bytes> out;
  // Without halves the forms repeat in threes: progressive, half 0, half 1. Three frames thus show
  // each form once, while a single frame is progressive. With halves the frames alternate between
  // half 0 and half 1, and a single frame is half 0.
  for (int i = 0; i < n; i++) {
    if (look.halves) out.push_back(b.next(sim::FrameForm::Interlaced, i % 2));
    else out.push_back(i % 3 == 0 ? b.next() : b.next(sim::FrameForm::Interlaced, i % 3 - 1));
  }
  return out;
}

// Legacy (version 4) and version 5 frames of a geometry.
std::vector<Bytes> frames_of(const qvtypes_geometry_t *g, int version, int n, const Look &look = {}) {
  // Versions below 5 share the legacy scheme and hand their number on to the builder. From 5 up
  // the number chooses the scheme instead: 5 takes the version 5 one and anything higher the
  // version 6 one. An empty result means the geometry has no scheme of that kind.
  if (version < 5) {
    // An output parameter that the conversion may fill. It is tested and freed apart from the
    // scheme, so it is released whether or not a scheme came back.
    qvtypes_raw_sampling_scheme_t *raw = nullptr;
    qvtypes_scan_ic_scheme_t *s = qvtypes_raw_sampling_scheme_to_scan_ic_scheme(g, &raw);
    std::vector<Bytes> out;
    if (s) {
      auto b = sim::make_legacy_frame_builder(g, s, version);
      out = builder_frames(*b, n, look);
      qvtypes_scan_ic_scheme_destroy(s);
    }
    if (raw) qvtypes_raw_sampling_scheme_free(raw);
    return out;
  }
  qvtypes_scan_ic_scheme_v5_t *s = version == 5 ? qvtypes_scan_ic_scheme_v5_create_from_geometry(g)
                                                : qvtypes_scan_ic_scheme_v6_create_from_geometry(g);
  // Not every geometry fits these versions, so a missing scheme is an ordinary outcome.
  // stream_and_record_seeds tests for the empty list and goes on to the next version.
  if (!s) return {};
  auto b = sim::make_v5_frame_builder(g, s);
  std::vector<Bytes> out = builder_frames(*b, n, look);
  qvtypes_scan_ic_scheme_v5_destroy(s);
  return out;
}

// Writes the frames through the library's own writer into a scratch file and reads the file back.
// The entries of frames may be pen or meta packets as well, since they are stored as plain byte
// blocks. compress chooses between stored and Huffman-coded frames. A pds record passed in goes to
// the header, and the caller doesn't free it.
Bytes recording(const qvtypes_geometry_t *g, const std::vector<Bytes> &frames, int compress, uint32_t version,
                qvdata_pds_parameters_t *pds) {
  const std::string path = ScratchFile("seed.qvd");
  qvdata_writer_t *w = qvdata_create_writer(path.c_str(), QVIPC_TYPE_FILE);
  // The header receives a clone because it is destroyed below together with what it holds, while
  // the caller's geometry is still needed for further recordings.
  qvdata_scan_ic_sequence_header_t *h = qvdata_scan_ic_create_sequence_header(
      "seed", "lib", "fuzz_make_seeds", 1700000000, 1, 2, 3.0f, version, 0, false, qvtypes_geometry_clone(g), 5, 0, 0,
      pds);
  qvdata_write_sequence_header(w, h);
  for (const Bytes &f : frames) {
    // The bytes are copied into a library frame, and a second object is made around it for the
    // writer. Both are destroyed at the end of each turn, the wrapper first because it was made
    // from the raw frame.
    qvframe_scan_ic_t *raw = qvframe_scan_ic_create(static_cast<uint32_t>(f.size()));
    memcpy(raw->bytes, f.data(), f.size());
    qvdata_scan_ic_frame_t *df = qvdata_scan_ic_create_frame(raw);
    qvdata_scan_ic_write_frame(w, df, compress);
    qvdata_destroy_frame(df);
    qvframe_scan_ic_destroy(raw);
  }
  qvdata_destroy_sequence_header(h);
  qvdata_destroy_writer(w);
  // The file is read after the writer is gone, so that it is complete, and then removed because
  // the next recording uses the same path.
  Bytes out = read_file(path);
  fs::remove(path);
  return out;
}

// The count says how many entries from index 0 are in use; the entries behind them stay zero. The
// second key holds a negative number and the largest 16-bit and 8-bit values, so the block has
// edge values in it as well as ordinary ones.
qvtypes_soft_keys_t two_keys() {
  qvtypes_soft_keys_t k{};
  k.nbr_keys = 2;
  k.keys[0] = {1, 2, 3, 4, {256, 512}, {-256, 1024}};
  k.keys[1] = {-7, 65535, 255, 0, {0, 1}, {2, 3}};
  return k;
}

// The low three bits of variant switch members on: 1 adds the soft keys, 2 param_3 and 4 param_28,
// while param_4 and param_1 are set for any variant. Variant 5 therefore has soft keys and
// param_28, with param_1 at {1280, -512}. The caller destroys the record unless it passes it to
// recording().
qvdata_pds_parameters_t *pds_record(int variant) {
  qvdata_pds_parameters_t *p = qvdata_pds_parameters_create();
  qvdata_pds_parameters_set_param_4(p, static_cast<uint8_t>(variant));
  qvdata_pds_parameters_set_param_1(p, {variant * 256, -512});
  if (variant & 1) {
    qvtypes_soft_keys_t k = two_keys();
    qvdata_pds_parameters_set_soft_keys(p, &k);
  }
  if (variant & 2) qvdata_pds_parameters_set_param_3(p, {1, 2}, {3, 4});
  if (variant & 4) qvdata_pds_parameters_set_param_28(p, 1);
  return p;
}

// Gives the bare block. The blocks harness expects a kind byte in front, which block_seeds adds
// itself.
Bytes save_pds(const qvdata_pds_parameters_t *p) {
  return fuzz::saved(p, qvdata_pds_parameters_save_size, qvdata_pds_parameters_save);
}

// Seeds stay small: a fuzzer runs each input many thousand times. The built-in
// default geometry (large) gets one interlaced half and only Huffman-coded
// recordings; others whose seed would pass this size are left out.
constexpr size_t kSeedLimit = 48 * 1024;

// Drops a seed above 49152 bytes without a message; one of exactly that size is written. The
// default geometry calls seed() directly, because its size is held down by taking fewer and
// smaller frames.
void seed_small(const std::string &harness, const std::string &name, const Bytes &bytes) {
  if (bytes.size() <= kSeedLimit) seed(harness, name, bytes);
}

// For each geometry and version the same frames are used twice: inside complete recordings for the
// stream harness, and as bare Huffman records for the huffman harness.
void stream_and_record_seeds(const std::vector<Geometry> &gs) {
  for (size_t i = 0; i < gs.size(); i++) {
    const Geometry &g = gs[i];
    const bool large = g.name == "default";
    for (int version : {4, 5, 6}) {
      // The position in the list picks the sample pattern, so neighbouring geometries differ:
      // index 0 keeps the builder's own samples, 1 is flat, 2 saturated, 3 noisy, and 4 starts
      // again at the builder's own.
      Look look{static_cast<int>(i % 4)};
      look.halves = large;
      std::vector<Bytes> frames = frames_of(g.g, version, large ? 1 : 3, look);
      if (frames.empty()) continue;
      for (int compress : {0, 1}) {
        // Stored frames of the default geometry would be too large for a seed, so it gets the
        // Huffman-coded recording alone.
        if (large && !compress) continue;
        // Huffman-coded recordings carry a parameter record and stored ones have none, which
        // covers headers with and without it. At index 3 the record has soft keys and param_3, the
        // two lowest bits of the variant.
        qvdata_pds_parameters_t *pds = compress ? pds_record(static_cast<int>(i % 8)) : nullptr;
        const Bytes r = recording(g.g, frames, compress, static_cast<uint32_t>(version), pds);
        const std::string name = g.name + "-v" + std::to_string(version) + (compress ? "-huffman" : "-stored");
        large ? seed("stream", name, r) : seed_small("stream", name, r);
      }
      // The same frames as Huffman records, as the stream holds them.
      qvdata_scan_ic_compressor_t *c = qvdata_scan_ic_compressor_create();
      // The records are put end to end with nothing between them, so a reader has to find the
      // start of the next one from the record itself.
      Bytes records;
      for (const Bytes &f : frames) {
        // The encoder hands out a pointer that isn't freed here. Its bytes are copied before the
        // next frame is encoded and before the compressor is destroyed.
        const uint8_t *rec = nullptr;
        const uint32_t len = qvdata_scan_ic_compressor_encode(c, f.data(), 1, &rec);
        records.insert(records.end(), rec, rec + len);
      }
      qvdata_scan_ic_compressor_destroy(c);
      const std::string name = g.name + "-v" + std::to_string(version);
      large ? seed("huffman", name, records) : seed_small("huffman", name, records);
    }
  }
  // Pen and meta packets between frames of a recording.
  const qvtypes_geometry_t *small = by_name(gs, "small_four_sided");
  // The order is a progressive frame, half 0, a mouse packet, a pen frame, a dsv packet and a
  // progressive frame again. The last one makes the reader return to sample frames after the
  // packets. Both storage forms are written.
  for (int version : {5, 6}) {
    sim::PacketHeader h;
    std::vector<Bytes> packets = frames_of(small, version, 2);
    packets.push_back(sim::make_single_value_packet(SCAN_IC_FTYPE_MOUSE_EMULATION_META, 1, h));
    sim::ActivePenFields pen;
    pen.value_24 = 1234;
    packets.push_back(sim::make_active_pen_frame(pen, h));
    sim::DsvContent dsv;
    dsv.groups = {{{1, 2}, {10, 20}}};
    dsv.values = {3};
    packets.push_back(sim::make_dsv_packet(dsv, h));
    for (const Bytes &f : frames_of(small, version, 1)) packets.push_back(f);
    for (int compress : {0, 1})
      seed("stream", "packets-between-frames-v" + std::to_string(version) + (compress ? "-huffman" : "-stored"),
           recording(small, packets, compress, static_cast<uint32_t>(version), nullptr));
  }
}

// ---- Plain streams: the header written by the library's writer, then frames
// of versions 1 to 5 in their plain form (samples as words, or nibble-packed).

void put32(Bytes &b, uint32_t v) {
  // The least significant byte comes first: 0x01020304 becomes 04 03 02 01. The plain frames and
  // their bodies use this for their 32-bit numbers.
  for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Nibbles, low nibble of a byte first.
struct NibbleWriter {
  Bytes bytes;
  // True while the last byte has its high half free. A new byte starts with that half at zero, so
  // an odd number of nibbles ends with a zero nibble: 1, 2, 3 give the bytes 21 03.
  bool half = false;
  void nibble(uint32_t n) {
    if (!half) bytes.push_back(static_cast<uint8_t>(n & 0xF));
    else bytes.back() = static_cast<uint8_t>(bytes.back() | (n & 0xF) << 4);
    half = !half;
  }
  // `count` nibbles of value, most significant first.
  void value(uint32_t v, int count) {
    // The order of nibbles in a number is the reverse of their order in a byte: 0x12 with count 2
    // sends 1 and then 2, which share the byte 0x21. nibble() keeps the low four bits, so the
    // shifted value needs no mask here.
    for (int i = count - 1; i >= 0; i--) nibble(v >> (4 * i));
  }
};

// Samples packed with nibble width `width` as the first frame after a header
// holds them: sample 0 absolute, then 4-bit changes of the delta, or the
// escape nibble 8 and an absolute value where a change does not fit.
Bytes pack_samples(const std::vector<int32_t> &samples, int width) {
  // Samples 1000, 1001, 1002 at width 4 show the layout: 1000 is 0x03E8 and goes out as the
  // nibbles 0, 3, E, 8, then two changes of 1 follow. In memory that is 30 8E 11.
  NibbleWriter w;
  // Width 8 is handled separately because shifting a 32-bit one by 32 is undefined in C++. For
  // smaller widths the mask covers that many nibbles, so width 2 gives 0xFF.
  const uint32_t mask = width >= 8 ? 0xFFFFFFFFu : (1u << (4 * width)) - 1;
  for (size_t i = 0; i < samples.size(); i++) {
    const int32_t change = i == 0 ? 0 : samples[i] - samples[i - 1];
    // A negative change is stored as the low four bits of its two's complement, so -5 becomes B.
    // The range stops at -7 because -8 would be the nibble 8, which is the escape. The first
    // sample has no predecessor and takes the absolute form without an escape.
    if (i > 0 && change >= -7 && change <= 7) {
      w.nibble(static_cast<uint32_t>(change));
      continue;
    }
    if (i > 0) w.nibble(8);
    // The absolute value is cut to the width, so a sample wider than that loses its upper digits:
    // 0x7FFF at width 1 is stored as F.
    w.value(static_cast<uint32_t>(samples[i]) & mask, width);
  }
  return w.bytes;
}

// The header comes from the library's writer and the frames are appended as raw bytes. nbr_samples
// has to agree with the sample count of the frames, because a version 1 body carries no count of
// its own.
Bytes plain_stream(const qvtypes_geometry_t *g, int nbr_samples, const std::vector<Bytes> &frames) {
  qvtypes_raw_sampling_scheme_t *scheme = qvtypes_raw_sampling_scheme_create(nbr_samples);
  // Pairs detectors upwards with emitters downwards, so no two lines are alike: with 6 samples the
  // lines are (0,5), (1,4) and so on to (5,0). Each line is also marked valid.
  for (int i = 0; i < nbr_samples; i++) {
    scheme->scan_lines[i].detector = static_cast<int16_t>(i);
    scheme->scan_lines[i].emitter = static_cast<int16_t>(nbr_samples - 1 - i);
    scheme->valid[i] = 1;
  }
  const std::string path = ScratchFile("seed.plain");
  qvdata_writer_t *w = qvdata_create_writer(path.c_str(), QVIPC_TYPE_FILE);
  // The clone and the scheme go to the header, which is why neither is freed here although this
  // function created them.
  qvdata_sequence_header_t *h = qvdata_create_sequence_header("seed", "lib", "fuzz_make_seeds", 1700000000, 17, 1, 2.5f,
                                                              {5, 0, true}, qvtypes_geometry_clone(g), scheme);
  qvdata_write_sequence_header(w, h);
  qvdata_destroy_sequence_header(h);
  qvdata_destroy_writer(w);
  Bytes out = read_file(path);
  fs::remove(path);
  // Joined on after the file has been read back, so the library's writer has no part in the layout
  // of the frames.
  for (const Bytes &f : frames) out.insert(out.end(), f.begin(), f.end());
  return out;
}

// A plain frame: tag, version, number, time; then the version's body.
Bytes plain_frame(uint32_t version, uint32_t number, const Bytes &body) {
  Bytes f;
  put32(f, QVDATA_MAGIC);
  put32(f, version);
  put32(f, number);
  // The time takes two words, and the first one grows with the frame number: frame 2 has 12 and
  // 500. With the tag, version and number this makes a head of 20 bytes before the body.
  put32(f, 10 + number);
  put32(f, 500);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// Version 1: the samples as words; 2: their count first; 3 and 4: the count,
// width, packed length and the packed samples; 5: temperatures before them.
Bytes plain_body(uint32_t version, const std::vector<int32_t> &samples, int width, int temperatures = 2) {
  Bytes b;
  // Two words follow for each temperature. With the default of 2 these are 300, 301, 302 and 303,
  // so this part is 20 bytes long including its count.
  if (version == 5) {
    put32(b, static_cast<uint32_t>(temperatures));
    for (int i = 0; i < 2 * temperatures; i++) put32(b, static_cast<uint32_t>(300 + i));
  }
  // Version 1 goes without the count, so its reader has to take the number of samples from the
  // sampling scheme in the stream header.
  if (version >= 2) put32(b, static_cast<uint32_t>(samples.size()));
  if (version <= 2) {
    for (int32_t v : samples) put32(b, static_cast<uint32_t>(v));
    return b;
  }
  // Packed first because its length goes in front of it. That length counts bytes, with a
  // half-filled last byte counted as a whole one. The width takes one byte, the length four.
  const Bytes packed = pack_samples(samples, width);
  b.push_back(static_cast<uint8_t>(width));
  put32(b, static_cast<uint32_t>(packed.size()));
  b.insert(b.end(), packed.begin(), packed.end());
  return b;
}

// kind is taken modulo 4, so callers can add a frame number to it and get a different pattern in
// each frame. In pack_samples the first pattern changes by 1 and the third by -5, both short
// enough for one nibble, while the second jumps by 0x7FFF and needs an escape for each sample
// after the first.
std::vector<int32_t> sample_pattern(int kind, int n) {
  std::vector<int32_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    switch (kind % 4) {
      case 0: v[i] = 1000 + i; break;                      // small changes
      case 1: v[i] = (i % 2) ? 0x7FFF : 0; break;           // escapes
      case 2: v[i] = -5 * i; break;                          // negative
      // The unsigned product wraps at 32 bits and the shift keeps its top 12, so the values are
      // scattered but below 4096 and equal in each run: index 1 gives 2531 and index 2 gives 966.
      default: v[i] = static_cast<int32_t>((i * 2654435761u) >> 20); break;
    }
  }
  return v;
}

void plain_stream_seeds(const std::vector<Geometry> &gs) {
  const qvtypes_geometry_t *small = by_name(gs, "small_four_sided");
  const int n = 6;
  for (uint32_t version = 1; version <= 5; version++) {
    for (int kind = 0; kind < 4; kind++) {
      // Versions 1 and 2 store whole words and need no width. For 3 to 5 the formula spreads the
      // widths over the kinds: version 3 gets 4, 7, 2, 5, version 4 gets 5, 8, 3, 6 and version 5
      // gets 6, 1, 4, 7, so each width from 1 to 8 occurs.
      const int width = version <= 2 ? 0 : 1 + (kind * 3 + static_cast<int>(version)) % 8;
      std::vector<Bytes> frames;
      // The frame number is used twice more: it moves the sample pattern on, and it is the number
      // of temperatures, so a version 5 stream has frames with 1, 2 and 3 of them.
      for (uint32_t number = 1; number <= 3; number++)
        frames.push_back(plain_frame(version, number, plain_body(version, sample_pattern(kind + static_cast<int>(number), n),
                                                                 width ? width : 4, static_cast<int>(number))));
      seed("stream", "plain-v" + std::to_string(version) + "-" + std::to_string(kind), plain_stream(small, n, frames));
    }
  }
  // Versions mixed in one stream.
  std::vector<Bytes> mixed;
  // The version serves as the frame number too, so the numbers rise from 1 to 5 through the stream
  // while the body layout changes with each frame.
  for (uint32_t version = 1; version <= 5; version++)
    mixed.push_back(plain_frame(version, version, plain_body(version, sample_pattern(0, n), 4)));
  seed("stream", "plain-mixed", plain_stream(small, n, mixed));
}

// Writes 7 seeds per variant: four legacy versions, version 5, version 6 and version 6 split into
// transport frames. With one variant for the default geometry and four for the small one that
// makes 35.
void frame_seeds(const std::vector<Geometry> &gs) {
  // The harness's geometries: 0 the default, 1 small_four_sided.
  const qvtypes_geometry_t *harness[2] = {by_name(gs, "default"), by_name(gs, "small_four_sided")};
  struct Variant {
    std::string suffix;
    int frames;
    Look look;
    sim::TransportOptions transport;
  };
  // These options matter for path 3 alone, where frames go through to_transport(). The three sets
  // differ in what they stress: plain splitting, small pieces interleaved with fillers, and the
  // loss and error markers.
  sim::TransportOptions chunked, interleaved, marked;
  chunked.max_payload = 100;
  interleaved.max_payload = 40;
  interleaved.interleave = true;
  interleaved.fillers_between = 1;
  marked.early_sub_frames = {0};
  marked.receive_error_marker = true;
  marked.lost_marker = true;
  for (int which = 0; which < 2; which++) {
    const qvtypes_geometry_t *g = harness[which];
    // The default geometry's frames are large: one frame of each kind.
    Look first;
    // True for geometry 0, the default one, whose single frame is then an interlaced half and not
    // a full frame.
    first.halves = !which;
    std::vector<Variant> variants = {{"", which ? 3 : 1, first, chunked}};
    if (which) {
      variants.push_back({"-one", 1, {1, 0, 1}, {}});
      variants.push_back({"-saturated", 2, {2, 3, 1}, interleaved});
      // Six frames give two rounds of progressive, half 0 and half 1, so this variant has the
      // longest run of frames for the harness to follow.
      variants.push_back({"-noisy", 6, {3, 1, 0x7C02}, marked});
    }
    for (const Variant &v : variants) {
      for (int path = 0; path < 4; path++) {
        const int versions[] = {0, 2, 3, 4};
        // Path 0 stands for the legacy versions and runs once for each of them; the other paths
        // have one version each and run once.
        const int count = path == 0 ? 4 : 1;
        for (int k = 0; k < count; k++) {
          const int version = path == 0 ? versions[k] : path == 1 ? 5 : 6;
          std::vector<Bytes> frames = frames_of(g, version, v.frames, v.look);
          // Bit 0 is the geometry and the bits above it are the path, so the small geometry with
          // path 3 gives 7. The shift binds tighter than the or, so the expression needs no
          // brackets. The order of the array above and of the paths has to match what the harness
          // reads from this byte.
          Bytes in = {static_cast<uint8_t>(which | path << 1)};
          if (path == 3) {
            // frames_of has already destroyed the scheme it built the frames with, so the
            // splitting gets a version 6 scheme of its own, made from the same geometry. The
            // frames on this path are version 6 too.
            qvtypes_scan_ic_scheme_v5_t *s = qvtypes_scan_ic_scheme_v6_create_from_geometry(g);
            for (const Bytes &f : frames) chunk(in, sim::to_transport(f, s, v.transport));
            qvtypes_scan_ic_scheme_v5_destroy(s);
          } else {
            for (const Bytes &f : frames) chunk(in, f);
          }
          seed("frames", std::string(which ? "small" : "default") + "-v" + std::to_string(version) +
                             (path == 3 ? "-transport" : "") + v.suffix,
               in);
        }
      }
    }
  }
}

void packet_seeds() {
  sim::PacketHeader h;
  seed("packets", "brush", sim::make_single_value_packet(SCAN_IC_FTYPE_BRUSH_MODE_META, 1, h));
  seed("packets", "mouse", sim::make_single_value_packet(SCAN_IC_FTYPE_MOUSE_EMULATION_META, 0, h));
  seed("packets", "touches", sim::make_single_value_packet(SCAN_IC_FTYPE_OUTPUT_ALL_AS_TOUCHES_META, 1, h));
  sim::DsvContent dsv;
  dsv.kind = 1;
  dsv.groups = {{{1, 2, 3}, {10, 20, 30}}, {{4}, {40}}};
  dsv.values = {7, 8};
  seed("packets", "dsv", sim::make_dsv_packet(dsv, h));
  sim::QvdecContent q;
  q.dim_a = 2;
  q.dim_b = 3;
  q.dim_c = 2;
  q.parameter = 9;
  // The table sizes have to follow from the dimensions: 2 x 3 = 6 entries, 3 entries, and 2 x 3 x
  // 2 = 12 entries.
  q.table_ab.assign(6, 5);
  q.table_b.assign(3, 6);
  q.table_abc.assign(12, 7);
  seed("packets", "qvdec", sim::make_qvdec_packet(q, h));
  for (uint8_t ftver = 0; ftver <= 3; ftver++) {
    sim::PacketHeader ph;
    ph.ftver = ftver;
    sim::ActivePenFields pen;
    pen.value_24 = 100 + ftver;
    pen.word_53 = 3;
    pen.byte_61 = 1;
    seed("packets", "pen-ftver" + std::to_string(ftver), sim::make_active_pen_frame(pen, ph));
  }
  // The value is used as the payload and in two header fields as well, so one loop covers zero, a
  // number other than 0 and 1, and the largest byte in each of them.
  for (uint8_t value : {0, 2, 255}) {
    sim::PacketHeader ph;
    ph.fnum = value;
    ph.fbits = value;
    seed("packets", "brush-" + std::to_string(value), sim::make_single_value_packet(SCAN_IC_FTYPE_BRUSH_MODE_META, value, ph));
    seed("packets", "touches-" + std::to_string(value),
         sim::make_single_value_packet(SCAN_IC_FTYPE_OUTPUT_ALL_AS_TOUCHES_META, value, ph));
  }
  // dsv records: no group, one, two of different lengths, many values.
  const std::vector<sim::DsvContent> dsvs = {
      {0, {}, {}},
      {2, {{{9}, {0xFFFFFFFF}}}, {}},
      {3, {{{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}}, {{6, 7}, {6, 7}}}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {255, {{{}, {}}, {{}, {}}}, {42}},
  };
  for (size_t i = 0; i < dsvs.size(); i++) seed("packets", "dsv-" + std::to_string(i), sim::make_dsv_packet(dsvs[i], h));
  // qvdec records of other shapes.
  for (const auto &[a, b, c] : std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{{0, 0, 0}, {1, 1, 1}, {3, 1, 4}, {1, 5, 0}}) {
    sim::QvdecContent q;
    q.dim_a = a;
    q.dim_b = b;
    q.dim_c = c;
    q.parameter = a + b + c;
    // A zero dimension empties the tables it takes part in. For {1, 5, 0} the first two tables
    // have 5 entries each and the third has none, which tests a record whose tables are partly
    // absent.
    q.table_ab.assign(a * b, 0x01020304);
    q.table_b.assign(b, 0xFFFFFFFF);
    q.table_abc.assign(a * b * c, 0xBEEF);
    seed("packets", "qvdec-" + std::to_string(a) + "x" + std::to_string(b) + "x" + std::to_string(c),
         sim::make_qvdec_packet(q, h));
  }
  // Pens with every field set, of every FTVER.
  for (uint8_t ftver = 0; ftver <= 3; ftver++) {
    sim::PacketHeader ph;
    ph.ftver = ftver;
    ph.fnum = 77;
    sim::ActivePenFields pen;
    // Limits are mixed with small distinct numbers: full fields and lone top bits show how a value
    // is widened or signed, while runs such as 10 to 60 reveal a field read from the wrong place.
    pen.value_24 = 0xFFFFFFFF;
    pen.value_28 = 0x80000000;
    pen.word_32 = 0xFFFF;
    pen.word_34 = 1;
    pen.bytes_36 = {1, 2, 3, 4};
    pen.words_40 = {10, 20, 30, 40, 50, 60};
    pen.byte_52 = 0xFF;
    pen.word_53 = 0x1234;
    pen.word_55 = 0xFFFF;
    pen.byte_57 = 7;
    pen.word_58 = 0x8000;
    pen.byte_60 = 1;
    pen.byte_61 = 0xFF;
    seed("packets", "pen-full-ftver" + std::to_string(ftver), sim::make_active_pen_frame(pen, ph));
  }
}

void nibble_seeds() {
  // width, 16-bit count, then packed frames by length
  const struct {
    const char *name;
    uint8_t width;
    uint16_t count;
    std::vector<Bytes> frames;
  } cases[] = {
      {"width4", 4, 4, {{0x12, 0x34, 0x56}, {0x00, 0x00}}},
      {"escape", 2, 3, {{0x21, 0x83, 0x41}, {0x11, 0x11}}},
      {"width8", 8, 2, {{0x78, 0x56, 0x34, 0x12, 0x01}}},
  };
  for (const auto &c : cases) {
    // The count is split low byte first, like the chunk lengths that follow it. Frames are stored
    // as chunks, so a frame may have any length and the harness still finds the next one.
    Bytes in = {c.width, static_cast<uint8_t>(c.count), static_cast<uint8_t>(c.count >> 8)};
    for (const Bytes &f : c.frames) chunk(in, f);
    seed("nibble", c.name, in);
  }
  // Frames packed as a recording holds them, for every width: sample
  // patterns with small changes, escapes and negative values.
  for (int width = 1; width <= 8; width++) {
    for (int kind = 0; kind < 3; kind++) {
      // Gives 4, 9 and 14 samples. These stay below 256, which is why the high byte of the count
      // can be a plain 0 in the line below.
      const int n = 4 + 5 * kind;
      Bytes in = {static_cast<uint8_t>(width), static_cast<uint8_t>(n), 0};
      // The pattern moves on with the frame, so the three frames of one seed differ: kind 2 uses
      // patterns 2, 3 and then 0 again.
      for (int frame = 0; frame < 3; frame++) chunk(in, pack_samples(sample_pattern(kind + frame, n), width));
      seed("nibble", "width" + std::to_string(width) + "-" + std::to_string(kind), in);
    }
  }
}

void protocol_seeds() {
  using qvsim::EncQuery;
  using qvsim::EncSubParam;
  using qvsim::EncValue;
  EncQuery q;
  q.id = 5;
  q.name = "offset";
  q.description = "display offset";
  EncSubParam i{'i', "count", "", "a count", "", true, 0, 10};
  EncSubParam f{'f', "gain", "", "", "", false, 0, 0};
  EncSubParam s{'s', "text", "", "", "", false, 0, 0};
  EncSubParam v{'v', "x", "y", "x part", "y part", false, 0, 0};
  // The values below are listed in this same order and with the same type letters. The 'v'
  // parameter has two names because it stands for a pair.
  q.params = {i, f, s, v};
  const std::vector<EncValue> values = {{'i', 7, 0, ""}, {'f', 0, 1.5f, ""}, {'s', 0, 0, "abc"}, {'v', 1, 0, ""}};
  for (int keyed = 0; keyed < 2; keyed++) {
    const uint16_t product = 0x008D;
    // The key is wider than the 16-bit product number so that -1 can mean no key without clashing
    // with a real number.
    const int32_t key = keyed ? product : -1;
    // Bit 0 says whether a key follows, and the bits above it hold the number of descriptors, one
    // here. The keyed seed thus begins 03 8D 00, the product number having its low byte first.
    Bytes in = {static_cast<uint8_t>(keyed | 1 << 1)};
    if (keyed) {
      in.push_back(static_cast<uint8_t>(product));
      in.push_back(static_cast<uint8_t>(product >> 8));
    }
    chunk(in, keyed ? qvsim::enc_descriptor_scrambled(q, key) : qvsim::enc_descriptor(q));
    // Each reply after the descriptors starts with a tag byte: 0 in front of a message, 1 in front
    // of a set answer.
    in.push_back(0);
    chunk(in, keyed ? qvsim::enc_message_scrambled(q.id, 1, values, key) : qvsim::enc_message(q.id, 1, values));
    in.push_back(1);
    chunk(in, qvsim::enc_set_answer(q.id, uint8_t{1}, key));
    seed("protocol", keyed ? "keyed" : "plain", in);
  }
  // Descriptors of other shapes, each with a message of its values and a set
  // answer: one parameter of each type, ranges, a list entry, empty texts,
  // many parameters, and descriptors in the table that no message names.
  struct Shape {
    std::string name;
    EncQuery query;
    std::vector<EncValue> values;
  };
  std::vector<Shape> shapes;
  for (char type : {'i', 'f', 's', 'v'}) {
    EncQuery one;
    // The remainder keeps the numbers small: 'i' gives 19, 's' gives 13, and 'f' and 'v' both give
    // 16. The shared number does no harm, since each descriptor goes into a seed of its own beside
    // q, whose number is 5.
    one.id = static_cast<uint8_t>(10 + type % 16);
    one.name = std::string("ONE_") + type;
    one.description = "one value";
    // The second name and description are filled for 'v' alone, and 'i' is the one type with a
    // range. The value -2 that goes with it below lies inside -5 to 5.
    one.params = {{type, "a", type == 'v' ? "b" : "", "first", type == 'v' ? "second" : "", type == 'i', -5, 5}};
    shapes.push_back({std::string("one-") + type, one, {{type, type == 'v' ? 3 : -2, 0.25f, "text"}}});
  }
  EncQuery entry;
  entry.id = 61;
  entry.list_id = 60;
  entry.version = 1;
  entry.flags = 3;
  entry.name = "KEY";
  entry.params = {i, f, v};
  shapes.push_back({"list-entry", entry, {{'i', 1, 0, ""}, {'f', 0, -0.5f, ""}, {'v', 256, 0, ""}}});
  EncQuery bare;
  bare.id = 200;
  shapes.push_back({"no-parameters", bare, {}});
  EncQuery many;
  many.id = 99;
  many.name = "MANY";
  std::vector<EncValue> many_values;
  for (int k = 0; k < 24; k++) {
    // Integers and floats alternate, and each third parameter has a range from 0 to its own index.
    // The value added below is that index, so it sits exactly on the upper limit.
    many.params.push_back({k % 2 ? 'f' : 'i', "p" + std::to_string(k), "", "", "", k % 3 == 0, 0, k});
    many_values.push_back({k % 2 ? 'f' : 'i', k, k * 0.5f, ""});
  }
  shapes.push_back({"many", many, many_values});
  EncQuery raw = q;
  raw.id = 7;
  // There are five names for four parameters, because the 'v' parameter uses two. The parameter
  // list itself is copied from q, so its values can be reused.
  raw.sub_names_raw = "count\tgain\ttext\tx\ty";
  raw.sub_descriptions_raw = "";
  shapes.push_back({"raw-texts", raw, values});
  for (const Shape &shape : shapes) {
    for (int keyed = 0; keyed < 2; keyed++) {
      const int32_t key = keyed ? 0x1234 : -1;
      // The same layout as above, now with two descriptors in the table: the head byte is 4 for
      // the plain form and 5 for the keyed one. The key 0x1234 follows low byte first.
      Bytes in = {static_cast<uint8_t>(keyed | 2 << 1)};
      if (keyed) in.insert(in.end(), {0x34, 0x12});
      chunk(in, keyed ? qvsim::enc_descriptor_scrambled(shape.query, key) : qvsim::enc_descriptor(shape.query));
      chunk(in, keyed ? qvsim::enc_descriptor_scrambled(q, key) : qvsim::enc_descriptor(q));
      for (uint8_t status : {0, 1, 5}) {
        in.push_back(0);
        chunk(in, keyed ? qvsim::enc_message_scrambled(shape.query.id, status, shape.values, key)
                        : qvsim::enc_message(shape.query.id, status, shape.values));
      }
      in.push_back(1);
      chunk(in, qvsim::enc_set_answer(shape.query.id, uint8_t{0}, key));
      in.push_back(1);
      // An answer with no status byte at all, next to the one above whose status is 0.
      chunk(in, qvsim::enc_set_answer(shape.query.id, std::nullopt, key));
      seed("protocol", shape.name + (keyed ? "-keyed" : "-plain"), in);
    }
  }
}

void block_seeds() {
  // Runs through the eight combinations of the three optional members that pds_record switches by
  // bit. The first byte of a blocks seed is the kind: 0 for a parameter record, 1 for soft keys.
  for (int variant = 0; variant < 8; variant++) {
    qvdata_pds_parameters_t *p = pds_record(variant);
    Bytes in = {0};
    Bytes b = save_pds(p);
    in.insert(in.end(), b.begin(), b.end());
    seed("blocks", "pds-" + std::to_string(variant), in);
    qvdata_pds_parameters_destroy(p);
  }
  qvtypes_soft_keys_t none{}, two = two_keys();
  // The name is made from the key count, so these two become soft-keys-0 and soft-keys-2. The loop
  // near the end of the function uses the same scheme with other counts.
  for (const qvtypes_soft_keys_t *k : {&none, &two}) {
    Bytes in = {1};
    const Bytes b = fuzz::saved(k, qvtypes_soft_keys_save_size, qvtypes_soft_keys_save_memory);
    in.insert(in.end(), b.begin(), b.end());
    seed("blocks", std::string("soft-keys-") + std::to_string(k->nbr_keys), in);
  }
  // A record holding one member each, of every kind the block knows.
  const uint8_t state[QVDATA_PDS_INTT_OPTIM_SIZE] = {1, 2, 3, 4};
  const qvtypes_soft_keys_t keys = two_keys();
  // set is a generic argument because each macro below passes a lambda of its own type. It gets a
  // fresh record and is the only thing that changes it, so the saved block holds that single
  // member.
  auto one = [&](const std::string &name, auto set) {
    qvdata_pds_parameters_t *p = qvdata_pds_parameters_create();
    set(p);
    Bytes in = {0};
    const Bytes b = save_pds(p);
    in.insert(in.end(), b.begin(), b.end());
    seed("blocks", "pds-only-" + name, in);
    qvdata_pds_parameters_destroy(p);
  };
// One macro for each kind of member in the library's list. The member name becomes part of both
// the setter's name and the seed's name.
#define SEED_BYTE(name) one(#name, [](qvdata_pds_parameters_t *p) { qvdata_pds_parameters_set_##name(p, 0xA5); });
#define SEED_ONE_BIT(name) SEED_BYTE(name)
#define SEED_VECTOR(name) one(#name, [](qvdata_pds_parameters_t *p) { qvdata_pds_parameters_set_##name(p, {-1, 1 << 20}); });
#define SEED_VECTOR_PAIR(name) \
  one(#name, [](qvdata_pds_parameters_t *p) { qvdata_pds_parameters_set_##name(p, {1, -1}, {256, -256}); });
// Captures by reference, unlike the macros above, because the value is a local array and not a
// constant written into the lambda.
#define SEED_STATE(name) one(#name, [&](qvdata_pds_parameters_t *p) { qvdata_pds_parameters_set_##name(p, state); });
#define SEED_SOFT_KEYS(name) one(#name, [&](qvdata_pds_parameters_t *p) { qvdata_pds_parameters_set_##name(p, &keys); });
// The kind column is pasted into a macro name and picks one of the macros above; bit and width are
// not used. A new member of a known kind gets its seed without a change here, and a new kind
// doesn't compile until it has a SEED_ macro.
#define SEED_MEMBER(bit, width, kind, name) SEED_##kind(name)
  QVDATA_PDS_MEMBERS(SEED_MEMBER)
#undef SEED_MEMBER
#undef SEED_SOFT_KEYS
#undef SEED_STATE
#undef SEED_VECTOR_PAIR
#undef SEED_VECTOR
#undef SEED_ONE_BIT
#undef SEED_BYTE
  // Soft-key blocks of other lengths, up to the most a block holds.
  for (int n : {1, 5, QVTYPES_MAX_NBR_SOFT_KEYS}) {
    qvtypes_soft_keys_t k{};
    k.nbr_keys = static_cast<uint8_t>(n);
    // The numbers follow from the index, so a key read from the wrong position shows up: key 4 is
    // {4, 12, 4, 1, {4, -4}, {1024, 0}}.
    for (int i = 0; i < n; i++) k.keys[i] = {i, static_cast<uint16_t>(i * 3), static_cast<uint8_t>(i), 1, {i, -i}, {256 * i, 0}};
    Bytes in = {1};
    const Bytes b = fuzz::saved(&k, qvtypes_soft_keys_save_size, qvtypes_soft_keys_save_memory);
    in.insert(in.end(), b.begin(), b.end());
    seed("blocks", "soft-keys-" + std::to_string(n), in);
  }
}

void text_seeds() {
  seed("config_file", "station",
       "// station setup\nVariant=1\nTestSetupFile=setup.txt\nSerialPattern=^[0-9]{8}$\n"
       "Limit=3.5\r\nHex=0x10\nEmpty=\n");
  seed("config_file", "latin1", "Name=Gr\xfcn\nValue=  7  \n//comment\n\nTrail=12abc");
  // The length of 11 is given because the text has a zero byte in the middle; without it the
  // string would end after B=2.
  seed("config_file", "zero-byte", std::string("A=1\nB=2\0C=3", 11));
  // Display replies: the first byte chooses the kind.
  Bytes ack = {0x30, 0xAA, 0x30, 0x02, 0x00, 0x00, 0x01, 0x31};
  seed("display_replies", "wirepilot-reply", ack);
  seed("display_replies", "wirepilot-nack", Bytes{0x30, 0xAA, 0x30, 0x01, 0x00, 0x01, 0x00});
  seed("display_replies", "login-text", "\x01\r\n  Login: admin\r\n");
  seed("display_replies", "numbers", "\x02LAN192.168.0.10:5000");
  seed("display_replies", "pair", "\x06 12 , -4 ");
  seed("display_replies", "ini", "\x03[Connection]\r\nUsePort=1\r\n[BAUDRATE]\r\nBPS_1=9600\r\n; note\r\n");
}

// The station's setup file and test setup files with the keys the station
// reads, in the forms the README describes.
void setup_file_seeds() {
  // Each pair is a seed name and a complete file. The number cases lie on both sides of the signed
  // 32-bit limit, 2147483647 and 2147483648. The UTF-16 text is built with its length of 10, since
  // half of its characters are zero bytes.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"integration", "TestSetup=setup/integration.txt\nResultPath=results\nOverrideProductName=Module 15\"\n"},
      {"service-centre", "TestMode=SC\nTestSetup=sc.txt\n"},
      {"module", "TestMode=MODULE\nTestSetup=module.txt\nNoWarp=YES\nDebugConsole=1\n"},
      {"module-iqc", "TestMode=MODULE_IQC\nTestSetup=iqc.txt\nQVData=/tmp/recording.qvd\n"},
      {"step-limits",
       "AnalyzeFrames=50\nOffsetPointLimit=0.5\nOffsetAverageLimit=0.25\nSignalLevelThreshold=120\n"
       "InvalidScanlinePerc=2.5\nDetectorNoiseAdcCounts=12\nDetectorNoiseNthLimit=3\nsdiffMeanLimit=1.5e1\n"
       "sdiffPercentile=0.95\nSignalLimitLL=300\nSignalLimitSS=250\nSameSideNeighbour=0.7\nPenRSSILimit=-40\n"
       "WarpLimitLL=10\nWarpLimitSS=9\nWarpLimitLowSS=-9\nWarpLimitLowLL=-10\n"},
      {"numbers", "A=+7\nB=-2147483648\nC=2147483647\nD=2147483648\nE=1.5\nF=1,5\nG=.5\nH=5.\nI=1e40\nJ=nan\nK=inf\n"
                  "L=0x1F\nM= 12 \nN=\n"},
      {"repeated-keys", "Key=first\nKey=second\n key=indented\nkey=lower\n=no key\nno value\n//Key=comment\n"},
      {"utf8-bom", "\xEF\xBB\xBFTestSetup=s\xC3\xA9tup.txt\nResultPath=R\xC3\xA9sultats\n"},
      {"utf16-bom", std::string("\xFF\xFET\0=\0x\0\n\0", 10)},
      {"cr-only", "A=1\rB=2\rC=3"},
      {"long-line", "Key=" + std::string(3000, 'x') + "\n"},
  };
  for (const auto &[name, text] : files) seed("config_file", name, text);
}

void display_reply_seeds() {
  // wirepilot replies as the stand-in display of its tests sends them: the
  // first byte is the command awaited (a multiple of four chooses the reply
  // reader).
  struct Reply {
    std::string name;
    uint8_t cmd, status;
    Bytes payload;
  };
  const std::vector<Reply> replies = {
      {"ok-empty", 0x20, 0, {}},          {"ok-byte", 0x24, 0, {1}},
      {"status-error", 0x28, 3, {}},      {"text", 0x2C, 0, bytes_of("MODEL 15 REV 2")},
      {"long", 0x40, 0, Bytes(200, 0x55)}, {"other-command", 0x44, 0, {9, 9}},
  };
  for (const Reply &r : replies) {
    // The awaited command comes first and isn't part of the packet. reply_packet() gets the same
    // command, so the reply matches what the reader waits for.
    Bytes in = {r.cmd};
    const Bytes p = reply_packet(r.cmd, r.status, r.payload);
    in.insert(in.end(), p.begin(), p.end());
    seed("display_replies", "wirepilot-" + r.name, in);
  }
  // A reply after noise, and one for another command first.
  Bytes noisy = {0x30, 0x00, 0xFF, 0x55};
  // The buffer's first byte is again the awaited command, 0x30, and the three bytes behind it are
  // the noise. The reply for 0x31 comes next, so the reader has to pass over both before it
  // reaches its own.
  for (const Bytes &p : {reply_packet(0x31, 0, {1}), reply_packet(0x30, 0, {2, 3})}) noisy.insert(noisy.end(), p.begin(), p.end());
  seed("display_replies", "wirepilot-after-noise", noisy);
  // Login texts (kind 1, and 5 with blanks skipped).
  for (const auto &[name, text] : std::vector<std::pair<std::string, std::string>>{
           {"login-blanks", "\x05\r\n   Password: \r\n"}, {"login-control-only", "\x01\x01\x02\x03\r\n"},
           {"login-long", "\x01" + std::string(600, 'L')}})
    seed("display_replies", name, text);
  // Numbers and ports (kind 2) as the link tests give them.
  const char *texts[] = {"LAN127.0.0.1:1", "LANdisplay.local:65535", "LAN10.0.0.1:65536", "COM1", "/dev/ttyUSB0",
                         "115200", "-17", "3, 4", "2.5", "LAN10 0.0.1:80"};
  // The kind byte is joined at run time. Written in one literal with a text such as 115200, the
  // digits would be taken as part of the hexadecimal escape. The ports 65535 and 65536 are the
  // last valid one and the first beyond it.
  for (size_t i = 0; i < std::size(texts); i++)
    seed("display_replies", "text-" + std::to_string(i), std::string("\x02") + texts[i]);
  // ini files (kind 3) as the link libraries write them.
  seed("display_replies", "ini-linkpilot",
       "\x03[Connection]\nUsePort=0\nLanHost=192.168.1.20\nLanPort=10008\nComPort=/dev/ttyS0\n[BAUDRATE]\nBPS_1=9600\n"
       "BPS_2=19200\nBPS_3=115200\n[Timing]\nReplyTimeout=2.5\n");
  seed("display_replies", "ini-odd", "\x03; comment\n[]\n=value\nkey\n[Section\nA = B \n[Section]\nA=C\n\xEF\xBB\xBF[X]\n");
}

void usb_seeds() {
  seed("usb_descriptors", "product", usb::string_descriptor_from_utf8("Touch Device"));
  // A vendor-defined HID collection with a 64-byte feature report and a
  // 64-byte input report, report id 1.
  const Bytes hid = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
                     0x75, 0x08, 0x95, 0x3F, 0x09, 0x02, 0xB1, 0x02, 0x09, 0x03, 0x81, 0x02, 0xC0};
  seed("usb_descriptors", "hid-report", hid);
  // The seeds are named by the text's length in UTF-8 bytes, so each text needs a length of its
  // own; the one with the umlaut counts 5. The list runs from an empty text to 200 characters and
  // includes one outside the 16-bit range, which UTF-16 stores as two units.
  for (const std::string &text : std::vector<std::string>{"", "T", "Touch Device 15\"", "Gr\xC3\xBCn", "\xE2\x82\xAC sign", "\xF0\x9F\x98\x80 outside the plane",
                                  std::string(200, 'W')})
    seed("usb_descriptors", "product-" + std::to_string(text.size()), usb::string_descriptor_from_utf8(text));
  // HID report descriptors, short items: (tag | type | size code), data.
  const std::vector<std::pair<std::string, Bytes>> reports = {
      {"mouse", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x03, 0x81, 0x02, 0xC0}},
      {"two-reports", {0x06, 0x01, 0xFF, 0x09, 0xF1, 0xA1, 0x01, 0x85, 0xFF, 0x75, 0x08, 0x95, 0x3F, 0x09, 0x01, 0xB1,
                       0x02, 0x85, 0x01, 0x95, 0x08, 0x09, 0x02, 0x81, 0x02, 0xC0}},
      {"output-report", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x96, 0x00, 0x01, 0x09, 0x03, 0x91, 0x02, 0xC0}},
      {"nested", {0x05, 0x0D, 0x09, 0x04, 0xA1, 0x01, 0x09, 0x22, 0xA1, 0x02, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02, 0x75,
                  0x07, 0x81, 0x03, 0xC0, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02, 0xC0}},
      {"push-pop", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x04, 0xA4, 0x75, 0x10, 0x81, 0x02, 0xB4,
                    0xB1, 0x02, 0xC0}},
      {"four-byte-items", {0x07, 0x00, 0x00, 0x01, 0xFF, 0x0B, 0x01, 0x00, 0x00, 0xFF, 0xA1, 0x01, 0x77, 0x08, 0x00, 0x00,
                           0x00, 0x97, 0x40, 0x00, 0x00, 0x00, 0x81, 0x02, 0xC0}},
      {"long-item", {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0xC0}},
      {"two-collections", {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0xC0, 0x06, 0x00, 0xFF,
                           0x09, 0x01, 0xA1, 0x01, 0x95, 0x40, 0xB1, 0x02, 0xC0}},
  };
  for (const auto &[name, bytes] : reports) seed("usb_descriptors", "hid-" + name, bytes);
}

// Device replies for the scripted-device harnesses: one length byte, then the bytes.
void reply(Bytes &out, const Bytes &b) {
  // A single byte holds the length, so a reply can have at most 255 bytes. An empty one is a lone
  // zero, which stands for a read that returns nothing.
  out.push_back(static_cast<uint8_t>(b.size()));
  out.insert(out.end(), b.begin(), b.end());
}

// Works on a std::string, so zero bytes survive when the caller gives the length, as the bridge
// replies with binary numbers do.
Bytes text_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

void device_reply_seeds() {
  // Bridge: a command (selector, scan controller) and acknowledged replies.
  const std::vector<std::pair<int, std::string>> bridge = {
      {0, "ACK!0123456789ABCDEF"}, {1, "ACK!0000002A"},       {2, "ACK!TouchBridge"}, {3, std::string("ACK!\1\0\0\0\2\0\0\0\3\0\0\0", 16)},
      {4, std::string("ACK!\x10\0\0\0geometry_version", 24)}, {5, std::string("ACK!\1\0\0\0\2\0\0\0", 12)},
      {8, "ACK!00000000"},         {9, "ACK!00000005"},       {12, "ACK!\x01\x02\x03"},  {14, "ACK!"},
      {15, "ACK!0107"}};
  for (const auto &[which, text] : bridge) {
    // The selector comes first, then the scan controller. The same reply is queued four times so
    // that a command which reads more than once still finds an acknowledged one.
    Bytes in = {static_cast<uint8_t>(which), 1};
    for (int i = 0; i < 4; i++) reply(in, text_bytes(text));
    seed("bridge_replies", "command-" + std::to_string(which), in);
  }
  // Every command to another scan controller, refused ("NAK!"), answered
  // short, and a session of several commands in a row.
  for (int which = 0; which < 16; which++) {
    Bytes in = {static_cast<uint8_t>(which), 3};
    if (which == 7 || which == 12) in.push_back(2);
    // Three ways to fail in a row: a refusal, a reply one character short of "ACK!", and an empty
    // read.
    reply(in, text_bytes("NAK!"));
    reply(in, text_bytes("ACK"));
    reply(in, Bytes{});
    seed("bridge_replies", "refused-" + std::to_string(which), in);
  }
  Bytes session;
  // The commands share one input, so state left by one is there for the next. The controller
  // number cycles through 0 to 3 with the selector, and each command has two replies.
  for (const auto &[which, text] : bridge) {
    session.push_back(static_cast<uint8_t>(which));
    session.push_back(static_cast<uint8_t>(which % 4));
    for (int i = 0; i < 2; i++) reply(session, text_bytes(text));
  }
  seed("bridge_replies", "session", session);
  // Geometry download of a real geometry's text, in pieces.
  Bytes geometry = {4, 0};
  // Given with its length of 8, since the number after "ACK!" begins with a zero byte and the
  // literal would otherwise end there.
  reply(geometry, text_bytes(std::string("ACK!\x00\x01\0\0", 8)));
  const std::string text(sim::kSimBuiltinGeometry);
  // At most ten replies, each "ACK!" and up to 196 characters of text. That makes 200 bytes, which
  // fits the single length byte of reply().
  for (size_t at = 0; at < text.size() && at < 2000; at += 200) reply(geometry, text_bytes("ACK!" + text.substr(at, 196)));
  seed("bridge_replies", "geometry-download", geometry);
  // DFU: statuses (bStatus, 3 bytes poll time-out, bState, iString) through a
  // download and its manifestation, then the upload text; and a detach.
  auto status = [](uint8_t state) { return Bytes{0, 10, 0, 0, state, 0}; };
  // The first byte chooses the operation: 0 is a download, 1 a detach. The scripted statuses are
  // consumed in order, so their number and sequence decide how far the operation gets.
  Bytes download = {0};
  for (int i = 0; i < 4; i++) reply(download, status(DFU_STATE_DNLOAD_IDLE));
  for (int i = 0; i < 3; i++) reply(download, status(DFU_STATE_IDLE));
  reply(download, text_bytes("#USB_PID=0x008D\n#PRODUCT_NAME=Touch\n#VERSION=0x0213\n"));
  // A DFU upload ends with a transfer shorter than the one asked for, so the text is followed by
  // an empty reply.
  reply(download, Bytes{});
  seed("dfu_replies", "download", download);
  Bytes detach = {1};
  for (int i = 0; i < 3; i++) reply(detach, status(DFU_STATE_IDLE));
  seed("dfu_replies", "detach", detach);
  Bytes error = {0};
  for (int i = 0; i < 3; i++) reply(error, Bytes{11, 0, 0, 0, DFU_STATE_ERROR, 0});
  seed("dfu_replies", "error-state", error);
  // Longer poll time-outs, a busy device, an upload text of other forms and
  // states a download does not expect.
  auto status_of = [](uint8_t bstatus, uint32_t poll, uint8_t state) {
    // The poll time-out takes three bytes, low byte first: 5000 is 0x1388 and becomes 88 13 00.
    // The largest value that fits is 0xFFFFFF, used in the slow-poll case.
    return Bytes{bstatus, static_cast<uint8_t>(poll), static_cast<uint8_t>(poll >> 8), static_cast<uint8_t>(poll >> 16), state, 0};
  };
  // Each case is a list of statuses, played in order. The short-status case has replies of 2 and 5
  // bytes where a full status has 6.
  const std::vector<std::pair<std::string, std::vector<Bytes>>> downloads = {
      {"slow-poll", {status_of(0, 5000, DFU_STATE_DNLOAD_IDLE), status_of(0, 0xFFFFFF, DFU_STATE_DNLOAD_IDLE),
                     status_of(0, 10, DFU_STATE_IDLE), status_of(0, 10, DFU_STATE_IDLE), status_of(0, 10, DFU_STATE_IDLE)}},
      {"busy", {status_of(0, 10, 4), status_of(0, 10, 4), status_of(0, 10, DFU_STATE_DNLOAD_IDLE),
                status_of(0, 10, DFU_STATE_DNLOAD_IDLE), status_of(0, 10, 7), status_of(0, 10, 8),
                status_of(0, 10, DFU_STATE_IDLE)}},
      {"upload-idle", {status_of(0, 1, DFU_STATE_UPLOAD_IDLE), status_of(0, 1, DFU_STATE_IDLE)}},
      {"status-error", {status_of(14, 10, DFU_STATE_DNLOAD_IDLE), status_of(0, 10, DFU_STATE_ERROR)}},
      {"short-status", {Bytes{0, 10}, Bytes{0, 10, 0, 0, DFU_STATE_IDLE}}},
  };
  for (const auto &[name, statuses] : downloads) {
    Bytes in = {0};
    for (const Bytes &st : statuses) reply(in, st);
    // The upload text follows the statuses of each case, whether or not the download gets far
    // enough to read it. The long extra line is one the other texts don't have.
    reply(in, text_bytes("#USB_PID=0x0090\n#PRODUCT_NAME=Touch 15\"\n#VERSION=0x0001\n#EXTRA=" + std::string(100, 'x') + "\n"));
    seed("dfu_replies", name, in);
  }
  for (const std::string &text : {std::string("#USB_PID=0x008D"), std::string(255, '#'), std::string("no lines at all"),
                                  std::string("#VERSION=\n#USB_PID=\n")}) {
    Bytes in = {0};
    // The same statuses as in the download seed, so the operation arrives at the upload in the
    // same way and the text is the part that differs.
    for (int i = 0; i < 4; i++) reply(in, status(DFU_STATE_DNLOAD_IDLE));
    for (int i = 0; i < 3; i++) reply(in, status(DFU_STATE_IDLE));
    reply(in, text_bytes(text));
    seed("dfu_replies", "upload-text-" + std::to_string(text.size()), in);
  }
  // The elements are written as uint8_t so that the braces have one type. The state's number goes
  // into the name.
  for (uint8_t state : {uint8_t{0}, uint8_t{1}, uint8_t{DFU_STATE_DNLOAD_IDLE}, uint8_t{DFU_STATE_ERROR}}) {
    Bytes in = {1};
    for (int i = 0; i < 3; i++) reply(in, status(state));
    seed("dfu_replies", "detach-from-" + std::to_string(state), in);
  }
  // Numbered protocol: HID reports (command, 0, length, payload) or bulk
  // frames ("ACK!", command, 0, length, payload).
  const uint8_t marker[4] = {0xC3, 0xB7, 0x44, 0x4D};
  struct Step {
    // The two numbers are different things: selector tells the harness which request to make, and
    // command is the byte the device's reply carries. The log request, for instance, has selector
    // 3 and command 5.
    uint8_t selector, command;
    Bytes payload;
  };
  const Step steps[] = {{0, 0, {marker[0], marker[1], marker[2], marker[3], 2, 'T', 'o', 'u', 'c', 'h'}},
                        {1, 0, {2, 0, 0, 0}},
                        {3, 5, text_bytes("no error")},
                        {5, 13, {1}},
                        {7, 4, {1}}};
  for (int bulk = 0; bulk < 2; bulk++) {
    Bytes in = {static_cast<uint8_t>(bulk)};
    for (const Step &s : steps) {
      in.push_back(s.selector);
      // The transports differ just in the "ACK!" in front. The last step, command 4 with the
      // payload 1, is 04 00 01 00 01 as a HID report and has 9 bytes as a bulk frame.
      Bytes r = bulk ? text_bytes("ACK!") : Bytes{};
      r.insert(r.end(), {s.command, 0, static_cast<uint8_t>(s.payload.size()), 0});
      r.insert(r.end(), s.payload.begin(), s.payload.end());
      for (int i = 0; i < 3; i++) reply(in, r);
    }
    seed("numbered_replies", bulk ? "bulk" : "hid", in);
  }
  // Each request on its own, then the query table read and a parameter read
  // against it, over both transports.
  qvsim::EncQuery q;
  q.id = 5;
  q.name = "OFFSET";
  q.params = {{'i', "count", "", "", "", true, 0, 10}, {'f', "gain", "", "", "", false, 0, 0}, {'v', "x", "y", "", "", false, 0, 0}};
  const Bytes descriptor = qvsim::enc_descriptor(q);
  // Number, order and types repeat the descriptor of q, because a message carries bare values that
  // can be read only against its descriptor.
  const Bytes message = qvsim::enc_message(5, 1, {{'i', 7, 0, ""}, {'f', 0, 1.5f, ""}, {'v', 1, 0, ""}});
  const std::vector<std::pair<std::string, std::vector<Step>>> runs = {
      {"device-info", {steps[0]}},
      {"query-count", {steps[1], {1, 1, {1, 0, 0, 0}}}},
      {"log-error", {{3, 5, text_bytes("ERROR 17: scan controller 2 lost\nINFO ok")}}},
      {"log-empty", {{3, 5, {}}}},
      {"commit", {{5, 13, {1}}, {5, 13, {0}}}},
      {"wipe", {{6, 14, {1}}}},
      {"restart", {{7, 4, {1}}}},
      {"upgrade", {{9, 6, {1}}}},
      {"request", {{8, 0x22, {1, 2, 3, 4, 5, 6, 7, 8}}}},
  };
  for (int bulk = 0; bulk < 2; bulk++) {
    // Builds what the loop above builds by hand, with the upper byte of the payload length filled
    // in too, as a descriptor can be longer than the short payloads there.
    auto frame = [&](uint8_t command, const Bytes &payload) {
      Bytes r = bulk ? text_bytes("ACK!") : Bytes{};
      r.insert(r.end(), {command, 0, static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)});
      r.insert(r.end(), payload.begin(), payload.end());
      return r;
    };
    for (const auto &[name, run] : runs) {
      Bytes in = {static_cast<uint8_t>(bulk)};
      for (const Step &step : run) {
        in.push_back(step.selector);
        // Selector 8 is the one request followed by its command byte in the input.
        if (step.selector == 8) in.push_back(step.command);
        for (int i = 0; i < 3; i++) reply(in, frame(step.command, step.payload));
      }
      seed("numbered_replies", name + (bulk ? "-bulk" : "-hid"), in);
    }
    // The order is that of a real session: the query count, here 1, then descriptor 0, then the
    // parameter read that depends on it. Each request has its replies directly behind it, twice,
    // and the payload 1, 0, 0, 0 agrees with the single descriptor.
    Bytes table = {static_cast<uint8_t>(bulk), 1};
    for (int i = 0; i < 2; i++) reply(table, frame(1, {1, 0, 0, 0}));
    table.insert(table.end(), {2, 0});
    for (int i = 0; i < 2; i++) reply(table, frame(2, descriptor));
    table.insert(table.end(), {4, 0});
    for (int i = 0; i < 2; i++) reply(table, frame(3, message));
    seed("numbered_replies", std::string("table-and-parameter") + (bulk ? "-bulk" : "-hid"), table);
  }
}

void settings_and_parameter_text_seeds() {
  // The first byte chooses the set, 0 for the plain one and 1 for the list. It is added as a
  // string of length 1 because a zero at the start of a literal would leave an empty text.
  seed("param_text", "plain", std::string(1, '\0') + "MIXED=  7 1.25 1.50 -2.00 \"last \"one\"\"");
  seed("param_text", "plain-bare", std::string(1, '\0') + "  MIXED = -3 0.5 0 0 y\nOTHER=1");
  seed("param_text", "list", std::string(1, '\1') + "KEYS=  2\nKEY=  1 0.50 1.00 2.00\nKEY=  2 1.50 -1.00 0.25");
  seed("param_text", "list-too-long", std::string(1, '\1') + "KEYS=257\nKEY=1 2 3 4");
  seed("station_settings", "integration",
       std::string(1, '\0') + "SerialNumberPattern=^\\\\d{10}$\nOffsetTestEnabled=true\nOffsetCalibrationEnabled=false\n"
                             "NeighbourTestEnabled=true\nAutoStartEnabled=false\n");
  seed("station_settings", "service-centre", std::string(1, '\1') + "[General]\nForceRunOffsetTest=true\n# note\n");

  // Lines of both sets, as typed and as the sets write them back.
  qvsim::EncQuery plain, list, entry;
  plain.id = 5;
  plain.name = "MIXED";
  list.id = 60;
  list.name = "KEYS";
  entry.id = 61;
  // Ties the entry to the list, whose number is 60. The same number 61 of the entry is given to
  // the set further down as childQueryId.
  entry.list_id = 60;
  entry.name = "KEY";
  // The order of the letters fixes the order of the values in a MIXED line. Four parameters take
  // five values, since 'v' has two: in "1 2 3 4" followed by a text, 3 and 4 belong to the pair.
  for (char t : std::string("ifvs")) plain.params.push_back({t, "v", "", "", "", false, 0, 0});
  list.params.push_back({'i', "v", "", "", "", false, 0, 0});
  for (char t : std::string("ifv")) entry.params.push_back({t, "v", "", "", "", false, 0, 0});
  // Encodes a description and has the program's own reader unpack it, so the sets below work on
  // descriptors of the kind a device would deliver. The results are freed at the end of their use.
  auto unpack = [](const qvsim::EncQuery &q) {
    const Bytes b = qvsim::enc_descriptor(q);
    return qvprotocol_param_q_unpack_v0(b.data(), static_cast<int>(b.size()));
  };
  qvprotocol_query_t *plain_d = unpack(plain), *list_d = unpack(list), *entry_d = unpack(entry);
  // The table is global, so it is cleared before the list and its entry are added. The plain
  // descriptor isn't added; its set gets it directly.
  qvprotocol_param_reset();
  qvprotocol_param_add_query(list_d);
  qvprotocol_param_add_query(entry_d);
  const std::vector<std::pair<std::string, std::string>> plain_lines = {
      {"zeros", "MIXED=0 0 0 0 \"\""},
      {"extremes", "MIXED=2147483647 3.4e38 -2147483648 2147483647 \"x\""},
      {"negative", "MIXED=-1 -0.01 -1.5 -2.25 \"a b c\""},
      {"quotes", "MIXED=1 1 1 1 \"\"\"\"\""},
      {"utf8", "MIXED=1 2 3 4 \"Gr\xC3\xBCn \xE2\x82\xAC\""},
      {"long-text", "MIXED=1 2 3 4 \"" + std::string(300, 't') + "\""},
      {"other-set", "OTHER=1 2 3\nMIXED=5 6 7 8 \"z\""},
      {"missing-values", "MIXED=1 2"},
      {"decimal-comma", "MIXED=1 2,5 3 4 \"\""},
  };
  const std::vector<std::pair<std::string, std::string>> list_lines = {
      {"empty-list", "KEYS=0"},
      {"one-entry", "KEYS=1\nKEY=1 0.5 1 2"},
      {"entries-first", "KEY=1 0.5 1 2\nKEY=2 1.5 3 4\nKEYS=2"},
      {"fewer-entries", "KEYS=3\nKEY=1 1 1 1"},
      {"negative-count", "KEYS=-1\nKEY=1 1 1 1"},
      {"many-entries", [] {
         std::string t = "KEYS=40";
         for (int i = 0; i < 40; i++) t += "\nKEY=" + std::to_string(i) + " " + std::to_string(i) + ".5 " + std::to_string(-i) + " 1";
         return t;
       }()},
  };
  for (int is_list = 0; is_list < 2; is_list++) {
    for (const auto &[name, text] : is_list ? list_lines : plain_lines) {
      seed("param_text", name, std::string(1, static_cast<char>(is_list)) + text);
      // Beside the typed text, each case is fed to a fresh set and written back, which gives a
      // second seed in the program's own spelling. That seed is made only if at least one line was
      // taken and the set is valid.
      PdsConfig set(is_list ? list_d : plain_d, nullptr);
      if (is_list) set.childQueryId = 61;
      bool took = false;
      // SetFromText stands on the left so that it runs for each line; with the operands swapped,
      // the lines after the first accepted one would be skipped. The '\0' switches off wxSplit's
      // escape character, which would otherwise act on backslashes in the text.
      for (const wxString &line : wxSplit(wxString::FromUTF8(text), '\n', '\0')) took = set.SetFromText(line) || took;
      if (took && set.valid)
        seed("param_text", name + "-written", std::string(1, static_cast<char>(is_list)) + set.ToText().utf8_string());
    }
  }
  // Cleared before the descriptors are freed, so that the table doesn't keep pointers to them.
  qvprotocol_param_reset();
  for (qvprotocol_query_t *d : {plain_d, list_d, entry_d}) qvprotocol_param_free_query(d);

  // Settings files as the station writes them: every setting given values
  // through the settings object, in both station kinds.
  const std::string path = ScratchFile("seed.config");
  const std::vector<std::pair<std::string, std::vector<std::pair<const char *, std::string>>>> settings = {
      {"defaults-written", {{UserConfigKey::OffsetTestEnabled, "true"}}},
      {"all-off", {{UserConfigKey::OffsetTestEnabled, "false"}, {UserConfigKey::OffsetCalibrationEnabled, "false"},
                   {UserConfigKey::ForceRunOffsetTest, "false"}, {UserConfigKey::NeighbourTestEnabled, "false"},
                   {UserConfigKey::AutoStartEnabled, "false"}}},
      {"all-on", {{UserConfigKey::OffsetTestEnabled, "true"}, {UserConfigKey::OffsetCalibrationEnabled, "true"},
                  {UserConfigKey::ForceRunOffsetTest, "true"}, {UserConfigKey::NeighbourTestEnabled, "true"},
                  {UserConfigKey::AutoStartEnabled, "true"}, {UserConfigKey::SerialNumberEnabled, "true"}}},
      {"pattern-plain", {{UserConfigKey::SerialNumberPattern, "^[0-9]{10}$"}}},
      {"pattern-escapes", {{UserConfigKey::SerialNumberPattern, "^\\d{4}[-/ ]\\w+\"\\\\$"}}},
      {"pattern-blanks", {{UserConfigKey::SerialNumberPattern, "  leading and trailing  "}}},
      {"pattern-utf8", {{UserConfigKey::SerialNumberPattern, "^S\xC3\xA9rie[0-9]+$"}}},
      {"pattern-empty", {{UserConfigKey::SerialNumberPattern, ""}}},
      {"pin-hash", {{UserConfigKey::ConfigurationPinHash, "$6$salt$abcdefghijklmnopqrstuvwxyz0123456789"}}},
      {"odd-booleans", {{UserConfigKey::OffsetTestEnabled, "TRUE"}, {UserConfigKey::NeighbourTestEnabled, "1"}}},
  };
  for (int centre = 0; centre < 2; centre++) {
    for (const auto &[name, values] : settings) {
      // Starts each case without a file, so the settings of the case before can't show up in it.
      fs::remove(path);
      {
        // The block ends the object's life before the file is read, so the seed has what the
        // object left on disk when it was done.
        IntegrationTestUserConfig config(wxString::FromUTF8(path), centre);
        for (const auto &[key, value] : values) config.WriteString(key, wxString::FromUTF8(value));
      }
      Bytes in = {static_cast<uint8_t>(centre)};
      const Bytes file = read_file(path);
      in.insert(in.end(), file.begin(), file.end());
      seed("station_settings", name + (centre ? "-service-centre" : ""), in);
    }
  }
  fs::remove(path);
}


// ---- Scenario files, settings across a restart, parameter files

// The project's scenario files, with the geometry they name replaced by the
// one in the scenario harness's folder, and a file per built-in scenario.
void scenario_seeds() {
  const fs::path root = fs::path(TOUCH_SOURCE_DIR) / "tests/data/scenarios";
  std::vector<fs::path> files;
  for (const auto &e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const fs::path &p : files) {
    std::string text;
    std::ifstream in(p);
    // Copies the file line by line and ends each line with a newline, also the last one if it had
    // none.
    for (std::string line; std::getline(in, line);) {
      // Any key containing "_file" gets the harness's geometry. In "bridge.geometry_file = x" the
      // key is cut at the equals sign, loses its trailing blank and becomes "bridge.geometry_file
      // = unit.geometry". A line with no equals sign passes unchanged, because the search result
      // is tested before it is used.
      const size_t key_end = line.find('=');
      const std::string key = line.substr(0, key_end);
      if (key_end != std::string::npos && key.find("_file") != std::string::npos)
        line = key.substr(0, key.find_last_not_of(' ') + 1) + " = unit.geometry";
      text += line + "\n";
    }
    // The path below the scenarios folder becomes one flat name, so a/b.txt turns into a-b. A
    // slash left in would point to a subfolder that seed() doesn't create.
    std::string name = fs::relative(p, root).replace_extension().string();
    std::replace(name.begin(), name.end(), '/', '-');
    seed("scenario", name, text);
  }
  for (const char *base : {"default", "bootloader", "bridge", "controller", "empty", "station"})
    seed("scenario", std::string("base-") + base, std::string("base = ") + base + "\n");
  seed("scenario", "bridge-geometry",
       "start = bridge\nbridge.geometry_file = unit.geometry\nbridge.chain = broken\nbridge.broken_after = 2\n");
  seed("scenario", "late-device", "start = normal\nstart_after_ms = 2500\nnumbered.log_error = E1\n");
}

// Settings files as the station writes them, then writes after which the
// station starts again: the input is the station kind, the file (a 16-bit
// length first) and writes (the setting's number, then its value likewise).
void user_config_seeds() {
  const std::vector<std::pair<std::string, std::vector<std::pair<uint8_t, std::string>>>> runs = {
      {"pattern-then-switches", {{0, "^[0-9]{10}$"}, {1, "false"}, {4, "true"}}},
      {"blanks-and-escapes", {{0, "  ^\\d{4}\\\\ \"x\"  "}, {3, "true"}}},
      {"utf8-and-newline", {{0, "S\xC3\xA9rie\nzwei"}, {7, "$6$salt$hash"}}},
      {"same-key-twice", {{2, "true"}, {2, "false"}, {2, ""}}},
  };
  // The UTF-16 text needs its length of 20 because of its zero bytes. Its literal is split before
  // the digit 1, as a zero escape followed directly by a digit would be read as one octal number.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty", ""},
      {"written", "OffsetTestEnabled=false\nSerialNumberPattern=^A\\\\d+$\n"},
      {"unchangeable", "!OffsetTestEnabled=true\n"},
      {"group-and-comment", "; kept\n[Station]\nNeighbourTestEnabled=true\n"},
      // Text that does not decode as its byte-order mark says: never written.
      {"damaged-utf8", std::string("\xEF\xBB\xBF") + "keep=1\nSerialNumberPattern=^A$\n\xFF\n"},
      {"damaged-utf16", std::string("\xFF\xFE" "k\0e\0e\0p\0=\0" "1\0\n\0\x00\xD8\n\0", 20)},
      // The pattern twice, the second copy marked unchangeable.
      {"pattern-twice-marked", "SerialnumberPaTtern=e\n!SerialnumberPaTtern=\n"},
  };
  // Combines each file with each run of writes for both station kinds: 7 x 4 x 2 gives 56 seeds.
  for (int centre = 0; centre < 2; centre++) {
    for (const auto &[file_name, file] : files) {
      for (const auto &[run_name, writes] : runs) {
        Bytes in = {static_cast<uint8_t>(centre)};
        // The file needs its length in front because the writes follow in the same input. The
        // empty file is just 00 00.
        chunk(in, Bytes(file.begin(), file.end()));
        for (const auto &[key, value] : writes) {
          in.push_back(key);
          chunk(in, Bytes(value.begin(), value.end()));
        }
        seed("user_config", file_name + "-" + run_name + (centre ? "-service-centre" : ""), in);
      }
    }
  }
}

// Parameter files as the editor saves them from the unit the parameter-file
// harness describes, and a few written by hand.
void parameter_file_seeds() {
  sim::Scenario sc;
  std::string error;
  // The program ends if the scenario can't be loaded, since the saved-file seeds come from the
  // unit it describes.
  if (!sim::Scenario::load_file(TOUCH_SOURCE_DIR "/tests/data/scenarios/param_store_lists_floats_vectors.txt", &sc,
                                &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    exit(1);
  }
  // The order of these objects matters when they go: they are destroyed in reverse, so the backend
  // is taken out before the bus it belongs to, and the virtual clock outlasts both.
  platform::ScopedClock clock(std::make_shared<platform::VirtualClock>());
  auto bus = sim::SimBus::create(sc);
  usb::ScopedBackend backend(bus->backend());
  bus->start();
  const std::string path = ScratchFile("seed.params");
  {
    // In a block of its own, so the device object is closed and gone while the simulated bus and
    // its backend are still in place.
    PdsConfigDevice pds;
    pds.SetQueryGuard(qvprotocol::kQueryGuardWord);
    // The steps build on each other and run from left to right: open the device, learn which
    // parameters it has, read their values. The first failure stops the chain and ends the
    // program.
    if (!pds.Open(nullptr, nullptr, 0) || !pds.QuerySupportedConfigs() || !pds.ReadAll(nullptr, nullptr)) {
      fprintf(stderr, "the parameter store of the seeds cannot be read\n");
      exit(1);
    }
    // Both turns write to the same path, so the file is read straight after each save. A save that
    // fails leaves out its seed and nothing else.
    for (int used_only : {0, 1}) {
      if (pds.WriteFile(wxString::FromUTF8(path), used_only)) seed("param_file", used_only ? "saved-used" : "saved-all", read_file(path));
    }
    pds.Close();
  }
  fs::remove(path);
  seed("param_file", "by-hand",
       "KEYS=  2\nKEY= 5 1.00 2.00 3.00\nKEY= 6 4.00 5.00 6.00\r\n// a comment\r\n\r\n"
       "GAINS=1.5 2.5\r\nNOPE=1\r\nLABELS=\"a b\" \"c\"\r\n");
  seed("param_file", "vectors-and-floats", "CORNERS=1.5 -0.25 100 -7\r\nGAINS=1e-3 -2\r\n");
  seed("param_file", "quotes", "LABELS=\"left \\\"x\\\"\" \"\"\r\n");
  // A first string holding a quote and a tab, as saved; a tab after a
  // quoted first string.
  seed("param_file", "quote-and-tab-in-a-value", "LABELS=\"a\"\tb\" \"c\"\r\n");
  seed("param_file", "tab-after-a-quoted-value", "LABELS=\"a\"\tb\r\n");
  // The literal is split after the escape because the next letter, f, is a hexadecimal digit and
  // would be drawn into it.
  const std::string latin1 = "LABELS=\"Pr\xfc""fplatz\" \"3\"\r\n";
  seed("param_file", "latin1", latin1);
  Bytes utf16 = {0xFF, 0xFE};
  // Each character is followed by a zero byte, which is right for ASCII text alone. The 16
  // characters become 32 bytes, behind the two bytes of the byte-order mark.
  for (char c : std::string("GAINS=0.5 0.25\r\n")) {
    utf16.push_back(static_cast<uint8_t>(c));
    utf16.push_back(0);
  }
  seed("param_file", "utf16", utf16);
}

}  // namespace

// Returns 2 for wrong usage and 1 if no geometry could be loaded. Some seed functions end the
// program themselves with 1, and the seeds written before that stay in the folder.
int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  fuzz::quiet();
  // Lives to the end of main, as the settings, parameter and store classes used by the later
  // functions work with wxWidgets.
  wxInitializer wx;
  // Silences wxWidgets' log messages while it exists. Several seeds are odd on purpose, and the
  // messages about them would say nothing about the run.
  wxLogNull no_wx_log;
  std::vector<Geometry> gs = geometries();
  if (gs.empty()) return 1;
  geometry_seeds(gs);
  stream_and_record_seeds(gs);
  plain_stream_seeds(gs);
  frame_seeds(gs);
  packet_seeds();
  nibble_seeds();
  protocol_seeds();
  block_seeds();
  text_seeds();
  setup_file_seeds();
  display_reply_seeds();
  usb_seeds();
  device_reply_seeds();
  settings_and_parameter_text_seeds();
  scenario_seeds();
  user_config_seeds();
  parameter_file_seeds();
  // Comes after the last function that takes the list, because the pointers from by_name() refer
  // to these same geometries.
  for (Geometry &g : gs) qvtypes_geometry_free(g.g);
  return 0;
}
