#include "mapper/features/LDAProjection.h"

#include <opencv2/core.hpp>

#include "core/base/param_readers.h"
#include "utils/errors.h"
#include "utils/opencv_serialization.h"
#include "utils/portable_binary_archive.h"

namespace tavlix {

LDAProjection::LDAProjection(const MapperParams& params)
    : nb_components_(params.get<int>(PARAM_NB_COMPONENTS)) {
  RejectUnexpectedKeys(params, {PARAM_NB_COMPONENTS}, "LDAProjection");
}

std::shared_ptr<Mapper> LDAProjection::CloneShared() {
  return std::make_shared<LDAProjection>(*this);
}

void LDAProjection::SaveModel(OutputArchive& archive) const { archive << projection_; }

void LDAProjection::LoadModel(InputArchive& archive) {
  MatF projection;
  archive >> projection;
  if (projection.empty()) TAVLIX_THROW(RuntimeError, "An LDA model needs a d x k projection");
  // A count below 1 would leave no column: the whole projection is kept, as training keeps all
  // of them for such a count. A copy, so that a cut projection can be saved again.
  if (nb_components_ >= 1 && nb_components_ < projection.cols) {
    projection = projection.colRange(0, nb_components_).clone();
  }
  projection_ = projection;
}

MatF LDAProjection::ProcessSequence(const MatF& rows) const { return rows * projection_; }

void LDAProjection::Train(const MatF& samples, const MatF& labels) {
  // The library reads each label's bits as an int class id; the labels are passed as they are.
  cv::LDA lda(nb_components_);
  lda.compute(samples, labels);
  MatF projection;
  lda.eigenvectors().convertTo(projection, CV_32F);
  projection_ = projection;
}

}  // namespace tavlix
