#include "core/base/MapperConfig.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>

#include "core/base/Mapper.h"
#include "core/keys/TSKey.h"
#include "core/sampling/Mask.h"
#include "utils/EncryptRC4.h"
#include "utils/archive_file.h"
#include "utils/errors.h"
#include "utils/ptree_utils.h"

namespace tavlix {
namespace {

const char* const KEY_RECORD_ARRAY = "MapperConfigArray";
const char* const CIPHER_EXTENSION = ".conf";

std::mutex& CipherKeyMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& CipherKeySetting() {
  static std::string key = MapperConfig::DEFAULT_CIPHER_KEY;
  return key;
}

bool HasChild(const PTree& tree, const std::string& key) {
  return tree.find(key) != tree.not_found();
}

// `path` made absolute against `base`, and canonical when it names an existing file.
BoostPath Rebase(const BoostPath& path, const BoostPath& base) {
  BoostPath rebased = boost::filesystem::absolute(path, base);
  if (boost::filesystem::exists(rebased)) rebased = boost::filesystem::canonical(rebased);
  return rebased;
}

void AppendOnce(VecS& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

void AppendKeyNames(VecS& names, const PTree& key_node) {
  const TSKey key(key_node);
  for (const std::string& name : key.GetUniqueFeatureNames()) AppendOnce(names, name);
}

PTree ParseJson(std::istream& in) {
  PTree tree;
  boost::property_tree::read_json(in, tree);
  return tree;
}

}  // namespace

MapperConfig::MapperConfig() = default;

MapperConfig::MapperConfig(const PTnode& node) : PTnode(node) {}

MapperConfig::MapperConfig(const PTree& tree) : PTnode(tree) {}

MapperConfig::MapperConfig(const std::string& type, const PTree& params, const PTree& io,
                           const PTree& samples, const VecS& mask_inputs,
                           const std::string& mask_output)
    : MapperConfig(type, params, io, PTree(), samples, mask_inputs, VecS(), mask_output) {}

MapperConfig::MapperConfig(const std::string& type, const PTree& params, const PTree& io,
                           const PTree& train, const PTree& samples, const VecS& mask_inputs,
                           const std::string& mask_output)
    : MapperConfig(type, params, io, train, samples, mask_inputs, VecS(), mask_output) {}

MapperConfig::MapperConfig(const std::string& type, const PTree& params, const PTree& io,
                           const PTree& train, const PTree& samples, const VecS& mask_inputs,
                           const VecS& mask_trains, const std::string& mask_output) {
  PTree& record = node();
  record.add(KEY_TYPE, type);
  record.add_child(KEY_PARAMS, params);
  if (!io.empty()) record.add_child(KEY_IO, io);
  if (!train.empty()) record.add_child(KEY_TRAIN, train);
  if (!samples.empty()) record.add_child(KEY_SAMPLES, samples);
  for (const std::string& name : mask_inputs) record.add(KEY_MASK_INPUT, name);
  for (const std::string& name : mask_trains) record.add(KEY_MASK_TRAIN, name);
  if (!mask_output.empty()) record.add(KEY_MASK_OUTPUT, mask_output);
}

MapperConfig::MapperConfig(const std::string& type, const PTree& params, const PTree& io,
                           const BoostPath& model_path, const PTree& samples,
                           const VecS& mask_inputs, const std::string& mask_output) {
  PTree& record = node();
  record.add(KEY_TYPE, type);
  record.add_child(KEY_PARAMS, params);
  if (!io.empty()) record.add_child(KEY_IO, io);
  record.add(KEY_PATH, model_path);
  if (!samples.empty()) record.add_child(KEY_SAMPLES, samples);
  for (const std::string& name : mask_inputs) record.add(KEY_MASK_INPUT, name);
  if (!mask_output.empty()) record.add(KEY_MASK_OUTPUT, mask_output);
}

MapperConfig::MapperConfig(const MapperConfig& other) : PTnode(other.Copy()) {}

MapperConfig& MapperConfig::operator=(const MapperConfig& other) {
  if (this != &other) PTnode::operator=(other.Copy());
  return *this;
}

bool MapperConfig::operator==(const MapperConfig& other) const { return node() == other.node(); }

std::string MapperConfig::type() const { return node().get<std::string>(KEY_TYPE); }

PTree MapperConfig::params() const { return node().get_child(KEY_PARAMS); }

BoostPath MapperConfig::model_path() const { return node().get<BoostPath>(KEY_PATH); }

bool MapperConfig::HasIO() const { return HasChild(node(), KEY_IO); }

bool MapperConfig::HasPath() const { return HasChild(node(), KEY_PATH); }

bool MapperConfig::HasToBeTrained() const { return HasChild(node(), KEY_TRAIN); }

bool MapperConfig::HasToBeRetrained() const {
  if (!HasToBeTrained()) return false;
  const std::string method_path =
      KEY_SAMPLES + "." + Mask::KEY_SPLIT_DATA + "." + Mask::KEY_SPLIT_METHOD;
  return node().get<std::string>(method_path) == Mask::SPLIT_CROSS_VALIDATION;
}

VecPTree MapperConfig::ReturnIOFeatureNames() const { return AllChilds(node(), KEY_IO); }

VecPTree MapperConfig::ReturnTrainingFeatureNames() const { return AllChilds(node(), KEY_TRAIN); }

VecS MapperConfig::ReturnAllOutputs() const {
  VecS outputs;
  for (const PTree& io : AllChilds(node(), KEY_IO)) {
    for (const PTree& output : AllChilds(io, Mapper::KEY_OUTPUT)) {
      const VecS leaves = ReturnLeaves(output);
      outputs.insert(outputs.end(), leaves.begin(), leaves.end());
    }
  }
  return outputs;
}

VecS MapperConfig::ReturnAllInputs() const {
  VecS inputs;
  for (const PTree& io : AllChilds(node(), KEY_IO)) {
    for (const PTree& input : AllChilds(io, Mapper::KEY_INPUT)) {
      if (HasChild(input, TSKey::OPERATOR_KEY)) {
        AppendKeyNames(inputs, input);
      } else if (!input.data().empty()) {
        AppendOnce(inputs, input.data());
      } else {
        for (const auto& named : input) AppendKeyNames(inputs, named.second);
      }
    }
  }
  return inputs;
}

VecS MapperConfig::ReturnMaskInputNames() const {
  return StringsFromIdenticalKey(node(), KEY_MASK_INPUT);
}

VecS MapperConfig::ReturnMaskTrainNames() const {
  return StringsFromIdenticalKey(node(), KEY_MASK_TRAIN);
}

std::string MapperConfig::ReturnMaskOutputName() const {
  return node().get<std::string>(KEY_MASK_OUTPUT, "");
}

const PTree* MapperConfig::ReturnSelectSamples() const {
  const PTree& record = node();
  const auto samples = record.find(KEY_SAMPLES);
  return samples == record.not_found() ? nullptr : &samples->second;
}

PTree MapperConfig::ReturnFullTree() const { return node(); }

void MapperConfig::AddIO(const PTree& io) { node().add_child(KEY_IO, io); }

void MapperConfig::AddTrain(const PTree& train) { node().add_child(KEY_TRAIN, train); }

void MapperConfig::SetPath(const BoostPath& path) {
  node().put(KEY_PATH, path);
  node().erase(KEY_TRAIN);
}

void MapperConfig::MakePathsAbsolute(const BoostPath& base) {
  if (HasPath()) {
    const BoostPath path = model_path();
    if (!path.has_root_directory()) SetPath(Rebase(path, base));
  }
  UpdatePathParams(node().get_child(KEY_PARAMS), base, "path");
}

VecMapperConfig MapperConfig::LoadMultiple(const BoostPath& file, bool keep_paths) {
  std::ifstream in(file.string(), std::ios::binary);
  if (!in.is_open()) {
    TAVLIX_THROW(FileError, "Error loading multiple mappers. Unable to open file: ", file.string());
  }
  PTree tree;
  if (file.extension() == CIPHER_EXTENSION) {
    // The stored files are zero-terminated text: what follows the first zero byte is not read,
    // and the deciphered text ends at its own first zero byte.
    std::vector<char> secret((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    secret.push_back('\0');
    const std::string key = CipherKey();
    std::istringstream text(std::string(EncryptRC4().Encrypt(secret.data(), key.c_str())));
    tree = ParseJson(text);
  } else {
    tree = ParseJson(in);
  }

  VecMapperConfig configs;
  configs.reserve(tree.size());
  for (const auto& child : tree) configs.emplace_back(child.second);
  if (!keep_paths) {
    const BoostPath folder = file.parent_path();
    for (MapperConfig& config : configs) config.MakePathsAbsolute(folder);
  }
  return configs;
}

void MapperConfig::SaveMultiple(const BoostPath& file, const VecMapperConfig& configs) {
  PTree tree;
  for (const MapperConfig& config : configs) tree.add_child(KEY_RECORD_ARRAY, config.node());
  WriteFileSafely(file, "Error saving multiple mappers. Unable to open file: ",
                  [&tree, &file](std::ostream& out) {
                    try {
                      boost::property_tree::write_json(out, tree, true);
                    } catch (const boost::property_tree::json_parser_error&) {
                      // The writer reports a failing stream as a JSON error of its own.
                      if (out.good()) throw;
                      TAVLIX_THROW(FileError, "Unable to write file: ", file.string());
                    }
                  });
}

std::string MapperConfig::CipherKey() {
  std::lock_guard<std::mutex> lock(CipherKeyMutex());
  return CipherKeySetting();
}

void MapperConfig::SetCipherKey(const std::string& key) {
  if (key.empty()) TAVLIX_THROW(ConfigurationError, "The cipher key is empty.");
  std::lock_guard<std::mutex> lock(CipherKeyMutex());
  CipherKeySetting() = key;
}

void UpdatePathParams(PTree& tree, const BoostPath& base, const std::string& part) {
  for (auto& child : tree) {
    if (child.first.find(part) != std::string::npos) {
      child.second.put_value(Rebase(child.second.get_value<BoostPath>(), base));
    }
    UpdatePathParams(child.second, base, part);
  }
}

}  // namespace tavlix
