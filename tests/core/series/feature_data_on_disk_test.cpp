/*
 * Checks the two stores that write their samples to a file when built and read them back on
 * demand. A read goes through a cache that stores of one class share and that holds the store read
 * last, so alternating between two stores reloads a file each time. Matrices handed out earlier
 * must keep their values through such a reload. The other tests cover refused calls, failed
 * writes, object addresses that are used twice, reads from several threads, and the check of
 * frames that a feature makes before a file is written.
 */
#include "core/series/FeatureDataOnDisk.h"

#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "core/series/Feature.h"
#include "core/series/counting_rows.h"
#include "support/expect_error.h"
#include "support/file_size_limit.h"
#include "support/scratch_dir.h"

namespace tavlix {
namespace {

using testing::CountingRows;

// Goes through MatF so that the value is compared as a float, whatever header type the store
// returned.
float First(const cv::Mat& m) { return MatF(m)(0, 0); }

TEST(FeatureDataDefaultMatOnDisk, ReadsThroughACacheOfTheStoreReadLast) {
  const testing::ScratchDir dir;
  FeatureDataDefaultMatOnDisk a(CountingRows(3, 2, 0), dir / "a.arc");
  FeatureDataDefaultMatOnDisk b(CountingRows(3, 2, 100), dir / "b.arc");
  EXPECT_TRUE(boost::filesystem::exists(dir / "a.arc"));

  // Kept on purpose across the later loads. Row 1 of a 3 x 2 matrix counting from 0 starts at 1 *
  // 2 = 2.
  const cv::Mat a_row = a.ReturnElementMat(1);
  EXPECT_EQ(First(a_row), 2.0f);
  // A second read of the same store comes from the cache: the file is not opened again.
  boost::filesystem::remove(dir / "a.arc");
  EXPECT_EQ(First(a.ReturnElementMat(2)), 4.0f);

  // Reading b replaces the cache with a matrix of the same size; a's row keeps its values.
  EXPECT_EQ(First(b.ReturnElementMat(0)), 100.0f);
  EXPECT_EQ(First(a_row), 2.0f);

  // Reading a again loads its file again.
  EXPECT_ERROR(a.ReturnElementMat(0), FileError,
               "Unable to open feature file for loading: " + (dir / "a.arc").string());
  // A second store written to the same path brings the file back with new values. Store a finds
  // its data by path, so its next read gives 50 and not the 0 it was built with.
  FeatureDataDefaultMatOnDisk rewritten(CountingRows(3, 2, 50), dir / "a.arc");
  EXPECT_EQ(First(a.ReturnElementMat(0)), 50.0f);
  EXPECT_EQ(First(b.ReturnElementMat(0)), 100.0f);  // after a failed load too
}

TEST(FeatureDataDefaultMatOnDisk, AnswersRowsAndFlattensRanks) {
  const testing::ScratchDir dir;
  const MatF big = CountingRows(4, 4, 0);
  // The view covers columns 1 and 2 of rows 0 to 2, that is {1, 2}, {5, 6}, {9, 10}. Its rows are
  // not adjacent in memory, so writing them as one run of six floats would save the wrong values.
  FeatureDataDefaultMatOnDisk store(big(cv::Rect(1, 0, 2, 3)), dir / "s.arc");  // a view
  EXPECT_EQ(VecF(store.ReturnElementMat(2)), (VecF{9, 10}));
  EXPECT_ERROR(store.ReturnElementMat(3), RuntimeError, "Index out of range: 3");
  EXPECT_ERROR(store.ReturnElementMat(-1), RuntimeError, "Index out of range: -1");
  // An empty list over 3 ranks stands for all of them, hence three rows.
  EXPECT_EQ(store.ReturnFlattenData(Indexes({}, 3)).rows, 3);
  EXPECT_EQ(VecF(store.ReturnFlattenData(Indexes({0, 2}, 3)).reshape(1, 1)), (VecF{1, 2, 9, 10}));
  EXPECT_ERROR(store.ReturnElementMat32F(0), RuntimeError, "not implemented");
  EXPECT_ERROR(store.ReturnElementMat8U(0), RuntimeError, "not implemented");
  // The samples are fixed once the file is written; growth is refused instead of leaving file and
  // store out of step.
  EXPECT_ERROR(store.Append(CountingRows(1, 2, 0)), RuntimeError,
               "This data used in features is not supposed to be used with append");
}

TEST(FeatureDataDefaultMatOnDisk, AStoreBuiltWhereAnotherDiedReadsItsOwnFile) {
  const testing::ScratchDir dir;
  // Raw storage, aligned and sized for one store, lets the test decide where the object lives:
  // both stores get the same address. A cache that knew its store by address alone would answer
  // the second read with the first store's 1.
  alignas(FeatureDataDefaultMatOnDisk) unsigned char place[sizeof(FeatureDataDefaultMatOnDisk)];
  auto* first = new (place) FeatureDataDefaultMatOnDisk(CountingRows(1, 1, 1), dir / "1.arc");
  EXPECT_EQ(First(first->ReturnElementMat(0)), 1.0f);
  // Placement new has no matching delete, so the destructor is called by hand, and it must run
  // before the storage is used again.
  first->~FeatureDataDefaultMatOnDisk();
  auto* second = new (place) FeatureDataDefaultMatOnDisk(CountingRows(1, 1, 2), dir / "2.arc");
  EXPECT_EQ(First(second->ReturnElementMat(0)), 2.0f);
  second->~FeatureDataDefaultMatOnDisk();
}

TEST(FeatureDataOnDisk, AFileThatCannotBeWrittenIsAFileErrorAndKeepsTheEarlierOne) {
  const testing::ScratchDir dir;
  // The parent directory was never created, so opening the file fails inside the constructor.
  const BoostPath nowhere = dir / "missing" / "a.arc";
  EXPECT_ERROR(FeatureDataDefaultMatOnDisk(CountingRows(1, 1, 0), nowhere), FileError,
               "Unable to open feature file for saving: " + nowhere.string());

  // A full disk.
  const BoostPath file = dir / "a.arc";
  // Not read before the failed writes, so the check at the end is its first read.
  FeatureDataDefaultMatOnDisk earlier(CountingRows(1, 2, 7), file);
  const std::string message = "Unable to write file: " + file.string();
  {
    // 64 x 64 floats take 16384 bytes, well past the limit of 4096, while opening the file still
    // succeeds. This reaches the write error and not the open error above.
    const testing::FileSizeLimit full_disk(4096);
    EXPECT_ERROR(FeatureDataDefaultMatOnDisk(CountingRows(64, 64), file), FileError, message);
    EXPECT_ERROR(FeatureDataDefaultVecOnDisk(VecMat{CountingRows(64, 64)}, file), FileError,
                 message);
  }
  // A failed save to the same path must leave the earlier content in place; a file truncated on
  // opening would lose {7, 8}.
  EXPECT_EQ(VecF(earlier.ReturnElementMat(0)), (VecF{7, 8}));
}

TEST(FeatureDataDefaultVecOnDisk, AnswersOnlyWholeSamples) {
  const testing::ScratchDir dir;
  // Three channels of bytes beside a float sample: each sample's type and shape must survive the
  // file.
  const cv::Mat u(2, 3, CV_8UC3, cv::Scalar(1, 2, 3));
  FeatureDataDefaultVecOnDisk store({CountingRows(1, 2, 5), u}, dir / "v.arc");
  FeatureDataDefaultVecOnDisk other({CountingRows(1, 1, 9)}, dir / "w.arc");
  EXPECT_EQ(First(store.ReturnElementMat(0)), 5.0f);
  // Reading the other store in between replaces the cached samples, so the next read of `store`
  // has to load them again.
  EXPECT_EQ(First(other.ReturnElementMat(0)), 9.0f);
  const cv::Mat back = store.ReturnElementMat(1);
  EXPECT_EQ(back.type(), CV_8UC3);
  // The infinity norm is the largest absolute difference, so 0 means that every channel of every
  // pixel matches.
  EXPECT_EQ(cv::norm(back, u, cv::NORM_INF), 0.0);
  EXPECT_ERROR(store.ReturnElementMat(2), RuntimeError, "Index out of range: 2");
  const std::string lazy =
      "I was lazy: FeatureDataDefaultVecOnDisk does not yet support this method.";
  EXPECT_ERROR(store.ReturnElementMat32F(0), NotImplementedError, lazy);
  EXPECT_ERROR(store.ReturnElementMat8U(1), NotImplementedError, lazy);
  EXPECT_ERROR(store.ReturnFlattenData(Indexes({}, 2)), NotImplementedError, lazy);
}

TEST(FeatureDataOnDisk, StoresOfOneClassCanBeReadFromSeveralThreads) {
  const testing::ScratchDir dir;
  FeatureDataDefaultMatOnDisk a(CountingRows(3, 2, 0), dir / "a.arc");
  FeatureDataDefaultMatOnDisk b(CountingRows(3, 2, 100), dir / "b.arc");
  FeatureDataDefaultVecOnDisk v({CountingRows(1, 2, 10), CountingRows(1, 2, 20)}, dir / "v.arc");
  FeatureDataDefaultVecOnDisk w({CountingRows(1, 2, 30), CountingRows(1, 2, 40)}, dir / "w.arc");
  // Each thread reads its own store while another one of the same class refills the cache. What
  // they read is checked once all have run: results keep their values through the refills. (So
  // the last header of each cached matrix also goes after the threads end: OpenCV drops its
  // references in code that ThreadSanitizer does not see.)
  constexpr int kReads = 100;
  struct Reader {
    // A reference to the base class lets one array mix both kinds of store.
    FeatureData& store;
    int samples;
    float first;
    float step;  // between the first values of consecutive samples
    VecMat read;
  };
  // Rows of two columns start 2 apart; the vector samples were built to start 10 apart. For the
  // first reader, read 5 is sample 5 % 3 = 2 and must start with 0 + 2 * 2 = 4.
  Reader readers[] = {{a, 3, 0, 2, {}}, {b, 3, 100, 2, {}}, {v, 2, 10, 10, {}}, {w, 2, 30, 10, {}}};
  std::vector<std::thread> threads;
  for (Reader& reader : readers) {
    // Capturing by reference is sound because the array outlives the joins and each thread appends
    // only to its own reader's list.
    threads.emplace_back([&reader] {
      for (int i = 0; i < kReads; ++i) {
        reader.read.push_back(reader.store.ReturnElementMat(i % reader.samples));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const Reader& reader : readers) {
    // Must stop the test on failure, since the loop below indexes up to kReads - 1.
    ASSERT_EQ(reader.read.size(), static_cast<std::size_t>(kReads));
    for (int i = 0; i < kReads; ++i) {
      ASSERT_EQ(First(reader.read[i]),
                reader.first + reader.step * static_cast<float>(i % reader.samples))
          << reader.first << ", read " << i;
    }
  }
}

TEST(FeatureOnDisk, RefusedFramesWriteNoFile) {
  const testing::ScratchDir dir;
  // Three samples against two frames. The check has to come before the store is built, because
  // building it writes the file.
  EXPECT_ERROR(Feature(CountingRows(3, 1, 0), dir / "f.arc", Indexes({0, 4}, 5)), RuntimeError,
               "Wrong size of the vector index in the Feature constructor");
  EXPECT_ERROR(Feature(VecMat{CountingRows(1, 1, 0)}, dir / "g.arc", Indexes({}, 2)), RuntimeError,
               "Wrong size of the vector index in the Feature constructor");
  EXPECT_FALSE(boost::filesystem::exists(dir / "f.arc"));
  EXPECT_FALSE(boost::filesystem::exists(dir / "g.arc"));
  // The path refused above works once the counts agree. Frame 3 has rank 1, so it gives the second
  // sample, 8.
  const Feature feature(CountingRows(2, 1, 7), dir / "f.arc", Indexes({1, 3}, 4));
  EXPECT_EQ(First(feature[3]), 8.0f);
}

}  // namespace
}  // namespace tavlix
