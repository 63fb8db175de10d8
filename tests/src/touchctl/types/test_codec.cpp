// The scan-IC codec: its gain plan follows the electronic front end, its
// sampling scheme holds every emitter x detector pair, its three decoded
// frames are progressive, even half and odd half, and it decodes frames of its
// geometry; other front ends give no codec.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "sim/frame_builder.h"
#include "tests/support/capture_log.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_scan_ic_codec_v5.h"

namespace {

// Compares the plans by content. The arrays are compared in full, not just up to nbr_gain_phases,
// so a difference in an entry past the last phase also counts.
bool same_plan(const qvtypes_scan_ic_gain_scheme_t *a, const qvtypes_scan_ic_gain_scheme_t *b) {
  return a->nbr_gain_phases == b->nbr_gain_phases && a->nbr_scans == b->nbr_scans &&
         memcmp(a->last_scan, b->last_scan, sizeof(a->last_scan)) == 0 && memcmp(a->gain, b->gain, sizeof(a->gain)) == 0;
}

TEST(Codec, GainPlanFollowsTheFrontEnd) {
  for (const char *name : {"sides_48_36_48_36.geometry", "fe1_falling_runs.geometry"}) {
    SCOPED_TRACE(name);
    GeometryPtr g = load_geometry_fixture(name);
    ASSERT_NE(g, nullptr);
    CodecPtr codec(qvtypes_scan_ic_codec_create(g.get(), 0));
    ASSERT_NE(codec, nullptr);
    // The expected plans are built with the same builders and arguments the codec is meant to use.
    // If the codec changes an argument such as the 6, these calls have to follow.
    GainSchemePtr corner(qvtypes_scan_ic_gain_scheme_create(g.get()));
    ASSERT_TRUE(qvtypes_scan_ic_gain_scheme_corner_aligned(corner.get(), g.get(), 6, 0));
    GainSchemePtr simple(qvtypes_scan_ic_gain_scheme_create(g.get()));
    ASSERT_TRUE(qvtypes_scan_ic_gain_scheme_simple(simple.get(), 6, 1, 0));
    ASSERT_FALSE(same_plan(corner.get(), simple.get()));  // the two plans can be told apart
    // Front end 0 takes the corner-aligned plan. The other value a codec accepts, 1, takes the
    // simple one.
    if (g->electronic_frontend == 0)
      EXPECT_TRUE(same_plan(codec->gain_scheme, corner.get()));
    else
      EXPECT_TRUE(same_plan(codec->gain_scheme, simple.get()));
  }
}

TEST(Codec, AGeometryTheCornerPlanDoesNotFitKeepsTheCreatedPlan) {
  GeometryPtr g = load_geometry_fixture("small_four_sided.geometry");  // four emitters on a side
  CaptureLog log;
  CodecPtr codec(qvtypes_scan_ic_codec_create(g.get(), 0));
  ASSERT_NE(codec, nullptr);
  // A corner plan that does not fit is not an error: the codec is still made, its plan equals that
  // of a freshly created scheme, and a log line tells of the fallback.
  GainSchemePtr created(qvtypes_scan_ic_gain_scheme_create(g.get()));
  EXPECT_TRUE(same_plan(codec->gain_scheme, created.get()));
  EXPECT_TRUE(log.contains("no corner-aligned gain plan")) << log.text();
}

TEST(Codec, OtherFrontEndsGiveNoCodec) {
  for (int frontend : {2, -1, 7}) {
    GeometryPtr g = load_geometry_fixture("small_four_sided.geometry");
    g->electronic_frontend = frontend;
    CaptureLog log;
    EXPECT_EQ(qvtypes_scan_ic_codec_create(g.get(), 0), nullptr);
    // The newline in the expected text marks the end of the number, so a message that printed 70
    // would not match for 7.
    EXPECT_TRUE(log.contains("Assert message: Unsupported electronic frontend " + std::to_string(frontend) + "\n"))
        << log.text();
  }
}

TEST(Codec, PartsAndDecodedFrames) {
  GeometryPtr g = load_geometry_fixture("sides_48_36_48_36.geometry");
  for (int interlaced : {0, 1}) {
    SCOPED_TRACE(interlaced);
    CodecPtr codec(qvtypes_scan_ic_codec_create(g.get(), interlaced));
    ASSERT_NE(codec, nullptr);
    // The codec holds the caller's geometry pointer rather than a copy, so the geometry has to
    // outlive it. Declaring g first gives that order of destruction.
    EXPECT_EQ(codec->geometry, g.get());
    const qvtypes_raw_sampling_scheme_t *ss = qvtypes_scan_ic_codec_get_sampling_scheme(codec.get());
    ASSERT_EQ(ss, codec->sampling_scheme);
    // The count is the full product, so pairs whose emitter and detector share a side are
    // included.
    EXPECT_EQ(ss->nbr_samples, g->nbr_detectors * g->nbr_emitters);
    const qvtypes_scan_ic_scheme_v5_t *s = codec->scheme;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->fvers, 5);
    EXPECT_NE(s->convert, nullptr);

    const qvframe_scan_ic_decoded_v5_t *p = codec->decoded[QVTYPES_SCAN_IC_CODEC_PROGRESSIVE];
    EXPECT_EQ(p->ref_scheme, s);
    // Despite its index name, this slot follows the interlaced argument: type 2 and the interlaced
    // frame size when it is 1, type 1 and the progressive size when it is 0.
    EXPECT_EQ(p->ftype, interlaced ? 2 : 1);
    EXPECT_EQ(p->interlaced, interlaced);
    EXPECT_EQ(p->fsize, s->frame_size[interlaced]);
    EXPECT_EQ(p->fiframe, 0);
    for (int half : {0, 1}) {
      // Slots 1 and 2 hold halves 0 and 1 and stay interlaced whichever way the codec was created.
      const qvframe_scan_ic_decoded_v5_t *d = codec->decoded[1 + half];
      EXPECT_EQ(d->ref_scheme, s);
      EXPECT_EQ(d->ftype, 2);
      EXPECT_EQ(d->interlaced, 1);
      EXPECT_EQ(d->fiframe, half);
      EXPECT_EQ(d->fsize, s->frame_size[1]);
    }
  }
}

TEST(Codec, DecodesFramesOfItsGeometry) {
  GeometryPtr g = load_geometry_fixture("sides_48_36_48_36.geometry");
  CodecPtr codec(qvtypes_scan_ic_codec_create(g.get(), 0));
  ASSERT_NE(codec, nullptr);
  // The builder works from the codec's own scheme, so the bytes it makes have the layout that
  // unpack expects.
  auto builder = sim::make_v5_frame_builder(g.get(), codec->scheme);
  builder->set_block_gain(1 << 5);
  // The slot number selects the frame form: 0 takes a progressive frame, 1 and 2 take interlaced
  // halves 0 and 1. A codec created with interlaced 0 therefore has to decode all three.
  for (int which = 0; which < 3; which++) {
    SCOPED_TRACE(which);
    qvframe_scan_ic_decoded_v5_t *d = codec->decoded[which];
    const std::vector<uint8_t> bytes =
        which == 0 ? builder->next() : builder->next(sim::FrameForm::Interlaced, which - 1);
    sim::FramePtr f = sim::to_frame(bytes);
    CaptureLog log;
    // Unpacking fills the decoded frame that convert then works on, so a failure here ends the
    // test before convert runs.
    ASSERT_TRUE(qvframe_scan_ic_decoded_v5_unpack(f.get(), d)) << log.text();
    EXPECT_EQ(d->valid, 1);
    EXPECT_EQ(d->fiframe, which == 0 ? 0 : which - 1);
    EXPECT_TRUE(qvframe_scan_ic_decoded_v5_convert(d));
  }
}

}  // namespace
