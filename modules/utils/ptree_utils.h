// Readers of configuration trees shared by every mapper constructor: unexpected keys, repeated
// keys, leaf texts, JSON arrays of numbers and comma-separated integer lists.
//
// "Children" are always the direct children of a node, in file order. Keys may repeat.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include "utils/errors.h"
#include "utils/matrix_helpers.h"
#include "utils/types.h"

namespace tavlix {

// The key of every child that `allowed` does not hold (exact comparison), once per occurrence, in
// order. Empty when the tree is valid.
VecS HasNoExtraKeys(const PTree& tree, const VecS& allowed);

// Raises Error with `message` followed by the keys that HasNoExtraKeys finds, joined by ",", when
// there are any. For the classes whose wording is not the usual one:
//
//   RejectKeysOutside<RuntimeError>(params, {"nb_bins", "do_gammacorrection"},
//                                   "Unexpected key(s) found in HOGGradient initialization: ");
template <typename Error>
void RejectKeysOutside(const PTree& params, const VecS& allowed, const std::string& message) {
  const VecS extra = HasNoExtraKeys(params, allowed);
  if (!extra.empty()) TAVLIX_THROW(Error, message, VecToString(extra, ","));
}

// The usual check of a mapper constructor: raises ConfigurationError "Unexpected key(s) found in
// <class_name> initialization: <keys joined by ','>" when `params` has a child outside `allowed`.
void RejectUnexpectedKeys(const PTree& params, const VecS& allowed, const std::string& class_name);

// The text of every child named `key`.
VecS StringsFromIdenticalKey(const PTree& tree, const std::string& key);

// The text of every child named `key`, each converted as a whole with boost::lexical_cast (which
// raises boost::bad_lexical_cast for a text that does not convert).
template <typename T>
std::vector<T> ValuesFromIdenticalKey(const PTree& tree, const std::string& key) {
  std::vector<T> values;
  for (const auto& child : tree) {
    if (child.first == key) values.push_back(boost::lexical_cast<T>(child.second.data()));
  }
  return values;
}

// A copy of every child named `key`.
VecPTree AllChilds(const PTree& tree, const std::string& key);

// The leaf texts below a node: its own text if not empty, then for every child its text when not
// empty (without looking further down), else the leaves of that child. Duplicates stay.
VecS ReturnLeaves(const PTree& tree);

// Replaces every child whose text equals `value` by a copy of `replacement`, searching children
// with an empty text recursively.
void ReplaceLeaves(PTree& tree, const std::string& value, const PTree& replacement);

// Writes "self: <text>" when `prefix` is empty, then one line "<prefix>.<key>: <text>" per child,
// each followed by the lines of that child under the prefix "<prefix>.<key>".
void PrintPTreeRecursive(const PTree& tree, const std::string& prefix, std::ostream& out);

// The values of the children of the node at the dotted path `key` (a JSON array), each converted
// by the property tree. A missing node raises the property tree's "No such node" error, a child
// that does not convert its conversion error; a plain value without children gives an empty list.
template <typename T>
std::vector<T> VectorFromValueArray(const PTree& tree, const std::string& key) {
  std::vector<T> values;
  for (const auto& child : tree.get_child(key)) values.push_back(child.second.get_value<T>());
  return values;
}

// Splits text at every `separator`, skips empty pieces and converts every other piece as a whole
// with boost::lexical_cast (raising boost::bad_lexical_cast when one does not convert).
template <typename T>
std::vector<T> StringToVec(const std::string& text, char separator) {
  std::vector<T> values;
  std::string::size_type begin = 0;
  while (begin <= text.size()) {
    std::string::size_type end = text.find(separator, begin);
    if (end == std::string::npos) end = text.size();
    if (end > begin) values.push_back(boost::lexical_cast<T>(text.substr(begin, end - begin)));
    begin = end + 1;
  }
  return values;
}

// Property-tree translator between a comma-separated text and a VecI. Reading skips empty pieces,
// so "1,2,,3" is {1, 2, 3}; an empty text does not convert. Writing gives "1,2,3," for two or more
// values (every value followed by a comma), "7" for one and "" for none. Registered below, so that
// tree.get<VecI>(key) and tree.put(key, list) use it.
struct VecITranslator {
  using internal_type = std::string;
  using external_type = VecI;

  boost::optional<VecI> get_value(const std::string& text) const;
  boost::optional<std::string> put_value(const VecI& values) const;
};

}  // namespace tavlix

namespace boost::property_tree {

template <>
struct translator_between<std::string, tavlix::VecI> {
  using type = tavlix::VecITranslator;
};

}  // namespace boost::property_tree
