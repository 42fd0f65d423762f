// Small helpers for the feature-key tests: keys and parameters written as JSON, float rows, and a
// check that one of our errors was logged once and thrown with its message.
#pragma once

#include <initializer_list>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <boost/property_tree/json_parser.hpp>
#include <opencv2/core.hpp>

#include "core/keys/AccessorRegistry.h"
#include "core/keys/TSKey.h"
#include "support/expect_error.h"
#include "support/log_capture.h"
#include "utils/errors.h"
#include "utils/types.h"

namespace tavlix::testing {

inline PTree TreeFromJson(const std::string& json) {
  std::istringstream in(json);
  PTree tree;
  boost::property_tree::read_json(in, tree);
  return tree;
}

// A key in its configuration form, e.g. R"({"operator": {"name": "Abs", "inputs": "a"}})".
inline TSKey KeyFromJson(const std::string& json) {
  return TSKey(TreeFromJson(R"({"input": )" + json + "}").get_child("input"));
}

// An operator of the table without parameters, or, given its parameters, of the other table.
inline AccessorFct PlainAccessor(const std::string& name) {
  return GlobalAccessorRegistry().at(name).function;
}
inline AccessorFct Accessor(const std::string& name, const std::string& params_json) {
  const PTree params = TreeFromJson(R"({"params": )" + params_json + "}").get_child("params");
  return GlobalAccessorWithParamsRegistry().at(name).factory(params);
}

// A float matrix of `rows` rows from its elements in row-major order.
inline MatF Floats(std::initializer_list<float> values, int rows = 1) {
  return MatF(VecF(values), true).reshape(1, rows);
}

// Equal shape and every element within `tolerance`; the value is compared as float.
inline ::testing::AssertionResult MatNear(const cv::Mat& actual, const MatF& expected,
                                          float tolerance = 1e-5f) {
  cv::Mat value;
  actual.convertTo(value, CV_32F);
  if (value.rows != expected.rows || value.cols != expected.cols || value.channels() != 1) {
    return ::testing::AssertionFailure()
           << "shape " << value.rows << "x" << value.cols << "x" << value.channels()
           << ", expected " << expected.rows << "x" << expected.cols;
  }
  if (expected.empty() || cv::norm(value, expected, cv::NORM_INF) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "\n" << value << "\nexpected\n" << expected;
}

}  // namespace tavlix::testing

// The statement raises ErrorClass whose message is `expected_message`, after logging that message
// once.
#define EXPECT_LOGGED_ERROR(statement, ErrorClass, expected_message)                   \
  do {                                                                                 \
    ::tavlix::testing::LogCapture log_;                                                \
    try {                                                                              \
      statement;                                                                       \
      ADD_FAILURE() << "no exception from " #statement;                                \
    } catch (const ErrorClass& error_) {                                               \
      EXPECT_EQ(::tavlix::testing::MessageOf(error_), expected_message) << #statement; \
      const auto logged_ = log_.messages();                                            \
      ASSERT_EQ(logged_.size(), 1u) << #statement;                                     \
      EXPECT_EQ(logged_[0].message, expected_message) << #statement;                   \
    } catch (const std::exception& other_) {                                           \
      ADD_FAILURE() << #statement " raised another error: " << other_.what();          \
    }                                                                                  \
  } while (false)
