#include "cvext/GroupRectangles.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>

#include <opencv2/objdetect.hpp>

#include "utils/errors.h"

namespace tavlix {
namespace {

struct Group {
  cv::Rect sum;  // of the members' fields
  int members = 0;
  int level = 0;
  double weight = DBL_MIN;
  cv::Rect rect;  // the mean
};

bool Inside(const cv::Rect& r, const cv::Rect& outer, double eps) {
  const int dx = cvRound(outer.width * eps);
  const int dy = cvRound(outer.height * eps);
  return r.x >= outer.x - dx && r.y >= outer.y - dy &&
         r.x + r.width <= outer.x + outer.width + dx &&
         r.y + r.height <= outer.y + outer.height + dy;
}

// Disjoint sets over rectangle indices, joined by rank with paths halved.
class DisjointSets {
 public:
  explicit DisjointSets(size_t n) : parent_(n), rank_(n, 0) {
    for (size_t i = 0; i < n; ++i) parent_[i] = static_cast<int>(i);
  }
  int Find(int i) {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];
      i = parent_[i];
    }
    return i;
  }
  int size() const { return static_cast<int>(parent_.size()); }
  void Join(int a, int b) {
    a = Find(a);
    b = Find(b);
    if (a == b) return;
    if (rank_[a] < rank_[b]) std::swap(a, b);
    parent_[b] = a;
    if (rank_[a] == rank_[b]) ++rank_[a];
  }

 private:
  std::vector<int> parent_;
  std::vector<int> rank_;
};

// The rectangles kept per size, each size on a grid of square cells, so that the rectangles that
// can be similar to one lie in few cells. Rectangles of sizes A and B can only be similar when
// their corners differ by at most delta(A, B) = eps x (min width + min height) / 2, and their
// sides therefore by at most twice that. Each size has cells delta(B, B) wide, so that the
// candidates for one rectangle lie in at most 3 x 3 cells of each size that could match.
class SizeGrid {
 public:
  SizeGrid(const std::vector<cv::Rect>& rects, double eps) : rects_(rects), eps_(eps) {
    std::map<std::pair<int, int>, int> size_index;
    for (const cv::Rect& r : rects) size_index.emplace(std::make_pair(r.width, r.height), 0);
    for (auto& [size, index] : size_index) {
      index = static_cast<int>(sizes_.size());
      sizes_.emplace_back(size.first, size.second);
    }
    for (const cv::Size& size : sizes_) cell_.push_back(std::max(1.0, Delta(size, size)));
    size_of_.resize(rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
      const cv::Rect& r = rects[i];
      size_of_[i] = size_index[{r.width, r.height}];
      const double w = cell_[size_of_[i]];
      cells_[Key(size_of_[i], CellOf(r.x, w), CellOf(r.y, w))].push_back(static_cast<int>(i));
    }
  }

  // Calls visit(j) for every rectangle j that may be similar to rectangle i (i itself included,
  // and possibly some that are not similar).
  template <typename Visit>
  void ForEachCandidate(int i, Visit visit) const {
    const cv::Rect& r = rects_[i];
    const cv::Size a = sizes_[size_of_[i]];
    const double widest = a.width + eps_ * (a.width + a.height);
    const auto first =
        std::lower_bound(sizes_.begin(), sizes_.end(), a.width - eps_ * (a.width + a.height),
                         [](const cv::Size& s, double width) { return s.width < width; });
    for (auto b = first; b != sizes_.end() && b->width <= widest; ++b) {
      const double d = Delta(a, *b);
      if (std::abs(a.width - b->width) > 2 * d || std::abs(a.height - b->height) > 2 * d) continue;
      const auto k = static_cast<int64_t>(b - sizes_.begin());
      const double w = cell_[k];
      // Both the near and the far corners within d: the other's corner lies in this box.
      const int dw = b->width - a.width;
      const int dh = b->height - a.height;
      const double x0 = r.x + std::max(-d, -d - dw);
      const double x1 = r.x + std::min(d, d - dw);
      const double y0 = r.y + std::max(-d, -d - dh);
      const double y1 = r.y + std::min(d, d - dh);
      for (int64_t cy = CellOf(y0, w); cy <= CellOf(y1, w); ++cy) {
        for (int64_t cx = CellOf(x0, w); cx <= CellOf(x1, w); ++cx) {
          const auto found = cells_.find(Key(k, cx, cy));
          if (found == cells_.end()) continue;
          for (int j : found->second) visit(j);
        }
      }
    }
  }

 private:
  double Delta(cv::Size a, cv::Size b) const {
    return eps_ * (std::min(a.width, b.width) + std::min(a.height, b.height)) * 0.5;
  }
  static int64_t CellOf(double v, double width) {
    return static_cast<int64_t>(std::floor(v / width));
  }
  // Distinct cells may share a key; they then share a list, which only adds candidates.
  static uint64_t Key(int64_t size, int64_t cx, int64_t cy) {
    return static_cast<uint64_t>(size) * 0x9E3779B97F4A7C15ull ^
           static_cast<uint64_t>(cx) * 0xC2B2AE3D27D4EB4Full ^ static_cast<uint64_t>(cy);
  }

  const std::vector<cv::Rect>& rects_;
  double eps_;
  std::vector<cv::Size> sizes_;  // the distinct sizes, by width, then height
  std::vector<double> cell_;     // the cell width of each size
  std::vector<int> size_of_;     // each rectangle's size
  std::unordered_map<uint64_t, std::vector<int>> cells_;
};

// Labels every rectangle with its group, the groups numbered by their first member, as the
// library numbers them; returns the number of groups.
int NumberGroups(DisjointSets& sets, std::vector<int>& labels) {
  const int n = sets.size();
  labels.assign(n, -1);
  std::vector<int> group_of_root(n, -1);
  int count = 0;
  for (int i = 0; i < n; ++i) {
    int& group = group_of_root[sets.Find(i)];
    if (group < 0) group = count++;
    labels[i] = group;
  }
  return count;
}

}  // namespace

int PartitionSimilarRects(const std::vector<cv::Rect>& rects, std::vector<int>& labels,
                          double eps) {
  const cv::SimilarRects similar(eps);
  // The bounds of SizeGrid hold for eps >= 0 and rectangles with sides.
  const bool bounded = eps >= 0 && std::all_of(rects.begin(), rects.end(), [](const cv::Rect& r) {
                         return r.width > 0 && r.height > 0;
                       });
  if (!bounded) return cv::partition(rects, labels, similar);

  const SizeGrid grid(rects, eps);
  DisjointSets sets(rects.size());
  for (int i = 0; i < static_cast<int>(rects.size()); ++i) {
    grid.ForEachCandidate(i, [&](int j) {
      if (j > i && similar(rects[i], rects[j])) sets.Join(i, j);
    });
  }
  return NumberGroups(sets, labels);
}

void GroupRectanglesByLevel(std::vector<cv::Rect>& rects, std::vector<int>& levels,
                            std::vector<double>& weights, int threshold, double eps) {
  if (levels.size() != rects.size() || weights.size() != rects.size()) {
    TAVLIX_THROW(RuntimeError,
                 "Grouping needs one level and one weight per rectangle: ", rects.size(),
                 " rectangles, ", levels.size(), " levels, ", weights.size(), " weights");
  }
  if (threshold <= 0) {
    std::fill(levels.begin(), levels.end(), 1);
    return;
  }
  std::vector<int> labels;
  const int count = PartitionSimilarRects(rects, labels, eps);
  std::vector<Group> groups(count);
  for (size_t i = 0; i < rects.size(); ++i) {
    Group& g = groups[labels[i]];
    g.sum.x += rects[i].x;
    g.sum.y += rects[i].y;
    g.sum.width += rects[i].width;
    g.sum.height += rects[i].height;
    ++g.members;
    if (levels[i] > g.level) {
      g.level = levels[i];
      g.weight = weights[i];
    } else if (levels[i] == g.level && weights[i] > g.weight) {
      g.weight = weights[i];
    }
  }
  for (Group& g : groups) {
    const float share = 1.f / static_cast<float>(g.members);
    g.rect = {cvRound(static_cast<float>(g.sum.x) * share),
              cvRound(static_cast<float>(g.sum.y) * share),
              cvRound(static_cast<float>(g.sum.width) * share),
              cvRound(static_cast<float>(g.sum.height) * share)};
  }

  rects.clear();
  levels.clear();
  weights.clear();
  for (int i = 0; i < count; ++i) {
    const Group& g = groups[i];
    if (g.level <= threshold) continue;
    // Whether the other group survives does not matter here, only its size.
    bool nested = false;
    for (int j = 0; j < count && !nested; ++j) {
      const Group& other = groups[j];
      nested = j != i && other.members > threshold && Inside(g.rect, other.rect, eps) &&
               (other.members > std::max(3, g.level) || g.level < 3);
    }
    if (nested) continue;
    rects.push_back(g.rect);
    levels.push_back(g.level);
    weights.push_back(g.weight);
  }
}

}  // namespace tavlix
