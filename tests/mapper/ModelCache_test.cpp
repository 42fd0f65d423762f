/*
 * Exercises a cache of models keyed by file path, using a stub model and a reader that counts how
 * often it runs, then checks that clones of one loaded mapper can predict in parallel. The counter
 * tells a fresh read from a cached answer, and comparing pointers tells one shared object from two
 * equal ones. Files are written with the output archive that matches the reader's input archive,
 * in a scratch directory. The last test leaves the stub aside and trains, saves, loads and clones
 * real mappers.
 */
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

#include "core/base/RowSampleMapper.h"
#include "core/sampling/Mask.h"
#include "support/scratch_dir.h"
#include "support/trained_mapper.h"
#include "utils/archive_file.h"
#include "utils/portable_binary_archive.h"

namespace tavlix::testing {
namespace {

// Holds a pointer instead of a plain int so that a test can see whether two loads gave the same
// object or merely equal values.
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
  // previous_ is taken in the initialiser list, before the body changes the directory; taken
  // later, the destructor would restore the wrong one. If the change throws, the destructor does
  // not run and there is nothing to undo.
  explicit WorkingDirectory(const BoostPath& directory)
      : previous_(boost::filesystem::current_path()) {
    boost::filesystem::current_path(directory);
  }
  ~WorkingDirectory() { boost::filesystem::current_path(previous_); }
  // A copy would restore the old directory a second time, at the end of its own life.
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  BoostPath previous_;
};

class ModelCacheTest : public ::testing::Test {
 protected:
  // Counts its reads; each takes a while, so that loads started together overlap.
  ModelCache<Model>::Reader CountingReader() {
    // The reader keeps a pointer to the fixture, so it must not be called after the fixture is
    // gone.
    return [this](portable_binary_iarchive& archive, Model& model) {
      // Counted before the read can fail, so failed reads count as well.
      ++reads_;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (fail_next_) {
        // Cleared before the throw, so that just one read fails and the next one goes through.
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
  // Atomic because readers could run on several threads at once, which is the very case the first
  // test has to detect.
  std::atomic<int> reads_{0};
  std::atomic<bool> fail_next_{false};
};

// Eight threads load one file at once, under five spellings of its path: one read, one model.
TEST_F(ModelCacheTest, ReadsAFileOnceAcrossThreadsAndSpellings) {
  boost::filesystem::create_directories(dir_ / "sub");
  WriteModel(dir_ / "model.bin", 42);
  // The link has another file name, so tidying up "." and ".." is not enough to match it; the path
  // has to be resolved on disk.
  boost::filesystem::create_symlink(dir_ / "model.bin", dir_ / "link.bin");
  // The working directory belongs to the whole process, so it is set before the threads start.
  // This local object is destroyed before the fixture's dir_, so the process has left the scratch
  // directory by then.
  const WorkingDirectory cwd(dir_.path());
  const BoostPath spellings[] = {"model.bin", "sub/../model.bin", dir_ / "model.bin",
                                 dir_ / "sub" / ".." / "model.bin", dir_ / "link.bin"};

  constexpr int kThreads = 8;
  // Sized up front; each thread writes its own element only, so no lock is needed.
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
        // The predicate covers a spurious wake-up and also a thread that gets here after
        // notify_all: it finds go already true and does not wait.
        start.wait(hold, [&] { return go; });
      }
      // Threads 0 to 7 take spellings 0 1 2 3 4 0 1 2, so each spelling is used at least once.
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
  // A relative path again, which works because cwd is still in scope.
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
  // The failed read and the one after it make two; the third load came from the cache.
  EXPECT_EQ(reads_, 2);

  // A file cut short fails in the archive, and leaves no entry either.
  std::ofstream(dir_.path().string() + "/cut.bin", std::ios::binary) << "serial";
  EXPECT_THROW(cache_.Get(dir_ / "cut.bin", CountingReader()), std::exception);
  // The entry left is that of model.bin.
  EXPECT_EQ(cache_.size(), 1u);
}

// Once read, a file is not read again, even after it changed on disk.
TEST_F(ModelCacheTest, KeepsWhatItReadFirst) {
  WriteModel(dir_ / "model.bin", 1);
  const Model first = cache_.Get(dir_ / "model.bin", CountingReader());
  WriteModel(dir_ / "model.bin", 2);
  // Compares addresses: a second read would have made a new object holding 2.
  EXPECT_EQ(cache_.Get(dir_ / "model.bin", CountingReader()).value, first.value);
  EXPECT_EQ(*first.value, 1);
  EXPECT_EQ(reads_, 1);
}

// Each face's copy of the graph predicts from the one cached model, on its own pool thread, at the
// same time as the others: the three model mappers keep no state of their own while predicting.
TEST(CachedModels, CopiesPredictTogetherFromTheSharedModel) {
  // A fixed seed gives the same samples on each run. Labels alternate 0 and 1, and the three
  // values of a row scatter around its label.
  cv::RNG rng(21);
  MatF samples(40, 3);
  MatF labels(40, 1);
  for (int i = 0; i < samples.rows; ++i) {
    labels(i) = static_cast<float>(i % 2);
    for (int k = 0; k < 3; ++k) samples(i, k) = labels(i) + static_cast<float>(rng.gaussian(0.5));
  }
  ListTimeSeries list;
  list.list_time_series_.push_back(RowSeries(samples, "x"));
  list.list_time_series_[0].SetFeature("y", labels, Indexes());
  Mask mask(&list);
  const MatF probes = samples.rowRange(0, 16);

  const char* const records[] = {
      R"({"type": "ClassifierSVM", "params": {"kernel_type": 2, "C": 1},
          "io": {"input": "x", "output": "out"}})",
      R"({"type": "RandomForest", "params": {"max_depth": 4, "max_trees": 10, "min_sample": 2},
          "io": {"input": "x", "output": "out"}})",
      R"({"type": "ApproxKernel", "params": {"gamma": 0.5, "nb_comp": 8},
          "io": {"input": "x", "output": "out"}})",
  };
  ScratchDir dir;
  int file = 0;
  for (const char* record : records) {
    const TrainedPair pair =
        TrainSaveAndLoad(record, mask, {Json(R"({"input": "x", "label": "y"})")},
                         dir / ("model" + std::to_string(++file) + ".bin"));
    // Computed on this thread before any copy runs, as the reference for the parallel results.
    const MatF expected = dynamic_cast<RowSampleMapper&>(*pair.loaded).ProcessSequence(probes);

    constexpr int kFaces = 4;
    std::vector<std::shared_ptr<Mapper>> copies;
    copies.reserve(kFaces);
    for (int f = 0; f < kFaces; ++f) copies.push_back(pair.loaded->CloneShared());
    // One int per thread, so no two threads write the same element; the counts are read after the
    // joins.
    std::vector<int> mismatches(kFaces, 0);
    std::vector<std::thread> faces;
    faces.reserve(kFaces);
    for (int f = 0; f < kFaces; ++f) {
      faces.emplace_back([&, f] {
        const auto& copy = dynamic_cast<const RowSampleMapper&>(*copies[f]);
        for (int round = 0; round < 50; ++round) {
          const MatF out = copy.ProcessSequence(probes);
          // An infinity norm of zero means every value is equal, with no tolerance. Fifty rounds
          // make it likely that the threads overlap.
          mismatches[f] += cv::norm(out, expected, cv::NORM_INF) == 0 ? 0 : 1;
        }
      });
    }
    for (auto& face : faces) face.join();
    EXPECT_EQ(mismatches, std::vector<int>(kFaces, 0)) << record;
  }
}

}  // namespace
}  // namespace tavlix::testing
