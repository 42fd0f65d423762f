// Growing and walking decision trees, as OpenCV 2.4's CvDTree and CvForestTree do: ordered and
// categorical variables, missing values with surrogate splits, class priors, and (for a tree of
// its own) pruning by cross-validation. Growing is depth-first, left before right; every number
// a node keeps is the one OpenCV keeps, so that the trees match 2.4's node for node, with the
// faults of 2.4 that the comments name mended.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <utility>

#include "ml/rtrees.h"

namespace tavlix {

// The training samples that reached a node being grown.
struct QmDTree::NodeSamples {
  // Rows of the data, in ascending order; bootstrap duplicates repeat, side by side.
  std::vector<int> rows;
  // Per ordered variable (by its ordered index): positions in `rows` by ascending value, the
  // missing values last; made when a search first needs it (see DTreeNodeView::order).
  std::vector<std::vector<int>> orders;
  std::vector<int> class_counts;  // classification: samples per class index
  // A forest's tree: per categorical variable, the count of values that decides whether the
  // variable is searched. OpenCV counts the missing values in at the root and takes a left
  // child's as its parent's minus the right child's valid count; a categorical variable that
  // only this count lets through is searched, and may draw from the generator while clustering.
  std::vector<int> cat_counted;
};

// What a split search needs of a node.
struct DTreeNodeView {
  const CvDTreeTrainData& data;
  const CvDTreeNode& node;
  const std::vector<int>& rows;
  std::vector<std::vector<int>>& orders;  // filled on demand
  const std::vector<int>& class_counts;
  const std::vector<double>& class_weights;  // per class: 1, or the tree's prior weight

  int n() const { return static_cast<int>(rows.size()); }
  bool missing(int position, int vi) const {
    return data.missing.at<uchar>(rows[position], vi) != 0;
  }
  float value(int position, int vi) const { return data.samples.at<float>(rows[position], vi); }
  int code(int position, int vi) const { return data.codes.at<int>(rows[position], vi); }
  int class_of(int position) const { return data.class_indices[rows[position]]; }
  float response(int position) const { return data.responses[rows[position]]; }
  // The weight of a sample: its class's with priors, else 1.
  double weight(int position) const {
    return data.is_classifier && data.have_priors() ? class_weights[class_of(position)] : 1.0;
  }
  // An ordered variable's order of the node's samples: by the rank of their rows in the data's
  // order, a row's copies side by side in node order. This is the order that OpenCV's sort gives
  // the root and that every child keeps from its parent; equal values keep it too.
  const std::vector<int>& order(int vi) const {
    const int oi = -1 - data.get_var_type(vi);
    std::vector<int>& positions = orders[oi];
    if (positions.size() != rows.size()) {
      // Sorted as keys of rank and position, which are distinct.
      const std::vector<int>& rank = data.sample_ranks[oi];
      std::vector<std::uint64_t> keys(rows.size());
      for (int p = 0; p < n(); ++p) {
        keys[p] = static_cast<std::uint64_t>(rank[rows[p]]) << 32 | static_cast<std::uint32_t>(p);
      }
      std::sort(keys.begin(), keys.end());
      positions.resize(rows.size());
      for (int p = 0; p < n(); ++p) positions[p] = static_cast<int>(keys[p] & 0xFFFFFFFFu);
    }
    return positions;
  }
  // The node's samples that have variable vi.
  int valid_count(int vi) const {
    if (data.get_var_type(vi) < 0) {
      const std::vector<int>& o = order(vi);
      int n1 = static_cast<int>(o.size());
      while (n1 > 0 && missing(o[n1 - 1], vi)) --n1;
      return n1;
    }
    int n1 = 0;
    for (int p = 0; p < n(); ++p) n1 += missing(p, vi) ? 0 : 1;
    return n1;
  }
};

namespace {

// Two values closer than this (in single precision) are never split apart.
constexpr float kSplitEpsilon = FLT_EPSILON * 2;
// Every node of a forest's tree works in the forest's second training buffer.
constexpr int kForestBufferIndex = 1;
constexpr int kMaxClusterRounds = 100;

bool IsMask(const cv::Mat& m) { return m.type() == CV_8UC1 || m.type() == CV_8SC1; }

// Whether an ordered split of variable vi may fall between positions i and i + 1 of its order.
bool Separable(const DTreeNodeView& view, const std::vector<int>& order, int vi, int i) {
  return view.value(order[i], vi) + kSplitEpsilon < view.value(order[i + 1], vi);
}

// The ordered split of variable vi between positions best_i and best_i + 1 of its order.
void StoreOrdSplit(const DTreeNodeView& view, const std::vector<int>& order, int vi, int best_i,
                   double best_val, CvDTreeSplit& split) {
  split = CvDTreeSplit();
  split.var_idx = vi;
  split.ord.c = (view.value(order[best_i], vi) + view.value(order[best_i + 1], vi)) * 0.5f;
  split.ord.split_point = best_i;
  split.quality = static_cast<float>(best_val);
}

// Classification, ordered variable: the threshold that maximises sum(left counts^2) / L +
// sum(right counts^2) / R over the valid samples (with priors, the weighted form), if one beats
// init_quality. The arithmetic is OpenCV's, to the bit.
bool FindSplitOrdClass(const DTreeNodeView& view, int vi, float init_quality, CvDTreeSplit& split) {
  const std::vector<int>& order = view.order(vi);
  const int n1 = view.valid_count(vi);
  const int m = static_cast<int>(view.class_counts.size());
  std::vector<int> lc(m, 0);
  std::vector<int> rc = view.class_counts;
  for (int i = n1; i < view.n(); ++i) --rc[view.class_of(order[i])];
  double best_val = init_quality;
  int best_i = -1;
  if (!view.data.have_priors()) {
    double lsum2 = 0;
    double rsum2 = 0;
    for (int k = 0; k < m; ++k) rsum2 += static_cast<double>(rc[k]) * rc[k];
    int L = 0;
    int R = n1;
    for (int i = 0; i < n1 - 1; ++i) {
      const int idx = view.class_of(order[i]);
      ++L;
      --R;
      const int lv = lc[idx];
      const int rv = rc[idx];
      lsum2 += lv * 2 + 1;
      rsum2 -= rv * 2 - 1;
      lc[idx] = lv + 1;
      rc[idx] = rv - 1;
      if (Separable(view, order, vi, i)) {
        const double val = (lsum2 * R + rsum2 * L) / (static_cast<double>(L) * R);
        if (best_val < val) {
          best_val = val;
          best_i = i;
        }
      }
    }
  } else {
    const std::vector<double>& w = view.class_weights;
    double L = 0;
    double R = 0;
    double lsum2 = 0;
    double rsum2 = 0;
    for (int k = 0; k < m; ++k) {
      const double wv = rc[k] * w[k];
      R += wv;
      rsum2 += wv * wv;
    }
    for (int i = 0; i < n1 - 1; ++i) {
      const int idx = view.class_of(order[i]);
      const double p = w[idx];
      const double p2 = p * p;
      L += p;
      R -= p;
      const int lv = lc[idx];
      const int rv = rc[idx];
      lsum2 += p2 * (lv * 2 + 1);
      rsum2 -= p2 * (rv * 2 - 1);
      lc[idx] = lv + 1;
      rc[idx] = rv - 1;
      if (Separable(view, order, vi, i)) {
        const double val = (lsum2 * R + rsum2 * L) / (L * R);
        if (best_val < val) {
          best_val = val;
          best_i = i;
        }
      }
    }
  }
  if (best_i < 0) return false;
  StoreOrdSplit(view, order, vi, best_i, best_val, split);
  return true;
}

// Regression, ordered variable: the threshold that maximises (left sum)^2 / L + (right sum)^2 / R.
bool FindSplitOrdReg(const DTreeNodeView& view, int vi, float init_quality, CvDTreeSplit& split) {
  const std::vector<int>& order = view.order(vi);
  const int n = view.n();
  const int n1 = view.valid_count(vi);
  double best_val = init_quality;
  double lsum = 0;
  // OpenCV starts from the node's mean times its count, not from the exact sum.
  double rsum = view.node.value * n;
  for (int i = n1; i < n; ++i) rsum -= view.response(order[i]);
  int best_i = -1;
  int L = 0;
  int R = n1;
  for (int i = 0; i < n1 - 1; ++i) {
    const float t = view.response(order[i]);
    ++L;
    --R;
    lsum += t;
    rsum -= t;
    if (Separable(view, order, vi, i)) {
      const double val = (lsum * lsum * R + rsum * rsum * L) / (static_cast<double>(L) * R);
      if (best_val < val) {
        best_val = val;
        best_i = i;
      }
    }
  }
  if (best_i < 0) return false;
  StoreOrdSplit(view, order, vi, best_i, best_val, split);
  return true;
}

// A split of categorical variable `vi`, with room for its c categories, sending left the
// categories sorted[0] to sorted[last] (none for last -1).
void StoreCatSplit(int vi, int c, const std::vector<int>& sorted, int last, double best_val,
                   CvDTreeSplit& split) {
  split = CvDTreeSplit();
  split.var_idx = vi;
  split.quality = static_cast<float>(best_val);
  split.subset.assign((c + 31) / 32, 0u);
  for (int i = 0; i <= last; ++i) split.add_to_subset(sorted[i]);
}

// k-means of the categories' class-count rows (c rows of m counts) into k clusters by the
// direction of the rows, started from labels drawn from `rng`. Returns the label of each
// category; `sums` receives the clusters' count rows.
std::vector<int> ClusterCategories(const std::vector<int>& rows, int c, int m, int k, cv::RNG& rng,
                                   std::vector<int>& sums) {
  std::vector<int> labels(c);
  std::vector<double> row_scale(c);
  for (int i = 0; i < c; ++i) {
    labels[i] = i < k ? i : static_cast<int>(rng.next() % static_cast<unsigned>(k));
    int sum = 0;
    for (int j = 0; j < m; ++j) sum += rows[i * m + j];
    row_scale[i] = sum != 0 ? 1. / sum : 0.;
  }
  for (int i = 0; i < c; ++i) {
    const unsigned i1 = rng.next() % static_cast<unsigned>(c);
    const unsigned i2 = rng.next() % static_cast<unsigned>(c);
    std::swap(labels[i1], labels[i2]);
  }
  std::vector<double> cluster_scale(k);
  bool modified = true;
  for (int round = 0; round <= kMaxClusterRounds; ++round) {
    sums.assign(static_cast<std::size_t>(k) * m, 0);
    for (int i = 0; i < c; ++i) {
      for (int j = 0; j < m; ++j) sums[labels[i] * m + j] += rows[i * m + j];
    }
    if (round == kMaxClusterRounds || !modified) break;
    modified = false;
    for (int g = 0; g < k; ++g) {
      int sum = 0;
      for (int j = 0; j < m; ++j) sum += sums[g * m + j];
      cluster_scale[g] = sum != 0 ? 1. / sum : 0.;
    }
    for (int i = 0; i < c; ++i) {
      double min_dist2 = DBL_MAX;
      int min_g = -1;
      for (int g = 0; g < k; ++g) {
        double dist2 = 0;
        for (int j = 0; j < m; ++j) {
          const double t = rows[i * m + j] * row_scale[i] - sums[g * m + j] * cluster_scale[g];
          dist2 += t * t;
        }
        if (min_dist2 > dist2) {
          min_dist2 = dist2;
          min_g = g;
        }
      }
      if (min_g != labels[i]) modified = true;
      labels[i] = min_g;
    }
  }
  return labels;
}

// Classification, categorical variable: the subset of categories to send left. Two classes: the
// best prefix of the categories sorted by their count of class index 1. More classes: every
// partition of the categories (or, above max_categories, of clusters of them) in Gray-code order.
bool FindSplitCatClass(const DTreeNodeView& view, int vi, float init_quality, cv::RNG& rng,
                       CvDTreeSplit& split) {
  const CvDTreeTrainData& data = view.data;
  const int ci = data.get_var_type(vi);
  const int c = data.category_count(ci);
  const int m = static_cast<int>(view.class_counts.size());
  const std::vector<double>& w = view.class_weights;
  const bool priors = data.have_priors();
  std::vector<int> counts(static_cast<std::size_t>(c) * m, 0);
  for (int p = 0; p < view.n(); ++p) {
    const int code = view.code(p, vi);
    if (code >= 0) ++counts[code * m + view.class_of(p)];
  }
  // The groups that move between the sides: the categories, or clusters of them.
  int groups = c;
  std::vector<int> group_of(c);
  for (int j = 0; j < c; ++j) group_of[j] = j;
  std::vector<int> group_counts = counts;
  if (m > 2 && c > data.params.max_categories) {
    groups = std::min(data.params.max_categories, view.node.sample_count);
    group_of = ClusterCategories(counts, c, m, groups, rng, group_counts);
  }
  std::vector<double> group_weight(groups);
  std::vector<int> lc(m, 0);
  std::vector<int> rc(m, 0);
  double L = 0;
  double R = 0;
  for (int g = 0; g < groups; ++g) {
    double sum = 0;
    for (int k = 0; k < m; ++k) {
      rc[k] += group_counts[g * m + k];
      sum += group_counts[g * m + k] * (priors ? w[k] : 1.0);
    }
    group_weight[g] = sum;
    R += sum;
  }
  std::vector<int> sorted;
  if (m == 2) {
    sorted.resize(c);
    for (int j = 0; j < c; ++j) sorted[j] = j;
    OpenCVSort(sorted.data(), c,
               [&](int a, int b) { return counts[a * m + 1] < counts[b * m + 1]; });
  }
  double best_val = init_quality;
  int best_subset = -1;
  const int first = m == 2 ? 0 : 1;
  const int last = m == 2 ? c : (1 << groups);
  int previous_code = 0;
  for (int subset_i = first; subset_i < last; ++subset_i) {
    int g = 0;
    bool subtract = false;
    if (m == 2) {
      g = sorted[subset_i];
    } else {
      const int gray = (subset_i >> 1) ^ subset_i;
      const int diff = gray ^ previous_code;
      while ((diff >> g) != 1) ++g;
      subtract = gray < previous_code;
      previous_code = gray;
    }
    const double weight = group_weight[g];
    if (weight < FLT_EPSILON) continue;
    double lsum2 = 0;
    double rsum2 = 0;
    for (int k = 0; k < m; ++k) {
      const int t = subtract ? -group_counts[g * m + k] : group_counts[g * m + k];
      const int lval = lc[k] + t;
      const int rval = rc[k] - t;
      const double p = priors ? w[k] : 1.0;
      const double p2 = p * p;
      lsum2 += p2 * lval * lval;
      rsum2 += p2 * rval * rval;
      lc[k] = lval;
      rc[k] = rval;
    }
    if (subtract) {
      L -= weight;
      R += weight;
    } else {
      L += weight;
      R -= weight;
    }
    if (L > FLT_EPSILON && R > FLT_EPSILON) {
      const double val = (lsum2 * R + rsum2 * L) / (L * R);
      if (best_val < val) {
        best_val = val;
        best_subset = subset_i;
      }
    }
  }
  if (best_subset < 0) return false;
  if (m == 2) {
    StoreCatSplit(vi, c, sorted, best_subset, best_val, split);
  } else {
    StoreCatSplit(vi, c, sorted, -1, best_val, split);
    // The partition that was scored: the groups whose bit is set in best_subset's Gray code
    // (OpenCV stored the bits of best_subset itself).
    const int gray = (best_subset >> 1) ^ best_subset;
    for (int j = 0; j < c; ++j) {
      if (((gray >> group_of[j]) & 1) != 0) split.add_to_subset(j);
    }
  }
  return true;
}

// Regression, categorical variable: the best prefix of the categories sorted by mean response.
bool FindSplitCatReg(const DTreeNodeView& view, int vi, float init_quality, CvDTreeSplit& split) {
  const int ci = view.data.get_var_type(vi);
  const int c = view.data.category_count(ci);
  std::vector<double> sum(c, 0.);
  std::vector<int> counts(c, 0);
  for (int p = 0; p < view.n(); ++p) {
    const int code = view.code(p, vi);
    if (code < 0) continue;
    sum[code] += view.response(p);
    ++counts[code];
  }
  double rsum = 0;
  int R = 0;
  std::vector<int> sorted(c);
  for (int j = 0; j < c; ++j) {
    R += counts[j];
    rsum += sum[j];
    sum[j] /= std::max(counts[j], 1);
    sorted[j] = j;
  }
  OpenCVSort(sorted.data(), c, [&](int a, int b) { return sum[a] < sum[b]; });
  for (int j = 0; j < c; ++j) sum[j] *= counts[j];
  double lsum = 0;
  int L = 0;
  double best_val = init_quality;
  int best_subset = -1;
  for (int subset_i = 0; subset_i < c - 1; ++subset_i) {
    const int j = sorted[subset_i];
    const int nj = counts[j];
    if (nj == 0) continue;
    const double s = sum[j];
    lsum += s;
    L += nj;
    rsum -= s;
    R -= nj;
    if (L != 0 && R != 0) {
      const double val = (lsum * lsum * R + rsum * rsum * L) / (static_cast<double>(L) * R);
      if (best_val < val) {
        best_val = val;
        best_subset = subset_i;
      }
    }
  }
  if (best_subset < 0) return false;
  StoreCatSplit(vi, c, sorted, best_subset, best_val, split);
  return true;
}

// The side a split sends the sample at `position` of the node: -1 left, 1 right, 0 when the
// sample misses the variable.
int PrimaryDirection(const DTreeNodeView& view, const CvDTreeSplit& split, int position,
                     const std::vector<int>& rank) {
  const int vi = split.var_idx;
  if (view.missing(position, vi)) return 0;
  int dir = 0;
  if (view.data.get_var_type(vi) >= 0) {
    dir = split.in_subset(view.code(position, vi)) ? -1 : 1;
  } else {
    dir = rank[position] <= split.ord.split_point ? -1 : 1;
  }
  return split.inversed != 0 ? -dir : dir;
}

// Ordered surrogate of the primary directions `dir`: the threshold of variable vi that agrees
// with them on the largest weight, if that beats maxlr. Every sample counts with its weight (1
// without priors; OpenCV kept no such surrogate without priors).
bool FindSurrogateOrd(const DTreeNodeView& view, int vi, const std::vector<int>& dir, double maxlr,
                      CvDTreeSplit& split) {
  const std::vector<int>& order = view.order(vi);
  const int n1 = view.valid_count(vi);
  double sum = 0;
  double sum_abs = 0;
  for (int i = 0; i < n1; ++i) {
    const int d = dir[order[i]];
    const double w = view.weight(order[i]);
    sum += d * w;
    sum_abs += (d & 1) * w;
  }
  // Everything starts on the surrogate's right.
  double RR = (sum_abs + sum) * 0.5;
  double LR = (sum_abs - sum) * 0.5;
  double LL = 0;
  double RL = 0;
  double best_val = maxlr;
  int best_i = -1;
  int best_inversed = 0;
  for (int i = 0; i < n1 - 1; ++i) {
    const int position = order[i];
    const int d = dir[position];
    const double w = view.weight(position);
    const bool separable = Separable(view, order, vi, i);
    if (d < 0) {
      LL += w;
      LR -= w;
      if (LL + RR > best_val && separable) {
        best_val = LL + RR;
        best_i = i;
        best_inversed = 0;
      }
    } else if (d > 0) {
      RL += w;
      RR -= w;
      if (RL + LR > best_val && separable) {
        best_val = RL + LR;
        best_i = i;
        best_inversed = 1;
      }
    }
  }
  if (best_i < 0 || !(best_val > maxlr)) return false;
  StoreOrdSplit(view, order, vi, best_i, best_val, split);
  split.inversed = best_inversed;
  return true;
}

// Categorical surrogate: each category goes the way the larger weight of its samples went.
bool FindSurrogateCat(const DTreeNodeView& view, int vi, const std::vector<int>& dir, double maxlr,
                      CvDTreeSplit& split) {
  const int c = view.data.category_count(view.data.get_var_type(vi));
  std::vector<double> lc(c, 0.);
  std::vector<double> rc(c, 0.);
  for (int p = 0; p < view.n(); ++p) {
    const int code = view.code(p, vi);
    if (code < 0 || dir[p] == 0) continue;
    (dir[p] < 0 ? lc : rc)[code] += view.weight(p);
  }
  split = CvDTreeSplit();
  split.var_idx = vi;
  split.subset.assign((c + 31) / 32, 0u);
  double best_val = 0;
  int l_win = 0;
  for (int j = 0; j < c; ++j) {
    if (lc[j] > rc[j]) {
      split.add_to_subset(j);
      best_val += lc[j];
      ++l_win;
    } else {
      best_val += rc[j];
    }
  }
  split.quality = static_cast<float>(best_val);
  return split.quality > maxlr && l_win != 0 && l_win != c;
}

}  // namespace

void QmDTree::clear() {
  root = nullptr;
  nodes_.clear();
  splits_.clear();
  var_importance.release();
  data = nullptr;
  own_data_.reset();
  pruned_tree_idx = -1;
  class_weights_.clear();
  fold_of_.clear();
  pruning_steps_.clear();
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

DTreeNodeView QmDTree::view_of(const CvDTreeNode& node, NodeSamples& samples) const {
  return {*data, node, samples.rows, samples.orders, samples.class_counts, class_weights_};
}

CvDTreeSplit* QmDTree::new_split(const CvDTreeSplit& split) {
  CvDTreeSplit& stored = splits_.emplace_back(split);
  stored.next = nullptr;
  return &stored;
}

void QmDTree::do_train(const std::vector<int>& subsample_idx, int buffer_index) {
  nodes_.clear();
  splits_.clear();
  buffer_index_ = buffer_index;
  NodeSamples samples;
  samples.rows = subsample_idx;
  std::sort(samples.rows.begin(), samples.rows.end());
  samples.orders.resize(data->ord_var_count);
  if (is_forest_tree()) {
    samples.cat_counted.assign(data->cat_var_count, static_cast<int>(samples.rows.size()));
  }
  root = new_node(nullptr, static_cast<int>(samples.rows.size()), buffer_index_, 0);
  // Pruning numbers the nodes it cuts; until then none is.
  root->Tn = fold_count_ > 0 ? INT_MAX : 0;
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

  const DTreeNodeView view = view_of(*node, samples);
  double routed_weight = 0;
  std::vector<int> dir = calc_node_dir(node, view, routed_weight);
  if (data->params.use_surrogates) {
    // Every other variable's best imitation of the split, the closest first.
    const double scale = node->split->quality / routed_weight;
    for (int vi = 0; vi < data->var_count; ++vi) {
      if (vi == node->split->var_idx) continue;
      CvDTreeSplit surrogate;
      const bool found = data->get_var_type(vi) >= 0
                             ? FindSurrogateCat(view, vi, dir, node->maxlr, surrogate)
                             : FindSurrogateOrd(view, vi, dir, node->maxlr, surrogate);
      if (!found) continue;
      surrogate.quality = static_cast<float>(surrogate.quality * scale);
      CvDTreeSplit* prev = node->split;
      while (prev->next != nullptr && prev->next->quality > surrogate.quality) prev = prev->next;
      CvDTreeSplit* stored = new_split(surrogate);
      stored->next = prev->next;
      prev->next = stored;
    }
  }
  complete_node_dir(node, view, dir);

  NodeSamples left;
  NodeSamples right;
  split_node_data(node, samples, dir, left, right);
  samples = NodeSamples();  // the children hold them now
  try_split_node(node->left, left);
  try_split_node(node->right, right);
}

void QmDTree::calc_node_value(CvDTreeNode* node, NodeSamples& samples) {
  const int n = node->sample_count;
  const int folds = static_cast<int>(fold_count_);
  if (folds > 0) {
    node->cv_Tn.assign(folds, INT_MAX);
    node->cv_node_risk.assign(folds, 0.);
    node->cv_node_error.assign(folds, 0.);
  }
  if (data->is_classifier) {
    const int m = data->get_num_classes();
    samples.class_counts.assign(m, 0);
    std::vector<int> fold_counts(static_cast<std::size_t>(folds) * m, 0);
    for (const int s : samples.rows) {
      const int k = data->class_indices[s];
      ++samples.class_counts[k];
      if (folds > 0) ++fold_counts[fold_of_[s] * m + k];
    }
    if (node == root) {
      // The class weights of the whole tree: the priors over the root's class shares.
      class_weights_.assign(m, 1.0);
      if (data->have_priors()) {
        double sum = 0;
        for (int k = 0; k < m; ++k) {
          const int nk = samples.class_counts[k];
          class_weights_[k] = data->priors.at<double>(k) * (nk != 0 ? 1. / nk : 0.);
          sum += class_weights_[k];
        }
        sum = 1. / sum;
        for (double& w : class_weights_) w *= sum;
      }
    }
    // The class of the largest weight, the lowest index on a tie; the risk is the weight of the
    // others.
    double max_val = -1;
    double total_weight = 0;
    int max_k = -1;
    for (int k = 0; k < m; ++k) {
      const double val = samples.class_counts[k] * class_weights_[k];
      total_weight += val;
      if (max_val < val) {
        max_val = val;
        max_k = k;
      }
    }
    node->class_idx = max_k;
    node->value = data->class_label(max_k);
    node->node_risk = total_weight - max_val;
    for (int j = 0; j < folds; ++j) {
      double sum_k = 0;
      double sum = 0;
      double max_val_k = 0;
      double max_fold_val = -1;
      for (int k = 0; k < m; ++k) {
        const double w = class_weights_[k];
        const double val_k = fold_counts[j * m + k] * w;
        const double val = samples.class_counts[k] * w - val_k;
        sum_k += val_k;
        sum += val;
        if (max_fold_val < val) {
          max_fold_val = val;
          max_val_k = val_k;
        }
      }
      node->cv_node_risk[j] = sum - max_fold_val;
      node->cv_node_error[j] = sum_k - max_val_k;
    }
  } else {
    double sum = 0;
    double sum2 = 0;
    if (folds == 0) {
      for (const int s : samples.rows) {
        const double t = data->responses[s];
        sum += t;
        sum2 += t * t;
      }
    } else {
      std::vector<double> fold_sum(folds, 0.);
      std::vector<double> fold_sum2(folds, 0.);
      std::vector<int> fold_n(folds, 0);
      for (const int s : samples.rows) {
        const double t = data->responses[s];
        const int j = fold_of_[s];
        fold_sum[j] += t;
        fold_sum2[j] += t * t;
        ++fold_n[j];
      }
      for (int j = 0; j < folds; ++j) {
        sum += fold_sum[j];
        sum2 += fold_sum2[j];
      }
      for (int j = 0; j < folds; ++j) {
        const double s = fold_sum[j];
        const double si = sum - s;
        const double s2 = fold_sum2[j];
        const double s2i = sum2 - s2;
        const int c = fold_n[j];
        const int ci = n - c;
        const double r = si / std::max(ci, 1);
        node->cv_node_risk[j] = s2i - r * r * ci;
        node->cv_node_error[j] = s2 - 2 * r * s + c * r * r;
      }
    }
    node->node_risk = sum2 - (sum / n) * sum;
    node->value = sum / n;
  }
}

CvDTreeSplit* QmDTree::find_best_split(CvDTreeNode* node, NodeSamples& samples) {
  return find_best_split_among(node, samples, nullptr, rng_);
}

CvDTreeSplit* QmDTree::find_best_split_among(const CvDTreeNode* node, NodeSamples& samples,
                                             const uchar* active_mask, cv::RNG* rng) {
  // The best quality so far is kept as a float between variables, as OpenCV's split finder
  // keeps it in its split record.
  const DTreeNodeView view = view_of(*node, samples);
  CvDTreeSplit best;
  best.quality = -1;
  CvDTreeSplit candidate;
  if (node->sample_count > 1) {
    for (int vi = 0; vi < data->var_count; ++vi) {
      if (active_mask != nullptr && active_mask[vi] == 0) continue;
      const int ci = data->get_var_type(vi);
      const int counted =
          ci >= 0 && !samples.cat_counted.empty() ? samples.cat_counted[ci] : view.valid_count(vi);
      if (counted <= 1) continue;
      const bool categorical = data->get_var_type(vi) >= 0;
      bool found = false;
      if (data->is_classifier) {
        found = categorical ? FindSplitCatClass(view, vi, best.quality, *rng, candidate)
                            : FindSplitOrdClass(view, vi, best.quality, candidate);
      } else {
        found = categorical ? FindSplitCatReg(view, vi, best.quality, candidate)
                            : FindSplitOrdReg(view, vi, best.quality, candidate);
      }
      if (found && best.quality < candidate.quality) best = candidate;
    }
  }
  if (!(best.quality > 0)) return nullptr;
  return new_split(best);
}

std::vector<int> QmDTree::calc_node_dir(CvDTreeNode* node, const DTreeNodeView& view,
                                        double& routed_weight) const {
  // The sides of the samples that have the split's variable, and the weight sent either way.
  const CvDTreeSplit& split = *node->split;
  const int n = node->sample_count;
  std::vector<int> rank;
  if (data->get_var_type(split.var_idx) < 0) {
    const std::vector<int>& order = view.order(split.var_idx);
    rank.assign(n, 0);
    for (int i = 0; i < n; ++i) rank[order[i]] = i;
  }
  // The weights are summed as OpenCV sums them: a categorical split's in node order as the
  // difference and the sum of both sides, an ordered split's in the variable's order.
  std::vector<int> dir(n);
  double L = 0;
  double R = 0;
  if (rank.empty()) {
    double sum = 0;
    double sum_abs = 0;
    for (int p = 0; p < n; ++p) {
      dir[p] = PrimaryDirection(view, split, p, rank);
      const double w = view.weight(p);
      sum += dir[p] * w;
      sum_abs += (dir[p] & 1) * w;
    }
    R = (sum_abs + sum) * 0.5;
    L = (sum_abs - sum) * 0.5;
  } else {
    for (const int p : view.order(split.var_idx)) {
      dir[p] = PrimaryDirection(view, split, p, rank);
      if (dir[p] < 0) L += view.weight(p);
      if (dir[p] > 0) R += view.weight(p);
    }
  }
  // OpenCV's ordered splits without priors counted two samples too few on the left and two too
  // many on the right; these are the counts.
  node->maxlr = std::max(L, R);
  routed_weight = L + R;
  return dir;
}

void QmDTree::complete_node_dir(const CvDTreeNode* node, const DTreeNodeView& view,
                                std::vector<int>& dir) const {
  const int n = node->sample_count;
  int unrouted = static_cast<int>(std::count(dir.begin(), dir.end(), 0));
  // Each sample missing the split's variable takes the side of the first surrogate whose
  // variable it has (OpenCV routed one such sample per surrogate).
  if (unrouted > 0 && data->params.use_surrogates) {
    for (const CvDTreeSplit* split = node->split->next; split != nullptr && unrouted > 0;
         split = split->next) {
      const int vi = split->var_idx;
      const int flip = split->inversed != 0 ? -1 : 1;
      if (data->get_var_type(vi) >= 0) {
        for (int p = 0; p < n; ++p) {
          if (dir[p] != 0 || view.missing(p, vi)) continue;
          dir[p] = (split->in_subset(view.code(p, vi)) ? -1 : 1) * flip;
          --unrouted;
        }
      } else {
        const std::vector<int>& order = view.order(vi);
        const int n1 = view.valid_count(vi);
        for (int i = 0; i < n1; ++i) {
          const int p = order[i];
          if (dir[p] != 0) continue;
          dir[p] = (i <= split->ord.split_point ? -1 : 1) * flip;
          --unrouted;
        }
      }
    }
  }
  // The rest go where most samples went; on a tie, alternately left and right.
  int preferred = 0;
  if (unrouted > 0) {
    const auto nr = std::count_if(dir.begin(), dir.end(), [](int d) { return d > 0; });
    const auto nl = std::count_if(dir.begin(), dir.end(), [](int d) { return d < 0; });
    preferred = nl > nr ? -1 : (nr > nl ? 1 : 0);
  }
  int alternate = -1;
  for (int& d : dir) {
    if (d != 0) continue;
    d = preferred;
    if (d == 0) {
      d = alternate;
      alternate = -alternate;
    }
  }
}

void QmDTree::split_node_data(CvDTreeNode* node, const NodeSamples& samples,
                              const std::vector<int>& dir, NodeSamples& left, NodeSamples& right) {
  const int n = node->sample_count;
  std::vector<int> new_position(n);
  for (int p = 0; p < n; ++p) {
    NodeSamples& side = dir[p] < 0 ? left : right;
    new_position[p] = static_cast<int>(side.rows.size());
    side.rows.push_back(samples.rows[p]);
  }
  left.orders.resize(data->ord_var_count);
  right.orders.resize(data->ord_var_count);
  if (!samples.cat_counted.empty()) {
    right.cat_counted.assign(data->cat_var_count, 0);
    for (int vi = 0; vi < data->var_count; ++vi) {
      const int ci = data->get_var_type(vi);
      if (ci < 0) continue;
      for (const int row : right.rows) {
        right.cat_counted[ci] += data->missing.at<uchar>(row, vi) != 0 ? 0 : 1;
      }
    }
    left.cat_counted.resize(data->cat_var_count);
    for (int ci = 0; ci < data->cat_var_count; ++ci) {
      left.cat_counted[ci] = samples.cat_counted[ci] - right.cat_counted[ci];
    }
  }
  const int nl = static_cast<int>(left.rows.size());
  const int nr = static_cast<int>(right.rows.size());
  node->left = new_node(node, nl, buffer_index_, node->offset);
  node->right = new_node(node, nr, buffer_index_, node->offset + nl);
  node->left->Tn = node->right->Tn = node->Tn;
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
      const int vi = split->var_idx;
      const int i = vidx != nullptr ? vidx[vi] : vi;
      if (missing != nullptr && missing[i * missing_step] != 0) continue;
      const float value = sample[i * step];
      const int ci = data->get_var_type(vi);
      if (ci >= 0) {
        // A category training never saw counts as missing.
        const int code = data->category_code(ci, value);
        if (code < 0) continue;
        dir = split->in_subset(code) ? -1 : 1;
      } else {
        dir = value <= split->ord.c ? -1 : 1;
      }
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
           << "var" << split->var_idx << "quality" << static_cast<double>(split->quality);
        const int ci = data->get_var_type(split->var_idx);
        if (ci >= 0) {
          // OpenCV's notation: when few categories go right, "not_in" lists them (a sample goes
          // left unless its category is listed), else "in" lists those going left; `inversed`
          // swaps the names.
          const int c = data->category_count(ci);
          int to_right = 0;
          for (int j = 0; j < c; ++j) to_right += split->in_subset(j) ? 0 : 1;
          const int default_dir =
              to_right <= 1 || to_right <= std::min(3, c / 2) || to_right <= c / 3 ? -1 : 1;
          fs << (default_dir * (split->inversed != 0 ? -1 : 1) > 0 ? "in" : "not_in") << "[:";
          for (int j = 0; j < c; ++j) {
            const int dir = split->in_subset(j) ? -1 : 1;
            if (dir * default_dir < 0) fs << j;
          }
          fs << "]";
        } else {
          fs << (split->inversed == 0 ? "le" : "gt") << static_cast<double>(split->ord.c);
        }
        fs << "}";
      }
      fs << "]";
    }
    fs << "}";
  }
  fs << "]";
}

bool QmDTree::train(const cv::Mat& train_data, int tflag, const cv::Mat& responses,
                    const cv::Mat& var_idx, const cv::Mat& sample_idx, const cv::Mat& var_type,
                    const cv::Mat& missing_mask, const CvDTreeParams& params) {
  clear();
  auto new_data = std::make_unique<CvDTreeTrainData>();
  new_data->set_data(train_data, tflag, responses, var_idx, sample_idx, var_type, missing_mask,
                     params, false);
  own_data_ = std::move(new_data);
  data = own_data_.get();
  rng_ = &cv::theRNG();
  const int n = data->sample_count;
  std::vector<int> folds;
  if (data->params.cv_folds > 0) folds = draw_folds(*rng_, n, data->params.cv_folds);
  std::vector<int> all(n);
  for (int i = 0; i < n; ++i) all[i] = i;
  grow_and_prune(all, 0, std::move(folds));
  data->free_train_data();
  return true;
}

void QmDTree::grow_and_prune(const std::vector<int>& subsample_idx, int buffer_index,
                             std::vector<int> folds) {
  fold_count_ = folds.empty() ? 0 : data->params.cv_folds;
  CV_Assert(fold_count_ == 0 || folds.size() == static_cast<std::size_t>(data->sample_count));
  fold_of_ = std::move(folds);
  do_train(subsample_idx, buffer_index);
  if (fold_count_ > 0) prune_cv();
  fold_count_ = 0;
  // The forest keeps the folds for all its trees.
  if (is_forest_tree()) std::vector<int>().swap(fold_of_);
}

std::vector<int> QmDTree::draw_folds(cv::RNG& rng, int sample_count, int fold_count) {
  // Sample i starts in fold i mod K; n swaps of two drawn samples mix the folds.
  const int n = sample_count;
  std::vector<int> folds(n);
  for (int i = 0; i < n; ++i) folds[i] = i % fold_count;
  for (int i = 0; i < n; ++i) {
    const unsigned i1 = rng.next() % static_cast<unsigned>(n);
    const unsigned i2 = rng.next() % static_cast<unsigned>(n);
    std::swap(folds[i1], folds[i2]);
  }
  return folds;
}

double QmDTree::update_tree_rnc(int T, int fold) {
  CvDTreeNode* node = root;
  double min_alpha = DBL_MAX;
  for (;;) {
    for (;;) {
      const int t = fold >= 0 ? node->cv_Tn[fold] : node->Tn;
      if (t <= T || node->left == nullptr) {
        node->complexity = 1;
        node->tree_risk = fold >= 0 ? node->cv_node_risk[fold] : node->node_risk;
        node->tree_error = fold >= 0 ? node->cv_node_error[fold] : 0.;
        break;
      }
      node = node->left;
    }
    CvDTreeNode* parent = node->parent;
    for (; parent != nullptr && parent->right == node; node = parent, parent = parent->parent) {
      parent->complexity += node->complexity;
      parent->tree_risk += node->tree_risk;
      parent->tree_error += node->tree_error;
      const double risk = fold >= 0 ? parent->cv_node_risk[fold] : parent->node_risk;
      parent->alpha = (risk - parent->tree_risk) / (parent->complexity - 1);
      min_alpha = std::min(min_alpha, parent->alpha);
    }
    if (parent == nullptr) break;
    parent->complexity = node->complexity;
    parent->tree_risk = node->tree_risk;
    parent->tree_error = node->tree_error;
    node = parent->right;
  }
  return min_alpha;
}

bool QmDTree::cut_tree(int T, int fold, double min_alpha) {
  CvDTreeNode* node = root;
  if (node->left == nullptr) return true;
  for (;;) {
    for (;;) {
      int& t = fold >= 0 ? node->cv_Tn[fold] : node->Tn;
      if (t <= T || node->left == nullptr) break;
      if (node->alpha <= min_alpha + FLT_EPSILON) {
        t = T;
        if (node == root) return true;
        break;
      }
      node = node->left;
    }
    CvDTreeNode* parent = node->parent;
    for (; parent != nullptr && parent->right == node; node = parent, parent = parent->parent) {
    }
    if (parent == nullptr) break;
    node = parent->right;
  }
  return false;
}

void QmDTree::prune_cv() {
  const int folds = fold_count_;
  const int n = root->sample_count;
  const bool use_1se = data->params.use_1se_rule && data->is_classifier;
  // The main sequence of subtrees and the complexity at each step.
  pruning_steps_.clear();
  const auto step = [&](int T, int fold) {
    const double min_alpha = update_tree_rnc(T, fold);
    const bool root_cut = cut_tree(T, fold, min_alpha);
    pruning_steps_.push_back(
        {fold, T, min_alpha, root->complexity, root->tree_risk, root->tree_error, root_cut});
    return root_cut;
  };
  std::vector<double> ab;
  for (int T = 0; !step(T, -1); ++T) ab.push_back(pruning_steps_.back().min_alpha);
  const int tree_count = static_cast<int>(ab.size());
  int min_idx = -1;
  if (tree_count > 0) {
    ab[0] = 0.;
    for (int t = 1; t < tree_count - 1; ++t) ab[t] = std::sqrt(ab[t] * ab[t + 1]);
    ab[tree_count - 1] = DBL_MAX * 0.5;
    std::vector<double> err(static_cast<std::size_t>(folds) * tree_count, 0.);
    for (int j = 0; j < folds; ++j) {
      for (int tj = 0, tk = 0; tk < tree_count; ++tj) {
        const double min_alpha = step(tj, j) ? DBL_MAX : pruning_steps_.back().min_alpha;
        for (; tk < tree_count && ab[tk] <= min_alpha; ++tk) {
          err[j * tree_count + tk] = root->tree_error;
        }
      }
    }
    double min_err = 0;
    double min_err_se = 0;
    for (int t = 0; t < tree_count; ++t) {
      double sum_err = 0;
      for (int j = 0; j < folds; ++j) sum_err += err[j * tree_count + t];
      if (t == 0 || sum_err < min_err) {
        min_err = sum_err;
        min_idx = t;
        // The standard error of the error count (OpenCV left out the division by n).
        if (use_1se) min_err_se = std::sqrt(sum_err * (n - sum_err) / n);
      } else if (sum_err < min_err + min_err_se) {
        min_idx = t;
      }
    }
  }
  pruned_tree_idx = min_idx;
  if (data->params.truncate_pruned_tree) {
    for (CvDTreeNode& node : nodes_) {
      if (node.Tn <= pruned_tree_idx && node.left != nullptr && is_reachable(&node)) {
        node.left = nullptr;
        node.right = nullptr;
      }
    }
  }
}

bool QmDTree::is_reachable(const CvDTreeNode* node) const {
  for (const CvDTreeNode* p = node->parent; p != nullptr; p = p->parent) {
    if (p->left == nullptr) return false;
  }
  return true;
}

bool QmForestTree::train(CvDTreeTrainData* train_data, const std::vector<int>& subsample_idx,
                         QmRTrees* owner) {
  clear();
  forest = owner;
  data = train_data;
  data->shared = true;
  rng_ = owner != nullptr ? owner->get_rng() : &cv::theRNG();
  // The forest dealt its samples into folds once; each tree is pruned with the folds of the
  // samples in its bag, and keeps its nodes.
  grow_and_prune(
      subsample_idx, kForestBufferIndex,
      owner != nullptr && data->params.cv_folds > 0 ? owner->get_folds() : std::vector<int>());
  return true;
}

void QmForestTree::clear() {
  QmDTree::clear();
  forest = nullptr;
}

CvDTreeSplit* QmForestTree::find_best_split(CvDTreeNode* node, NodeSamples& samples) {
  if (forest == nullptr) return find_best_split_among(node, samples, nullptr, rng_);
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
  return find_best_split_among(node, samples, mask, &rng);
}

}  // namespace tavlix
