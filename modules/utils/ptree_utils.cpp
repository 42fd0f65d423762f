#include "utils/ptree_utils.h"

#include "utils/errors.h"
#include "utils/matrix_helpers.h"

namespace tavlix {

VecS HasNoExtraKeys(const PTree& tree, const VecS& allowed) {
  VecS extra;
  for (const auto& child : tree) {
    if (FindInVec(child.first, allowed) < 0) extra.push_back(child.first);
  }
  return extra;
}

void RejectUnexpectedKeys(const PTree& params, const VecS& allowed, const std::string& class_name) {
  RejectKeysOutside<ConfigurationError>(
      params, allowed, StrCat("Unexpected key(s) found in ", class_name, " initialization: "));
}

VecS StringsFromIdenticalKey(const PTree& tree, const std::string& key) {
  VecS texts;
  for (const auto& child : tree) {
    if (child.first == key) texts.push_back(child.second.data());
  }
  return texts;
}

VecPTree AllChilds(const PTree& tree, const std::string& key) {
  VecPTree children;
  for (const auto& child : tree) {
    if (child.first == key) children.push_back(child.second);
  }
  return children;
}

VecS ReturnLeaves(const PTree& tree) {
  VecS leaves;
  if (!tree.data().empty()) leaves.push_back(tree.data());
  for (const auto& child : tree) {
    if (!child.second.data().empty()) {
      leaves.push_back(child.second.data());
    } else {
      const VecS below = ReturnLeaves(child.second);
      leaves.insert(leaves.end(), below.begin(), below.end());
    }
  }
  return leaves;
}

void ReplaceLeaves(PTree& tree, const std::string& value, const PTree& replacement) {
  for (auto& child : tree) {
    if (child.second.data().empty()) {
      ReplaceLeaves(child.second, value, replacement);
    } else if (child.second.data() == value) {
      child.second = replacement;
    }
  }
}

void PrintPTreeRecursive(const PTree& tree, const std::string& prefix, std::ostream& out) {
  if (prefix.empty()) out << "self: " << tree.data() << "\n";
  for (const auto& child : tree) {
    const std::string path = prefix + "." + child.first;
    out << path << ": " << child.second.data() << "\n";
    PrintPTreeRecursive(child.second, path, out);
  }
}

boost::optional<VecI> VecITranslator::get_value(const std::string& text) const {
  if (text.empty()) return boost::none;
  return StringToVec<int>(text, ',');
}

boost::optional<std::string> VecITranslator::put_value(const VecI& values) const {
  if (values.size() == 1) return std::to_string(values[0]);
  std::string text;
  for (const int value : values) text += std::to_string(value) + ",";
  return text;
}

}  // namespace tavlix
