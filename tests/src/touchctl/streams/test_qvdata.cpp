// Recorded-frame streams: headers of every version, write-read round trips of
// scan-IC frames in raw, stored and compressed form, the first-frame
// look-ahead, plain frames, and damaged input that must be rejected.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/frame_builder.h"
#include "tests/support/capture_log.h"
#include "tests/support/temp_file.h"
#include "tests/support/synthetic_cone.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/streams/qvdata.h"
#include "touchctl/streams/qvdata_pds_parameters.h"
#include "touchctl/streams/qvdata_scan_ic.h"
#include "touchctl/frames/qvframe_scan_ic_decoded.h"
#include "touchctl/frames/qvframe_scan_ic_decoded_v5.h"
#include "base/qvipc.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_gain_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes low byte first, either over existing bytes or past the end; in the latter case the vector
// grows and gaps are filled with zeros.
void put32(Bytes &b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}
// Relies on put32 growing the vector when the offset equals its size.
void append32(Bytes &b, uint32_t v) { put32(b, b.size(), v); }
// The + 1 keeps the terminating zero, which is what separates the strings in a plain header.
void append_str(Bytes &b, const char *s) { b.insert(b.end(), s, s + strlen(s) + 1); }
// The top byte is cast before the shift, because a byte of 0x80 or more moved up by 24 would not
// fit a signed int.
uint32_t get32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

Bytes geometry_block(const qvtypes_geometry_t *g) {
  Bytes b(qvtypes_geometry_save_size(g));
  uint8_t *c = b.data();
  EXPECT_TRUE(qvtypes_geometry_save_memory(g, &c));
  return b;
}

// A raw frame of a type with a payload of n bytes.
Bytes plain_raw_frame(uint8_t ftype, uint32_t payload, uint16_t word22 = 0, uint8_t seed = 0) {
  // The first 24 bytes are the frame header, zero wherever nothing is set below; the payload
  // follows at offset 24.
  Bytes f(24 + payload);
  put32(f, 0, 0xFF5CAFF5u);
  // This word packs two things: the frame size in the low 24 bits and the frame version in the top
  // byte. A payload of 16 gives 40 bytes in total and the word 0x04000028.
  put32(f, 4, (uint32_t)f.size() | (4u << 24));
  put32(f, 8, seed);
  f[18] = ftype;
  // Word 22 holds the integration in its low 10 bits and the edac above them, low byte first like
  // the other fields.
  f[22] = (uint8_t)word22;
  f[23] = (uint8_t)(word22 >> 8);
  // A pattern that differs from byte to byte and, through the seed, between frames, so shifted or
  // swapped payloads do not compare equal.
  for (uint32_t i = 0; i < payload; i++) f[24 + i] = (uint8_t)(i * 7 + seed);
  return f;
}


// Returns void because ASSERT needs it. A failed ASSERT leaves only this helper; the calling test
// goes on.
void write_file(const std::string &path, const Bytes &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// A file that cannot be opened gives the same empty vector as an empty file.
Bytes read_file(const std::string &path) {
  Bytes b;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return b;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) b.insert(b.end(), buf, buf + n);
  fclose(f);
  return b;
}

// A version-5 scan-IC header for the geometry (a copy is taken over).
qvdata_scan_ic_sequence_header_t *make_header(const qvtypes_geometry_t *g, int32_t edac = 7, int32_t intt = 99) {
  // The header takes over both this record and the cloned geometry, so the caller keeps g. The 42
  // is looked up again in the header round trip test.
  qvdata_pds_parameters_t *pds = qvdata_pds_parameters_create();
  qvdata_pds_parameters_set_param_4(pds, 42);
  // The literals come back through the getters: source setting 1 and figure 150.015, frame version
  // 5 with its flag set, and variable flags 0x12.
  return qvdata_scan_ic_create_sequence_header("product-x", "lib 1.2", "qvdata_test", 1700000000, edac, 1, 150.015f,
                                               5, 0, true, qvtypes_geometry_clone(g), intt, 3, 0x12, pds);
}

// Writes header + frames (each with its compress flag) to path.
void write_stream(const std::string &path, const qvtypes_geometry_t *g, const std::vector<Bytes> &frames,
                  const std::vector<int> &compress, int32_t edac = 7, int32_t intt = 99) {
  // The compress vector needs one entry for each frame, as it is indexed in step with the frames.
  // A failed ASSERT in here ends the helper, not the test.
  qvdata_writer_t *w = qvdata_create_writer(path.c_str(), QVIPC_TYPE_FILE);
  ASSERT_NE(w, nullptr);
  SequenceHeaderPtr h(make_header(g, edac, intt));
  ASSERT_TRUE(qvdata_write_sequence_header(w, h.get()));
  for (size_t i = 0; i < frames.size(); i++) {
    // The raw frame has to stay alive until the record made from it is destroyed at the end of
    // this round.
    sim::FramePtr raw = sim::to_frame(frames[i]);
    qvdata_scan_ic_frame_t *f = qvdata_scan_ic_create_frame(raw.get());
    EXPECT_TRUE(qvdata_scan_ic_write_frame(w, f, compress[i]));
    qvdata_destroy_frame(f);
  }
  EXPECT_TRUE(qvdata_destroy_writer(w));
}

// Reads every frame of a scan-IC stream; the FSIZE bytes of each.
std::vector<Bytes> read_all(qvdata_reader_t *r) {
  std::vector<Bytes> out;
  // Null ends the loop both at the end of the stream and at a record that fails to read, so
  // callers compare the number of frames to tell the two apart.
  for (;;) {
    auto *f = (qvdata_scan_ic_frame_t *)qvdata_read_frame(r);
    if (!f) break;
    uint32_t fsize = SCAN_IC_GET_FSIZE(f->frame);
    // Copies the bytes out, so that results stay valid after the frame is destroyed and the reader
    // moves on.
    out.emplace_back(f->frame->bytes, f->frame->bytes + fsize);
    qvdata_destroy_frame(f);
  }
  return out;
}

// Gives each test a small geometry, the legacy scheme and sampling scheme derived from it, and a
// temporary directory. The two schemes are plain pointers released in TearDown; the geometry and
// the directory clean up after themselves.
class Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    geometry_ = load_geometry_fixture("small_four_sided.geometry");
    ASSERT_NE(geometry_, nullptr);
    qvtypes_raw_sampling_scheme_t *raw = nullptr;
    scheme_ = qvtypes_raw_sampling_scheme_to_scan_ic_scheme(geometry_.get(), &raw);
    // Stored before the check on the scheme, so TearDown can free it even if that check stops
    // SetUp.
    sampling_ = raw;
    ASSERT_NE(scheme_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a SetUp that failed halfway, when these pointers may still be null.
    if (scheme_) qvtypes_scan_ic_scheme_destroy(scheme_);
    if (sampling_) qvtypes_raw_sampling_scheme_free(sampling_);
  }

  // Noisy legacy frames of version 4: progressive, and interlaced halves.
  std::vector<Bytes> legacy_frames(int n, uint32_t seed) {
    auto b = sim::make_legacy_frame_builder(geometry_.get(), scheme_, 4);
    // A fixed seed makes the noise, and with it the recorded sizes, the same on each run.
    std::mt19937 rng(seed);
    std::vector<Bytes> out;
    for (int i = 0; i < n; i++) {
      // Frames 3, 8, 13 and so on lie 30000 above their neighbours, which forces large differences
      // into the compressed form.
      int jump = (i % 5 == 3) ? 30000 : 0;
      // Samples differ from frame to frame by a noise of 0 to 8, so detector 0 and emitter 0 give
      // 1000 to 1008, or 31000 to 31008 in a frame with the jump. The mask wraps larger sums into
      // 16 bits.
      b->set_sample_fn([&rng, jump](int d, int e) {
        return (uint16_t)((1000 + 37 * d + 11 * e + jump + (int)(rng() % 9)) & 0xFFFF);
      });
      // Frames 0, 3, 6 are progressive; between them the interlaced half follows the parity of i,
      // so frame 1 is half 1 and frame 2 half 0.
      out.push_back(i % 3 == 0 ? b->next() : b->next(sim::FrameForm::Interlaced, i % 2));
    }
    return out;
  }

  GeometryPtr geometry_;
  qvtypes_scan_ic_scheme_t *scheme_ = nullptr;
  qvtypes_raw_sampling_scheme_t *sampling_ = nullptr;
  TempDir tmp_;
};

TEST_F(Stream, HeaderRoundTripKeepsEveryFieldAndOutlivesItsReader) {
  std::string path = tmp_.path("h.qvd");
  auto frames = legacy_frames(1, 1);
  // The frame's word 22 carries edac 7 and integration 99, as the header.
  frames[0][22] = 99;
  // Shifting by 2 within the high byte equals a shift by 10 in the word: (7 << 10) | 99 = 0x1C63,
  // stored as 63 1C. Without this match the reader would override the header's values and log
  // "Inconsistent".
  frames[0][23] = 7 << 2;
  write_stream(path, geometry_.get(), frames, {0});
  ReaderPtr r(qvdata_create_reader(path.c_str(), QVIPC_TYPE_FILE));
  ASSERT_NE(r, nullptr);
  CaptureLog log;
  void *header = qvdata_read_sequence_header(r.get());
  ASSERT_NE(header, nullptr) << log.text();
  // Takes ownership, while the plain pointer stays in use below for the getters.
  SequenceHeaderPtr h(header);
  EXPECT_FALSE(log.contains("Inconsistent")) << log.text();
  EXPECT_TRUE(qvdata_sequence_header_is_scan_ic(header));
  EXPECT_STREQ(qvdata_get_product_name(header), "product-x");
  EXPECT_STREQ(qvdata_get_library_version(header), "lib 1.2");
  EXPECT_STREQ(qvdata_get_creator(header), "qvdata_test");
  EXPECT_EQ(qvdata_get_creation_time(header), 1700000000u);
  EXPECT_EQ(qvdata_get_edac(header), 7);
  EXPECT_EQ(qvdata_scan_ic_get_integration(header), 99);
  EXPECT_EQ(qvdata_get_source_setting(header), 1);
  EXPECT_FLOAT_EQ(qvdata_get_source_figure(header), 150.015f);
  qvdata_frame_format_t ff = qvdata_get_frame_format(header);
  EXPECT_EQ(ff.frame_version, 5u);
  EXPECT_TRUE(ff.frame_flag);
  EXPECT_EQ(qvdata_scan_ic_variable_flags_get(header), 0x12u);
  EXPECT_EQ(qvdata_scan_ic_get_gain_scheme(header), nullptr);
  const qvdata_pds_parameters_t *pds = qvdata_scan_ic_pds_parameters_get(header);
  ASSERT_NE(pds, nullptr);
  uint8_t p4 = 0;
  EXPECT_TRUE(qvdata_pds_parameters_get_param_4(pds, &p4));
  EXPECT_EQ(p4, 42);
  EXPECT_EQ(qvdata_get_geometry(header)->nbr_detectors, geometry_->nbr_detectors);
  EXPECT_EQ(qvdata_get_nbr_samples(header), (uint32_t)sampling_->nbr_samples);
  // Destroys the reader first, so the checks that follow can only pass on data the header holds
  // itself.
  r.reset();
  // The header's sampling scheme is its own: still readable after the reader is gone.
  const qvtypes_raw_sampling_scheme_t *s = qvdata_get_sampling_scheme(header);
  ASSERT_NE(s, nullptr);
  // Must stop the test on a mismatch, since the memcmp below reads that many lines from both
  // schemes.
  ASSERT_EQ(s->nbr_samples, sampling_->nbr_samples);
  EXPECT_EQ(memcmp(s->scan_lines, sampling_->scan_lines, sizeof(s->scan_lines[0]) * s->nbr_samples), 0);
}

// Mixes the ways a frame can be recorded in one stream and expects identical bytes back. Order
// matters, because a compressed frame is decoded against an earlier one: a reference lost on
// either side would spoil the frames behind it.
TEST_F(Stream, FramesRoundTripInRawStoredAndCompressedForm) {
  std::string path = tmp_.path("frames.qvd");
  std::vector<Bytes> frames = legacy_frames(12, 7);
  std::vector<int> compress(frames.size(), 1);
  // This index is counted before the insertions below; with the pen frame put in at 2, the raw
  // frame ends up at position 5.
  compress[4] = 0;  // a raw frame between records leaves the references alone
  // Active pen and a meta packet larger than anything before pass through raw.
  frames.insert(frames.begin() + 2, plain_raw_frame(SCAN_IC_FTYPE_ACTIVE_PEN, 40, 0, 3));
  // Each insertion is repeated in compress at the same index, or the flags would slide onto other
  // frames.
  compress.insert(compress.begin() + 2, 1);
  frames.insert(frames.begin() + 6, plain_raw_frame(SCAN_IC_FTYPE_DSV_META, 6000, 0, 5));
  compress.insert(compress.begin() + 6, 1);
  // A frame of another size in the middle: buffers grow on both sides.
  Bytes big = frames[1];
  big.resize(big.size() + 200, 0x11);
  // The size word must follow the 200 added bytes, because writer and reader take the frame's
  // length from it and not from the vector.
  put32(big, 4, (uint32_t)big.size() | (4u << 24));
  frames.insert(frames.begin() + 8, big);
  compress.insert(compress.begin() + 8, 1);
  write_stream(path, geometry_.get(), frames, compress);

  // Consecutive similar frames make the recording smaller than the frames.
  size_t total = 0;
  // Counts the frames alone, whereas the file also holds the sequence header, so compression has
  // to save more than the header costs.
  for (const auto &f : frames) total += f.size();
  EXPECT_LT(read_file(path).size(), total);

  ReaderPtr r(qvdata_create_reader(path.c_str(), QVIPC_TYPE_FILE));
  ASSERT_NE(r, nullptr);
  SequenceHeaderPtr h(qvdata_read_sequence_header(r.get()));
  ASSERT_NE(h, nullptr);
  std::vector<Bytes> got = read_all(r.get());
  ASSERT_EQ(got.size(), frames.size());
  for (size_t i = 0; i < frames.size(); i++) EXPECT_EQ(got[i], frames[i]) << "frame " << i;
}

// Holds two scan frames at once with a pen frame read in between. The second scan frame must land
// in another buffer, or it would overwrite the first while the caller still uses it.
TEST_F(Stream, ConsecutiveScanFramesAlternateBuffersAndStayIntact) {
  std::string path = tmp_.path("alt.qvd");
  std::vector<Bytes> frames = legacy_frames(2, 3);
  frames.insert(frames.begin() + 1, plain_raw_frame(SCAN_IC_FTYPE_ACTIVE_PEN, 8));
  write_stream(path, geometry_.get(), frames, {1, 1, 1});
  ReaderPtr r(qvdata_create_reader(path.c_str(), QVIPC_TYPE_FILE));
  ASSERT_NE(r, nullptr);
  SequenceHeaderPtr h(qvdata_read_sequence_header(r.get()));
  DataFramePtr a(qvdata_read_frame(r.get()));
  DataFramePtr pen(qvdata_read_frame(r.get()));
  DataFramePtr b(qvdata_read_frame(r.get()));
  ASSERT_TRUE(a && pen && b);
  auto *fa = (qvdata_scan_ic_frame_t *)a.get();
  auto *fb = (qvdata_scan_ic_frame_t *)b.get();
  EXPECT_NE(fa->frame, fb->frame);
  EXPECT_EQ(Bytes(fa->frame->bytes, fa->frame->bytes + frames[0].size()), frames[0]);
  EXPECT_EQ(qvdata_get_frame_number(a.get()), get32(frames[0].data() + 8));
  uint32_t s, us;
  qvdata_get_timestamp(b.get(), &s, &us);
  // The word at offset 12 counts microseconds, and the reader splits it: 2500000 would become 2
  // seconds and 500000 microseconds.
  uint32_t t = get32(frames[2].data() + 12);
  EXPECT_EQ(s, t / 1000000);
  EXPECT_EQ(us, t % 1000000);
  EXPECT_EQ(fa->nbr_detectors, geometry_->nbr_detectors);
}

// Sends version 5 frames through a compressed stream, then decodes each one twice: with the
// decoder object the reader attached to the frame, and with a separate one fed the original bytes.
// Equal matrices show that neither the bytes nor the attached scheme were altered.
TEST_F(Stream, VersionFiveFramesRoundTripAndMakeTheirScheme) {
  std::unique_ptr<qvtypes_scan_ic_scheme_v5_t, void (*)(qvtypes_scan_ic_scheme_v5_t *)> v5(
      qvtypes_scan_ic_scheme_v5_create_from_geometry(geometry_.get()), qvtypes_scan_ic_scheme_v5_destroy);
  ASSERT_NE(v5, nullptr);
  auto b = sim::make_v5_frame_builder(geometry_.get(), v5.get());
  std::vector<Bytes> frames;
  for (int i = 0; i < 4; i++) {
    // Odd frames lie one above even ones, so consecutive frames differ by a small step in each
    // sample.
    b->set_sample_fn([i](int d, int e) { return (uint16_t)(2000 + 5 * d + 3 * e + (i & 1)); });
    frames.push_back(b->next());
  }
  std::string path = tmp_.path("v5.qvd");
  write_stream(path, geometry_.get(), frames, {1, 1, 1, 1});
  ReaderPtr r(qvdata_create_reader(path.c_str(), QVIPC_TYPE_FILE));
  ASSERT_NE(r, nullptr);
  SequenceHeaderPtr h(qvdata_read_sequence_header(r.get()));
  ASSERT_NE(h, nullptr);
  // Decoding is the caller's: once decoded and converted, the samples are
  // the reader's emitter x detector matrix, the same as decoding the frame
  // as it was written.
  std::unique_ptr<qvframe_scan_ic_decoded_v5_t, void (*)(qvframe_scan_ic_decoded_v5_t *)> direct(
      qvframe_scan_ic_decoded_v5_create(v5.get()), qvframe_scan_ic_decoded_v5_destroy);
  // Done before the loop, because converting with the decoder made from v5 needs this information
  // in the scheme.
  qvtypes_scan_ic_scheme_v5_create_conversion_info(v5.get());
  for (size_t i = 0; i < frames.size(); i++) {
    DataFramePtr fo(qvdata_read_frame(r.get()));
    ASSERT_NE(fo, nullptr) << "frame " << i;
    auto *f = (qvdata_scan_ic_frame_t *)fo.get();
    EXPECT_EQ(Bytes(f->frame->bytes, f->frame->bytes + frames[i].size()), frames[i]) << "frame " << i;
    auto *d = (qvframe_scan_ic_decoded_v5_t *)f->scan_ic_decoded_v5;
    ASSERT_NE(d, nullptr);
    // The order is unpack, convert, then fetch the samples: the matrix compared below exists only
    // after the conversion.
    ASSERT_TRUE(qvframe_scan_ic_decoded_v5_unpack(f->frame, d));
    ASSERT_TRUE(qvframe_scan_ic_decoded_v5_convert(d));
    int32_t *samples = nullptr;
    int32_t n = 0;
    qvdata_scan_ic_get_samples(f, &samples, &n);
    ASSERT_EQ(n, geometry_->nbr_emitters * geometry_->nbr_detectors);

    sim::FramePtr raw = sim::to_frame(frames[i]);
    ASSERT_TRUE(qvframe_scan_ic_decoded_v5_unpack(raw.get(), direct.get()));
    ASSERT_TRUE(qvframe_scan_ic_decoded_v5_convert(direct.get()));
    EXPECT_EQ(std::vector<int32_t>(samples, samples + n), std::vector<int32_t>(direct->log_matrix, direct->log_matrix + n))
        << "frame " << i;
  }
  // Exactly the four written frames come back, then the stream ends.
  EXPECT_EQ(qvdata_read_frame(r.get()), nullptr);
}

TEST_F(Stream, GeometryTooLargeForLegacyFramesStillRecordsVersionFive) {
  // 256 emitters and detectors: beyond the layout of frame versions 0 to 4,
  // within that of versions 5 and 6.
  GeometryPtr big = synthetic_cone::frame({72, 56, 72, 56}, 360, 280, 5, 12);
  SchemeV5Ptr v5(qvtypes_scan_ic_scheme_v5_create_from_geometry(big.get()));
  ASSERT_NE(v5, nullptr);
  auto b = sim::make_v5_frame_builder(big.get(), v5.get());
  std::vector<Bytes> frames = {b->next(), b->next()};
  Bytes legacy = legacy_frames(1, 3)[0];
  // This legacy frame was built for the small fixture geometry. It goes in the middle, so a good
  // version 5 frame is read before the refusal.
  frames.insert(frames.begin() + 1, legacy);
  std::string path = tmp_.path("big.qvd");
  write_stream(path, big.get(), frames, {1, 1, 1});

  ReaderPtr r(qvdata_create_reader(path.c_str(), QVIPC_TYPE_FILE));
  ASSERT_NE(r, nullptr);
  CaptureLog log;
  SequenceHeaderPtr h(qvdata_read_sequence_header(r.get()));
  ASSERT_NE(h, nullptr) << log.text();
  // The header still reports a sample count, although this geometry has no legacy layout to take
  // one from.
  EXPECT_GT(qvdata_get_nbr_samples(h.get()), 0u);
  DataFramePtr first(qvdata_read_frame(r.get()));
  ASSERT_NE(first, nullptr) << log.text();
  auto *f = (qvdata_scan_ic_frame_t *)first.get();
  EXPECT_EQ(Bytes(f->frame->bytes, f->frame->bytes + frames[0].size()), frames[0]);
  // A frame of version 4 has no layout here: refused with a message.
  EXPECT_EQ(qvdata_read_frame(r.get()), nullptr);
  EXPECT_TRUE(log.contains("has no layout for this geometry")) << log.text();
}

// The reader hands over the frame with a decoder object that is not yet filled. The test unpacks
// into it and then expects qvdata_get_samples to return those same values, as many as the header
// announces.
TEST_F(Stream, LegacyFramesGiveTheirDecodedSamples) {
  std::vector<Bytes> frames = legacy_frames(3, 11);
  std::string path = tmp_.path("legacy.qvd");
  write_stream(path, geometry_.get(), frames, {1, 1, 1});
  ReaderPtr r(qvdata_create_reader(path.c_str(), QVIPC_TYPE_FILE));
  ASSERT_NE(r, nullptr);
  SequenceHeaderPtr h(qvdata_read_sequence_header(r.get()));
  ASSERT_NE(h, nullptr);
  for (size_t i = 0; i < frames.size(); i++) {
    DataFramePtr fo(qvdata_read_frame(r.get()));
    ASSERT_NE(fo, nullptr);
    auto *f = (qvdata_scan_ic_frame_t *)fo.get();
    auto *d = (qvframe_scan_ic_decoded_t *)f->scan_ic_decoded;
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(qvframe_scan_ic_decoded_unpack(f->frame, d)) << "frame " << i;
    int32_t *samples = nullptr;
    int32_t n = 0;
    qvdata_get_samples(fo.get(), &samples, &n);
    ASSERT_EQ(n, (int32_t)qvdata_get_nbr_samples(h.get()));
    for (int32_t k = 0; k < n; k++) ASSERT_EQ(samples[k], d->sample_values[k]) << "frame " << i << " sample " << k;
  }
}

// ---- Look-ahead for the first scan frame -----------------------------------

struct LookAheadCase {
  const char *name;
  std::vector<uint8_t> ftypes;  // frames after the header
  // Written into the file's header, where -1 stands for an unset value; reading may replace them
  // with those of the first scan frame.
  int32_t header_edac, header_intt;
  bool ok;
  // What the header should report after reading; not looked at when ok is false.
  int32_t edac, intt;
  const char *message;  // expected in the log ("" none), and "Inconsistent" absent when empty
};

// While reading the header, the reader searches ahead for the first scan frame and takes edac and
// integration from it. The cases cover where that frame stands, a stream without one, and a
// disagreement with the header. Afterwards the full list of frames must still be readable from the
// start.
TEST_F(Stream, LookAheadFindsTheFirstScanFrame) {
  // 21 * 1024 + 333 = 21837, or 0x554D: the low 10 bits give 333 and the 6 above them 21.
  const uint16_t word = (21 << 10) | 333;  // edac 21, integration 333
  // Having only pen frames is not an error: the header is returned, but with edac and integration
  // 0 in place of the written 21 and 333. A stream with no frame at all fails.
  const LookAheadCase cases[] = {
      {"scan frame first", {2}, 21, 333, true, 21, 333, ""},
      {"pen frames first", {5, 5, 70, 1}, 21, 333, true, 21, 333, ""},
      {"pen frames only", {5, 5}, 21, 333, true, 0, 0, "No proper Scan IC header found"},
      {"no frames", {}, 21, 333, false, 0, 0, "Read first Scan IC header failed"},
      {"unset values overridden silently", {1}, -1, -1, true, 21, 333, ""},
      {"inconsistent edac", {1}, 4, 333, true, 21, 333,
       "Inconsistent edac in qvdata header (4) override to 21 found in scan ic header"},
      {"inconsistent intt", {1}, 21, 5, true, 21, 333,
       "Inconsistent intt in qvdata header (5) override to 333 found in scan ic header"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The address difference gives the index of the case and so a separate file name; it works
    // only because c is a reference into the array.
    std::string path = tmp_.path(std::string("la_") + std::to_string(&c - cases) + ".qvd");
    std::vector<Bytes> frames;
    // Pen frames and types from 64 up carry 0x7777, which would read as edac 29 and integration
    // 887. Should the search stop at the wrong frame, those numbers appear in the result.
    for (uint8_t t : c.ftypes) frames.push_back(plain_raw_frame(t, 16, t == 5 || t >= 64 ? 0x7777 : word));
    write_stream(path, geometry_.get(), frames, std::vector<int>(frames.size(), 0), c.header_edac, c.header_intt);
    ReaderPtr r(qvdata_create_reader(path.c_str(), QVIPC_TYPE_FILE));
    ASSERT_NE(r, nullptr);
    CaptureLog log;
    SequenceHeaderPtr h(qvdata_read_sequence_header(r.get()));
    EXPECT_EQ(h != nullptr, c.ok) << log.text();
    if (*c.message) {
      EXPECT_TRUE(log.contains(c.message)) << log.text();
    } else {
      EXPECT_FALSE(log.contains("Inconsistent")) << log.text();
    }
    if (!h) continue;
    EXPECT_EQ(qvdata_get_edac(h.get()), c.edac);
    EXPECT_EQ(qvdata_scan_ic_get_integration(h.get()), c.intt);
    // The look-ahead leaves the stream at the first frame.
    std::vector<Bytes> got = read_all(r.get());
    EXPECT_EQ(got, frames);
  }
}

// ---- Hand-built scan-IC headers of versions 1 to 4 -------------------------

Bytes scan_ic_header(uint32_t version, const qvtypes_geometry_t *g, int32_t edac, int32_t intt) {
  // These 808 bytes are common to versions 1 to 4. The three names sit in fields of 256 bytes at
  // 12, 268 and 524, and the zero fill terminates them.
  Bytes b(808, 0);
  put32(b, 0, 0xD4E20001u);
  put32(b, 4, version);
  memcpy(&b[12], "prod", 4);
  memcpy(&b[268], "lib", 3);
  memcpy(&b[524], "creator", 7);
  put32(b, 780, 1234);
  put32(b, 784, (uint32_t)edac);
  put32(b, 788, 1);
  put32(b, 796, 4);
  put32(b, 804, 1);
  // Version 1 has no integration field, so its argument is dropped there and the reader reports
  // -1.
  if (version >= 2) append32(b, (uint32_t)intt);
  if (version >= 3) append32(b, 0x5);  // variable flags
  // Only versions 2 and 3 carry the gain scheme; version 4 has a single word in its place.
  if (version == 2 || version == 3) {
    Bytes gain(qvtypes_scan_ic_gain_scheme_v2_size(), 0);
    gain[0] = 1;  // valid
    gain[1] = 10;
    gain[2] = 1;
    gain[3] = 1;
    gain[4] = 9;
    b.insert(b.end(), gain.begin(), gain.end());
  }
  // With this word a version 4 header reaches 808 + 4 + 4 + 4 = 820 bytes, the offset at which its
  // geometry begins and which the damage tests patch.
  if (version >= 4) append32(b, 2);  // fixed gain
  Bytes geo = geometry_block(g);
  b.insert(b.end(), geo.begin(), geo.end());
  // Filled in last, since the size covers the blocks appended above.
  put32(b, 8, (uint32_t)b.size());
  return b;
}

TEST_F(Stream, ScanIcHeadersOfVersionsOneToFourRead) {
  struct Expect {
    uint32_t version;
    int32_t integration;
    bool gain;
    uint32_t flags;
  };
  // Version 1 reports integration -1 even though the first frame carries 333. The flags appear
  // from version 3 on, so versions 1 and 2 report 0.
  const Expect cases[] = {{1, -1, false, 0}, {2, 333, true, 0}, {3, 333, true, 5}, {4, 333, false, 5}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version);
    std::string path = tmp_.path("v" + std::to_string(c.version) + ".qvd");
    Bytes file = scan_ic_header(c.version, geometry_.get(), 21, 333);
    Bytes frame = plain_raw_frame(2, 16, (21 << 10) | 333);
    file.insert(file.end(), frame.begin(), frame.end());
    write_file(path, file);
    ReaderPtr r(qvdata_create_reader(path.c_str(), QVIPC_TYPE_FILE));
    ASSERT_NE(r, nullptr);
    CaptureLog log;
    SequenceHeaderPtr h(qvdata_read_sequence_header(r.get()));
    ASSERT_NE(h, nullptr) << log.text();
    EXPECT_STREQ(qvdata_get_product_name(h.get()), "prod");
    EXPECT_STREQ(qvdata_get_creator(h.get()), "creator");
    EXPECT_EQ(qvdata_get_creation_time(h.get()), 1234u);
    EXPECT_EQ(qvdata_scan_ic_get_integration(h.get()), c.integration);
    EXPECT_EQ(qvdata_scan_ic_get_gain_scheme(h.get()) != nullptr, c.gain);
    EXPECT_EQ(qvdata_scan_ic_variable_flags_get(h.get()), c.flags);
    EXPECT_EQ(qvdata_scan_ic_pds_parameters_get(h.get()), nullptr);
    DataFramePtr f(qvdata_read_frame(r.get()));
    ASSERT_NE(f, nullptr);
    // A clean end after one frame also shows that the header's size field led the reader to the
    // exact start of the frames.
    EXPECT_EQ(qvdata_read_frame(r.get()), nullptr);
  }
}

TEST_F(Stream, DamagedScanIcHeadersAreRejected) {
  struct Case {
    const char *name;
    std::function<void(Bytes &)> damage;
    const char *message;
  };
  // The size limits are tried one step outside: 819 against 820, and 0x6001 = 24577 against 24576.
  // The size beyond the file adds 2000 because the 40-byte frame appended later would otherwise
  // supply the missing bytes.
  const Case cases[] = {
      {"size zero", [](Bytes &b) { put32(b, 8, 0); }, "Read Scan IC qvdata header size failed"},
      {"size below 820", [](Bytes &b) { put32(b, 8, 819); }, "outside 820 to 24576"},
      {"size above the maximum", [](Bytes &b) { put32(b, 8, 0x6001); }, "outside 820 to 24576"},
      {"size beyond the file", [](Bytes &b) { put32(b, 8, (uint32_t)b.size() + 2000); },
       "Read Scan IC qvdata header failed"},
      {"size past the blocks", [](Bytes &b) {
         put32(b, 8, get32(&b[8]) + 4);
         // The size field was raised by 4 on the line before, so subtracting 4 finds the old end
         // of the header. The zeros go in there, leaving the file long enough while the blocks end
         // before the announced size.
         b.insert(b.begin() + get32(&b[8]) - 4, 4, 0);
       },
       "Inconsistent Scan IC qvdata header size"},
      {"geometry damaged", [](Bytes &b) { put32(b, 820, 0x12345678); }, "Load Scan IC qvdata geometry failed"},
      {"unknown version", [](Bytes &b) { put32(b, 4, 6); }, "Unknown version!"},
      {"unknown magic", [](Bytes &b) { put32(b, 0, 0xD4E20003u); }, "Unknown qvdata magic"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = tmp_.path(std::string("bad_") + std::to_string(&c - cases));
    Bytes file = scan_ic_header(4, geometry_.get(), 0, 0);
    // Runs while the vector holds only the header, so b.size() in the damage functions means the
    // header's length. The frame is added afterwards.
    c.damage(file);
    Bytes frame = plain_raw_frame(2, 16, 0);
    file.insert(file.end(), frame.begin(), frame.end());
    write_file(path, file);
    ReaderPtr r(qvdata_create_reader(path.c_str(), QVIPC_TYPE_FILE));
    ASSERT_NE(r, nullptr);
    CaptureLog log;
    EXPECT_EQ(qvdata_read_sequence_header(r.get()), nullptr);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
  }
}

TEST_F(Stream, VersionFiveHeaderWithDamagedPdsBlockIsRejected) {
  std::string path = tmp_.path("pds.qvd");
  // Edac and integration are 0 in both the header and the frame's word 22, so the two agree.
  write_stream(path, geometry_.get(), {plain_raw_frame(2, 16, 0)}, {0}, 0, 0);
  Bytes file = read_file(path);
  // In version 5 the parameter block follows the geometry, which starts at 820 as in version 4.
  // The write below hits the block's magic.
  size_t pds_at = 820 + qvtypes_geometry_save_size(geometry_.get());
  put32(file, pds_at, 0xBADBAD00u);
  write_file(path, file);
  ReaderPtr r(qvdata_create_reader(path.c_str(), QVIPC_TYPE_FILE));
  ASSERT_NE(r, nullptr);
  CaptureLog log;
  EXPECT_EQ(qvdata_read_sequence_header(r.get()), nullptr);
  EXPECT_TRUE(log.contains("Load Scan IC pds parameters failed")) << log.text();
}

// ---- Opening a reader ------------------------------------------------------

TEST_F(Stream, OpeningChecksTheFirstWord) {
  struct Case {
    const char *name;
    Bytes bytes;
    bool reader;
    const char *message;
  };
  // Starts with the frame marker 0xFF5CAFF5, not with a qvdata magic.
  Bytes raw_dump = plain_raw_frame(2, 8);
  Bytes low(8, 0);
  // One below 0xD4E00000, to try a word just under the range of magics.
  put32(low, 0, 0xD4DFFFFFu);
  Bytes unknown(8, 0);
  // Opening accepts this word and returns a reader; only the attempt to read a sequence header
  // then gives null.
  put32(unknown, 0, 0xD4E20003u);
  // The two-byte file also reports nread = 0, as it does not hold one complete word. A wrong first
  // word, in contrast, is turned down without a message.
  const Case cases[] = {
      {"empty file", {}, false, "Error on file read: nread = 0"},
      {"short file", {0x01, 0x00}, false, "Error on file read: nread = 0"},
      {"raw frame dump", raw_dump, false, ""},
      {"below the magic", low, false, ""},
      {"unknown block", unknown, true, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = tmp_.path(std::string("open_") + std::to_string(&c - cases));
    write_file(path, c.bytes);
    CaptureLog log;
    ReaderPtr r(qvdata_create_reader(path.c_str(), QVIPC_TYPE_FILE));
    EXPECT_EQ(r != nullptr, c.reader);
    if (*c.message) {
      EXPECT_TRUE(log.contains(c.message)) << log.text();
    } else {
      // Checks that nothing was logged at all, which is stricter than leaving out a search for a
      // message.
      EXPECT_EQ(log.text(), "");
    }
    if (r) {
      EXPECT_EQ(qvdata_read_sequence_header(r.get()), nullptr);
    }
  }
  EXPECT_EQ(qvdata_create_reader(tmp_.path("missing").c_str(), QVIPC_TYPE_FILE), nullptr);
}

// ---- Damaged frame records -------------------------------------------------

TEST_F(Stream, DamagedRecordsAreRejected) {
  // Frame 0 is stored (coded against zero), frame 1 compressed against it
  // with samples one above: every difference class 1.
  std::vector<Bytes> frames = legacy_frames(1, 11);
  // Each 16-bit sample becomes 0xFF00 to 0xFF0E, close to the upper limit but with room for the
  // step of one made below. The test i + 1 < size keeps both bytes inside the frame.
  for (size_t i = 24; i + 1 < frames[0].size(); i += 2) {
    frames[0][i] = (uint8_t)(i % 16);
    frames[0][i + 1] = 0xFF;
  }
  Bytes next = frames[0];
  for (size_t i = 24; i + 1 < next.size(); i += 2) {
    uint16_t v = (uint16_t)(next[i] | (next[i + 1] << 8));
    v = (uint16_t)(v + 1);
    next[i] = (uint8_t)v;
    next[i + 1] = (uint8_t)(v >> 8);
  }
  frames.push_back(next);
  std::string good_path = tmp_.path("good.qvd");
  write_stream(good_path, geometry_.get(), frames, {1, 1});
  const Bytes good = read_file(good_path);
  // The header's own size field tells where the first record starts.
  const uint32_t hsize = get32(&good[8]);
  const uint32_t fsize = (uint32_t)frames[0].size();
  // In a record the compression byte sits at offset 24, directly behind the frame header, which
  // moves the payload to 25.
  ASSERT_EQ(good[hsize + 24], 0x81);  // stored
  // A stored record is one byte longer than its frame, because of the compression byte.
  const size_t rec1 = hsize + fsize + 1;
  ASSERT_EQ(good[rec1 + 24], 1);  // compressed
  // The length of the compressed stream is a three-byte number, low byte first, at offsets 25 to
  // 27.
  const uint32_t len1 = good[rec1 + 25] | (good[rec1 + 26] << 8) | (good[rec1 + 27] << 16);
  // The stream starts 76 bytes into the record. Checking the total here means the offsets used by
  // the damage functions are known to fit the file.
  ASSERT_EQ(good.size(), rec1 + 76 + len1);

  struct Case {
    const char *name;
    std::function<void(Bytes &)> damage;
    size_t frames_read;  // frames read before the failure
    const char *message;
  };
  // For the sample beyond 65535, the first sample of frame 0 is set to 0xFFFF. Frame 0 still
  // reads, but frame 1 adds one to it and reaches 65536, so one frame is returned before the
  // failure. The size cases damage the low 24 bits of the size word in frame 0, so no frame is
  // returned there.
  const Case cases[] = {
      {"compression byte", [&](Bytes &b) { b[rec1 + 24] = 2; }, 1, "compression_version == COMPRESSION_VERSION"},
      {"stream length above the frame", [&](Bytes &b) { b[rec1 + 25] = 0xFF; b[rec1 + 26] = 0xFF; b[rec1 + 27] = 0; },
       1, "payload_size <= fsize - 4"},
      {"stream cut short", [&](Bytes &b) { b.erase(b.end() - 3, b.end()); }, 1, ""},
      {"stream runs out", [&](Bytes &b) {
         // Shortens the stream to a quarter and lets the length field agree, so the read from the
         // file succeeds and it is the decoder that runs out of bytes.
         uint32_t l = len1 / 4;
         b[rec1 + 25] = (uint8_t)l;
         b[rec1 + 26] = (uint8_t)(l >> 8);
         b[rec1 + 27] = (uint8_t)(l >> 16);
         b.resize(rec1 + 76 + l);
       },
       1, "byte_position + 4 <="},
      {"sample beyond 65535", [&](Bytes &b) { b[hsize + 25] = 0xFF; b[hsize + 26] = 0xFF; }, 1, "sum <= USHRT_MAX"},
      {"frame size below the header", [&](Bytes &b) { b[hsize + 4] = 20; b[hsize + 5] = 0; b[hsize + 6] = 0; }, 0,
       "fsize >= SCAN_IC_FRAME_HEADER_SIZE"},
      {"frame size beyond the cap", [&](Bytes &b) { b[hsize + 4] = 0xFF; b[hsize + 5] = 0xFF; b[hsize + 6] = 0xFF; },
       0, "fsize <= QVDATA_SCAN_IC_MAX_FRAME_SIZE"},
      {"frame cut short", [&](Bytes &b) { b.resize(hsize + 100); }, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    c.damage(bad);
    std::string path = tmp_.path(std::string("rec_") + std::to_string(&c - cases));
    write_file(path, bad);
    ReaderPtr r(qvdata_create_reader(path.c_str(), QVIPC_TYPE_FILE));
    ASSERT_NE(r, nullptr);
    SequenceHeaderPtr h(qvdata_read_sequence_header(r.get()));
    ASSERT_NE(h, nullptr);
    // Created after the header was read, so the log holds only messages about the frames.
    CaptureLog log;
    std::vector<Bytes> got = read_all(r.get());
    EXPECT_EQ(got.size(), c.frames_read);
    if (*c.message) {
      EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
  }
  // The undamaged stream reads both frames.
  ReaderPtr r(qvdata_create_reader(good_path.c_str(), QVIPC_TYPE_FILE));
  // Control run: it shows that the failures above come from the damage and not from the recording.
  SequenceHeaderPtr h(qvdata_read_sequence_header(r.get()));
  EXPECT_EQ(read_all(r.get()), frames);
}

// ---- Writing -----------------------------------------------------------------

TEST_F(Stream, FailedWritesAreReported) {
  // On Linux this device opens normally and fails each write as if the disk were full, so errors
  // have to surface in the write calls.
  qvdata_writer_t *w = qvdata_create_writer("/dev/full", QVIPC_TYPE_FILE);
  ASSERT_NE(w, nullptr);
  CaptureLog log;
  SequenceHeaderPtr h(make_header(geometry_.get()));
  EXPECT_FALSE(qvdata_write_sequence_header(w, h.get()));
  Bytes frame = legacy_frames(1, 2)[0];
  sim::FramePtr raw = sim::to_frame(frame);
  qvdata_scan_ic_frame_t *f = qvdata_scan_ic_create_frame(raw.get());
  // The compressed and the raw form are both tried, since each must report the failure.
  EXPECT_FALSE(qvdata_scan_ic_write_frame(w, f, 1));
  EXPECT_FALSE(qvdata_scan_ic_write_frame(w, f, 0));
  // A frame whose size field claims more than its buffer is refused.
  put32(frame, 4, (uint32_t)frame.size() + 64);
  sim::FramePtr lying = sim::to_frame(frame);
  // Only the pointer is swapped; both raw frames remain owned by their FramePtr and outlive the
  // record.
  f->frame = lying.get();
  EXPECT_FALSE(qvdata_scan_ic_write_frame(w, f, 1));
  qvdata_destroy_frame(f);
  qvdata_destroy_writer(w);
}

// A geometry of 400 by 400 pushes the header past its maximum size. The size must be checked
// before the first byte goes out, so that no partial header remains in the file.
TEST_F(Stream, OversizedHeaderIsRefusedAndNothingWritten) {
  GeometryPtr big(qvtypes_geometry_create(400, 400));
  std::string path = tmp_.path("big.qvd");
  qvdata_writer_t *w = qvdata_create_writer(path.c_str(), QVIPC_TYPE_FILE);
  ASSERT_NE(w, nullptr);
  SequenceHeaderPtr h(make_header(big.get()));
  CaptureLog log;
  EXPECT_FALSE(qvdata_write_sequence_header(w, h.get()));
  EXPECT_TRUE(log.contains("hsize <= QVDATA_SCAN_IC_MAX_HEADER_SIZE")) << log.text();
  qvdata_destroy_writer(w);
  EXPECT_TRUE(read_file(path).empty());
}

// Each variable flag is a two-bit field chosen by index. Setting field 3 of 0xFF to 1 clears bits
// 6 and 7 and sets bit 6, giving 0x7F; setting field 1 to 0 clears bits 2 and 3, giving 0xF3.
TEST(QvdataHeader, SettersAndVariableFlags) {
  EXPECT_EQ(qvdata_scan_ic_variable_flags_set(0, 0, 2), 2u);
  EXPECT_EQ(qvdata_scan_ic_variable_flags_set(0xFF, 3, 1), 0x7Fu);
  EXPECT_EQ(qvdata_scan_ic_variable_flags_set(0xFF, 1, 0), 0xF3u);
  GeometryPtr g(qvtypes_geometry_create(2, 2));
  SequenceHeaderPtr h(make_header(g.get()));
  CaptureLog log;
  qvdata_set_sampling_scheme(h.get(), qvtypes_raw_sampling_scheme_create(4));
  EXPECT_TRUE(log.contains("Setting sampling scheme is not allowed in Scan IC frame qvdata."));
  // The call was refused, so the header still has no sampling scheme and counts 0 samples.
  EXPECT_EQ(qvdata_get_sampling_scheme(h.get()), nullptr);
  EXPECT_EQ(qvdata_get_nbr_samples(h.get()), 0u);
  qvtypes_geometry_t *g2 = qvtypes_geometry_create(3, 3);
  // Unlike the sampling scheme, the geometry is replaced despite the message. The header takes it
  // over, so the test does not free it.
  qvdata_set_geometry(h.get(), g2);
  EXPECT_TRUE(log.contains("Setting geometry is not recommended in Scan IC frame qvdata."));
  EXPECT_EQ(qvdata_get_geometry(h.get()), g2);
}

// ---- Plain streams -----------------------------------------------------------

struct PlainFixture {
  GeometryPtr geometry;
  qvtypes_raw_sampling_scheme_t *scheme;
};

Bytes sampling_block(const qvtypes_raw_sampling_scheme_t *s, TempDir &tmp) {
  // The scheme can only be saved to a descriptor, so the bytes take a detour through a file.
  // O_TRUNC drops what an earlier call may have left under the same name.
  std::string p = tmp.path("scheme.bin");
  int fd = open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  EXPECT_TRUE(qvtypes_raw_sampling_scheme_save(s, fd));
  close(fd);
  return read_file(p);
}

Bytes plain_header(uint32_t version, const qvtypes_geometry_t *g, const Bytes &scheme, bool v4_new_format = false) {
  // Unlike the scan-IC header, this one has no fixed offsets: the strings end at their zero and
  // later fields move with their length, so it is built strictly in order.
  Bytes b;
  append32(b, 0xD4E20000u);
  append32(b, version);
  append_str(b, "prod");
  if (version == 5) append_str(b, "lib5");
  append_str(b, "maker");
  append32(b, 555);  // creation time
  append32(b, 4);    // nbr_samples
  // Absent in version 1, for which the reader reports -1.
  if (version >= 2) append32(b, 17);  // edac
  if (version == 5) {
    append32(b, 1);
    float fig = 150.015f;
    uint32_t w;
    // Copies the bits of the float so that they can be appended as a 32-bit word without a numeric
    // conversion.
    memcpy(&w, &fig, 4);
    append32(b, w);
    append32(b, 5);
    append32(b, 0);
    append32(b, 1);
  }
  // This 12-byte part holds two alternative formats, and byte 5 selects one: 0 yields frame
  // version 1 with parameter 77, 1 yields frame version 2 with parameter 88.
  if (version == 4) {
    Bytes legacy(12, 0);
    put32(legacy, 0, 77);
    legacy[4] = 1;
    legacy[5] = v4_new_format ? 1 : 0;
    put32(legacy, 8, 88);
    b.insert(b.end(), legacy.begin(), legacy.end());
  }
  Bytes geo = geometry_block(g);
  b.insert(b.end(), geo.begin(), geo.end());
  b.insert(b.end(), scheme.begin(), scheme.end());
  return b;
}

// Reads one file per header version and checks that fields a version lacks come back as defaults:
// no library name, -1 for edac or source setting, and 0 for the frame format. The files end after
// the header, which plain streams allow, whereas a scan-IC header needs a frame behind it.
TEST_F(Stream, PlainHeadersOfEveryVersionRead) {
  qvtypes_raw_sampling_scheme_t *s4 = qvtypes_raw_sampling_scheme_create(4);
  for (int i = 0; i < 4; i++) {
    s4->scan_lines[i].detector = (int16_t)i;
    s4->scan_lines[i].emitter = (int16_t)(3 - i);
    s4->valid[i] = 1;
  }
  Bytes scheme = sampling_block(s4, tmp_);
  qvtypes_raw_sampling_scheme_free(s4);
  struct Case {
    uint32_t version;
    bool v4_new;
    const char *library;
    int32_t edac;
    int32_t source;
    uint32_t fvers, fparam;
    bool fflag;
  };
  const Case cases[] = {
      {1, false, nullptr, -1, -1, 0, 0, false},   {2, false, nullptr, 17, -1, 0, 0, false},
      {3, false, nullptr, 17, -1, 0, 0, false},   {4, false, nullptr, 17, -1, 1, 77, true},
      {4, true, nullptr, 17, -1, 2, 88, true},    {5, false, "lib5", 17, 1, 5, 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + (c.v4_new ? " new" : ""));
    std::string path = tmp_.path("plain" + std::to_string(&c - cases));
    write_file(path, plain_header(c.version, geometry_.get(), scheme, c.v4_new));
    ReaderPtr r(qvdata_create_reader(path.c_str(), QVIPC_TYPE_FILE));
    ASSERT_NE(r, nullptr);
    CaptureLog log;
    SequenceHeaderPtr h(qvdata_read_sequence_header(r.get()));
    ASSERT_NE(h, nullptr) << log.text();
    EXPECT_FALSE(qvdata_sequence_header_is_scan_ic(h.get()));
    EXPECT_STREQ(qvdata_get_product_name(h.get()), "prod");
    EXPECT_STREQ(qvdata_get_creator(h.get()), "maker");
    EXPECT_EQ(qvdata_get_nbr_samples(h.get()), 4u);
    EXPECT_EQ(qvdata_get_creation_time(h.get()), 555u);
    // Drops messages from reading the header, so the text found below must come from the library
    // version getter.
    log.clear();
    const char *lib = qvdata_get_library_version(h.get());
    if (c.library) {
      EXPECT_STREQ(lib, c.library);
    } else {
      EXPECT_EQ(lib, nullptr);
      EXPECT_TRUE(log.contains("Not supported in qvdata version " + std::to_string(c.version) + "!"));
    }
    EXPECT_EQ(qvdata_get_edac(h.get()), c.edac);
    EXPECT_EQ(qvdata_get_source_setting(h.get()), c.source);
    qvdata_frame_format_t ff = qvdata_get_frame_format(h.get());
    EXPECT_EQ(ff.frame_version, c.fvers);
    EXPECT_EQ(ff.frame_parameter, c.fparam);
    EXPECT_EQ(ff.frame_flag, c.fflag);
    EXPECT_EQ(qvdata_get_sampling_scheme(h.get())->nbr_samples, 4);
  }
}

TEST_F(Stream, PlainFramesDecode) {
  qvtypes_raw_sampling_scheme_t *s4 = qvtypes_raw_sampling_scheme_create(3);
  for (int i = 0; i < 3; i++) {
    s4->scan_lines[i].detector = (int16_t)i;
    s4->scan_lines[i].emitter = (int16_t)i;
    s4->valid[i] = 1;
  }
  Bytes scheme = sampling_block(s4, tmp_);
  qvtypes_raw_sampling_scheme_free(s4);
  Bytes file = plain_header(5, geometry_.get(), scheme);
  // Appends the 20-byte head shared by the frame versions to the file captured by reference; the
  // version-specific part must be appended right after it.
  auto frame_head = [&](uint32_t version, uint32_t number) {
    append32(file, 0xD4E20000u);
    append32(file, version);
    append32(file, number);
    append32(file, 10);   // seconds
    append32(file, 500);  // microseconds
  };
  // Version 1: samples_size bytes of samples.
  frame_head(1, 1);
  for (uint32_t v : {5u, 6u, 7u}) append32(file, v);
  // Version 2: count and samples.
  frame_head(2, 2);
  append32(file, 3);
  for (uint32_t v : {8u, 9u, 10u}) append32(file, v);
  // Version 5: three temperatures, then packed samples of width 2:
  // 0x20 absolute, then deltas +1, -2 (first frame after the header).
  frame_head(5, 3);
  append32(file, 3);
  // The 3 before this loop counts columns, and two rows of them follow: 100 to 102, then 103 to
  // 105. That makes temperatures[1][2] equal to 105.
  for (int i = 0; i < 6; i++) append32(file, 100 + i);
  append32(file, 3);
  file.push_back(2);
  append32(file, 2);
  // The low nibble of a byte is read first. The absolute sample takes two nibbles, the higher one
  // leading, so 2 and 0 make 0x20.
  file.push_back(0x02);  // nibbles: 2, 0 -> sample 0 = 0x20
  // A nibble changes the delta kept from the previous frame, here still 0. The deltas become +1
  // and -2, which gives 0x20 + 1 = 0x21 and 0x21 - 2 = 0x1F.
  file.push_back(0xE1);  // nibbles: 1, 0xE (-2)
  // Version 3: same deltas repeated (nibbles 0), first value 0x30.
  frame_head(3, 4);
  append32(file, 3);
  file.push_back(2);
  append32(file, 2);
  file.push_back(0x03);
  // Zero nibbles leave the deltas at +1 and -2, so 0x30 is followed by 0x31 and 0x2F. The deltas
  // therefore have to survive from one frame to the next.
  file.push_back(0x00);
  // Version 4: escape (nibble 8) to an absolute value 0x44 for sample 1.
  frame_head(4, 5);
  append32(file, 3);
  file.push_back(2);
  append32(file, 3);
  file.push_back(0x03);   // sample 0 = 0x30
  file.push_back(0x48);   // escape, then high nibble 4
  // The unchanged delta applies to the escaped sample: 0x44 - 2 = 0x42.
  file.push_back(0x04);   // low nibble 4 -> 0x44; then nibble 0: delta stays -2
  // Version 5 with 40 temperatures: rejected.
  frame_head(5, 6);
  // The file ends right after this count, so the refusal has to come from the count itself, before
  // a temperature is read.
  append32(file, 40);
  std::string path = tmp_.path("plainframes");
  write_file(path, file);

  ReaderPtr r(qvdata_create_reader(path.c_str(), QVIPC_TYPE_FILE));
  ASSERT_NE(r, nullptr);
  SequenceHeaderPtr h(qvdata_read_sequence_header(r.get()));
  ASSERT_NE(h, nullptr);
  const std::vector<std::vector<int32_t>> expect = {
      {5, 6, 7}, {8, 9, 10}, {0x20, 0x21, 0x1F}, {0x30, 0x31, 0x2F}, {0x30, 0x44, 0x42}};
  // The frames build on each other through the kept deltas, so they must be read in order and none
  // can be skipped.
  for (size_t k = 0; k < expect.size(); k++) {
    SCOPED_TRACE(k);
    DataFramePtr f(qvdata_read_frame(r.get()));
    ASSERT_NE(f, nullptr);
    int32_t *samples;
    int32_t n;
    qvdata_get_samples(f.get(), &samples, &n);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::vector<int32_t>(samples, samples + 3), expect[k]);
    EXPECT_EQ(qvdata_get_frame_number(f.get()), (int64_t)k + 1);
    uint32_t s, us;
    qvdata_get_timestamp(f.get(), &s, &us);
    EXPECT_EQ(s, 10u);
    EXPECT_EQ(us, 500u);
    if (k == 2) {
      EXPECT_EQ(((qvdata_frame_t *)f.get())->temperatures[1][2], 105u);
    }
  }
  CaptureLog log;
  EXPECT_EQ(qvdata_read_frame(r.get()), nullptr);
  EXPECT_TRUE(log.contains("nbr_temperatures <= QVTYPES_TEMPERATURES_MAX_NBR")) << log.text();
}

TEST_F(Stream, PlainHeaderWrittenInVersionFiveReadsBack) {
  std::string path = tmp_.path("plainw");
  qvdata_writer_t *w = qvdata_create_writer(path.c_str(), QVIPC_TYPE_FILE);
  ASSERT_NE(w, nullptr);
  // Clones are passed because the header takes over both objects, while the fixture still frees
  // its own in the end.
  SequenceHeaderPtr h(qvdata_create_sequence_header("p", "l", "c", 9, 3, 1, 2.5f, {5, 0, true},
                                            qvtypes_geometry_clone(geometry_.get()),
                                            qvtypes_raw_sampling_scheme_clone(sampling_)));
  ASSERT_TRUE(qvdata_write_sequence_header(w, h.get()));
  // The writer is destroyed before the reader opens the file, so the whole header is in place by
  // then.
  qvdata_destroy_writer(w);
  ReaderPtr r(qvdata_create_reader(path.c_str(), QVIPC_TYPE_FILE));
  ASSERT_NE(r, nullptr);
  SequenceHeaderPtr back(qvdata_read_sequence_header(r.get()));
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(qvdata_get_library_version(back.get()), "l");
  EXPECT_EQ(qvdata_get_edac(back.get()), 3);
  EXPECT_FLOAT_EQ(qvdata_get_source_figure(back.get()), 2.5f);
  EXPECT_EQ(qvdata_get_nbr_samples(back.get()), (uint32_t)sampling_->nbr_samples);
}

}  // namespace
