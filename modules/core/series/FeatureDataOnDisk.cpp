#include "core/series/FeatureDataOnDisk.h"

#include "utils/errors.h"

namespace tavlix {

FeatureDataDefaultMatOnDisk::FeatureDataDefaultMatOnDisk(const MatF& /*samples*/,
                                                         const BoostPath& file)
    : path_(file.string()) {
  TAVLIX_THROW(NotImplementedError, "On-disk stores are not available yet");
}
FeatureDataDefaultMatOnDisk::~FeatureDataDefaultMatOnDisk() = default;
MatF FeatureDataDefaultMatOnDisk::ReturnElementMat32F(int /*pos*/) {
  TAVLIX_THROW(RuntimeError, "not implemented");
}
MatUC FeatureDataDefaultMatOnDisk::ReturnElementMat8U(int /*pos*/) {
  TAVLIX_THROW(RuntimeError, "not implemented");
}
cv::Mat FeatureDataDefaultMatOnDisk::ReturnElementMat(int /*pos*/) {
  TAVLIX_THROW(NotImplementedError, "On-disk stores are not available yet");
}
MatF FeatureDataDefaultMatOnDisk::ReturnFlattenData(const Indexes& /*ranks*/) {
  TAVLIX_THROW(NotImplementedError, "On-disk stores are not available yet");
}

FeatureDataDefaultVecOnDisk::FeatureDataDefaultVecOnDisk(const VecMat& /*samples*/,
                                                         const BoostPath& file)
    : path_(file.string()) {
  TAVLIX_THROW(NotImplementedError, "On-disk stores are not available yet");
}
FeatureDataDefaultVecOnDisk::~FeatureDataDefaultVecOnDisk() = default;
MatF FeatureDataDefaultVecOnDisk::ReturnElementMat32F(int /*pos*/) {
  TAVLIX_THROW(NotImplementedError, "On-disk stores are not available yet");
}
MatUC FeatureDataDefaultVecOnDisk::ReturnElementMat8U(int /*pos*/) {
  TAVLIX_THROW(NotImplementedError, "On-disk stores are not available yet");
}
cv::Mat FeatureDataDefaultVecOnDisk::ReturnElementMat(int /*pos*/) {
  TAVLIX_THROW(NotImplementedError, "On-disk stores are not available yet");
}
MatF FeatureDataDefaultVecOnDisk::ReturnFlattenData(const Indexes& /*ranks*/) {
  TAVLIX_THROW(NotImplementedError, "On-disk stores are not available yet");
}

}  // namespace tavlix
