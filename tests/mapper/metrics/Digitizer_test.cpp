/*
 * Checks a mapper that replaces each element of a matrix with the label of the range it falls in.
 * A range leaves out its lower limit and includes its upper one, and an element outside all ranges
 * gets a fallback label. The ranges are checked when the mapper is made, so bad limits are refused
 * before any frame arrives.
 */
#include "mapper/metrics/Digitizer.h"

#include <gtest/gtest.h>
#include <boost/property_tree/exceptions.hpp>

#include "support/expect_error.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

TEST(Digitizer, RangesExcludeTheirLowerBound) {
  auto digitizer = MakeMapper(
      "Digitizer", R"({"threshold_min": [0, 0.5], "threshold_max": [0.5, 1], "labels": [1, 2]})");
  // The shared limit 0.5 belongs to the first range, (0, 0.5], so it gets 1 and not 2. 0 and 1.5
  // lie outside both ranges and get -1, the fallback when no unspecified_label is given.
  const std::pair<float, float> cases[] = {{0, -1}, {0.25, 1}, {0.5, 1}, {0.75, 2}, {1.5, -1}};
  for (auto [score, label] : cases) EXPECT_EQ(RunOnScalar(*digitizer, score), label) << score;
}

TEST(Digitizer, LabelsEveryElementAndTheFirstRangeWins) {
  // (0, 2] contains the earlier (0.5, 1] whole, which the overlap check lets pass; the first
  // range wins.
  auto digitizer = MakeMapper("Digitizer",
                              R"({"threshold_min": [0.5, 0], "threshold_max": [1, 2],
                                  "labels": [7, 8], "unspecified_label": 9})");
  RTTimeSeries series(kRTCapacity);
  ASSERT_TRUE(Step(*digitizer, series, 0, {{kIn, Rows({{0.75f, 3}, {-1, 2}})}}));
  const MatF out = series(kOut, 0);
  EXPECT_EQ(out.size(), cv::Size(2, 2));
  // Row by row: 0.75 lies in both ranges and takes the earlier label 7, 3 and -1 lie in neither
  // and take 9, and 2 is the upper limit of (0, 2] and takes 8.
  EXPECT_EQ(Values(out), (VecF{7, 9, 9, 8}));
}

TEST(Digitizer, RefusesBadConfigurations) {
  struct Case {
    const char* params;
    const char* message;
  };
  // The two overlap messages differ by one space before the bracket and stand for different cases.
  // In the first, the later range starts inside the earlier one, at 0.5 in (0, 1]; in the second
  // it ends inside it, at 1 in (0.5, 2].
  const Case cases[] = {
      {R"({"threshold_min": [0, 0.5], "threshold_max": [1], "labels": [1]})",
       "Digitizer: Number of threshold list for max, min is NOT equal!"},
      // A single number is an empty list.
      {R"({"threshold_min": 0, "threshold_max": [1], "labels": [1]})",
       "Digitizer: Number of threshold list for max, min is NOT equal!"},
      {R"({"threshold_min": [0], "threshold_max": [1], "labels": [1, 2]})",
       "Digitizer: Number of segments and digitizer_labels is NOT the equal!"},
      {R"({"threshold_min": [0, 0.5], "threshold_max": [1, 2], "labels": [1, 2]})",
       "Digitizer: Overlapping Ranges [check threshold_min,threshold_max]"},
      {R"({"threshold_min": [0.5, 0], "threshold_max": [2, 1], "labels": [1, 2]})",
       "Digitizer: Overlapping Ranges  [check threshold_min,threshold_max]"},
      {R"({"threshold_min": [0], "threshold_max": [1], "labels": [1], "label": 2})",
       "Unexpected key(s) found in Digitizer initialization: label"},
  };
  for (const auto& c : cases)
    EXPECT_ERROR(MakeMapper("Digitizer", c.params), ConfigurationError, c.message);
  // Missing labels surface as the property tree's own exception, not as a ConfigurationError.
  EXPECT_THROW(MakeMapper("Digitizer", R"({"threshold_min": [0], "threshold_max": [1]})"),
               boost::property_tree::ptree_bad_path);
  // Touching and identical ranges pass.
  EXPECT_NO_THROW(MakeMapper(
      "Digitizer",
      R"({"threshold_min": [0, 1, 1], "threshold_max": [1, 2, 2], "labels": [1, 2, 3]})"));
}

}  // namespace
}  // namespace tavlix::testing
