// The signal-quality result holder: the summary values taken from the
// library's record, its accessors, and what an empty holder answers.
#include <gtest/gtest.h>

#include <cmath>

#include "testengine/SignalQualityResultData.h"
#include "tests/src/testengine/signal_quality_record.h"

namespace {

// An empty holder must not look like a measurement of zero: float values answer NaN, integer
// values -1, counts 0 and pointers null.
TEST(SignalQualityResultData, EmptyHolderAnswersNothing) {
  SignalQualityResultData h;
  for (float v : {h.bltrMean, h.brtlMean, h.llValue, h.ssValue, h.blMin, h.blMean, h.brMin, h.brMean, h.tlMin,
                  h.tlMean, h.trMin, h.trMean, h.sdiffMean, h.sdiffBottom, h.sdiffOther, h.penRssi,
                  h.emitterMeritMin, h.detectorMeritMin})
    EXPECT_TRUE(std::isnan(v));
  for (int32_t v : {h.penFrameCount, h.emitterDac, h.emitterCurrentMa, h.integrationTime}) EXPECT_EQ(v, -1);
  EXPECT_EQ(h.flags, 0u);
  EXPECT_FALSE(h.IsMultiplePens());
  EXPECT_EQ(h.GetRecord(), nullptr);

  // The outputs start with values other than the expected ones, so the test sees that the call
  // clears them even though it returns false.
  int rows = 5, columns = 5;
  // Any address that is not null will do here; it is compared but never read through.
  const float *values = reinterpret_cast<const float *>(&h);
  EXPECT_FALSE(h.GetNoiseStatistics(0, &rows, &columns, &values));
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(columns, 0);
  EXPECT_EQ(values, nullptr);
  const int *e = nullptr, *d = nullptr;
  const float *s = nullptr;
  const unsigned char *valid = nullptr;
  EXPECT_EQ(h.GetScanlineSignals(0, &e, &d, &s, &valid), 0);
  int count = 9;
  EXPECT_EQ(h.GetEmitterMerits(&count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(h.GetDetectorLevels(&count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(h.GetEmitterSaturationCounts(), nullptr);
  EXPECT_EQ(h.GetDetectorVisibleCounts(), nullptr);
}

// One record with every family, mapped field by field.
TEST(SignalQualityResultData, HandMadeRecordMapsFieldByField) {
  // The default record has 4, 2, 4 and 2 places on its sides, 12 emitters and 12 detectors.
  SignalQualityDataPtr r = sq_record::Record();
  // The arguments are the number of lines, the mean and then the minimum or quantile. Each family
  // has numbers of its own, so a value taken from the wrong one fails: 301 and 300 belong to
  // corner_30 alone.
  r->corner_30 = sq_record::Family(3, 301.0f, 300.0f);
  r->corner_01 = sq_record::Family(3, 11.0f, 10.0f);
  r->corner_12 = sq_record::Family(3, 121.0f, 120.0f);
  r->corner_23 = sq_record::Family(3, 231.0f, 230.0f);
  r->diagonal_02 = sq_record::Family(2, 21.0f, 20.0f);
  r->diagonal_13 = sq_record::Family(2, 131.0f, 130.0f);
  r->straight_02 = sq_record::Family(4, 41.0f, 40.0f, 500.0f);
  r->straight_13 = sq_record::Family(3, 51.0f, 50.0f, 600.0f);
  r->sdiff_mean = 1.5f;
  r->sdiff_side0 = 2.5f;
  r->sdiff_other = 3.5f;
  r->pen_rssi_mean = 77.0f;
  r->nbr_pen_frames = 12;
  r->fdiv_aux = 7;
  r->sample_divisor = 9;
  r->flags = 0x2;

  SignalQualityResultData h;
  // Set beforehand to show that taking a record clears it: it must be -1 afterwards, not 55.
  h.emitterCurrentMa = 55;
  // The release gives the record up to the holder, which frees it; the test must not free it too.
  h.TakeResult(r.release());
  // The diagonals give their mean, 21 and not 20, while the straight families below give their
  // quantile, 40 and not 41.
  EXPECT_FLOAT_EQ(h.bltrMean, 21.0f);
  EXPECT_FLOAT_EQ(h.brtlMean, 131.0f);
  EXPECT_FLOAT_EQ(h.llValue, 40.0f);
  EXPECT_FLOAT_EQ(h.ssValue, 50.0f);
  EXPECT_FLOAT_EQ(h.blMin, 300.0f);
  EXPECT_FLOAT_EQ(h.blMean, 301.0f);
  EXPECT_FLOAT_EQ(h.brMin, 10.0f);
  EXPECT_FLOAT_EQ(h.brMean, 11.0f);
  EXPECT_FLOAT_EQ(h.trMin, 120.0f);
  EXPECT_FLOAT_EQ(h.trMean, 121.0f);
  EXPECT_FLOAT_EQ(h.tlMin, 230.0f);
  EXPECT_FLOAT_EQ(h.tlMean, 231.0f);
  EXPECT_FLOAT_EQ(h.sdiffMean, 1.5f);
  EXPECT_FLOAT_EQ(h.sdiffBottom, 2.5f);
  EXPECT_FLOAT_EQ(h.sdiffOther, 3.5f);
  EXPECT_FLOAT_EQ(h.penRssi, 77.0f);
  EXPECT_EQ(h.penFrameCount, 12);
  EXPECT_EQ(h.emitterDac, 7);
  EXPECT_EQ(h.integrationTime, 9);
  EXPECT_EQ(h.emitterCurrentMa, -1);
  EXPECT_FLOAT_EQ(h.emitterMeritMin, 0.5f);
  EXPECT_FLOAT_EQ(h.detectorMeritMin, 0.7f);
  EXPECT_EQ(h.flags, 2u);
  EXPECT_TRUE(h.IsMultiplePens());

  // Side 0 the long-side lines, side 1 the short-side lines; another side nothing.
  const int *e = nullptr, *d = nullptr;
  const float *s = nullptr;
  const unsigned char *valid = nullptr;
  ASSERT_EQ(h.GetScanlineSignals(0, &e, &d, &s, &valid), 4);
  EXPECT_EQ(e[3], 3);
  EXPECT_EQ(d[3], 0);
  EXPECT_FLOAT_EQ(s[1], 501.0f);
  EXPECT_EQ(valid[1], 0);
  ASSERT_EQ(h.GetScanlineSignals(1, &e, &d, &s, &valid), 3);
  EXPECT_FLOAT_EQ(s[0], 600.0f);
  // The pointers still hold the arrays of side 1 at this point, so the call has to set them to
  // null, not just return 0.
  EXPECT_EQ(h.GetScanlineSignals(2, &e, &d, &s, &valid), 0);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(valid, nullptr);

  // Matrices: emitter rows, detector columns.
  const float expected_cell[] = {3 * 1000 + 5, (3 * 1000 + 5) / 2.0f, (3 * 1000 + 5) / 4.0f};
  for (int kind = 0; kind < 3; kind++) {
    int rows = 0, columns = 0;
    const float *values = nullptr;
    ASSERT_TRUE(h.GetNoiseStatistics(kind, &rows, &columns, &values)) << kind;
    EXPECT_EQ(rows, 12);
    EXPECT_EQ(columns, 12);
    // The matrix is stored row by row, so emitter 3 and detector 5 are at 3 * 12 + 5 = 41. The
    // cell holds 3005 for kind 0, 1502.5 for kind 1 and 751.25 for kind 2; with rows and columns
    // swapped the first would not be 3005.
    EXPECT_FLOAT_EQ(values[3 * columns + 5], expected_cell[kind]);
  }
  int rows = 1, columns = 1;
  const float *values = nullptr;
  // Kinds are 0 to 2, so 3 is the first one refused, and both sizes drop from 1 to 0.
  EXPECT_FALSE(h.GetNoiseStatistics(3, &rows, &columns, &values));
  EXPECT_EQ(rows + columns, 0);

  int count = 0;
  const double *merits = h.GetEmitterMerits(&count);
  ASSERT_EQ(count, 12);
  EXPECT_DOUBLE_EQ(merits[4], 0.54);
  merits = h.GetDetectorMerits(&count);
  EXPECT_DOUBLE_EQ(merits[2], 0.72);
  const float *levels = h.GetEmitterLevels(&count);
  ASSERT_EQ(count, 12);
  EXPECT_FLOAT_EQ(levels[11], 21.0f);
  levels = h.GetDetectorLevels(&count);
  EXPECT_FLOAT_EQ(levels[1], 21.0f);
  EXPECT_EQ(h.GetEmitterSaturationCounts()[5], 2);
  EXPECT_EQ(h.GetDetectorSaturationCounts()[5], 1);
  // An emitter of the 4/2/4/2 frame sees the detectors of the three other sides.
  EXPECT_EQ(h.GetEmitterVisibleCounts()[0], 8);
  // Detector 4 is the first on side 1, which has two places, so it sees 12 - 2 = 10 emitters.
  // Emitter 0 shares side 0 with three others and sees 12 - 4 = 8.
  EXPECT_EQ(h.GetDetectorVisibleCounts()[4], 10);
}

// Families the geometry lacks and Sdiff values the analysis could not make
// are not measured.
TEST(SignalQualityResultData, AbsentFamiliesAndUncomputedSdiffAreNaN) {
  SignalQualityDataPtr r = sq_record::Record();
  // The only family in this record, so the bottom right values are measured and those of the other
  // corners, diagonals and sides are not.
  r->corner_01 = sq_record::Family(2, 5.0f, 4.0f);
  r->sdiff_mean = 0.25f;
  SignalQualityResultData h;
  h.TakeResult(r.release());
  EXPECT_FLOAT_EQ(h.brMin, 4.0f);
  for (float v : {h.bltrMean, h.brtlMean, h.llValue, h.ssValue, h.blMin, h.blMean, h.trMin, h.tlMean, h.sdiffBottom,
                  h.sdiffOther})
    EXPECT_TRUE(std::isnan(v));
  EXPECT_FLOAT_EQ(h.sdiffMean, 0.25f);
  const int *e = nullptr;
  // The caller may pass null for the outputs it does not want.
  EXPECT_EQ(h.GetScanlineSignals(0, &e, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(e, nullptr);
}

// The holder owns each record it takes: a second one releases the first
// (the address sanitizer sees a leak or a double release otherwise).
TEST(SignalQualityResultData, TakingTwiceReleasesTheFirstAndResetEmpties) {
  SignalQualityResultData h;
  SignalQualityDataPtr first = sq_record::Record();
  first->flags = 0x3;
  h.TakeResult(first.release());
  EXPECT_EQ(h.flags, 3u);
  // This frame has 8 emitters where the first had 12, so the count below tells which record the
  // holder has. Its flags are 0, which shows that the 3 of the first record is replaced and not
  // merged.
  SignalQualityDataPtr second = sq_record::Record({2, 2, 2, 2});
  h.TakeResult(second.release());
  EXPECT_EQ(h.flags, 0u);
  int count = 0;
  h.GetEmitterLevels(&count);
  EXPECT_EQ(count, 8);
  h.Reset();
  EXPECT_EQ(h.GetRecord(), nullptr);
  EXPECT_TRUE(std::isnan(h.sdiffMean));
  // Taking null is allowed and leaves the holder empty.
  h.TakeResult(nullptr);
  EXPECT_EQ(h.GetRecord(), nullptr);
}

}  // namespace
