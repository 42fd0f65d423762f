/*
 * Checks how configuration files are found below a data root and how home-relative and relative
 * paths are completed. The fixture builds a throwaway tree for each test, and the test that
 * changes HOME puts it back afterwards.
 */
#include "utils/file_utils.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "utils/errors.h"

namespace tavlix {
namespace {

namespace fs = boost::filesystem;

// A data directory whose name holds a blank and an ampersand, removed at the end.
class DataDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / fs::unique_path("tavlix data & cfg %%%%-%%%%");
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Creates the parent folders first, because opening a stream doesn't. The stream is a temporary,
  // so the file is closed before its path is returned.
  BoostPath Touch(const BoostPath& relative) {
    BoostPath path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path.string()) << "{}";
    return path;
  }

  BoostPath root_;
};

TEST_F(DataDirectory, ConfigPathExistsPrefersJsonToConf) {
  BoostPath found;
  EXPECT_FALSE(ConfigPathExists(root_, "linear", found));
  // A failed search still sets the output, to the .conf candidate, so only the return value tells
  // whether a file exists.
  EXPECT_EQ(found, root_ / "linear.conf");

  const BoostPath conf = Touch("linear.conf");
  EXPECT_TRUE(ConfigPathExists(root_, "linear", found));
  EXPECT_EQ(found, conf);

  // linear.conf is still in place, so this shows a preference and not just a second name being
  // tried.
  const BoostPath json = Touch("linear.json");
  EXPECT_TRUE(ConfigPathExists(root_, "linear", found));
  EXPECT_EQ(found, json);

  fs::create_directories(root_ / "folder.json");  // a directory is not a configuration
  EXPECT_FALSE(ConfigPathExists(root_, "folder", found));
  EXPECT_FALSE(ConfigPathExists(root_ / "no such dir", "linear", found));
}

TEST_F(DataDirectory, ConfigurationsLoadInEngineOrderSkippingMissingOnes) {
  const BoostPath version = "production_config";
  // The array is in the expected load order: the first four belong to load_rt_configs, the fifth
  // to load_pp_configs and the sixth to load_alias_configs. load_configs returns all of them in
  // this sequence. Note that static comes from the postprocess folder but loads with the first
  // group.
  const BoostPath files[] = {
      Touch(version / "raw" / "linear.json"),          Touch(version / "raw" / "nonlinear.conf"),
      Touch(version / "postprocess" / "static.json"),  Touch(version / "emotion" / "emoji.json"),
      Touch(version / "postprocess" / "acausal.conf"), Touch(version / "aliases" / "alias.json"),
  };
  // None of these three may show up in the lists below: one has another extension, one another
  // name, and one lies in the tracker folder.
  Touch(version / "raw" / "nonlinear.txt");
  Touch(version / "raw" / "other.json");
  Touch(version / "tracker" / "multi_quorvel0.83.json");

  const ConfigurationUtils config(root_, "production_config");
  EXPECT_EQ(config.root_dir(), root_ / version);
  EXPECT_EQ(config.tracker_dir(), root_ / version / "tracker");
  EXPECT_EQ(config.load_rt_configs(), std::vector<BoostPath>(files, files + 4));
  EXPECT_EQ(config.load_pp_configs(), std::vector<BoostPath>{files[4]});
  EXPECT_EQ(config.load_alias_configs(), std::vector<BoostPath>{files[5]});
  EXPECT_EQ(config.load_configs(), std::vector<BoostPath>(std::begin(files), std::end(files)));

  BoostPath found;
  // The name itself contains a dot, so the extension has to be appended; replacing what follows
  // the last dot would lose "83".
  EXPECT_TRUE(config.load_config(config.tracker_dir(), "multi_quorvel0.83", found));
  EXPECT_TRUE(fs::is_regular_file(found));
  // A version folder that doesn't exist gives an empty list, not an error.
  EXPECT_TRUE(ConfigurationUtils(root_, "other_version").load_configs().empty());
}

// Restores an environment variable when it leaves scope.
class ScopedEnv {
 public:
  // Only the pointer to the name is kept, so the name must outlive this object, as a string
  // literal does.
  explicit ScopedEnv(const char* name) : name_(name) {
    // The value is copied at once, because a later setenv or unsetenv may invalidate the pointer
    // from getenv.
    if (const char* value = std::getenv(name)) saved_ = value;
  }
  ~ScopedEnv() {
    if (saved_.empty()) {
      unsetenv(name_);
    } else {
      setenv(name_, saved_.c_str(), 1);
    }
  }
  // A copy would restore the variable a second time, possibly over a newer value.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string saved_;
};

TEST(HomePaths, TildeBecomesTheHomeDirectory) {
  // Has to come before the first setenv, so that the value saved is the one from outside the test.
  const ScopedEnv home("HOME");
  setenv("HOME", "/home/some one", 1);
  EXPECT_EQ(GetHomePath(), BoostPath("/home/some one"));
  EXPECT_EQ(ConvertTildaToHomeDirectory("~/models/a.bin"),
            BoostPath("/home/some one/models/a.bin"));
  // Only a tilde at the start is replaced; one further along is part of an ordinary name.
  EXPECT_EQ(ConvertTildaToHomeDirectory("/abs/~x"), BoostPath("/abs/~x"));
  EXPECT_EQ(ConvertTildaToHomeDirectory("rel"), BoostPath("rel"));

  // Without HOME, the directory comes from the user's account entry, and if there is none the call
  // throws.
  unsetenv("HOME");
  const passwd* account = getpwuid(getuid());
  if (account != nullptr) {
    EXPECT_EQ(GetHomePath(), BoostPath(account->pw_dir));
  } else {  // a user without an account entry, as in some containers
    EXPECT_THROW(GetHomePath(), RuntimeError);
  }
}

TEST(GetBinaryPath, CompletesRelativeNames) {
  EXPECT_EQ(GetBinaryPath("bin/tool"), fs::current_path() / "bin/tool");
  EXPECT_EQ(GetBinaryPath("/usr/bin/tool"), BoostPath("/usr/bin/tool"));
  EXPECT_THROW(GetBinaryPath(nullptr), RuntimeError);
}

}  // namespace
}  // namespace tavlix
