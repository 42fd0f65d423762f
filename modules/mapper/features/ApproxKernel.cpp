/*
 * Picks landmark rows from the training samples, turns their mutual kernel values into a
 * projection, and maps later samples by their kernel values against the landmarks times that
 * projection. Training flows from ChooseLandmarks, which yields sample numbers, through
 * GatherLandmarks, which fetches those rows, to the eigendecomposition in Train. Otherwise a model
 * arrives through LoadModel, which Load feeds from the shared cache. Clones and cache entries
 * share matrices, so a model is replaced by new matrices, not written in place.
 */
#include "mapper/features/ApproxKernel.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <opencv2/core.hpp>

#include "core/base/param_readers.h"
#include "core/sampling/Mask.h"
#include "core/sampling/RandShuffle.h"
#include "core/series/TimeSeries.h"
#include "utils/errors.h"
#include "utils/opencv_serialization.h"
#include "utils/portable_binary_archive.h"

namespace tavlix {

ModelCache<ApproxKernel::ModelData> ApproxKernel::cached_models_;

namespace {

// Added to every eigenvalue of the landmarks' kernel matrix before its inverse square root.
constexpr float kEigenvalueFloor = 1e-5f;
// Seed of the random landmark choice: the same data always gives the same landmarks.
constexpr int kLandmarkSeed = 32;

// |a - b|^2 over d floats, summed in float four columns at a time.
float SquaredDistance(const float* a, const float* b, int d) {
  // With d = 10 the first loop covers columns 0 to 7 and the second adds 8 and 9. Float addition
  // depends on order, so another grouping can change the last bits.
  float sum = 0;
  int k = 0;
  for (; k + 4 <= d; k += 4) {
    const float t0 = a[k] - b[k];
    const float t1 = a[k + 1] - b[k + 1];
    const float t2 = a[k + 2] - b[k + 2];
    const float t3 = a[k + 3] - b[k + 3];
    sum += t0 * t0 + t1 * t1 + t2 * t2 + t3 * t3;
  }
  for (; k < d; ++k) {
    const float t = a[k] - b[k];
    sum += t * t;
  }
  return sum;
}

// exp(-gamma |row_i - landmark_j|^2), rows.rows x landmarks.rows. Both have the same width.
MatF KernelValues(const MatF& rows, const MatF& landmarks, double gamma) {
  MatF distances(rows.rows, landmarks.rows);
  for (int i = 0; i < rows.rows; ++i) {
    for (int j = 0; j < landmarks.rows; ++j) {
      distances(i, j) = SquaredDistance(rows[i], landmarks[j], rows.cols);
    }
  }
  MatF values;
  cv::exp(distances * -gamma, values);
  return values;
}

}  // namespace

ApproxKernel::ApproxKernel(const MapperParams& params)
    : gamma_(params.get<double>(PARAM_GAMMA)),
      nb_comp_(params.get<int>(PARAM_NB_COMP)),
      uniform_sampling_(OptionalParam<bool>(params, PARAM_UNIFORM_SAMPLING, false)) {
  // No landmark at all would leave nothing to map onto, and the uniform step divides by it.
  if (nb_comp_ < 1) {
    TAVLIX_THROW(ConfigurationError, "ApproxKernel: ", PARAM_NB_COMP, " must be at least 1, not ",
                 nb_comp_);
  }
  RejectKeysOutside<ConfigurationError>(
      params, {PARAM_GAMMA, PARAM_NB_COMP, PARAM_UNIFORM_SAMPLING}, "Unexpected key(s): ");
}

std::shared_ptr<Mapper> ApproxKernel::CloneShared() {
  return std::make_shared<ApproxKernel>(*this);
}

VecI ApproxKernel::ChooseLandmarks(int n, int m, bool uniform_sampling) {
  VecI chosen;
  if (n == m) {
    chosen.resize(n);
    std::iota(chosen.begin(), chosen.end(), 0);
  } else if (uniform_sampling) {
    // With n = 10 and m = 4 the step is 13 / 4 = 3 and picks 0, 3, 6, 9; with m = 6 it is 15 / 6 =
    // 2 and picks just 0, 2, 4, 6, 8.
    if (n < 1) TAVLIX_THROW(RuntimeError, "ApproxKernel: no training samples");
    // The multiples of the step below n can number fewer than m; those are the landmarks then.
    const int step = (n + m - 1) / m;
    for (int i = 0; i < n && static_cast<int>(chosen.size()) < m; i += step) chosen.push_back(i);
  } else {
    if (n < m) {
      TAVLIX_THROW(RuntimeError, "Numbes of samples available ", n,
                   " less than number of components requested ", m);
    }
    cv::RNG rng(kLandmarkSeed);
    chosen = ShuffledIdentity(n, rng);
    chosen.resize(m);
    // The shuffle leaves the kept numbers out of order, and GatherLandmarks goes through the
    // samples once, forwards.
    std::sort(chosen.begin(), chosen.end());
  }
  return chosen;
}

// Walks the samples once, so chosen must ascend; filled is the next landmark to copy. With
// sequences of 5 and 4 samples and chosen {1, 6}, the first sequence gives its row 1, first
// becomes 5, and the second gives its row 6 - 5 = 1.
MatF ApproxKernel::GatherLandmarks(Mask& mask, const VecPTree& train, const VecI& chosen) const {
  MatF landmarks;
  int filled = 0;
  int first = 0;  // number of the current sequence's first sample
  for (const PTree& entry : train) {
    const SampleConfig config = ParseConfig(entry, KEY_TRAINING_FEATURES);
    for (auto sequence = mask.begin(); sequence != mask.end(); ++sequence) {
      if (filled == static_cast<int>(chosen.size())) return landmarks;
      const Indexes positions = sequence.ReturnActiveElements();
      const int count = positions.size();
      if (chosen[filled] < first + count) {
        const MatF rows = CreateSample(*sequence, positions, config);
        // A landmark's row is found by its offset in the sequence, which holds only if each
        // position gave one row.
        if (rows.rows != count) {
          TAVLIX_THROW(RuntimeError, "ApproxKernel: ", count, " training positions gave ",
                       rows.rows, " rows");
        }
        if (landmarks.empty()) landmarks.create(static_cast<int>(chosen.size()), rows.cols);
        // copyTo reallocates a destination of another size, so a row of a different width would
        // land in a temporary and leave the landmark unset.
        if (rows.cols != landmarks.cols) {
          TAVLIX_THROW(RuntimeError, "ApproxKernel: training samples of ", rows.cols,
                       " values after samples of ", landmarks.cols);
        }
        for (; filled < static_cast<int>(chosen.size()) && chosen[filled] < first + count;
             ++filled) {
          rows.row(chosen[filled] - first).copyTo(landmarks.row(filled));
        }
      }
      first += count;
    }
  }
  return landmarks;
}

// The members are assigned after everything has been computed, so an exception from the steps
// before leaves the earlier model in place.
void ApproxKernel::Train(Mask& mask, const VecPTree& train) {
  const int samples = mask.ReturnNbActiveElements() * static_cast<int>(train.size());
  const VecI chosen = ChooseLandmarks(samples, nb_comp_, uniform_sampling_);
  // New matrices throughout: the current ones may be a cache entry that other mappers share.
  const MatF landmarks = GatherLandmarks(mask, train, chosen);
  const MatF kernel = KernelValues(landmarks, landmarks, gamma_);
  MatF eigenvalues;
  MatF eigenvectors;
  // cv::eigen returns eigenvectors as rows, hence the transposed factor on the left of the product
  // below.
  cv::eigen(kernel, eigenvalues, eigenvectors);
  MatF scale = MatF::zeros(kernel.rows, kernel.rows);
  for (int i = 0; i < kernel.rows; ++i) {
    // An eigenvalue of 0, as duplicate landmarks produce, gives a factor of about 316 instead of a
    // division by zero.
    scale(i, i) = 1.0f / std::sqrt(eigenvalues(i) + kEigenvalueFloor);
  }
  projection_ = MatF(eigenvectors.t() * scale * eigenvectors);
  landmarks_ = landmarks;
}

void ApproxKernel::Load(const BoostPath& path) {
  LoadModel(cached_models_.Get(path, [this](InputArchive& archive, ModelData& data) {
    LoadModelDataFromFile(archive, data);
  }));
}

void ApproxKernel::LoadModel(const ModelData& data) {
  gamma_ = data.gamma;
  projection_ = data.projection;
  landmarks_ = data.landmarks;
  nb_comp_ = data.landmarks.rows;
}

// The reading order mirrors SaveModel, so the two must change together. The shape checks run
// inside the cache's read, so a malformed model throws before it is stored.
void ApproxKernel::LoadModelDataFromFile(InputArchive& archive, ModelData& data) const {
  archive >> data.gamma >> data.landmarks >> data.projection;
  const int m = data.landmarks.rows;
  if (m < 1 || data.landmarks.cols < 1) {
    TAVLIX_THROW(RuntimeError, "ApproxKernel model: the landmarks are ", m, " x ",
                 data.landmarks.cols);
  }
  if (data.projection.rows != m || data.projection.cols != m) {
    TAVLIX_THROW(RuntimeError, "ApproxKernel model: the projection of ", m, " landmarks is ",
                 data.projection.rows, " x ", data.projection.cols);
  }
}

void ApproxKernel::SaveModel(OutputArchive& archive) const {
  archive << gamma_ << landmarks_ << projection_;
}

// SquaredDistance takes its length from the sample's columns alone, so a wider sample would read
// past the end of a landmark row.
MatF ApproxKernel::ProcessSequence(const MatF& samples) const {
  if (samples.cols != landmarks_.cols) {
    TAVLIX_THROW(RuntimeError, "ApproxKernel: samples of ", samples.cols,
                 " values against landmarks of ", landmarks_.cols);
  }
  return MatF(KernelValues(samples, landmarks_, gamma_) * projection_);
}

}  // namespace tavlix
