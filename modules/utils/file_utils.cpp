#include "utils/file_utils.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

#include "utils/errors.h"

namespace tavlix {
namespace {

void AppendExisting(const BoostPath& dir, const VecS& names, std::vector<BoostPath>& found_paths) {
  for (const std::string& name : names) {
    BoostPath found;
    if (ConfigPathExists(dir, name, found)) found_paths.push_back(found);
  }
}

}  // namespace

bool ConfigPathExists(const BoostPath& dir, const std::string& name, BoostPath& found) {
  for (const char* extension : {".json", ".conf"}) {
    found = dir / (name + extension);
    boost::system::error_code error;
    if (boost::filesystem::is_regular_file(found, error)) return true;
  }
  return false;
}

BoostPath GetHomePath() {
  if (const char* home = std::getenv("HOME")) return BoostPath(home);
  // The reentrant lookup, since other threads may read the account database too. The suggested
  // buffer size is only a hint: an entry that does not fit (ERANGE) is read again into a larger
  // one.
  static constexpr std::size_t MAX_ENTRY_BUFFER = 1 << 20;
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  int status = 0;
  while ((status = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result)) == ERANGE &&
         buffer.size() < MAX_ENTRY_BUFFER) {
    buffer.resize(buffer.size() * 2);
  }
  if (status == 0 && result != nullptr && result->pw_dir != nullptr) {
    return BoostPath(result->pw_dir);
  }
  TAVLIX_THROW(RuntimeError, "Unable to determine user's home directory.");
}

BoostPath ConvertTildaToHomeDirectory(const BoostPath& path) {
  const std::string& text = path.string();
  if (text.empty() || text[0] != '~') return path;
  return BoostPath(GetHomePath().string() + text.substr(1));
}

BoostPath GetBinaryPath(const char* name) {
  if (name == nullptr) TAVLIX_THROW(RuntimeError, "No program name given");
  return boost::filesystem::system_complete(BoostPath(name));
}

ConfigurationUtils::ConfigurationUtils(const BoostPath& data_dir, const std::string& version)
    : root_dir_(data_dir / version),
      au_dir_(root_dir_ / AU_CONFIG_DIR),
      emotion_dir_(root_dir_ / EMOTION_CONFIG_DIR),
      tracker_dir_(root_dir_ / TRACKER_CONFIG_DIR),
      postprocess_dir_(root_dir_ / POSTPROCESS_CONFIG_DIR),
      alias_dir_(root_dir_ / ALIAS_CONFIG_DIR) {}

bool ConfigurationUtils::load_config(const BoostPath& dir, const std::string& name,
                                     BoostPath& found) const {
  return ConfigPathExists(dir, name, found);
}

std::vector<BoostPath> ConfigurationUtils::load_rt_configs() const {
  std::vector<BoostPath> paths;
  AppendExisting(au_dir_, AU_CONFIGS, paths);
  AppendExisting(postprocess_dir_, POSTPROCESS_CAUSAL_CONFIGS, paths);
  AppendExisting(emotion_dir_, EMOTION_CONFIGS, paths);
  return paths;
}

std::vector<BoostPath> ConfigurationUtils::load_pp_configs() const {
  std::vector<BoostPath> paths;
  AppendExisting(postprocess_dir_, POSTPROCESS_ACAUSAL_CONFIGS, paths);
  return paths;
}

std::vector<BoostPath> ConfigurationUtils::load_alias_configs() const {
  std::vector<BoostPath> paths;
  AppendExisting(alias_dir_, ALIAS_CONFIGS, paths);
  return paths;
}

std::vector<BoostPath> ConfigurationUtils::load_configs() const {
  std::vector<BoostPath> paths = load_rt_configs();
  for (const auto& more : {load_pp_configs(), load_alias_configs()}) {
    paths.insert(paths.end(), more.begin(), more.end());
  }
  return paths;
}

}  // namespace tavlix
