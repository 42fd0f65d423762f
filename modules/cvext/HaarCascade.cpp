#include "cvext/HaarCascade.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "utils/errors.h"

namespace tavlix {
namespace {

constexpr float kStageThresholdMargin = 0.0001f;

cv::FileNode Child(const cv::FileNode& node, const char* key, const std::string& where) {
  cv::FileNode child = node[key];
  if (child.empty()) TAVLIX_THROW(FileError, "Haar cascade: ", where, " has no ", key);
  return child;
}

double ReadNumber(const cv::FileNode& node, const std::string& what) {
  if (!node.isInt() && !node.isReal()) {
    TAVLIX_THROW(FileError, "Haar cascade: ", what, " is not a number");
  }
  return static_cast<double>(node);
}

int ReadInt(const cv::FileNode& node, const std::string& what) {
  if (!node.isInt()) TAVLIX_THROW(FileError, "Haar cascade: ", what, " is not an integer");
  return static_cast<int>(node);
}

// The rectangle's corners must lie in the window, since the evaluation reads them from the
// integral images without further checks.
bool InsideWindow(const HaarRect& r, bool tilted, cv::Size window) {
  const int64_t x = r.x;
  const int64_t y = r.y;
  const int64_t w = r.width;
  const int64_t h = r.height;
  if (w < 0 || h < 0 || y < 0) return false;
  if (tilted) return x - h >= 0 && x + w <= window.width && y + w + h <= window.height;
  return x >= 0 && x + w <= window.width && y + h <= window.height;
}

HaarNode ReadNode(const cv::FileNode& node, const HaarCascade& cascade, int tree_size,
                  const std::string& where) {
  HaarNode out;
  const cv::FileNode feature = Child(node, "feature", where);
  const cv::FileNode tilted = feature["tilted"];
  out.tilted = !tilted.empty() && ReadInt(tilted, where + " tilted") != 0;
  const cv::FileNode rects = Child(feature, "rects", where);
  const size_t rect_count = rects.size();
  if (!rects.isSeq() || rect_count < 1 || rect_count > 3) {
    TAVLIX_THROW(FileError, "Haar cascade: ", where, " needs one to three rectangles");
  }
  // Rectangles 1 and 2 take the file's weight over the window area, halved for a tilted feature (a
  // tilted rectangle of sides w and h covers 2wh pixels). Rectangle 0's own weight is unused: it
  // balances the others, so that a flat window gives 0.
  const double inv_area = cascade.inv_window_area * (out.tilted ? 0.5 : 1.0);
  double balance = 0;
  for (int k = 0; k < static_cast<int>(rect_count); ++k) {
    const cv::FileNode rect = rects[k];
    const std::string what = StrCat(where, " rectangle ", k);
    if (!rect.isSeq() || rect.size() != 5) {
      TAVLIX_THROW(FileError, "Haar cascade: ", what, " needs five numbers");
    }
    HaarRect r;
    r.x = ReadInt(rect[0], what);
    r.y = ReadInt(rect[1], what);
    r.width = ReadInt(rect[2], what);
    r.height = ReadInt(rect[3], what);
    const auto weight = static_cast<float>(ReadNumber(rect[4], what));
    // A third rectangle of no weight or no area is no rectangle.
    if (k == 2 && (weight == 0 || r.width == 0 || r.height == 0)) break;
    if (!InsideWindow(r, out.tilted, cascade.window)) {
      TAVLIX_THROW(FileError, "Haar cascade: ", what, " leaves the window");
    }
    if (k > 0) {
      r.weight = static_cast<float>(weight * inv_area);
      balance += r.weight * static_cast<float>(r.width) * static_cast<float>(r.height);
    }
    out.rects[k] = r;
    out.rect_count = k + 1;
  }
  HaarRect& first = out.rects[0];
  first.weight = static_cast<float>(-balance / (static_cast<double>(first.width) * first.height));

  out.threshold = static_cast<float>(ReadNumber(Child(node, "threshold", where), where));
  const char* node_keys[2] = {"left_node", "right_node"};
  const char* value_keys[2] = {"left_val", "right_val"};
  for (int side = 0; side < 2; ++side) {
    const cv::FileNode child = node[node_keys[side]];
    if (!child.empty()) {
      const int index = ReadInt(child, where + " " + node_keys[side]);
      if (index < 0 || index >= tree_size) {
        TAVLIX_THROW(FileError, "Haar cascade: ", where, " ", node_keys[side], " ", index,
                     " is not a node of its tree");
      }
      out.child[side] = index;
    } else {
      out.value[side] = static_cast<float>(
          ReadNumber(Child(node, value_keys[side], where), where + " " + value_keys[side]));
    }
  }
  return out;
}

// Whether a walk from `start` can come back to a place it has been, in a graph of `count` places
// where `edges(i)` gives the (at most two) places after i, -1 for none. Evaluation walks such
// graphs (the nodes of a tree, the stages of a tree of stages) and would never end on a loop.
template <typename Edges>
bool CanLoop(int count, int start, Edges edges) {
  enum : char { kUnseen, kOnPath, kDone };
  std::vector<char> state(count, kUnseen);
  std::vector<std::pair<int, int>> path = {{start, 0}};  // place, edges already followed
  state[start] = kOnPath;
  while (!path.empty()) {
    auto& [place, followed] = path.back();
    if (followed == 2) {
      state[place] = kDone;
      path.pop_back();
      continue;
    }
    const int next = edges(place)[followed++];
    if (next < 0 || state[next] == kDone) continue;
    if (state[next] == kOnPath) return true;
    state[next] = kOnPath;
    path.emplace_back(next, 0);
  }
  return false;
}

// Links of a tree of stages: each stage's child and failure target. Evaluation follows them from
// stage 0; a path that comes back to a stage would never end, so such a file is refused.
void LinkStageTree(HaarCascade& cascade) {
  auto& stages = cascade.stages;
  const int n = static_cast<int>(stages.size());
  for (int i = 0; i < n; ++i) {
    const HaarStage& s = stages[i];
    if (s.parent < -1 || s.parent >= n || s.next < -1 || s.next >= n) {
      TAVLIX_THROW(FileError, "Haar cascade: stage ", i, " links to a stage that does not exist");
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    if (stages[i].parent >= 0) stages[stages[i].parent].child = i;
  }
  for (int i = 0; i < n; ++i) {
    int stage = i;
    for (int steps = 0; stage >= 0 && stages[stage].next < 0; ++steps) {
      if (steps > n) TAVLIX_THROW(FileError, "Haar cascade: the parents of stage ", i, " loop");
      stage = stages[stage].parent;
    }
    stages[i].on_fail = stage >= 0 ? stages[stage].next : -1;
  }
  const auto links = [&stages](int i) {
    return std::array<int, 2>{stages[i].child, stages[i].on_fail};
  };
  if (CanLoop(n, 0, links)) TAVLIX_THROW(FileError, "Haar cascade: the tree of stages loops");
}

}  // namespace

bool IsHaarCascadeNode(const cv::FileNode& node) {
  return node.isMap() && !node["size"].empty() && node["stages"].isSeq();
}

HaarCascade ReadHaarCascade(const cv::FileNode& node) {
  if (!IsHaarCascadeNode(node)) TAVLIX_THROW(FileError, "Haar cascade: no size and stages");
  HaarCascade cascade;
  const cv::FileNode size = node["size"];
  if (!size.isSeq() || size.size() != 2) TAVLIX_THROW(FileError, "Haar cascade: size is not w h");
  cascade.window = {ReadInt(size[0], "size"), ReadInt(size[1], "size")};
  // The evaluation normalises by the window less one pixel on each side.
  if (cascade.window.width <= 2 || cascade.window.height <= 2) {
    TAVLIX_THROW(FileError, "Haar cascade: window ", cascade.window.width, " x ",
                 cascade.window.height, " is too small");
  }
  cascade.inv_window_area =
      1.0 / (static_cast<double>(cascade.window.width - 2) * (cascade.window.height - 2));

  const cv::FileNode stages = node["stages"];
  const int stage_count = static_cast<int>(stages.size());
  if (stage_count == 0) TAVLIX_THROW(FileError, "Haar cascade: no stages");
  for (int i = 0; i < stage_count; ++i) {
    const cv::FileNode stage = stages[i];
    const std::string where = StrCat("stage ", i);
    if (!stage.isMap()) TAVLIX_THROW(FileError, "Haar cascade: ", where, " is not a map");
    HaarStage out;
    out.first_tree = static_cast<int>(cascade.trees.size());
    const cv::FileNode trees = Child(stage, "trees", where);
    if (!trees.isSeq()) TAVLIX_THROW(FileError, "Haar cascade: ", where, " trees is not a list");
    for (int t = 0; t < static_cast<int>(trees.size()); ++t) {
      const cv::FileNode tree = trees[t];
      const std::string tree_where = StrCat(where, " tree ", t);
      const int node_count = static_cast<int>(tree.size());
      if (!tree.isSeq() || node_count == 0) {
        TAVLIX_THROW(FileError, "Haar cascade: ", tree_where, " has no nodes");
      }
      HaarTree out_tree{static_cast<int>(cascade.nodes.size()), node_count};
      for (int n = 0; n < out_tree.node_count; ++n) {
        cascade.nodes.push_back(
            ReadNode(tree[n], cascade, out_tree.node_count, StrCat(tree_where, " node ", n)));
        cascade.has_tilted = cascade.has_tilted || cascade.nodes.back().tilted;
      }
      const auto children = [&cascade, &out_tree](int i) {
        return cascade.nodes[out_tree.first_node + i].child;
      };
      if (CanLoop(out_tree.node_count, 0, children)) {
        TAVLIX_THROW(FileError, "Haar cascade: the nodes of ", tree_where, " loop");
      }
      cascade.trees.push_back(out_tree);
    }
    out.tree_count = static_cast<int>(trees.size());
    const auto threshold = static_cast<float>(
        ReadNumber(Child(stage, "stage_threshold", where), where + " stage_threshold"));
    out.threshold = threshold - kStageThresholdMargin;
    const cv::FileNode parent = stage["parent"];
    const cv::FileNode next = stage["next"];
    out.parent = parent.empty() ? i - 1 : ReadInt(parent, where + " parent");
    out.next = next.empty() ? -1 : ReadInt(next, where + " next");
    cascade.is_stage_tree = cascade.is_stage_tree || out.next != -1;
    cascade.stages.push_back(out);
  }
  if (cascade.is_stage_tree) LinkStageTree(cascade);
  return cascade;
}

}  // namespace tavlix
