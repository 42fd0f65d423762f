// What a mapper reads from a time series: one named feature, or a named operator applied to the
// values of other keys (a difference of two features, a crop of an image, a subset of landmarks).
// Keys are parsed once from the configuration and then only evaluated.
//
// Configuration form: a node with a text names a feature; a node with a child "operator" holds the
// operator's "name", one "inputs" child per input in order (each itself a key in either form; the
// key repeats, an array is not a list of inputs) and, for an operator with parameters only, its
// "params" (a tree, or for "SubsetPoint" a text):
//
//   "input": "landmarks"
//   "input": {"operator": {"name": "Diff", "inputs": "brow_r", "inputs": "brow_l"}}
//   "input": {"operator": {"name": "ScalarMultiply", "params": {"weight_": 0.5},
//             "inputs": {"operator": {"name": "Abs", "inputs": "yaw"}}}}
//
// Evaluation (TimeSeries::operator() with a key): at one frame, a feature key gives the stored
// sample and an operator key its function applied to its inputs' values at that frame. Over a set
// of frames the result is one float row per frame: a per-sample operator is applied frame by frame
// and each result flattened into its row; any other operator is applied once to its inputs' float
// matrices of all rows.
//
// A key holds its own copy of its operator, and evaluation keeps no state, so copies of one key
// evaluate concurrently.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "core/keys/AccessorRegistry.h"
#include "utils/types.h"

namespace tavlix {

class Indexes;
class TimeSeries;

class TSKey {
 public:
  static constexpr char OPERATOR_KEY[] = "operator";
  static constexpr char OPERATOR_NAME_KEY[] = "name";
  static constexpr char OPERATOR_INPUTS_KEY[] = "inputs";
  static constexpr char OPERATOR_PARAMS_KEY[] = "params";

  // No feature, no operator, no raw names.
  TSKey() = default;
  // The key of one feature.
  explicit TSKey(const std::string& name);
  // Parses the configuration form. An unknown operator name, looked up in the table chosen by the
  // presence of "params", raises RuntimeError "Wrong operator name: <name>"; a missing "name" and
  // the operator's own parameter errors pass through.
  explicit TSKey(const PTree& node);

  // Every feature name the key reads, its inputs' included.
  const SetS& GetUniqueFeatureNames() const { return raw_names_; }

  bool IsOperator() const { return static_cast<bool>(operator_); }
  // The feature of a feature key; empty for an operator key.
  const std::string& name() const { return name_; }
  const std::vector<TSKey>& inputs() const { return inputs_; }
  bool per_sample() const { return per_sample_; }

  // The value at frame `pos`.
  cv::Mat Evaluate(const TimeSeries& series, int pos) const;
  // One float row per frame of `frames`, in frame order. A per-sample key over a set without frames
  // fails with the range error of Indexes; a later frame whose value has fewer elements than the
  // first frame's raises RuntimeError.
  MatF Evaluate(const TimeSeries& series, const Indexes& frames) const;

 private:
  AccessorFct operator_;  // empty for a feature key
  std::string name_;
  std::vector<TSKey> inputs_;
  SetS raw_names_;
  bool per_sample_ = false;
};

// The configuration form of an operator key: "operator" holding "name", one "inputs" child per tree
// of `inputs` in order, and a "params" child holding one (key, text) child per pair.
PTree PTforTSKey(const std::string& name, const VecPTree& inputs,
                 const std::vector<std::pair<std::string, std::string>>& params);

}  // namespace tavlix
