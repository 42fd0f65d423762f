#include "cvext/CascadeClassifierAtPOI.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "cvext/GroupRectangles.h"
#include "cvext/HaarDetection.h"
#include "utils/errors.h"
#include "utils/log.h"

namespace tavlix {
namespace {

constexpr double kGroupEps = 0.2;
constexpr int kHaarFeatureType = 0;  // the library's number for Haar features

// An old-layout cascade behind the library's interface, so that the library's own entry points
// (empty, getOriginalWindowSize, the detectMultiScale overloads) reach it. Immutable once made.
class HaarCascadeImpl : public cv::BaseCascadeClassifier {
 public:
  explicit HaarCascadeImpl(std::shared_ptr<const HaarCascade> cascade)
      : cascade_(std::move(cascade)) {}

  const HaarCascade& cascade() const { return *cascade_; }

  bool empty() const override { return cascade_ == nullptr; }

  // Only reached by code that holds the library's pointer itself; never while detecting.
  bool load(const cv::String& filename) override {
    cv::FileStorage file(filename, cv::FileStorage::READ);
    if (!file.isOpened()) return false;
    cascade_ = std::make_shared<const HaarCascade>(ReadHaarCascade(file.getFirstTopLevelNode()));
    return true;
  }

  void detectMultiScale(cv::InputArray image, std::vector<cv::Rect>& objects, double scaleFactor,
                        int minNeighbors, int flags, cv::Size minSize, cv::Size maxSize) override {
    std::vector<int> numDetections;
    detectMultiScale(image, objects, numDetections, scaleFactor, minNeighbors, flags, minSize,
                     maxSize);
  }

  void detectMultiScale(cv::InputArray image, std::vector<cv::Rect>& objects,
                        std::vector<int>& numDetections, double scaleFactor, int minNeighbors,
                        int flags, cv::Size minSize, cv::Size maxSize) override {
    std::vector<int> levels;
    std::vector<double> weights;
    const auto found =
        HaarDetectObjectsForROC(image.getMat(), *cascade_, levels, weights, scaleFactor,
                                minNeighbors, flags, minSize, maxSize, false, {});
    objects.clear();
    numDetections.clear();
    for (const HaarDetection& d : found) {
      objects.push_back(d.rect);
      numDetections.push_back(d.neighbors);
    }
  }

  void detectMultiScale(cv::InputArray image, std::vector<cv::Rect>& objects,
                        std::vector<int>& rejectLevels, std::vector<double>& levelWeights,
                        double scaleFactor, int minNeighbors, int flags, cv::Size minSize,
                        cv::Size maxSize, bool outputRejectLevels) override {
    const auto found =
        HaarDetectObjectsForROC(image.getMat(), *cascade_, rejectLevels, levelWeights, scaleFactor,
                                minNeighbors, flags, minSize, maxSize, outputRejectLevels, {});
    objects.clear();
    for (const HaarDetection& d : found) objects.push_back(d.rect);
  }

  bool isOldFormatCascade() const override { return true; }
  cv::Size getOriginalWindowSize() const override { return cascade_->window; }
  int getFeatureType() const override { return kHaarFeatureType; }
  void* getOldCascade() override { return const_cast<HaarCascade*>(cascade_.get()); }

  void setMaskGenerator(const cv::Ptr<MaskGenerator>& generator) override {
    if (generator) TAVLIX_THROW(NotImplementedError, "Old-layout cascades take no mask generator");
  }
  cv::Ptr<MaskGenerator> getMaskGenerator() override { return nullptr; }

 private:
  std::shared_ptr<const HaarCascade> cascade_;
};

// A cascade of the library's own, whose evaluator keeps the current image inside it: every copy of
// the classifier shares this object, and its detections take turns.
class SerializedCascade : public cv::BaseCascadeClassifier {
 public:
  explicit SerializedCascade(cv::Ptr<cv::BaseCascadeClassifier> inner) : inner_(std::move(inner)) {}

  bool empty() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->empty();
  }
  bool load(const cv::String& filename) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->load(filename);
  }

  void detectMultiScale(cv::InputArray image, std::vector<cv::Rect>& objects, double scaleFactor,
                        int minNeighbors, int flags, cv::Size minSize, cv::Size maxSize) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->detectMultiScale(image, objects, scaleFactor, minNeighbors, flags, minSize, maxSize);
  }

  void detectMultiScale(cv::InputArray image, std::vector<cv::Rect>& objects,
                        std::vector<int>& numDetections, double scaleFactor, int minNeighbors,
                        int flags, cv::Size minSize, cv::Size maxSize) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->detectMultiScale(image, objects, numDetections, scaleFactor, minNeighbors, flags,
                             minSize, maxSize);
  }

  void detectMultiScale(cv::InputArray image, std::vector<cv::Rect>& objects,
                        std::vector<int>& rejectLevels, std::vector<double>& levelWeights,
                        double scaleFactor, int minNeighbors, int flags, cv::Size minSize,
                        cv::Size maxSize, bool outputRejectLevels) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->detectMultiScale(image, objects, rejectLevels, levelWeights, scaleFactor, minNeighbors,
                             flags, minSize, maxSize, outputRejectLevels);
  }

  bool isOldFormatCascade() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->isOldFormatCascade();
  }
  cv::Size getOriginalWindowSize() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->getOriginalWindowSize();
  }
  int getFeatureType() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->getFeatureType();
  }
  void* getOldCascade() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->getOldCascade();
  }
  void setMaskGenerator(const cv::Ptr<MaskGenerator>& generator) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->setMaskGenerator(generator);
  }
  cv::Ptr<MaskGenerator> getMaskGenerator() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->getMaskGenerator();
  }

 private:
  mutable std::mutex mutex_;
  cv::Ptr<cv::BaseCascadeClassifier> inner_;
};

// Orders windows by size, then row, then column; levels and weights, when there are any, follow.
void SortInScanOrder(std::vector<cv::Rect>& rects, std::vector<int>& levels,
                     std::vector<double>& weights) {
  std::vector<size_t> order(rects.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&rects](size_t a, size_t b) {
    const cv::Rect& p = rects[a];
    const cv::Rect& q = rects[b];
    return std::tie(p.width, p.height, p.y, p.x) < std::tie(q.width, q.height, q.y, q.x);
  });
  const auto permute = [&order](auto& values) {
    if (values.size() != order.size()) return;
    auto sorted = values;
    for (size_t i = 0; i < order.size(); ++i) sorted[i] = values[order[i]];
    values.swap(sorted);
  };
  permute(rects);
  permute(levels);
  permute(weights);
}

// The library drops boxes that leave the image, keeping the levels and weights in step.
void ClipToImage(cv::Size size, std::vector<cv::Rect>& rects, std::vector<int>& levels,
                 std::vector<double>& weights) {
  const cv::Rect frame(cv::Point(), size);
  size_t kept = 0;
  for (size_t i = 0; i < rects.size(); ++i) {
    const cv::Rect r = rects[i] & frame;
    if (r.area() <= 0) continue;
    rects[kept] = r;
    if (i < levels.size()) levels[kept] = levels[i];
    if (i < weights.size()) weights[kept] = weights[i];
    ++kept;
  }
  rects.resize(kept);
  levels.resize(std::min(levels.size(), kept));
  weights.resize(std::min(weights.size(), kept));
}

}  // namespace

CascadeClassifierAtPOI::CascadeClassifierAtPOI(const std::string& filename) { load(filename); }

bool CascadeClassifierAtPOI::load(const std::string& filename) {
  cc.release();
  // The library complains on standard error about a file it cannot open; the caller reports it.
  std::ifstream in(filename, std::ios::binary);
  if (!in.is_open()) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The library's text parsers read through a null pointer when the text ends inside a tag (after
  // an attribute's '=', for one), and a zero byte ends the text for them. Text is therefore
  // refused when it holds a zero byte, which no XML, YAML or JSON file may, and XML is parsed with
  // a comment after it: a whole file ends before the comment and reads as before, a cut one meets
  // the comment where the parser would have met the end, and is refused. Compressed files are left
  // to the library.
  const bool compressed =
      filename.size() >= 3 && filename.compare(filename.size() - 3, 3, ".gz") == 0;
  const auto first = text.find_first_not_of(" \t\r\n");
  if (!compressed && (first == std::string::npos || text.find('\0') != std::string::npos)) {
    Log(kLogWarn, kLogTag, StrCat("Cannot read the cascade ", filename, ": not a text file"));
    return false;
  }
  if (!compressed && text[first] == '<') text += "\n<!-- -->\n";
  try {
    cv::FileStorage file =
        compressed ? cv::FileStorage(filename, cv::FileStorage::READ)
                   : cv::FileStorage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    return file.isOpened() && read(file.getFirstTopLevelNode());
  } catch (const cv::Exception& error) {
    Log(kLogWarn, kLogTag, StrCat("Cannot read the cascade ", filename, ": ", error.what()));
    return false;
  }
}

bool CascadeClassifierAtPOI::read(const cv::FileNode& node) {
  cc.release();
  try {
    if (IsHaarCascadeNode(node)) {
      cc = cv::makePtr<HaarCascadeImpl>(std::make_shared<const HaarCascade>(ReadHaarCascade(node)));
      return true;
    }
    cv::CascadeClassifier library;
    if (!library.read(node)) return false;
    cc = cv::makePtr<SerializedCascade>(library.cc);
    return true;
  } catch (const RuntimeError&) {
    return false;  // already logged
  } catch (const cv::Exception& error) {
    Log(kLogWarn, kLogTag, StrCat("Cannot read the cascade: ", error.what()));
    return false;
  }
}

const HaarCascade* CascadeClassifierAtPOI::haarCascade() const {
  const auto* impl = dynamic_cast<const HaarCascadeImpl*>(cc.get());
  return impl == nullptr ? nullptr : &impl->cascade();
}

void CascadeClassifierAtPOI::detectMultiScale(const cv::Mat& image, std::vector<cv::Rect>& objects,
                                              std::vector<int>& rejectLevels,
                                              std::vector<double>& levelWeights, double scaleFactor,
                                              int minNeighbors, int flags, const cv::Size& minSize,
                                              cv::Size maxSize, bool outputRejectLevels,
                                              const std::vector<cv::Point>& poi) const {
  CV_Assert(scaleFactor > 1 && image.depth() == CV_8U);
  if (empty()) return;

  if (const HaarCascade* haar = haarCascade()) {
    const auto found =
        HaarDetectObjectsForROC(image, *haar, rejectLevels, levelWeights, scaleFactor, minNeighbors,
                                flags, minSize, maxSize, outputRejectLevels, poi);
    objects.clear();
    for (const HaarDetection& d : found) objects.push_back(d.rect);
    return;
  }

  // The library's windows come in the order its threads found them: they are put in scan order
  // (by size, then row, then column) before grouping, so that the boxes come out in the same order
  // on every call. Its grouping by level filters by member count and leaves the levels of ungrouped
  // windows as they are; these are grouped as for the old layout.
  std::vector<cv::Rect> rects;
  std::vector<int> levels;
  std::vector<double> weights;
  if (outputRejectLevels) {
    cc->detectMultiScale(image, rects, levels, weights, scaleFactor, 0, flags, minSize, maxSize,
                         true);
    SortInScanOrder(rects, levels, weights);
    GroupRectanglesByLevel(rects, levels, weights, minNeighbors, kGroupEps);
  } else {
    cc->detectMultiScale(image, rects, scaleFactor, 0, flags, minSize, maxSize);
    SortInScanOrder(rects, levels, weights);
    cv::groupRectangles(rects, minNeighbors, kGroupEps);
  }
  ClipToImage(image.size(), rects, levels, weights);
  objects = rects;
  rejectLevels.insert(rejectLevels.end(), levels.begin(), levels.end());
  levelWeights.insert(levelWeights.end(), weights.begin(), weights.end());
}

}  // namespace tavlix
