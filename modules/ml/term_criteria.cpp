#include "ml/term_criteria.h"

#include <algorithm>

#include <opencv2/core.hpp>

namespace tavlix {
namespace {

constexpr char kFunction[] = "CheckTermCriteria";

}  // namespace

CvTermCriteria CheckTermCriteria(const CvTermCriteria& criteria, double default_eps,
                                 int default_max_iters) {
  constexpr int kBoth = CvTermCriteria::ITER | CvTermCriteria::EPS;
  if ((criteria.type & ~kBoth) != 0) {
    cv::error(cv::Error::StsBadArg, "Termination criteria of an unknown type", kFunction, __FILE__,
              __LINE__);
  }
  if ((criteria.type & kBoth) == 0) {
    cv::error(cv::Error::StsBadArg,
              "Termination criteria that count neither iterations nor epsilon", kFunction, __FILE__,
              __LINE__);
  }
  CvTermCriteria checked;
  checked.type = kBoth;
  checked.max_iter = default_max_iters;
  checked.epsilon = static_cast<float>(default_eps);
  if ((criteria.type & CvTermCriteria::ITER) != 0) {
    if (criteria.max_iter <= 0) {
      cv::error(cv::Error::StsBadArg,
                "Termination criteria that count iterations need a positive count", kFunction,
                __FILE__, __LINE__);
    }
    checked.max_iter = criteria.max_iter;
  }
  if ((criteria.type & CvTermCriteria::EPS) != 0) {
    if (criteria.epsilon < 0) {
      cv::error(cv::Error::StsBadArg,
                "Termination criteria that count epsilon need one of at least 0", kFunction,
                __FILE__, __LINE__);
    }
    checked.epsilon = criteria.epsilon;
  }
  // The epsilon is kept in single precision; the parameters stored with models hold it so.
  checked.epsilon = static_cast<float>(std::max(0.0, checked.epsilon));
  checked.max_iter = std::max(1, checked.max_iter);
  return checked;
}

}  // namespace tavlix
