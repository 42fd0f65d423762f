// Small training sets and models shared by the SVM tests.
#pragma once

#include <opencv2/core.hpp>

#include "ml/svm.h"

namespace tavlix::testing {

// Thirty samples of five features in two classes (-1, 1) and three classes (2, 5, 9) drawn
// around different centres, with a few overlapping; fixed seed.
struct ToyData {
  cv::Mat samples;  // CV_32F
  cv::Mat labels;   // CV_32S
};

inline ToyData MakeToyData(int classes, int per_class = 10, unsigned seed = 7) {
  static const int kLabels2[] = {-1, 1};
  static const int kLabels3[] = {2, 5, 9};
  cv::RNG rng(seed);
  ToyData data;
  data.samples.create(classes * per_class, 5, CV_32F);
  data.labels.create(classes * per_class, 1, CV_32S);
  for (int i = 0; i < data.samples.rows; ++i) {
    const int c = i % classes;
    for (int k = 0; k < 5; ++k) {
      const float centre = (k % classes == c) ? 0.8f : 0.3f;
      data.samples.at<float>(i, k) = centre + static_cast<float>(rng.gaussian(0.15));
    }
    data.labels.at<int>(i) = classes == 2 ? kLabels2[c] : kLabels3[c];
  }
  return data;
}

inline CvSVMParams Params(int svm_type, int kernel_type) {
  CvSVMParams params;
  params.svm_type = svm_type;
  params.kernel_type = kernel_type;
  params.gamma = 1.5;
  params.C = 2;
  params.nu = 0.3;
  params.p = 0.1;
  params.degree = 2;
  params.coef0 = 1;
  return params;
}

inline QmSVM Trained(const ToyData& data, const CvSVMParams& params) {
  QmSVM svm;
  svm.train(data.samples, data.labels, cv::Mat(), cv::Mat(), params);
  return svm;
}

// Two samples of two components, (2, 0) with label 1 and (0, 0) with label 2, trained as a linear
// C_SVC: the solver puts the boundary halfway, w = (1, 0) and bias -1, with class index 0 (label 1)
// on the positive side. Returns what train returned.
inline bool TrainTwoPointLinear(QmSVM& svm) {
  const cv::Mat samples = (cv::Mat_<float>(2, 2) << 2, 0, 0, 0);
  const cv::Mat labels = (cv::Mat_<int>(2, 1) << 1, 2);
  CvSVMParams params;
  params.kernel_type = QmSVM::LINEAR;
  return svm.train(samples, labels, cv::Mat(), cv::Mat(), params);
}

}  // namespace tavlix::testing
