// Small helpers for the feature-key tests: keys and parameters written as JSON, and float rows.
#pragma once

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "core/keys/AccessorRegistry.h"
#include "core/keys/TSKey.h"
#include "support/expect_error.h"
#include "support/json.h"
#include "utils/errors.h"
#include "utils/types.h"

namespace tavlix::testing {

// A key in its configuration form, e.g. R"({"operator": {"name": "Abs", "inputs": "a"}})".
inline TSKey KeyFromJson(const std::string& json) {
  return TSKey(Json(R"({"input": )" + json + "}").get_child("input"));
}

// An operator of the table without parameters, or, given its parameters, of the other table.
inline AccessorFct PlainAccessor(const std::string& name) {
  return GlobalAccessorRegistry().at(name).function;
}
inline AccessorFct Accessor(const std::string& name, const std::string& params_json) {
  const PTree params = Json(R"({"params": )" + params_json + "}").get_child("params");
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
