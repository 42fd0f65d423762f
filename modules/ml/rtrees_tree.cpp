// Growing and walking the trees of a forest, as OpenCV 2.4's CvDTree and CvForestTree do for an
// unpruned tree on ordered variables. Growing is depth-first, left before right; every number a
// node keeps is the one OpenCV keeps, so that the trees match 2.4's node for node.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "ml/rtrees.h"

namespace tavlix {

// The training samples that reached a node being grown.
struct QmDTree::NodeSamples {
  std::vector<int> indices;       // rows of data->samples; bootstrap duplicates repeat
  std::vector<int> class_counts;  // classification: samples per class index
};

namespace {

// Two values closer than this (in single precision) are never split apart.
constexpr float kSplitEpsilon = FLT_EPSILON * 2;
// Every node of a forest's tree works in the forest's second training buffer.
constexpr int kForestBufferIndex = 1;

// The node's values of variable vi with their samples, in ascending order of value.
std::vector<std::pair<float, int>> SortedValues(const cv::Mat& samples,
                                                const std::vector<int>& indices, int vi) {
  std::vector<std::pair<float, int>> sorted(indices.size());
  for (std::size_t i = 0; i < indices.size(); ++i) {
    sorted[i] = {samples.ptr<float>(indices[i])[vi], indices[i]};
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return sorted;
}

// The split of variable vi between sorted positions best_i and best_i + 1 with quality best_val,
// when a search found one (best_i >= 0).
bool StoreOrdSplit(const std::vector<std::pair<float, int>>& sorted, int vi, int best_i,
                   double best_val, CvDTreeSplit& split) {
  if (best_i < 0) return false;
  split.var_idx = vi;
  split.ord.c = (sorted[best_i].first + sorted[best_i + 1].first) * 0.5f;
  split.ord.split_point = best_i;
  split.inversed = 0;
  split.quality = static_cast<float>(best_val);
  return true;
}

// Classification: the threshold of variable vi that maximises sum(left counts^2) / L +
// sum(right counts^2) / R, if one beats init_quality. The arithmetic is OpenCV's, to the bit.
bool FindSplitOrdClass(const CvDTreeTrainData& data, const std::vector<int>& indices,
                       const std::vector<int>& class_counts, int vi, float init_quality,
                       CvDTreeSplit& split) {
  const int n = static_cast<int>(indices.size());
  const int m = static_cast<int>(class_counts.size());
  const auto sorted = SortedValues(data.samples, indices, vi);
  std::vector<int> lc(m, 0);
  std::vector<int> rc = class_counts;
  double lsum2 = 0;
  double rsum2 = 0;
  for (int k = 0; k < m; ++k) rsum2 += static_cast<double>(rc[k]) * rc[k];
  double best_val = init_quality;
  int best_i = -1;
  int L = 0;
  int R = n;
  for (int i = 0; i < n - 1; ++i) {
    const int idx = data.class_indices[sorted[i].second];
    ++L;
    --R;
    const int lv = lc[idx];
    const int rv = rc[idx];
    lsum2 += lv * 2 + 1;
    rsum2 -= rv * 2 - 1;
    lc[idx] = lv + 1;
    rc[idx] = rv - 1;
    if (sorted[i].first + kSplitEpsilon < sorted[i + 1].first) {
      const double val = (lsum2 * R + rsum2 * L) / (static_cast<double>(L) * R);
      if (best_val < val) {
        best_val = val;
        best_i = i;
      }
    }
  }
  return StoreOrdSplit(sorted, vi, best_i, best_val, split);
}

// Regression: the threshold that maximises (left sum)^2 / L + (right sum)^2 / R.
bool FindSplitOrdReg(const CvDTreeTrainData& data, const CvDTreeNode& node,
                     const std::vector<int>& indices, int vi, float init_quality,
                     CvDTreeSplit& split) {
  const int n = static_cast<int>(indices.size());
  const auto sorted = SortedValues(data.samples, indices, vi);
  double best_val = init_quality;
  double lsum = 0;
  double rsum = node.value * n;
  int best_i = -1;
  int L = 0;
  int R = n;
  for (int i = 0; i < n - 1; ++i) {
    const float t = data.responses[sorted[i].second];
    ++L;
    --R;
    lsum += t;
    rsum -= t;
    if (sorted[i].first + kSplitEpsilon < sorted[i + 1].first) {
      const double val = (lsum * lsum * R + rsum * rsum * L) / (static_cast<double>(L) * R);
      if (best_val < val) {
        best_val = val;
        best_i = i;
      }
    }
  }
  return StoreOrdSplit(sorted, vi, best_i, best_val, split);
}

bool IsMask(const cv::Mat& m) { return m.type() == CV_8UC1 || m.type() == CV_8SC1; }

}  // namespace

void QmDTree::clear() {
  root = nullptr;
  nodes_.clear();
  splits_.clear();
  var_importance.release();
  data = nullptr;
  pruned_tree_idx = -1;
}

CvDTreeNode* QmDTree::new_node(CvDTreeNode* parent, int count, int storage_idx, int offset) {
  CvDTreeNode& node = nodes_.emplace_back();
  node.sample_count = count;
  node.depth = parent != nullptr ? parent->depth + 1 : 0;
  node.parent = parent;
  node.buf_idx = storage_idx;
  node.offset = offset;
  return &node;
}

CvDTreeSplit* QmDTree::new_split_ord(int vi, float cmp_val, int split_point, int inversed,
                                     float quality) {
  CvDTreeSplit& split = splits_.emplace_back();
  split.var_idx = vi;
  split.ord.c = cmp_val;
  split.ord.split_point = split_point;
  split.inversed = inversed;
  split.quality = quality;
  return &split;
}

void QmDTree::do_train(const std::vector<int>& subsample_idx) {
  nodes_.clear();
  splits_.clear();
  NodeSamples samples;
  samples.indices = subsample_idx;
  root = new_node(nullptr, static_cast<int>(subsample_idx.size()), kForestBufferIndex, 0);
  try_split_node(root, samples);
}

void QmDTree::try_split_node(CvDTreeNode* node, NodeSamples& samples) {
  calc_node_value(node, samples);
  const int n = node->sample_count;
  bool can_split = n > data->params.min_sample_count && node->depth < data->params.max_depth;
  if (can_split && data->is_classifier) {
    const auto classes_present =
        std::count_if(samples.class_counts.begin(), samples.class_counts.end(),
                      [](int count) { return count != 0; });
    if (classes_present == 1) can_split = false;  // a pure node
  } else if (can_split) {
    if (std::sqrt(node->node_risk) / n < data->params.regression_accuracy) can_split = false;
  }
  if (!can_split) return;
  node->split = find_best_split(node, samples);
  if (node->split == nullptr) return;

  NodeSamples left;
  NodeSamples right;
  split_node_data(node, samples, left, right);
  samples = NodeSamples();  // the children hold them now
  try_split_node(node->left, left);
  try_split_node(node->right, right);
}

void QmDTree::calc_node_value(CvDTreeNode* node, NodeSamples& samples) const {
  const int n = node->sample_count;
  if (data->is_classifier) {
    // The most frequent class, the lowest index on a tie; the risk is the samples of the others.
    const int m = data->get_num_classes();
    samples.class_counts.assign(m, 0);
    for (const int s : samples.indices) ++samples.class_counts[data->class_indices[s]];
    double max_val = -1;
    double total_weight = 0;
    int max_k = -1;
    for (int k = 0; k < m; ++k) {
      const double val = samples.class_counts[k];
      total_weight += val;
      if (max_val < val) {
        max_val = val;
        max_k = k;
      }
    }
    node->class_idx = max_k;
    node->value = data->class_label(max_k);
    node->node_risk = total_weight - max_val;
  } else {
    double sum = 0;
    double sum2 = 0;
    for (const int s : samples.indices) {
      const double t = data->responses[s];
      sum += t;
      sum2 += t * t;
    }
    node->node_risk = sum2 - (sum / n) * sum;
    node->value = sum / n;
  }
}

CvDTreeSplit* QmDTree::find_best_split(CvDTreeNode* node, const NodeSamples& samples) {
  return find_best_split_among(node, samples, nullptr);
}

CvDTreeSplit* QmDTree::find_best_split_among(const CvDTreeNode* node, const NodeSamples& samples,
                                             const uchar* active_mask) {
  // The best quality so far is kept as a float between variables, as OpenCV's split finder
  // keeps it in its split record.
  CvDTreeSplit best;
  best.quality = -1;
  CvDTreeSplit candidate;
  if (node->sample_count > 1) {
    for (int vi = 0; vi < data->var_count; ++vi) {
      if (active_mask != nullptr && active_mask[vi] == 0) continue;
      const bool found =
          data->is_classifier
              ? FindSplitOrdClass(*data, samples.indices, samples.class_counts, vi, best.quality,
                                  candidate)
              : FindSplitOrdReg(*data, *node, samples.indices, vi, best.quality, candidate);
      if (found && best.quality < candidate.quality) best = candidate;
    }
  }
  if (!(best.quality > 0)) return nullptr;
  CvDTreeSplit* split =
      new_split_ord(best.var_idx, best.ord.c, best.ord.split_point, best.inversed, best.quality);
  split->condensed_idx = best.condensed_idx;
  return split;
}

void QmDTree::split_node_data(CvDTreeNode* node, const NodeSamples& samples, NodeSamples& left,
                              NodeSamples& right) {
  const CvDTreeSplit& split = *node->split;
  const int n = node->sample_count;
  const int split_point = split.ord.split_point;
  const auto sorted = SortedValues(data->samples, samples.indices, split.var_idx);
  for (int i = 0; i < n; ++i) {
    (i <= split_point ? left : right).indices.push_back(sorted[i].second);
  }
  // OpenCV's count of the left side here is two short; stored files keep its figure.
  const double L = split_point - 1;
  const double R = n - split_point + 1;
  node->maxlr = std::max(L, R);

  const int nl = static_cast<int>(left.indices.size());
  const int nr = static_cast<int>(right.indices.size());
  node->left = new_node(node, nl, kForestBufferIndex, node->offset);
  node->right = new_node(node, nr, kForestBufferIndex, node->offset + nl);
}

const CvDTreeNode* QmDTree::predict(const cv::Mat& sample, const cv::Mat& missing,
                                    bool preprocessed_input) const {
  if (root == nullptr) CV_Error(cv::Error::StsError, "The tree has not been trained yet");
  const int expected = preprocessed_input ? data->var_count : data->var_all;
  if (sample.type() != CV_32FC1 || sample.dims != 2 || (sample.rows != 1 && sample.cols != 1) ||
      sample.rows + sample.cols - 1 != expected) {
    CV_Error(cv::Error::StsBadArg,
             "the input sample must be 1d floating-point vector with the same number of elements "
             "as the total number of variables used for training");
  }
  const std::ptrdiff_t step = sample.rows == 1 ? 1 : static_cast<std::ptrdiff_t>(sample.step1());
  const uchar* mask = nullptr;
  std::ptrdiff_t mask_step = 0;
  if (!missing.empty()) {
    if (!IsMask(missing) || missing.size() != sample.size()) {
      CV_Error(cv::Error::StsBadArg,
               "the missing data mask must be 8-bit vector of the same size as input sample");
    }
    mask = missing.ptr<uchar>();
    mask_step = missing.rows == 1 ? 1 : static_cast<std::ptrdiff_t>(missing.step1());
  }
  return predict_node(sample.ptr<float>(), step, mask, mask_step, preprocessed_input);
}

const CvDTreeNode* QmDTree::predict_node(const float* sample, std::ptrdiff_t step,
                                         const uchar* missing, std::ptrdiff_t missing_step,
                                         bool preprocessed_input) const {
  const int* vidx =
      !preprocessed_input && !data->var_idx.empty() ? data->var_idx.ptr<int>() : nullptr;
  const CvDTreeNode* node = root;
  while (node->Tn > pruned_tree_idx && node->left != nullptr) {
    int dir = 0;
    for (const CvDTreeSplit* split = node->split; dir == 0 && split != nullptr;
         split = split->next) {
      const int i = vidx != nullptr ? vidx[split->var_idx] : split->var_idx;
      if (missing != nullptr && missing[i * missing_step] != 0) continue;
      dir = sample[i * step] <= split->ord.c ? -1 : 1;
      if (split->inversed != 0) dir = -dir;
    }
    if (dir == 0) {
      // Every split variable is missing: follow the majority of the training samples.
      dir = node->right->sample_count < node->left->sample_count ? -1 : 1;
    }
    node = dir < 0 ? node->left : node->right;
  }
  return node;
}

std::vector<const CvDTreeNode*> QmDTree::nodes_in_preorder() const {
  std::vector<const CvDTreeNode*> order;
  const CvDTreeNode* node = root;
  if (node == nullptr) return order;
  for (;;) {
    for (;;) {
      order.push_back(node);
      if (node->left == nullptr) break;
      node = node->left;
    }
    const CvDTreeNode* parent = node->parent;
    for (; parent != nullptr && parent->right == node; node = parent, parent = parent->parent) {
    }
    if (parent == nullptr) break;
    node = parent->right;
  }
  return order;
}

void QmDTree::write(cv::FileStorage& fs) const {
  fs << "best_tree_idx" << pruned_tree_idx;
  fs << "nodes"
     << "[";
  for (const CvDTreeNode* node : nodes_in_preorder()) {
    fs << "{";
    fs << "depth" << node->depth << "sample_count" << node->sample_count << "value" << node->value;
    if (data->is_classifier) fs << "norm_class_idx" << node->class_idx;
    fs << "Tn" << node->Tn << "complexity" << node->complexity << "alpha" << node->alpha
       << "node_risk" << node->node_risk << "tree_risk" << node->tree_risk << "tree_error"
       << node->tree_error;
    if (node->left != nullptr) {
      fs << "splits"
         << "[";
      for (const CvDTreeSplit* split = node->split; split != nullptr; split = split->next) {
        fs << "{:"
           << "var" << split->var_idx << "quality" << static_cast<double>(split->quality)
           << (split->inversed == 0 ? "le" : "gt") << static_cast<double>(split->ord.c) << "}";
      }
      fs << "]";
    }
    fs << "}";
  }
  fs << "]";
}

bool QmForestTree::train(CvDTreeTrainData* train_data, const std::vector<int>& subsample_idx,
                         QmRTrees* owner) {
  clear();
  forest = owner;
  data = train_data;
  data->shared = true;
  do_train(subsample_idx);
  return true;
}

void QmForestTree::clear() {
  QmDTree::clear();
  forest = nullptr;
}

CvDTreeSplit* QmForestTree::find_best_split(CvDTreeNode* node, const NodeSamples& samples) {
  if (forest == nullptr) return find_best_split_among(node, samples, nullptr);
  cv::Mat& active_var_mask = forest->get_active_var_mask();
  cv::RNG& rng = *forest->get_rng();
  const int var_count = active_var_mask.cols;
  CV_Assert(var_count == data->var_count);
  uchar* mask = active_var_mask.ptr<uchar>();
  for (int vi = 0; vi < var_count; ++vi) {
    const unsigned i1 = rng.next() % static_cast<unsigned>(var_count);
    const unsigned i2 = rng.next() % static_cast<unsigned>(var_count);
    std::swap(mask[i1], mask[i2]);
  }
  return find_best_split_among(node, samples, mask);
}

}  // namespace tavlix
