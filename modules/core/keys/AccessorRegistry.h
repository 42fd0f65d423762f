// The two tables of feature-key operators, looked up by name when a key is parsed.
//
// An operator ("accessor") turns the values of a key's inputs, in order, into one matrix. Those
// without parameters are plain functions; those with parameters are classes built from the key's
// "params" tree. Each carries a per-sample flag: a per-sample operator sees one frame's value at a
// time and its results over several frames are stacked as rows; any other operator is applied once
// to the matrices that hold one row per frame.
//
// Both tables are filled on first use and only read afterwards, so any thread may read them.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <opencv2/core.hpp>

#include "utils/types.h"

namespace tavlix {

using AccessorFct = std::function<cv::Mat(const VecMat&)>;
using AccessorFactory = std::function<AccessorFct(const PTree&)>;

struct AccessorEntry {
  AccessorFct function;
  bool per_sample;
};

struct AccessorWithParamsEntry {
  AccessorFactory factory;
  bool per_sample;
};

using AccessorRegistry = std::map<std::string, AccessorEntry>;
using AccessorWithParamsRegistry = std::map<std::string, AccessorWithParamsEntry>;

// The operators that take no parameters.
const AccessorRegistry& GlobalAccessorRegistry();

// The operators built from a "params" tree.
const AccessorWithParamsRegistry& GlobalAccessorWithParamsRegistry();

// Builds the operator class T from its own copy of the parameters; T reads and checks its keys in
// its constructor, so a wrong parameter surfaces when the key is parsed.
template <typename T>
AccessorFct CreateAccessorFct(const PTree& params) {
  return AccessorFct(T(PTree(params)));
}

}  // namespace tavlix
