// The helpers the two engines share.
#include "sdk/engine_utils.h"

#include <gtest/gtest.h>

#include "utils/errors.h"

namespace tavlix::testing {
namespace {

TEST(LandmarkExtent, EndsExactlyAtTheOutermostLandmarks) {
  // 9.34999847 + (138.743149 - 9.34999847) rounds to 138.743164 in float: an extent built as
  // origin plus width would end past the landmark.
  const MatF row = (MatF(1, 6) << 40.0f, 138.743149f, 9.34999847f, 9.34999847f, 138.743149f, 50.0f);
  const VecF box = LandmarkExtent(row);
  EXPECT_EQ(box, (VecF{9.34999847f, 9.34999847f, 138.743149f, 138.743149f}));
}

TEST(LandmarkExtent, RefusesRowsThatHoldNoWholePoint) {
  EXPECT_THROW(LandmarkExtent(MatF()), RuntimeError);
  EXPECT_THROW(LandmarkExtent(MatF(1, 3, 1.0f)), RuntimeError);
}

}  // namespace
}  // namespace tavlix::testing
