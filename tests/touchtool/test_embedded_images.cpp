// The built-in bridge images and their limits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/sim_dfu_image.h"
#include "touchtool/EmbeddedImages.h"

namespace {

// What one table entry must hold: the product id in 16 bits and its five limits in the order of
// the parameter index.
struct Row {
  uint16_t id;
  std::vector<int32_t> limits;
};

// The rows stand in the order of the built-in table, because the test uses one index for both.
const Row kRows[] = {
    {0x29, {150, 20, 3900, 175, 420}}, {0x25, {150, 20, 4550, 56, 455}}, {0x41, {150, 20, 4000, 112, 560}},
    {0x3C, {150, 20, 4000, 65, 140}},  {0xB1, {70, 20, 3900, 189, 469}},
};

TEST(EmbeddedImages, TheTableHoldsTheFiveProductsWithTheirLimits) {
  // An assertion, since the loop below reads five entries and an index outside the table ends the
  // process.
  ASSERT_EQ(EmbeddedImagesCount(), 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(EmbeddedImageProductId(i), kRows[i].id);
    EXPECT_EQ(std::vector<int32_t>(EmbeddedImageLimits(i), EmbeddedImageLimits(i) + 5), kRows[i].limits);
    EXPECT_TRUE(HasEmbeddedImage(kRows[i].id));
    // Reads the same limits by product id, so the lookup by id and the access by index must agree.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(EmbeddedImageParameter(kRows[i].id, k), kRows[i].limits[k]);
    // The stand-ins are bridge images the simulated boot loader accepts.
    fwimage::Header h;
    EXPECT_EQ(fwimage::check(EmbeddedImageBegin(i), static_cast<size_t>(EmbeddedImageSize(i)), 0x800E, 0, &h),
              fwimage::Check::Ok);
    EXPECT_EQ(h.kind, fwimage::kKindBridge);
  }
}

// The upper half of the id is ignored: 0x10029 & 0xFFFF is 0x29, whose limit at index 3 is 175.
TEST(EmbeddedImages, ProductsAreFoundByTheLow16BitsOnly) {
  EXPECT_TRUE(HasEmbeddedImage(0x10029));
  EXPECT_EQ(EmbeddedImageParameter(0x10029, 3), 175);
  EXPECT_NE(LoadEmbeddedImage(0x7FFF00B1), nullptr);
  EXPECT_FALSE(HasEmbeddedImage(0x8D));
  EXPECT_FALSE(HasEmbeddedImage(0));
  // An unknown product gives 0 for a valid index and does not end the process, unlike a bad index
  // in the death test below.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(EmbeddedImageParameter(0x8D, k), 0) << k;
  EXPECT_EQ(LoadEmbeddedImage(0x8D), nullptr);
}

TEST(EmbeddedImages, EveryLoadIsAnIndependentCopy) {
  std::unique_ptr<ImageBuffer> a = LoadEmbeddedImage(0x29), b = LoadEmbeddedImage(0x29);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->length, EmbeddedImageSize(0));
  ASSERT_EQ(b->length, a->length);
  EXPECT_NE(a->data.get(), b->data.get());
  EXPECT_NE(a->data.get(), EmbeddedImageBegin(0));
  EXPECT_EQ(memcmp(a->data.get(), EmbeddedImageBegin(0), static_cast<size_t>(a->length)), 0);
  // Changing one byte of the first copy must reach neither the second copy nor the table, which
  // the comparison below checks together.
  a->data[100] ^= 0xFF;
  EXPECT_EQ(memcmp(b->data.get(), EmbeddedImageBegin(0), static_cast<size_t>(b->length)), 0);
}

TEST(EmbeddedImages, EveryProductHasItsOwnImage) {
  for (int i = 0; i < EmbeddedImagesCount(); ++i)
    for (int j = i + 1; j < EmbeddedImagesCount(); ++j) {
      // Compares over the shorter image and from behind the header, so a difference in the headers
      // alone does not count. Both images must be longer than the header, or the unsigned
      // subtraction would wrap.
      const size_t n = static_cast<size_t>(std::min(EmbeddedImageSize(i), EmbeddedImageSize(j)));
      EXPECT_NE(memcmp(EmbeddedImageBegin(i) + fwimage::kHeaderLength, EmbeddedImageBegin(j) + fwimage::kHeaderLength,
                       n - fwimage::kHeaderLength),
                0)
          << i << " and " << j;
    }
}

TEST(EmbeddedImagesDeathTest, AnIndexOutsideTheTableIsACallersError) {
  // The threadsafe style runs the test program anew for each death check, which avoids forking a
  // process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(EmbeddedImageProductId(5), "out of range");
  EXPECT_DEATH(EmbeddedImageSize(-1), "out of range");
  // The product is valid here and the index is one past the last limit, so it is the index check
  // that has to end the process.
  EXPECT_DEATH(EmbeddedImageParameter(0x29, 5), "out of range");
}

}  // namespace
