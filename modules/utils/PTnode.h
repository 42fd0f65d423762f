// A cursor on a shared property tree: the tree and the dotted path of one node inside it. Copies
// of a cursor share the tree; Copy() makes an independent one. Configuration records are built on
// it, and the builder calls append children so that repeated keys can be made:
//
//   PTnode io;
//   io("input", "gray_frames")("input", "bounding box")("output", "bbox");
#pragma once

#include <memory>
#include <string>

#include "utils/types.h"

namespace tavlix {

class PTnode {
 public:
  // A new empty tree, the cursor at its root.
  PTnode();
  // A new tree holding a deep copy of `tree`, the cursor at its root.
  explicit PTnode(const PTree& tree);
  // A new tree with one child `key` whose value is written by the property tree's stream
  // conversion (a BoostPath between double quotes, with '"' and '&' escaped by '&').
  template <typename T>
  PTnode(const std::string& key, const T& value) : PTnode() {
    tree_->put(key, value);
  }

  // A cursor on the same tree at the child `key` of this node (a dotted key goes further down),
  // creating it and every missing node on the way. Among repeated keys the first is taken.
  PTnode operator()(const std::string& key);

  // Each appends a new child `key` under this node (a dotted key creates the nodes on the way)
  // beside any existing one of the same key, and returns this cursor.
  PTnode& operator()(const std::string& key, const std::string& value);
  PTnode& operator()(const std::string& key, int value);  // the value in decimal
  PTnode& operator()(const std::string& key, const PTree& subtree);

  // A cursor at the same path on a deep copy of the whole tree.
  PTnode Copy() const;

  // The node under the cursor. Raises the property tree's missing-path error when the node was
  // removed from the tree since the cursor was made.
  PTree& node();
  const PTree& node() const;

  // The whole tree and the cursor's path in it (empty at the root).
  const std::shared_ptr<PTree>& tree() const { return tree_; }
  const std::string& path() const { return path_; }

 private:
  PTnode(std::shared_ptr<PTree> tree, std::string path);

  std::shared_ptr<PTree> tree_;
  std::string path_;
};

}  // namespace tavlix
