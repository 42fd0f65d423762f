// An old-layout Haar cascade (a file whose top-level node is an "opencv-haar-classifier"), read
// into flat, immutable tables with the rectangle weights already in the form the window evaluation
// uses. Nothing in it changes after reading, so every copy of a detector shares one.
//
// File layout (list items are "_"):
//   size "w h"; stages: [{trees: [[node...]...], stage_threshold, parent, next}...]
//   node: {feature: {rects: ["x y w h weight"...], tilted}, threshold,
//          left_val | left_node, right_val | right_node}
// A tree lists its root first; left_node and right_node are indices in the tree. parent and next
// are stage indices, -1 for none; a cascade with any next other than -1 is a tree of stages.
#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

namespace tavlix {

// One rectangle of a feature, relative to the window's top-left corner. A tilted rectangle is
// turned by 45 degrees about (x, y): its sides run down-right for `width` and down-left for
// `height`.
struct HaarRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  float weight = 0;  // as the evaluation multiplies the pixel sum, normalised by the window area
};

struct HaarNode {
  std::array<HaarRect, 3> rects{};
  int rect_count = 0;
  bool tilted = false;
  float threshold = 0;  // compared with the feature over the window's standard deviation
  // Per side (0 left, 1 right): the child node's index in the tree, or -1 for a leaf with `value`.
  std::array<int, 2> child{-1, -1};
  std::array<float, 2> value{};
};

struct HaarTree {
  int first_node = 0;  // into HaarCascade::nodes; the root
  int node_count = 0;
};

struct HaarStage {
  int first_tree = 0;  // into HaarCascade::trees
  int tree_count = 0;
  float threshold = 0;  // the file's value less 0.0001
  int parent = -1;
  int next = -1;
  // Where the tree of stages goes from here, -1 for nowhere: `child` after a pass (the first stage
  // naming this one as parent), `on_fail` after a failure (the next of the first stage, climbing
  // from this one through its parents, that has one).
  int child = -1;
  int on_fail = -1;
};

struct HaarCascade {
  cv::Size window;
  double inv_window_area = 0;  // 1 / ((w - 2)(h - 2)): the inner rectangle that normalises
  bool is_stage_tree = false;
  bool has_tilted = false;
  std::vector<HaarStage> stages;
  std::vector<HaarTree> trees;
  std::vector<HaarNode> nodes;
};

// Whether `node` has the shape of an old-layout cascade (a map with "size" and "stages").
bool IsHaarCascadeNode(const cv::FileNode& node);

// Reads the cascade held by `node`. A cascade that is malformed, whose rectangles leave the window
// or whose links could loop raises FileError.
HaarCascade ReadHaarCascade(const cv::FileNode& node);

}  // namespace tavlix
