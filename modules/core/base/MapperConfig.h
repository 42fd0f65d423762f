// The configuration record of one mapper: the registered type to build, the parameters given to
// its constructor, the features it reads and writes, where its trained model lies and, for
// training, where its samples and labels come from. A configuration file holds many records.
//
// A record that runs with a trained model, and one that is trained:
//
//   {"type": "ClassifierSVM", "params": {},
//    "io": {"input": "hog", "output": "smile_score"}, "model_path": "models/smile.bin"}
//
//   {"type": "ClassifierSVM", "params": {},
//    "io": {"input": "hog", "output": "smile_score"},
//    "train": {"input": "hog", "label": "smile"},
//    "samples": {"split_data": {"split_method": "cross_validation", "nb_fold": "5"}},
//    "mask_input": "smile", "mask_output": "smile_mask"}
//
// "io", "train", "mask_input" and "mask_train" may repeat; readers collect every occurrence in
// file order. Of any other key the first occurrence is read.
//
// Path values ("model_path", and every "params" key whose name contains "path") are written by the
// property tree's stream conversion of BoostPath: between double quotes, with '"' and '&' inside
// escaped by '&'. They are read back the same way, so a folder named "a b & c" survives; an
// unquoted value is read up to its first blank, and text after it makes the conversion fail.
//
// Files: JSON, or for the extension ".conf" exactly, the same JSON enciphered with EncryptRC4
// under the key CipherKey().
#pragma once

#include <string>
#include <vector>

#include "utils/PTnode.h"
#include "utils/types.h"

namespace tavlix {

class MapperConfig;
using VecMapperConfig = std::vector<MapperConfig>;

// A record is a cursor at the root of its own tree. Unlike a plain PTnode, copying a record
// (construction, assignment, inside containers) copies the whole tree: two records never share one,
// except when a record is made from a PTnode on purpose.
class MapperConfig : public PTnode {
 public:
  inline static const std::string KEY_TYPE = "type";
  inline static const std::string KEY_PARAMS = "params";
  inline static const std::string KEY_IO = "io";
  inline static const std::string KEY_PATH = "model_path";
  inline static const std::string KEY_TRAIN = "train";
  inline static const std::string KEY_SAMPLES = "samples";
  inline static const std::string KEY_MASK_INPUT = "mask_input";
  inline static const std::string KEY_MASK_OUTPUT = "mask_output";
  inline static const std::string KEY_MASK_TRAIN = "mask_train";

  // The key of ".conf" files when none was set.
  inline static const std::string DEFAULT_CIPHER_KEY = "Wexbur";

  // An empty record with its own empty tree.
  MapperConfig();
  // Shares the tree of `node` (no copy).
  explicit MapperConfig(const PTnode& node);
  // Its own copy of `tree`.
  explicit MapperConfig(const PTree& tree);

  // The record gets, in this order: "type"; "params" (always); "io", "train" and "samples" only
  // when they have children; one "mask_input" per name, then one "mask_train" per name; and
  // "mask_output" when it is not empty.
  MapperConfig(const std::string& type, const PTree& params, const PTree& io, const PTree& samples,
               const VecS& mask_inputs, const std::string& mask_output);
  MapperConfig(const std::string& type, const PTree& params, const PTree& io, const PTree& train,
               const PTree& samples, const VecS& mask_inputs, const std::string& mask_output);
  MapperConfig(const std::string& type, const PTree& params, const PTree& io, const PTree& train,
               const PTree& samples, const VecS& mask_inputs, const VecS& mask_trains,
               const std::string& mask_output);
  // As the first, with "model_path" after "io".
  MapperConfig(const std::string& type, const PTree& params, const PTree& io,
               const BoostPath& model_path, const PTree& samples, const VecS& mask_inputs,
               const std::string& mask_output);

  // Deep copies. There is no move: a moved-from record would have no tree at all.
  MapperConfig(const MapperConfig& other);
  MapperConfig& operator=(const MapperConfig& other);
  ~MapperConfig() = default;

  // Equal when both trees have the same values and the same children under the same keys in the
  // same order, recursively.
  bool operator==(const MapperConfig& other) const;
  bool operator!=(const MapperConfig& other) const { return !(*this == other); }

  // Each raises the property tree's missing-path error when its key is absent; model_path() also
  // its conversion error for a value that is not a path.
  std::string type() const;
  PTree params() const;  // a copy
  BoostPath model_path() const;

  bool HasIO() const;
  bool HasPath() const;
  bool HasToBeTrained() const;
  // Whether training splits the data for cross-validation: false without "train"; otherwise
  // whether samples.split_data.split_method is "cross_validation" (a missing path raises the
  // property tree's missing-path error).
  bool HasToBeRetrained() const;

  // Copies of every "io", respectively "train", child, in order.
  VecPTree ReturnIOFeatureNames() const;
  VecPTree ReturnTrainingFeatureNames() const;
  // The leaf texts of every "output" of every "io", in order; duplicates stay.
  VecS ReturnAllOutputs() const;
  // The raw feature names read through every "input" of every "io", each once, in order of first
  // appearance. An operator key contributes its names in sorted order; an input with neither text
  // nor "operator" is a tree of named keys, each contributing its names. An operator name that is
  // not known raises the feature key's error.
  VecS ReturnAllInputs() const;
  VecS ReturnMaskInputNames() const;
  VecS ReturnMaskTrainNames() const;
  // The text of "mask_output", or "" when absent.
  std::string ReturnMaskOutputName() const;
  // The "samples" subtree inside the record, or null when absent. Valid while the record lives
  // and its "samples" child is not removed.
  const PTree* ReturnSelectSamples() const;
  PTree ReturnFullTree() const;  // a copy
  // The record as its cursor (sharing the tree).
  PTnode& mapper_tree() { return *this; }
  const PTnode& mapper_tree() const { return *this; }

  // Append one more "io", respectively "train", child; earlier ones stay.
  void AddIO(const PTree& io);
  void AddTrain(const PTree& train);
  // Sets "model_path" (the first one, or a new one) and removes every "train" child: a record
  // with a model is not trained again.
  void SetPath(const BoostPath& path);

  // Makes a relative "model_path" absolute against `base`, canonical when the file exists, and
  // drops "train" (see SetPath); an absolute one is left alone, "train" too. Then rewrites the
  // "params" paths (UpdatePathParams with "path"). A record without "params" raises the property
  // tree's missing-path error.
  void MakePathsAbsolute(const BoostPath& base);

  // Reads every top-level child of a configuration file, whatever its key, as one record in file
  // order, and unless `keep_paths` makes its paths absolute against the file's folder. A file that
  // cannot be opened raises FileError "Error loading multiple mappers. Unable to open file: " and
  // the path; JSON errors (boost::property_tree::json_parser_error, also what a ".conf" file
  // deciphered with another key gives) and path conversion errors pass through.
  static VecMapperConfig LoadMultiple(const BoostPath& file, bool keep_paths);
  // Writes the records as pretty-printed JSON, each under a key "MapperConfigArray", whole or not
  // at all: a failed open or write raises FileError ("Error saving multiple mappers. Unable to open
  // file: " and the path when it cannot be opened) and leaves an earlier file whole. Only JSON is
  // written, whatever the extension.
  static void SaveMultiple(const BoostPath& file, const VecMapperConfig& configs);

  // The process-wide key of ".conf" files, DEFAULT_CIPHER_KEY until set. Setting an empty key
  // raises ConfigurationError. Safe to call from any thread.
  static std::string CipherKey();
  static void SetCipherKey(const std::string& key);
};

// For every child of `tree` in order, at any depth: when its key contains `part` (case-sensitive),
// its value is read as a BoostPath, made absolute against `base` (an absolute value is kept),
// made canonical when that file exists, and written back. A value that does not convert (empty,
// a subtree, blanks outside double quotes) raises the property tree's conversion error.
void UpdatePathParams(PTree& tree, const BoostPath& base, const std::string& part);

}  // namespace tavlix
