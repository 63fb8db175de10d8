// Which result views a run's failure-flag word opens, in which order, and
// whether each view's button leads on.
#include <gtest/gtest.h>

#include "apps/ErrorViewOrder.h"

namespace {

using K = ErrorViewKind;
using namespace FailureFlag;

// A communication failure shows its view alone. A component signal or neighbour failure opens the
// one Neighbour view, and withNeighbourStep is set only if the neighbour flag is there. The Sdiff
// view gives way to the short/long side and cone-warp views, but not to the display offset. In
// 0x1FD every flag of the low nine bits is set except communication, and five views follow,
// without Sdiff.
TEST(ErrorViewOrder, FollowsTheFixedOrder) {
  struct Case {
    int flags;
    std::vector<ErrorViewStep> views;
  };
  // The flag 0x001 opens no view of its own, alone or beside others.
  const Case cases[] = {
      {0, {}},
      {0x001, {}},
      {SdiffNoise | ShortLongSide, {{K::ShortLongSide, false, false}}},
      {DetectorNoise | Neighbour | DisplayOffset,
       {{K::ComponentNoise, false, true}, {K::Neighbour, true, true}, {K::DisplayOffset, false, false}}},
      {Communication | DetectorNoise, {{K::Communication, false, false}}},
      {0x001 | Communication | ComponentSignal | SdiffNoise | DisplayOffset, {{K::Communication, false, false}}},
      {ComponentSignal, {{K::Neighbour, false, false}}},
      {ComponentSignal | Neighbour, {{K::Neighbour, true, false}}},
      {SdiffNoise | DisplayOffset, {{K::Sdiff, false, true}, {K::DisplayOffset, false, false}}},
      {SdiffNoise, {{K::Sdiff, false, false}}},
      {DisplayOffset, {{K::DisplayOffset, false, false}}},
      {DetectorNoise, {{K::ComponentNoise, false, false}}},
      {ConeWarp | SdiffNoise, {{K::ConeWarp, false, false}}},
      {ConeWarp | DisplayOffset, {{K::ConeWarp, false, true}, {K::DisplayOffset, false, false}}},
      {0x1FD,
       {{K::ComponentNoise, false, true},
        {K::Neighbour, true, true},
        {K::ShortLongSide, false, true},
        {K::ConeWarp, false, true},
        {K::DisplayOffset, false, false}}},
      {DetectorNoise | ShortLongSide, {{K::ComponentNoise, false, true}, {K::ShortLongSide, false, false}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
    const std::vector<ErrorViewStep> views = ErrorViewOrder(c.flags);
    // An ASSERT, because the loop below uses one index for both lists and would read past the end
    // of the shorter one.
    ASSERT_EQ(views.size(), c.views.size());
    for (size_t i = 0; i < views.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(static_cast<int>(views[i].kind), static_cast<int>(c.views[i].kind));
      EXPECT_EQ(views[i].withNeighbourStep, c.views[i].withNeighbourStep);
      // Only the last view has moreFollows false, so a single view never leads on.
      EXPECT_EQ(views[i].moreFollows, c.views[i].moreFollows);
    }
  }
}

}  // namespace
