/*
 * Follows values through a time window, from UpdateBuffer into the Push and Pop hooks. WindowSum
 * adds in Push and subtracts in Pop, so its output is right only if each value enters and leaves
 * exactly once. Values and timestamps are held in two parallel queues, newest first. The tests
 * cover the age limit, frames without input, refused samples, and what cloning and Reset do to the
 * window.
 */
#include "core/base/WindowMapper.h"

#include <deque>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <boost/property_tree/exceptions.hpp>

#include "core/base/toy_mappers.h"
#include "support/expect_error.h"
#include "support/mapper_testing.h"

namespace tavlix::testing {
namespace {

constexpr char kOneSecond[] = R"({"window_size_msec": 1000})";

TEST(WindowMapper, LengthIsARequiredPositiveNumber) {
  EXPECT_ERROR(MakeMapper<WindowSum>("{}"), ConfigurationError,
               "Missing parameter: window_size_msec");
  // Zero is refused along with negative lengths, and the message repeats the value given.
  for (const char* length : {"0", "-250"}) {
    EXPECT_ERROR(MakeMapper<WindowSum>(std::string(R"({"window_size_msec": )") + length + "}"),
                 ConfigurationError,
                 std::string("Window-size must be a postive number (of milliseconds). "
                             "Value provided: ") +
                     length);
  }
  // A length that is present but not a number gives the property tree's own error, not the one for
  // a missing parameter.
  EXPECT_THROW(MakeMapper<WindowSum>(R"({"window_size_msec": "long"})"),
               boost::property_tree::ptree_bad_data);
}

TEST(WindowMapper, AValueExactlyOneWindowOldStays) {
  auto sum = MakeMapper<WindowSum>(kOneSecond);
  // At 1000 the first value is exactly 1000 ms old and still counts: 1 + 2 + 4 = 7. At 1001 it has
  // passed the limit and leaves: 2 + 4 + 8 = 14.
  EXPECT_EQ(RunFrames(*sum, {{0, 1}, {500, 2}, {1000, 4}, {1001, 8}}), (Outputs{1, 3, 7, 14}));
  EXPECT_EQ(sum->values(), (std::deque<float>{8, 4, 2}));
  EXPECT_EQ(sum->timestamps(), (std::deque<int>{1001, 1000, 500}));
  EXPECT_EQ(sum->pushed, 4);
  EXPECT_EQ(sum->popped, 1);
}

TEST(WindowMapper, AFrameWithoutInputStillEvicts) {
  auto sum = MakeMapper<WindowSum>(kOneSecond);
  // At 1600 the two values are 1600 and 1100 ms old, so both leave although nothing arrives. The
  // window is then empty and gives no output, and the sum starts again at 5.
  EXPECT_EQ(RunFrames(*sum, {{0, 1}, {500, 2}, {1600, std::nullopt}, {1700, 5}}),
            (Outputs{1, 3, std::nullopt, 5}));
  EXPECT_EQ(sum->popped, 2);
}

TEST(WindowMapper, TakesTheFirstElementOfASampleOfAnyDepth) {
  auto sum = MakeMapper<WindowSum>(kOneSecond);
  RTTimeSeries series(kRTCapacity);
  ASSERT_TRUE(Step(*sum, series, 0, {{kIn, cv::Mat(1, 1, CV_8U, cv::Scalar(7))}}));
  ASSERT_TRUE(Step(*sum, series, 10, {{kIn, (cv::Mat_<double>(1, 3) << 2.5, 50, 50)}}));
  // With several rows and channels, the first channel of the first element is taken: -3, not 90.
  ASSERT_TRUE(Step(*sum, series, 20, {{kIn, cv::Mat(2, 2, CV_32SC2, cv::Scalar(-3, 90))}}));
  EXPECT_EQ(sum->values(), (std::deque<float>{-3, 2.5f, 7}));
  // 7 + 2.5 - 3 = 6.5.
  EXPECT_EQ(NewestScalar(series), 6.5f);
}

TEST(WindowMapper, RefusesAnEmptySample) {
  auto sum = MakeMapper<WindowSum>(kOneSecond);
  TimeSeries series({0, 10});
  series.SetFeature(kIn, VecMat{MatF(1, 1, 1.0f), cv::Mat()}, Indexes());
  sum->UpdateBuffer(series, 0, sum->input_key());
  // UpdateBuffer is called directly so that it meets the empty matrix stored at position 1. The
  // error names that position, and the earlier value stays in the window.
  EXPECT_ERROR(sum->UpdateBuffer(series, 1, sum->input_key()), RuntimeError,
               "Empty sample at position 1: no value can enter the window");
  EXPECT_EQ(sum->values(), (std::deque<float>{1}));
}

TEST(WindowMapper, AValueThatPushRefusesDoesNotStay) {
  auto sum = MakeMapper<WindowSum>(kOneSecond);
  RTTimeSeries series(kRTCapacity);
  ASSERT_TRUE(Step(*sum, series, 0, {{kIn, MatF(1, 1, 1.0f)}}));
  // 500 is above the limit of 100, so Push throws before it changes the sum or the count.
  EXPECT_ERROR(Step(*sum, series, 100, {{kIn, MatF(1, 1, 500.0f)}}), RuntimeError,
               "Too large for WindowSum: 500");
  // The value and its timestamp must be dropped together, or the two queues would no longer match.
  EXPECT_EQ(sum->values(), (std::deque<float>{1}));
  EXPECT_EQ(sum->timestamps(), (std::deque<int>{0}));
  // The window, and the statistics kept in Push and Pop, go on as if the value never came.
  ASSERT_TRUE(Step(*sum, series, 1001, {{kIn, MatF(1, 1, 2.0f)}}));
  // The value from time 0 is now 1001 ms old and leaves: 1 - 1 + 2 = 2, with a single Pop.
  EXPECT_EQ(NewestScalar(series), 2);
  EXPECT_EQ(sum->popped, 1);
}

TEST(WindowMapper, CloneCopiesTheWindowAndResetEmptiesIt) {
  auto sum = MakeMapper<WindowSum>(kOneSecond);
  RTTimeSeries series(kRTCapacity);
  Step(*sum, series, 0, {{kIn, MatF(1, 1, 1.0f)}});
  Step(*sum, series, 100, {{kIn, MatF(1, 1, 2.0f)}});

  // CloneShared returns a pointer to the base, so the cast is needed to reach the window; it gives
  // null if the clone is of another type.
  auto clone = std::dynamic_pointer_cast<WindowSum>(sum->CloneShared());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->values(), sum->values());
  EXPECT_EQ(clone->window_size_msec(), 1000);

  Step(*sum, series, 200, {{kIn, MatF(1, 1, 4.0f)}});
  EXPECT_EQ(NewestScalar(series), 7);
  // The original has moved on to 1 + 2 + 4 = 7 while the clone keeps 2 and 1, so the two share no
  // window.
  EXPECT_EQ(clone->values(), (std::deque<float>{2, 1}));

  sum->Reset();
  EXPECT_TRUE(sum->values().empty());
  EXPECT_TRUE(sum->timestamps().empty());
}

}  // namespace
}  // namespace tavlix::testing
