// The forest tests' data: the reference set of OpenCV 2.4 (tests/data/ml/forest_data.csv, six
// ordered variables, labels -1 and 1, 150 training and 150 test rows) and the parameters of its
// reference runs.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "ml/rtrees.h"

namespace tavlix::testing {

struct ForestSet {
  cv::Mat samples;  // CV_32F, one row per sample
  cv::Mat labels;   // CV_32F column
};

// The rows of one set ("train" or "test") in file order.
inline ForestSet LoadForestSet(const std::string& set) {
  std::ifstream file(std::string(TAVLIX_TEST_DATA_DIR) + "/ml/forest_data.csv");
  EXPECT_TRUE(file.is_open());
  std::string line;
  std::getline(file, line);  // header: set,x0,...,x5,label
  ForestSet data;
  while (std::getline(file, line)) {
    std::stringstream fields(line);
    std::string name;
    std::getline(fields, name, ',');
    if (name != set) continue;
    cv::Mat row(1, 6, CV_32F);
    std::string value;
    for (int v = 0; v < 6; ++v) {
      std::getline(fields, value, ',');
      row.at<float>(v) = std::stof(value);
    }
    std::getline(fields, value, ',');
    data.samples.push_back(row);
    data.labels.push_back(std::stof(value));
  }
  return data;
}

// The reference runs' parameters: nactive_vars 0 (two of six variables), criteria ITER + EPS
// with epsilon 0.01, no priors, surrogates or pruning.
inline CvRTParams ReferenceParams(int max_depth, int min_sample_count, int trees) {
  CvRTParams params;
  params.max_depth = max_depth;
  params.min_sample_count = min_sample_count;
  params.term_crit.type = CvTermCriteria::ITER | CvTermCriteria::EPS;
  params.term_crit.max_iter = trees;
  params.term_crit.epsilon = 0.01;
  return params;
}

// The forest of forest_nodes.csv: generator state 1, depth 3, 10 samples to split, 3 trees.
inline void TrainReferenceForest(QmRTrees& forest) {
  const ForestSet train = LoadForestSet("train");
  cv::theRNG().state = 1;
  ASSERT_TRUE(forest.train(train.samples, CV_ROW_SAMPLE, train.labels, {}, {}, {}, {},
                           ReferenceParams(3, 10, 3)));
}

}  // namespace tavlix::testing
