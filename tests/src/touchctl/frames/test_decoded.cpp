// Legacy decoded frames: builder frames of every version and form decode to
// the samples, detector values, header fields and footer data put into them;
// missing scan controllers and bad gain-phase headers are rejected; the frame
// clone is an independent copy.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/frame_builder.h"
#include "tests/support/capture_log.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/frames/qvframe_scan_ic_decoded.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"

using sim::FrameDamage;
using sim::FrameDamageKind;
using sim::FrameForm;

namespace {

// The added 1 keeps the result above zero, so a zero in the decoded samples can only mean "not
// carried". With emitters 0 to 4 the emitter part stays at or below 28, so no two detector and
// emitter pairs share a value: detector 2, emitter 4 gives 229.
uint16_t sample_of(int d, int e) { return static_cast<uint16_t>(100 * d + 7 * e + 1); }

// Every value depends on the detector and the ranges do not overlap, so mixing up detectors or
// counters changes a result. The coefficient packs two values: for detector 1 it is 0xABC010B,
// which decodes to gain mask 0xABC01 and ambient 11.
sim::DetectorValues values_of(int d) {
  sim::DetectorValues v;
  v.dcdac = static_cast<uint8_t>(200 + d);
  v.dsvcoef = (static_cast<uint32_t>(0xABC00 + d) << 8) | static_cast<uint32_t>(10 + d);
  v.satcnt_a = static_cast<uint8_t>(30 + d);
  v.satcnt_b = static_cast<uint8_t>(60 + d);
  v.satcnt_c = static_cast<uint8_t>(90 + d);
  return v;
}

// Detectors 0, 1 on side 0 of scan controller 1, detector 2 on side 2 of
// controller 2; five emitters around.
class Legacy : public ::testing::Test {
 protected:
  // The order matters: the scheme is built from the geometry and fills in sampling_, and the
  // decoded frame is then created from the scheme. A failed assertion here keeps the test body
  // from running.
  void SetUp() override {
    geometry_ = two_controller_geometry();
    scheme_ = legacy_scheme_of(geometry_.get(), &sampling_);
    ASSERT_NE(scheme_, nullptr);
    decoded_.reset(qvframe_scan_ic_decoded_create(scheme_.get()));
    ASSERT_NE(decoded_, nullptr);
  }

  // Returns a new builder on each call, so settings such as ESID or block gain do not carry over
  // from one case to the next.
  std::unique_ptr<sim::FrameBuilder> builder(int fvers) {
    auto b = sim::make_legacy_frame_builder(geometry_.get(), scheme_.get(), fvers);
    b->set_sample_fn(sample_of);
    b->set_detector_fn(values_of);
    return b;
  }

  // Decodes into the shared decoded_, which is not reset between calls. Values of an earlier frame
  // are therefore still there when the next one is decoded, and must be overwritten or cleared by
  // it.
  bool unpack(const std::vector<uint8_t> &bytes) {
    sim::FramePtr f = sim::to_frame(bytes);
    return qvframe_scan_ic_decoded_unpack(f.get(), decoded_.get());
  }

  // Members are destroyed in reverse order, so the decoded frame goes first and the geometry, from
  // which the rest was built, goes last. Keep this order when adding members.
  GeometryPtr geometry_;
  SamplingSchemePtr sampling_;
  ScanIcSchemePtr scheme_;
  DecodedPtr decoded_;
};

TEST_F(Legacy, CreateGivesAnEmptyValidProgressiveFrame) {
  const qvframe_scan_ic_decoded_t *d = decoded_.get();
  EXPECT_EQ(d->fvers, 4);
  EXPECT_EQ(d->fsize, scheme_->frame_size);
  EXPECT_EQ(d->fsysid, 0x42);
  EXPECT_EQ(d->ftype, 1);
  EXPECT_EQ(d->ftver, 1);
  EXPECT_EQ(d->nbr_samples, sampling_->nbr_samples);
  EXPECT_EQ(d->padded_nbr_samples % 16, 0);
  EXPECT_GE(d->padded_nbr_samples, d->nbr_samples);
  // One bit per scan controller counted from bit 0: two controllers give (1 << 2) - 1 = 3.
  EXPECT_EQ(d->scan_ic_presence, (1u << scheme_->nbr_scan_ics) - 1);
  EXPECT_EQ(d->gain_scheme.nbr_scans, 5);
  EXPECT_EQ(d->valid, 1);
}

TEST_F(Legacy, EveryVersionAndFormDecodesWhatWasPutIn) {
  struct Case {
    int fvers;
    FrameForm form;
    int half;
  };
  // The order has a use: the interlaced cases follow full progressive ones on the same decoded
  // frame, so samples left over from the previous case would show up where zeros are expected.
  const Case cases[] = {{1, FrameForm::Progressive, 0}, {2, FrameForm::Progressive, 0},
                        {3, FrameForm::Progressive, 0}, {4, FrameForm::Progressive, 0},
                        {4, FrameForm::Interlaced, 0},  {4, FrameForm::Interlaced, 1},
                        {3, FrameForm::Interlaced, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.fvers) + " half " + std::to_string(c.half) +
                 (c.form == FrameForm::Interlaced ? " interlaced" : " progressive"));
    auto b = builder(c.fvers);
    b->set_time_stamp_us(2500000);
    b->set_frame_number(77);
    CaptureLog log;
    ASSERT_TRUE(unpack(b->next(c.form, c.half))) << log.text();
    const qvframe_scan_ic_decoded_t *d = decoded_.get();
    EXPECT_EQ(d->valid, 1);
    EXPECT_EQ(d->fnum, 77u);
    EXPECT_EQ(d->ftime, 2500000u);
    // 2500000 microseconds split into 2 whole seconds and a rest of 500000 microseconds, which is
    // 500000000 nanoseconds.
    EXPECT_EQ(d->time_s, 2);
    EXPECT_EQ(d->time_ns, 500000000);
    EXPECT_EQ(d->ftype, c.form == FrameForm::Interlaced ? 2 : 1);
    EXPECT_EQ(d->odd_half, c.form == FrameForm::Interlaced ? c.half : 0);
    EXPECT_EQ(d->fvers, 4);  // decoding leaves it
    for (int i = 0; i < d->nbr_samples; i++) {
      const qvtypes_scan_line_t &line = sampling_->scan_lines[i];
      // An interlaced half carries the emitters whose parity equals its number: half 0 has
      // emitters 0, 2 and 4, half 1 has 1 and 3. Lines of the other half must decode to 0.
      const bool carried = c.form == FrameForm::Progressive || (line.emitter & 1) == c.half;
      EXPECT_EQ(d->sample_values[i], carried ? sample_of(line.detector, line.emitter) : 0)
          << "line " << i << " detector " << line.detector << " emitter " << line.emitter;
    }
    // Detector values are expected in full for either interlaced half, unlike the samples. The
    // coefficient is split into its upper 24 bits and its low byte.
    for (int det = 0; det < 3; det++) {
      const sim::DetectorValues v = values_of(det);
      EXPECT_EQ(d->dcdac_detector_codes[det], v.dcdac);
      EXPECT_EQ(d->detector_gain_mask[det], v.dsvcoef >> 8);
      EXPECT_EQ(d->detector_ac_ambient[det], v.dsvcoef & 0xFF);
      EXPECT_EQ(d->satcnt_a[det], v.satcnt_a);
      EXPECT_EQ(d->satcnt_b[det], v.satcnt_b);
      EXPECT_EQ(d->satcnt_c[det], v.satcnt_c);
    }
  }
}

TEST_F(Legacy, HeaderBitsSubFrameGainAndVersionFourFooterData) {
  auto b = builder(4);
  b->set_block_gain(0x5);
  std::vector<uint8_t> f = b->next();
  const int foot = b->footer_offset();
  // FBITS bits 10-14 = 0x13, bit 15 set; FDIV 300 with aux 0x15.
  const uint16_t fbits = static_cast<uint16_t>((f[20] | (f[21] << 8)) | (0x13 << 10) | 0x8000);
  // The OR above keeps the low FBITS that the builder wrote. Bit 15 lies just above the five-bit
  // field, so fbits_aux1 must read 0x13 and not 0x33.
  f[20] = fbits & 0xFF;
  f[21] = fbits >> 8;
  // The divider takes the low ten bits and the auxiliary value the five above: 300 | 0x5400 =
  // 0x552C, stored as 0x2C, 0x55.
  const uint16_t fdiv = static_cast<uint16_t>(300 | (0x15 << 10));
  f[22] = fdiv & 0xFF;
  f[23] = fdiv >> 8;
  // These 16 footer bytes are read in one of two ways. As little-endian words they give 0x1110
  // first and 0x1F1E last; as single bytes the first six give 0x10 to 0x15.
  for (int i = 0; i < 16; i++) f[foot + 40 + i] = static_cast<uint8_t>(0x10 + i);
  ASSERT_TRUE(unpack(f));
  const qvframe_scan_ic_decoded_t *d = decoded_.get();
  EXPECT_EQ(d->fdiv, 300);
  EXPECT_EQ(d->fdiv_aux, 0x15);
  EXPECT_EQ(d->fbits_aux1, 0x13);
  EXPECT_EQ(d->fbits_aux2, 0);
  for (int s = 0; s < d->nbr_sub_frames; s++) EXPECT_EQ(d->sub_frame_gain[s], 5);
  for (int w = 0; w < 8; w++) EXPECT_EQ(d->footer_words[w], (0x10 + 2 * w) | ((0x11 + 2 * w) << 8));
  for (int i = 0; i < 6; i++) EXPECT_EQ(d->footer_bytes[i], 0);

  // Footer byte 8 bit 4 set: the six bytes instead of the words.
  f[foot + 8] = 0x10;
  // The same footer data is decoded again into the same object, so the words filled by the first
  // decode must be cleared, just as the bytes were zero before.
  ASSERT_TRUE(unpack(f));
  for (int w = 0; w < 8; w++) EXPECT_EQ(d->footer_words[w], 0);
  for (int i = 0; i < 6; i++) EXPECT_EQ(d->footer_bytes[i], 0x10 + i);
}

TEST_F(Legacy, BelowVersionThreeTheAuxiliaryBitsReadAllOnes) {
  ASSERT_TRUE(unpack(builder(2)->next()));
  EXPECT_EQ(decoded_->fbits_aux1, 0xFFFF);
  EXPECT_EQ(decoded_->fbits_aux2, 0xFFFF);
  EXPECT_EQ(decoded_->gain_scheme.nbr_gain_phases, 0);
}

TEST_F(Legacy, GainPhasesFromTheFooter) {
  // The esid selects how the phase bytes are read: 0 takes them as end positions, 1 as steps to be
  // summed. The first two header bytes are the a and b of the formula below.
  struct Case {
    const char *name;
    uint8_t esid;
    std::array<uint8_t, 4> header;
    std::vector<uint8_t> phases;
    int nbr_phases;
    std::vector<int> ends;
  };
  // nbr_scans 5: last_tper = 4 + 8 (b - a); a = 0, b = 0 -> 4; b = 1 -> 12.
  const Case cases[] = {
      {"absolute ends", 0, {0, 0, 0, 0}, {1, 3, 4}, 3, {1, 3, 4}},
      {"increments", 1, {0, 0, 0, 0}, {2, 2, 1}, 3, {1, 3, 4}},
      {"increments of 4 to 12", 1, {2, 3, 0, 0}, {5, 4, 4}, 3, {4, 8, 12}},
      {"absolute 4 to 12", 0, {2, 3, 0, 0}, {4, 8, 12}, 3, {4, 8, 12}},
      {"increments wrap in 8 bits", 1, {0, 0, 0, 0}, {2, 255, 4}, 3, {1, 0, 4}},
      {"first entry one past the end: none", 0, {0, 0, 0, 0}, {5}, 0, {4}},
      {"no end found", 0, {0, 1, 0, 0}, {1, 2, 3}, 24, {1, 2, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto b = builder(4);
    b->set_esid(c.esid);
    b->set_gain_scheme_bytes(c.header);
    // Entries that a case does not list are zero, so they cannot match a last position of 4 or 12
    // by accident.
    std::array<uint8_t, 24> ph{};
    for (size_t i = 0; i < c.phases.size(); i++) ph[i] = c.phases[i];
    b->set_gain_phase_bytes(ph);
    ASSERT_TRUE(unpack(b->next()));
    const qvframe_gain_scheme_t &gs = decoded_->gain_scheme;
    EXPECT_EQ(gs.esid, c.esid);
    EXPECT_EQ(gs.nbr_gain_phases, c.nbr_phases);
    for (int i = 0; i < 4; i++) EXPECT_EQ(gs.header_bytes[i], c.header[i]);
    // The loop runs over the listed ends and not over the phase count, because the case with no
    // phases still expects 4 in the first entry.
    for (size_t i = 0; i < c.ends.size(); i++) EXPECT_EQ(gs.last_tper_in_gain_phase[i], c.ends[i]) << i;
  }
}

TEST_F(Legacy, RejectedFrames) {
  {
    SCOPED_TRACE("bad esid");
    auto b = builder(4);
    b->set_esid(2);
    CaptureLog log;
    EXPECT_FALSE(unpack(b->next()));
    // The logged text is part of the condition that failed, so rewording that condition in the
    // decoder also breaks this check.
    EXPECT_TRUE(log.contains("esid == 0 || ")) << log.text();
  }
  {
    SCOPED_TRACE("missing scan controller");
    auto b = builder(4);
    std::vector<uint8_t> f = b->next();
    const int foot = b->footer_offset();
    // Clears bit 0 of the presence word in the footer, which marks one controller as missing while
    // the rest of the frame stays intact.
    f[foot + 4] &= static_cast<uint8_t>(~1u);
    // The top byte is widened to unsigned first, since shifting a promoted int by 24 could reach
    // its sign bit. The message is expected to show this word as eight hex digits.
    const uint32_t word = f[foot + 4] | (f[foot + 5] << 8) | (f[foot + 6] << 16) | (static_cast<uint32_t>(f[foot + 7]) << 24);
    CaptureLog log;
    EXPECT_FALSE(unpack(f));
    EXPECT_EQ(decoded_->valid, 0);
    char expect[32];
    snprintf(expect, sizeof expect, "Invalid frame %08x\n", word);
    EXPECT_TRUE(log.contains(expect)) << log.text();
  }
  {
    SCOPED_TRACE("failing verification");
    CaptureLog log;
    EXPECT_FALSE(unpack(builder(4)->next(FrameForm::Progressive, 0, {FrameDamageKind::HeaderMagic})));
    EXPECT_EQ(decoded_->valid, 0);
  }
  {
    SCOPED_TRACE("short buffer");
    std::vector<uint8_t> f = builder(4)->next();
    // The header survives the cut and still describes the full frame, so the refusal has to come
    // from the buffer length.
    f.resize(f.size() / 2);
    CaptureLog log;
    EXPECT_FALSE(unpack(f));
  }
}

TEST_F(Legacy, VersionOneIsValidWithoutItsControllers) {
  auto b = builder(1);
  std::vector<uint8_t> f = b->next();
  // Clears the presence bits of both controllers. A version 4 frame is refused with even one of
  // them missing, but version 1 must not be judged by this byte.
  f[b->footer_offset() + 4] = 0;
  CaptureLog log;
  ASSERT_TRUE(unpack(f));
  EXPECT_EQ(decoded_->valid, 1);
}

TEST(FrameClone, IsAnIndependentCopyWithTheSpareBytes) {
  qvframe_scan_ic_t *frame = qvframe_scan_ic_create(100);
  // The product wraps at 256: byte 99 holds 297 - 256 = 41.
  for (uint32_t i = 0; i < 100; i++) frame->bytes[i] = static_cast<uint8_t>(i * 3);
  // Writing here relies on the spare bytes allocated after the frame's size. The clone must have
  // zeros in its own spare bytes, so the 0x77 must not show up there.
  frame->bytes[100] = 0x77;  // beyond the size: not copied
  qvframe_scan_ic_t *copy = qvframe_scan_ic_clone(frame);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->bytes, frame->bytes);
  EXPECT_EQ(copy->size, 100u);
  EXPECT_EQ(memcmp(copy->bytes, frame->bytes, 100), 0);
  for (int i = 0; i < SCAN_IC_FRAME_EXTRA_BYTES; i++) EXPECT_EQ(copy->bytes[100 + i], 0) << i;
  // The source is destroyed before the copy is read again, so a copy sharing its buffer would fail
  // here. Each frame needs its own destroy call.
  qvframe_scan_ic_destroy(frame);
  EXPECT_EQ(copy->bytes[99], static_cast<uint8_t>(99 * 3));
  qvframe_scan_ic_destroy(copy);

  // A frame of size 0 can be cloned too, and the result is a real object that has to be destroyed
  // separately.
  qvframe_scan_ic_t *empty = qvframe_scan_ic_create(0);
  qvframe_scan_ic_t *empty_copy = qvframe_scan_ic_clone(empty);
  EXPECT_EQ(empty_copy->size, 0u);
  qvframe_scan_ic_destroy(empty);
  qvframe_scan_ic_destroy(empty_copy);
}

}  // namespace
