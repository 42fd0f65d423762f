/*
 * Measures the brightness statistics and the fine detail of a gray image and stores each number
 * under a configured name. SetOutput has to run before ApplyOneElement, because the names it reads
 * are the keys of the result map. ApplyOneElement checks the image layout, then passes it to
 * Lighting and Resolution, which keep no state, and picks their results by index.
 */
#include "mapper/geometry/DataQuality.h"

#include <array>
#include <cmath>

#include "utils/errors.h"

namespace tavlix {
namespace {

bool IsOutputKey(const std::string& name) {
  return name == DataQuality::OUTPUT_MEAN_INTENSITY || name == DataQuality::OUTPUT_VARIANCE ||
         name == DataQuality::OUTPUT_RL_DEV || name == DataQuality::OUTPUT_ENTROPY ||
         name == DataQuality::OUTPUT_DFT_STAT;
}

}  // namespace

DataQuality::DataQuality(const MapperParams& params) {
  // A property tree can hold child keys or a bare value; both count as parameters here.
  if (!params.empty() || !params.data().empty()) {
    TAVLIX_THROW(ConfigurationError, "DataQuality mapaper does not need parameters");
  }
}

std::shared_ptr<Mapper> DataQuality::CloneShared() { return std::make_shared<DataQuality>(*this); }

void DataQuality::SetOutput(const PTree& io) {
  for (const auto& [key, entry] : io) {
    if (key != KEY_OUTPUT) continue;
    // A plain string is checked as a name itself. It has no children, so when it is the first
    // "output" entry the reads below still raise the missing-path error.
    if (!entry.data().empty()) {
      if (!IsOutputKey(entry.data())) {
        TAVLIX_THROW(ConfigurationError, "Unacceptable output name: ", entry.data());
      }
      continue;
    }
    for (const auto& child : entry) {
      if (!IsOutputKey(child.first)) {
        TAVLIX_THROW(ConfigurationError, "Unacceptable output name: ", child.first);
      }
    }
  }
  const PTree& output = io.get_child(KEY_OUTPUT);
  mean_intensity_ = output.get<std::string>(OUTPUT_MEAN_INTENSITY);
  variance_ = output.get<std::string>(OUTPUT_VARIANCE);
  right_left_dev_ = output.get<std::string>(OUTPUT_RL_DEV);
  entropy_ = output.get<std::string>(OUTPUT_ENTROPY);
  dft_ = output.get<std::string>(OUTPUT_DFT_STAT);
}

bool DataQuality::ApplyOneElement(const cv::Mat& image, MapKeyMat& out) {
  if (image.channels() == 3) {
    TAVLIX_THROW(RuntimeError, "Data Quality meterics can only be computed for a gray scale frame");
  }
  if (image.rows == 0 || image.cols == 0) {
    TAVLIX_THROW(RuntimeError, "Encountered a 1-d image. Only 2D images are accepted as inputs");
  }
  // The measures read bytes: any other layout would be misread.
  if (image.type() != CV_8UC1) {
    TAVLIX_THROW(RuntimeError, "Data Quality meterics need an 8-bit gray frame, not ",
                 image.channels(), " channel(s) of depth ", image.depth());
  }
  out.clear();
  const VecF lighting = Lighting(image);
  const VecF resolution = Resolution(image);
  // The indices follow the order Lighting returns, in which the variance precedes the mean; the
  // two functions must change together.
  out[mean_intensity_] = MatF(1, 1, lighting[1]);
  out[variance_] = MatF(1, 1, lighting[0]);
  out[right_left_dev_] = MatF(1, 1, lighting[2]);
  out[entropy_] = MatF(1, 1, lighting[3]);
  out[dft_] = MatF(1, 1, resolution[0]);
  return true;
}

VecF DataQuality::Lighting(const cv::Mat& image) {
  const double n = static_cast<double>(image.rows) * image.cols;
  const int half = image.cols / 2;
  std::array<float, 256> histogram{};
  double sum = 0;
  double sum_squares = 0;
  double left = 0;
  double right = 0;
  for (int r = 0; r < image.rows; ++r) {
    const auto* row = image.ptr<unsigned char>(r);
    for (int c = 0; c < image.cols; ++c) {
      const double v = row[c];
      histogram[row[c]] += 1;
      sum += v;
      sum_squares += v * v;
      (c < half ? left : right) += v;
    }
  }
  double entropy = 0;
  for (const float count : histogram) {
    // An empty bin adds nothing to the entropy, and log10(0) would turn the sum into NaN.
    if (count == 0) continue;
    const double p = count / n;
    entropy -= p * std::log10(p);
  }
  // The variance is the mean square minus the squared mean. A 1 x 2 image with pixels 10 and 20
  // gives 500 / 2 - 900 / 4 = 25, mean 15, right-left difference (20 - 10) / 2 = 5 and entropy
  // log10(2) = 0.301.
  return {static_cast<float>(sum_squares / n - sum * sum / (n * n)), static_cast<float>(sum / n),
          static_cast<float>((right - left) / n), static_cast<float>(entropy)};
}

VecF DataQuality::Resolution(const cv::Mat& image) {
  // The transform runs on complex numbers: the image is the real plane and the imaginary plane is
  // zero.
  cv::Mat planes[] = {cv::Mat_<float>(), cv::Mat::zeros(image.size(), CV_32F)};
  image.convertTo(planes[0], CV_32F);
  cv::Mat complex;
  cv::merge(planes, 2, complex);
  // Flag 0 asks for the forward transform without scaling, so the magnitudes, and with them the
  // result, depend on the image size as well as its content.
  cv::dft(complex, complex, 0);
  cv::split(complex, planes);
  cv::Mat magnitude;
  cv::magnitude(planes[0], planes[1], magnitude);
  // For 100 columns the box covers x 45 to 84. It stays inside any image, since its right end, w/2
  // + 7(w/20), is at most 0.85 w.
  const cv::Rect box(image.cols / 2 - image.cols / 20, image.rows / 2 - image.rows / 20,
                     8 * (image.cols / 20), 8 * (image.rows / 20));
  return {static_cast<float>(cv::mean(magnitude(box))[0])};
}

}  // namespace tavlix
