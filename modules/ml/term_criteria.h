// When an iterative trainer stops: after a number of iterations, once its change falls below an
// epsilon, or at whichever comes first. The layout of OpenCV's old C structure, which model files
// and the training parameters keep.
#pragma once

namespace tavlix {

struct CvTermCriteria {
  static constexpr int ITER = 1;  // max_iter counts
  static constexpr int EPS = 2;   // epsilon counts

  int type = ITER | EPS;
  int max_iter = 0;
  double epsilon = 0;
};

// The criteria as a trainer applies them: type ITER | EPS, with the defaults standing in for a
// part whose flag is not set. The epsilon is narrowed to float and at least 0, the count at
// least 1. Raises cv::Exception (StsBadArg, "CheckTermCriteria") for a type with other bits
// or with neither flag, a set count that is not positive or a set epsilon below 0.
CvTermCriteria CheckTermCriteria(const CvTermCriteria& criteria, double default_eps,
                                 int default_max_iters);

}  // namespace tavlix
