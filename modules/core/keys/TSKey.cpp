/*
 * Builds a tree of feature and operator keys from configuration and evaluates it recursively
 * against a time series. The node constructor parses the inputs first, then picks the operator and
 * its per-sample flag from one of two registries, and last merges the feature names of the inputs.
 * Both Evaluate overloads end at feature keys, which read the series; the one over several frames
 * calls the single-frame one for per-sample operators. PTforTSKey writes the form that the
 * constructor reads.
 */
#include "core/keys/TSKey.h"

#include <algorithm>

#include "core/keys/AccessorSupport.h"
#include "core/series/Indexes.h"
#include "core/series/TimeSeries.h"
#include "utils/errors.h"

namespace tavlix {

namespace {

// A value as float elements in one block, ready to be copied into a row.
MatF ContiguousFloat(const cv::Mat& value) {
  MatF elements = ToFloat(value);
  // Evaluate copies the elements through a plain pointer that runs past the end of a matrix row,
  // which is valid only in one block.
  if (!elements.isContinuous()) elements = elements.clone();
  return elements;
}

}  // namespace

TSKey::TSKey(const std::string& name) : name_(name), raw_names_{name} {}

TSKey::TSKey(const PTree& node) {
  const auto op_node = node.find(OPERATOR_KEY);
  if (op_node == node.not_found()) {
    name_ = node.data();
    raw_names_ = {name_};
    return;
  }
  const PTree& op = op_node->second;
  // Inputs nest by recursion, so an error inside an input is raised before the operator name of
  // this node is looked up.
  for (const auto& [key, child] : op) {
    if (key == OPERATOR_INPUTS_KEY) inputs_.emplace_back(child);
  }
  const auto operator_name = op.get<std::string>(OPERATOR_NAME_KEY);
  const auto params = op.find(OPERATOR_PARAMS_KEY);
  if (params != op.not_found()) {
    const AccessorWithParamsRegistry& registry = GlobalAccessorWithParamsRegistry();
    const auto entry = registry.find(operator_name);
    if (entry == registry.end()) {
      TAVLIX_THROW(RuntimeError, "Wrong operator name: ", operator_name);
    }
    operator_ = entry->second.factory(params->second);
    per_sample_ = entry->second.per_sample;
  } else {
    const AccessorRegistry& registry = GlobalAccessorRegistry();
    const auto entry = registry.find(operator_name);
    if (entry == registry.end()) {
      TAVLIX_THROW(RuntimeError, "Wrong operator name: ", operator_name);
    }
    operator_ = entry->second.function;
    per_sample_ = entry->second.per_sample;
  }
  // The names form a set, so a feature read by several inputs appears once.
  for (const TSKey& input : inputs_) {
    raw_names_.insert(input.raw_names_.begin(), input.raw_names_.end());
  }
}

cv::Mat TSKey::Evaluate(const TimeSeries& series, int pos) const {
  if (!IsOperator()) return series(name_, pos);
  VecMat values;
  values.reserve(inputs_.size());
  for (const TSKey& input : inputs_) values.push_back(input.Evaluate(series, pos));
  return operator_(values);
}

MatF TSKey::Evaluate(const TimeSeries& series, const Indexes& frames) const {
  if (!IsOperator()) return series(name_, frames);
  // The inputs are evaluated over all frames here, so the operator sees whole matrices and decides
  // itself what its result's rows are.
  if (!per_sample_) {
    VecMat values;
    values.reserve(inputs_.size());
    for (const TSKey& input : inputs_) values.push_back(input.Evaluate(series, frames));
    return ToFloat(operator_(values));
  }
  // The row width is that of the first frame's value.
  const MatF first = ContiguousFloat(Evaluate(series, frames[0]));
  const int width = static_cast<int>(first.total());
  MatF rows(frames.size(), width);
  if (width == 0) return rows;  // nothing to copy, and no row to point into
  std::copy(first.begin(), first.end(), rows[0]);
  for (int i = 1; i < frames.size(); ++i) {
    const int pos = frames[i];
    const MatF value = ContiguousFloat(Evaluate(series, pos));
    // A shorter value would be read past its end by the copy below. A longer one passes, and only
    // its first width elements are kept.
    if (static_cast<int>(value.total()) < width) {
      TAVLIX_THROW(RuntimeError, "The value at frame ", pos, " has ", value.total(),
                   " elements where the first frame's has ", width);
    }
    std::copy_n(value[0], width, rows[i]);
  }
  return rows;
}

PTree PTforTSKey(const std::string& name, const VecPTree& inputs,
                 const std::vector<std::pair<std::string, std::string>>& params) {
  PTree op;
  op.put(TSKey::OPERATOR_NAME_KEY, name);
  // add_child appends another child under the same key, where put would overwrite the previous
  // input.
  for (const PTree& input : inputs) op.add_child(TSKey::OPERATOR_INPUTS_KEY, input);
  // Without pairs there is no "params" node, so that a key of the table without parameters can be
  // written too.
  if (!params.empty()) {
    PTree& params_node = op.add_child(TSKey::OPERATOR_PARAMS_KEY, PTree());
    // push_back takes the key as it is, whereas put would split it into a path at each dot.
    for (const auto& [key, value] : params) params_node.push_back({key, PTree(value)});
  }
  PTree node;
  node.add_child(TSKey::OPERATOR_KEY, op);
  return node;
}

}  // namespace tavlix
