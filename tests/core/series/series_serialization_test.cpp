/*
 * Checks the archive form of indexes, features, series and datasets, by exact bytes for small
 * objects and by saving and loading again. MakeSeries builds the larger sample and
 * ExpectSameSeries compares it frame by frame. A store used by several features must come back as
 * one object. The refusal tests feed hand-written or patched bytes and expect an exception, while
 * the last test also accepts that a randomly damaged file still loads.
 */
#include "core/series/series_serialization.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "support/archive_bytes.h"
#include "support/expect_error.h"
#include "support/log_capture.h"
#include "support/same_matrix.h"
#include "utils/portable_binary_archive.h"

namespace tavlix {
namespace {

using testing::BodyHex;
using testing::FromHex;
using testing::Hex;
using testing::LoadFromBytes;
using testing::RoundTrip;
using testing::SameMatrix;
using testing::SaveToBytes;
using testing::ToHex;
using testing::WithHeader;

// Replaces the only occurrence of `from` (hex) in `bytes` by `to` (hex, same length).
std::string Patch(std::string bytes, std::string_view from_hex, std::string_view to_hex) {
  const std::string from = FromHex(from_hex);
  const auto at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << from_hex;
  // A second match would mean that the patch might hit another field with the same bytes. A
  // missing pattern makes replace() below throw out_of_range, because npos lies past the end.
  EXPECT_EQ(bytes.find(from, at + 1), std::string::npos) << from_hex;
  return bytes.replace(at, from.size(), FromHex(to_hex));
}

Indexes Erased() {
  Indexes indexes({3}, 5);
  indexes.erase(0);  // the empty object: empty list, length 0
  return indexes;
}

Indexes ExplicitComplete() {
  Indexes indexes({}, 3);
  // An empty list over 3 frames stands for all of them; this writes it out as {0, 1, 2}, the same
  // frames in another stored form.
  indexes.EmptyToAllIndex();
  return indexes;
}

TEST(SeriesSerialization, IndexesKeepTheirStoredForm) {
  // class information (tracked, version 1) | object id | data_ | nb_elements_
  EXPECT_EQ(BodyHex(Indexes({1, 3}, 5)), Hex("01 01 01 01 | 00 | 01 02 00 01 01 01 03 | 01 05"));
  // These forms include both ways to cover every frame, implied and written out. data() itself is
  // compared, since loading one form as the other would keep the meaning but change the list.
  const Indexes cases[] = {Indexes(),          Indexes({}, 5),     Indexes({-1}, 3),
                           Indexes({1, 3}, 5), ExplicitComplete(), Erased()};
  for (const Indexes& indexes : cases) {
    const Indexes loaded = RoundTrip(indexes);
    EXPECT_EQ(loaded.data(), indexes.data()) << ToHex(SaveToBytes(indexes));
    EXPECT_EQ(loaded.nb_elements(), indexes.nb_elements());
    EXPECT_GE(loaded.data().capacity(), 1000u);
  }
}

TEST(SeriesSerialization, IndexesThatBreakTheirFormsAreRefused) {
  // After the count and the item version, a number is a size byte followed by its bytes; zero is a
  // lone 00 and a negative number has a negative size. So 01 02 00 FF 01 01 02 reads as 2 items,
  // -1 and 2. The fifth case puts position 5 on an axis of length 5, whose last position is 4.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"01 02 00 01 02 01 01", "01 05"},  // decreasing
      {"01 02 00 01 01 01 01", "01 05"},  // repeated
      {"01 02 00 FF 01 01 02", "01 05"},  // -1 before a position
      {"01 01 00 FF 02", "01 03"},        // negative
      {"01 02 00 00 01 05", "01 05"},     // past the axis
      {"00 00", "FF 01"},                 // negative length
  };
  for (const auto& [data, nb] : cases) {
    const std::string bytes =
        WithHeader("01 01 01 01 00 " + std::string(data) + " " + std::string(nb));
    Indexes indexes;
    EXPECT_ERROR(LoadFromBytes(bytes, indexes), RuntimeError, "Invalid Indexes object.");
  }
}

TEST(SeriesSerialization, FeaturesKeepTheirFramesSamplesAndSharing) {
  const MatF rows = (MatF(2, 3) << 1, 2, 3, 4, 5, 6);
  // Row 0 belongs to frame 0 and row 1 to frame 2, so frame 2 below must give rows.row(1).
  const Feature matrix(rows, Indexes({0, 2}, 3));
  const Feature vector(VecMat{cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)), MatF(1, 4, 0.5f)},
                       Indexes());
  const Feature shared(matrix.indexes(), matrix.data());

  // Feature (tracked, version 1, object 0) | Indexes (object 1): {0, 2} over 3 | the shared
  // pointer (untracked, version 1) | the store's class id 4 and key | its tracking, version 1 and
  // object id 2 | its FeatureData base (untracked, version 1) | its matrix.
  const std::string hex = BodyHex(matrix);
  const std::string expected =
      Hex("01 01 01 01 00 | 01 01 01 01 01 01 01 02 00 00 01 02 01 03 | 00 01 01 | 01 04 01 15 " +
          ToHex("FeatureDataDefaultMat") + " | 01 01 01 01 01 02 | 00 01 01 | 01 01 00 01 03");
  EXPECT_EQ(hex.substr(0, expected.size()), expected);

  Feature a;
  Feature b;
  Feature c;
  // All three go into one archive. A shared pointer is recognised only within its archive, so
  // loading c from a separate one would give it a store of its own.
  LoadFromBytes(SaveToBytes(matrix, vector, shared), a, b, c);
  EXPECT_EQ(a.indexes(), matrix.indexes());
  EXPECT_TRUE(SameMatrix(a(a.indexes()), rows));
  EXPECT_TRUE(SameMatrix(a[2], rows.row(1)));
  ASSERT_NE(dynamic_cast<FeatureDataDefaultVec*>(b.data().get()), nullptr);
  EXPECT_TRUE(SameMatrix(b[0], cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3))));
  EXPECT_TRUE(SameMatrix(b[1], MatF(1, 4, 0.5f)));
  EXPECT_EQ(c.data(), a.data());  // one store again

  const Feature empty = RoundTrip(Feature());
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_TRUE(empty.indexes().NoData());
}

TEST(SeriesSerialization, RealTimeStoresAreNotSaved) {
  Feature ring(Indexes({-1}, 1), std::make_shared<FeatureDataRTWindowed>(2));
  ring.Append(0, MatF(1, 2, 1.0f));
  // Indexes can be saved on their own, so it is the ring store that makes the save fail.
  EXPECT_THROW(SaveToBytes(ring), boost::archive::archive_exception);
}

TimeSeries MakeSeries() {
  TimeSeries series({0, 10, 20});
  series.SetFeature("mat", (MatF(3, 2) << 1, 2, 3, 4, 5, 6), Indexes());
  series.SetFeature("vec", VecMat{cv::Mat(1, 1, CV_8U, 7), cv::Mat(2, 1, CV_16S, -3)}, VecI{0, 2});
  series.SetFeature("shared", series.GetFeatureObject("mat").data(), Indexes());
  Context sequence;
  sequence.data_string_ = "seq7";
  Context study;
  study.data_ = (MatF(1, 2) << 0.25f, 4);
  study.data_string_ = "study";
  series.SetContext(TimeSeries::KEY_NAME_SEQUENCE, sequence);
  series.SetContext(TimeSeries::KEY_NAME_STUDY, study);
  return series;
}

void ExpectSameSeries(const TimeSeries& loaded, const TimeSeries& original) {
  EXPECT_EQ(loaded.timestamps(), original.timestamps());
  ASSERT_EQ(loaded.features().size(), original.features().size());
  for (const auto& [name, feature] : original.features()) {
    const Feature& other = loaded.GetFeatureObject(name);
    EXPECT_EQ(other.indexes(), feature.indexes()) << name;
    // ReturnIndexes() also yields the frames of a feature that covers them all, whose stored list
    // is empty; looping over data() would compare nothing there.
    for (const int frame : feature.indexes().ReturnIndexes()) {
      EXPECT_TRUE(SameMatrix(other[frame], feature[frame])) << name << " " << frame;
    }
  }
  ASSERT_EQ(loaded.all_contexts().size(), original.all_contexts().size());
  for (const auto& [name, context] : original.all_contexts()) {
    EXPECT_EQ(loaded.contexts(name).data_string_, context.data_string_) << name;
    EXPECT_TRUE(SameMatrix(loaded.contexts(name).data_, context.data_)) << name;
  }
}

TEST(SeriesSerialization, SeriesAndDatasetsRoundTrip) {
  const TimeSeries series = MakeSeries();
  const TimeSeries loaded = RoundTrip(series);
  ExpectSameSeries(loaded, series);
  EXPECT_EQ(loaded.GetFeatureObject("shared").data(), loaded.GetFeatureObject("mat").data());
  EXPECT_NE(loaded.GetFeatureObject("vec").data(), loaded.GetFeatureObject("mat").data());

  ListTimeSeries dataset;
  // A default series has no timestamps, which the constructor from a list refuses, yet it must
  // load.
  dataset.list_time_series_ = {series, TimeSeries(), TimeSeries({5})};
  const ListTimeSeries loaded_dataset = RoundTrip(dataset);
  ASSERT_EQ(loaded_dataset.list_time_series_.size(), 3u);
  ExpectSameSeries(loaded_dataset.list_time_series_[0], series);
  EXPECT_TRUE(loaded_dataset.list_time_series_[1].timestamps().empty());
  EXPECT_EQ(loaded_dataset.list_time_series_[2].timestamps(), VecI{5});
  // The first two series share their stores across the dataset as they did when saved.
  EXPECT_EQ(loaded_dataset.list_time_series_[0].GetFeatureObject("mat").data(),
            loaded_dataset.list_time_series_[0].GetFeatureObject("shared").data());
}

TEST(SeriesSerialization, SeriesThatBreakTheirAxisAreRefused) {
  TimeSeries series({0, 10, 20});
  series.SetFeature("f", MatF(2, 1, 1.0f), VecI{0, 2});
  const std::string bytes = SaveToBytes(series);
  // timestamps_ count 3, item version, 0 10 20
  TimeSeries loaded;
  // The first patch turns 10 into 20 (0A to 14), giving 0 20 20, a repeated time. The second
  // leaves {0, 2} over 4, valid as Indexes on its own, so only the comparison with the 3
  // timestamps can refuse it.
  EXPECT_ERROR(
      LoadFromBytes(Patch(bytes, "01 03 00 00 01 0A 01 14", "01 03 00 00 01 14 01 14"), loaded),
      RuntimeError, "Non-increasing time in the construction of a timeseries");
  // the feature's frames: data_ {0, 2} and nb_elements_ 3, made 4
  EXPECT_ERROR(
      LoadFromBytes(Patch(bytes, "01 02 00 00 01 02 01 03", "01 02 00 00 01 02 01 04"), loaded),
      RuntimeError, "Feature: f of wrong nb_elements");
}

// Under AddressSanitizer, ASAN_OPTIONS=max_allocation_size_mb=256 also catches any damaged size
// that would make the reader allocate far beyond the file.
TEST(SeriesSerialization, DamagedSeriesFilesEndInAnExceptionOrAResult) {
  const testing::LogCapture quiet;
  ListTimeSeries dataset;
  dataset.list_time_series_ = {MakeSeries(), TimeSeries({1, 2})};
  const std::string bytes = SaveToBytes(dataset);
  const auto loads = [](const std::string& damaged) {
    try {
      ListTimeSeries loaded;
      LoadFromBytes(damaged, loaded);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  // Every proper prefix must fail, from no bytes at all to one byte short, so nothing at the end
  // of the file may be optional.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(loads(bytes.substr(0, length))) << length;
  }
  // The fixed seed repeats the engine's output on every run, but the distributions may map it to
  // other numbers in another standard library.
  std::mt19937 random(32);
  std::uniform_int_distribution<std::size_t> position(0, bytes.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> changes(1, 4);
  int loaded = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    std::string damaged = bytes;
    for (int n = changes(random); n > 0; --n) {
      damaged[position(random)] = static_cast<char>(byte(random));
    }
    loaded += loads(damaged);
  }
  // A change may write the byte already there or touch just a sample value, so some files still
  // load. None at all would suggest that loads() rejects everything and the loop tests nothing.
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace tavlix
