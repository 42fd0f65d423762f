#include "mapper/ModelCache.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "support/scratch_dir.h"
#include "utils/archive_file.h"
#include "utils/portable_binary_archive.h"

namespace tavlix::testing {
namespace {

struct Model {
  std::shared_ptr<const int> value;
};

void WriteModel(const BoostPath& path, int value) {
  SaveArchiveFile(path, "cannot write ",
                  [value](portable_binary_oarchive& archive) { archive << value; });
}

// Runs from `directory` until destroyed.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const BoostPath& directory)
      : previous_(boost::filesystem::current_path()) {
    boost::filesystem::current_path(directory);
  }
  ~WorkingDirectory() { boost::filesystem::current_path(previous_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  BoostPath previous_;
};

class ModelCacheTest : public ::testing::Test {
 protected:
  // Counts its reads; each takes a while, so that loads started together overlap.
  ModelCache<Model>::Reader CountingReader() {
    return [this](portable_binary_iarchive& archive, Model& model) {
      ++reads_;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (fail_next_) {
        fail_next_ = false;
        throw std::runtime_error("damaged model");
      }
      int value = 0;
      archive >> value;
      model.value = std::make_shared<const int>(value);
    };
  }

  ScratchDir dir_;
  ModelCache<Model> cache_;
  std::atomic<int> reads_{0};
  std::atomic<bool> fail_next_{false};
};

// Eight threads load one file at once, under five spellings of its path: one read, one model.
TEST_F(ModelCacheTest, ReadsAFileOnceAcrossThreadsAndSpellings) {
  boost::filesystem::create_directories(dir_ / "sub");
  WriteModel(dir_ / "model.bin", 42);
  boost::filesystem::create_symlink(dir_ / "model.bin", dir_ / "link.bin");
  const WorkingDirectory cwd(dir_.path());
  const BoostPath spellings[] = {"model.bin", "sub/../model.bin", dir_ / "model.bin",
                                 dir_ / "sub" / ".." / "model.bin", dir_ / "link.bin"};

  constexpr int kThreads = 8;
  std::vector<Model> loaded(kThreads);
  std::mutex start_lock;
  std::condition_variable start;
  bool go = false;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      {
        std::unique_lock<std::mutex> hold(start_lock);
        start.wait(hold, [&] { return go; });
      }
      loaded[t] = cache_.Get(spellings[t % 5], CountingReader());
    });
  }
  {
    const std::lock_guard<std::mutex> hold(start_lock);
    go = true;
  }
  start.notify_all();
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(reads_, 1);
  EXPECT_EQ(cache_.size(), 1u);
  for (const Model& model : loaded) {
    ASSERT_NE(model.value, nullptr);
    EXPECT_EQ(model.value, loaded[0].value);  // the very same object
    EXPECT_EQ(*model.value, 42);
  }

  // Another file is an entry of its own.
  WriteModel(dir_ / "other.bin", 7);
  EXPECT_EQ(*cache_.Get("other.bin", CountingReader()).value, 7);
  EXPECT_EQ(reads_, 2);
}

TEST_F(ModelCacheTest, AFailedReadLeavesNoEntrySoTheNextLoadReadsAgain) {
  WriteModel(dir_ / "model.bin", 5);
  fail_next_ = true;
  EXPECT_THROW(cache_.Get(dir_ / "model.bin", CountingReader()), std::runtime_error);
  EXPECT_EQ(cache_.size(), 0u);

  EXPECT_EQ(*cache_.Get(dir_ / "model.bin", CountingReader()).value, 5);
  EXPECT_EQ(*cache_.Get(dir_ / "model.bin", CountingReader()).value, 5);
  EXPECT_EQ(reads_, 2);

  // A file cut short fails in the archive, and leaves no entry either.
  std::ofstream(dir_.path().string() + "/cut.bin", std::ios::binary) << "serial";
  EXPECT_THROW(cache_.Get(dir_ / "cut.bin", CountingReader()), std::exception);
  EXPECT_EQ(cache_.size(), 1u);
}

// Once read, a file is not read again, even after it changed on disk.
TEST_F(ModelCacheTest, KeepsWhatItReadFirst) {
  WriteModel(dir_ / "model.bin", 1);
  const Model first = cache_.Get(dir_ / "model.bin", CountingReader());
  WriteModel(dir_ / "model.bin", 2);
  EXPECT_EQ(cache_.Get(dir_ / "model.bin", CountingReader()).value, first.value);
  EXPECT_EQ(*first.value, 1);
  EXPECT_EQ(reads_, 1);
}

}  // namespace
}  // namespace tavlix::testing
