#include "utils/PTnode.h"

#include <utility>

namespace tavlix {

PTnode::PTnode() : tree_(std::make_shared<PTree>()) {}

PTnode::PTnode(const PTree& tree) : tree_(std::make_shared<PTree>(tree)) {}

PTnode::PTnode(std::shared_ptr<PTree> tree, std::string path)
    : tree_(std::move(tree)), path_(std::move(path)) {}

PTnode PTnode::operator()(const std::string& key) {
  std::string path = path_.empty() ? key : path_ + "." + key;
  if (!tree_->get_child_optional(path)) tree_->put_child(path, PTree());
  return {tree_, std::move(path)};
}

PTnode& PTnode::operator()(const std::string& key, const std::string& value) {
  node().add(key, value);
  return *this;
}

PTnode& PTnode::operator()(const std::string& key, int value) {
  node().add(key, std::to_string(value));
  return *this;
}

PTnode& PTnode::operator()(const std::string& key, const PTree& subtree) {
  node().add_child(key, subtree);
  return *this;
}

PTnode PTnode::Copy() const { return {std::make_shared<PTree>(*tree_), path_}; }

PTree& PTnode::node() { return tree_->get_child(path_); }

const PTree& PTnode::node() const { return std::as_const(*tree_).get_child(path_); }

}  // namespace tavlix
