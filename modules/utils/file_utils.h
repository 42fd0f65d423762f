// Where configurations live, and the small path helpers around them.
//
// A data directory holds one folder per configuration version; a version folder holds the folders
// "tracker", "raw", "emotion", "postprocess" and "aliases", and each of those holds configuration
// files named by configuration name with the extension ".json" (plain) or ".conf" (enciphered).
#pragma once

#include <string>
#include <vector>

#include "utils/types.h"

namespace tavlix {

// Looks for dir/name.json, then dir/name.conf. Returns true and sets `found` to the first that is a
// regular file; otherwise returns false with `found` holding the ".conf" candidate. Never throws.
bool ConfigPathExists(const BoostPath& dir, const std::string& name, BoostPath& found);

// $HOME when it is set, else the home directory of the current user's account. Raises
// RuntimeError "Unable to determine user's home directory." when neither is known.
BoostPath GetHomePath();

// A path whose text starts with "~" with that "~" replaced by GetHomePath(); any other unchanged.
BoostPath ConvertTildaToHomeDirectory(const BoostPath& path);

// The program name as a path, made absolute against the working directory when it is relative.
BoostPath GetBinaryPath(const char* name);

// The folders of one configuration version, and the configuration files of the per-face graph
// that exist there, in the order in which the engine loads them.
class ConfigurationUtils {
 public:
  inline static const std::string TRACKER_CONFIG_DIR = "tracker";
  inline static const std::string AU_CONFIG_DIR = "raw";
  inline static const std::string POSTPROCESS_CONFIG_DIR = "postprocess";
  inline static const std::string EMOTION_CONFIG_DIR = "emotion";
  inline static const std::string ALIAS_CONFIG_DIR = "aliases";
  inline static const std::string TRACKER_DEFAULT_CONFIG = "default";
  inline static const VecS AU_CONFIGS{"linear", "nonlinear"};
  inline static const VecS POSTPROCESS_CAUSAL_CONFIGS{"causal", "static"};
  inline static const VecS EMOTION_CONFIGS{"emotion", "emoji"};
  inline static const VecS POSTPROCESS_ACAUSAL_CONFIGS{"acausal"};
  inline static const VecS ALIAS_CONFIGS{"alias"};

  // The folders of data_dir/version; nothing is checked.
  ConfigurationUtils(const BoostPath& data_dir, const std::string& version);

  // ConfigPathExists(dir, name, found).
  bool load_config(const BoostPath& dir, const std::string& name, BoostPath& found) const;

  // "linear", "nonlinear" in "raw"; "causal", "static" in "postprocess"; "emotion", "emoji" in
  // "emotion". Names without a file are skipped.
  std::vector<BoostPath> load_rt_configs() const;
  // "acausal" in "postprocess".
  std::vector<BoostPath> load_pp_configs() const;
  // "alias" in "aliases".
  std::vector<BoostPath> load_alias_configs() const;
  // The three lists above, in that order.
  std::vector<BoostPath> load_configs() const;

  const BoostPath& root_dir() const { return root_dir_; }
  const BoostPath& au_dir() const { return au_dir_; }
  const BoostPath& emotion_dir() const { return emotion_dir_; }
  const BoostPath& tracker_dir() const { return tracker_dir_; }
  const BoostPath& postprocess_dir() const { return postprocess_dir_; }
  const BoostPath& alias_dir() const { return alias_dir_; }

 private:
  BoostPath root_dir_;
  BoostPath au_dir_;
  BoostPath emotion_dir_;
  BoostPath tracker_dir_;
  BoostPath postprocess_dir_;
  BoostPath alias_dir_;
};

}  // namespace tavlix
