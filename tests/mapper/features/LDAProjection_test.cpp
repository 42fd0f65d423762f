#include "mapper/features/LDAProjection.h"

#include <cmath>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <boost/property_tree/exceptions.hpp>

#include "core/sampling/Mask.h"
#include "support/expect_error.h"
#include "support/registry_testing.h"
#include "support/scratch_dir.h"
#include "support/trained_mapper.h"

namespace tavlix::testing {
namespace {

// Four rows around `centre`: (+-1, 0) and (0, +-2) from it.
MatF Cluster(float x, float y) { return Rows({{x + 1, y}, {x - 1, y}, {x, y + 2}, {x, y - 2}}); }

// Column `c` of `m` scaled to unit length, its first element made positive.
MatF UnitColumn(const MatF& m, int c) {
  MatF column = m.col(c).clone();
  column /= cv::norm(column) * (column(0) < 0 ? -1 : 1);
  return column;
}

TEST(LDAProjection, NeedsAComponentCountAndNoOtherKey) {
  EXPECT_THROW(LDAProjection(Json("{}")), boost::property_tree::ptree_bad_path);
  EXPECT_ERROR(LDAProjection(Json(R"({"nb_components": 1, "prior": 2})")), ConfigurationError,
               "Unexpected key(s) found in LDAProjection initialization: prior");
}

TEST(LDAProjection, LoadingKeepsTheFirstCountColumnsOrAllOfThem) {
  ScratchDir dir;
  const MatF projection = Rows({{1, 0, 0, 2, 1}, {0, 1, 0, 0, -1}, {0, 0, 1, 1, 0}});
  WriteRecords(dir / "lda.bin", projection);
  const MatF rows = Rows({{1, 2, 3}, {0, 0, 1}});
  const MatF all = Rows({{1, 2, 3, 5, -1}, {0, 0, 1, 1, 0}});
  // A count below 1 keeps every column, as training does for such a count.
  const std::pair<int, int> cases[] = {{2, 2}, {5, 5}, {7, 5}, {0, 5}, {-1, 5}};
  for (const auto& [count, columns] : cases) {
    auto lda = MakeMapper("LDAProjection", "{\"nb_components\": " + std::to_string(count) + "}");
    lda->Load(dir / "lda.bin");
    EXPECT_EQ(Values(BatchRows(*lda->CloneShared(), RowSeries(rows))),
              Values(all.colRange(0, columns).clone()))
        << count;
    // A cut projection saves and loads again.
    lda->Save(dir / "again.bin");
    lda->Load(dir / "again.bin");
    EXPECT_EQ(Values(BatchRows(*lda, RowSeries(rows))), Values(all.colRange(0, columns).clone()))
        << count;
  }

  auto lda = MakeMapper("LDAProjection", R"({"nb_components": 2})");
  lda->Load(dir / "lda.bin");
  WriteRecords(dir / "empty.bin", MatF());
  EXPECT_THROW(lda->Load(dir / "empty.bin"), RuntimeError);
  EXPECT_EQ(Values(BatchRows(*lda, RowSeries(rows))), (VecF{1, 2, 0, 0}));
  EXPECT_THROW(BatchRows(*lda, RowSeries(Rows({{1, 2}}))), cv::Exception);
}

TEST(LDAProjection, TrainingFindsTheDiscriminantDirection) {
  // Within-class scatter diag(4, 16), class means (0, 0) and (4, 4): the direction is
  // Sw^-1 (4, 4), along (4, 1).
  MatF samples = Cluster(0, 0);
  samples.push_back(Cluster(4, 4));
  const MatF labels = Rows({{0}, {0}, {0}, {0}, {1}, {1}, {1}, {1}});
  LDAProjection lda(Json(R"({"nb_components": 1})"));
  lda.Train(samples, labels);
  ASSERT_EQ(lda.projection().size(), cv::Size(1, 2));
  const float norm = std::sqrt(17.0f);
  ExpectSameRows(UnitColumn(lda.projection(), 0), Rows({{4 / norm}, {1 / norm}}), 1e-5f);

  // Three labels: at most two components, whatever the count asks. Labels are told apart by
  // their exact value: 1.25 is a class of its own, not 1.
  samples.push_back(Cluster(-4, 8));
  MatF three = labels.clone();
  three.push_back(Rows({{1.25f}, {1.25f}, {1.25f}, {1.25f}}));
  for (const auto& [count, columns] : {std::pair{7, 2}, {0, 2}, {-3, 2}, {1, 1}}) {
    LDAProjection more(Json("{\"nb_components\": " + std::to_string(count) + "}"));
    more.Train(samples, three);
    EXPECT_EQ(more.projection().size(), cv::Size(columns, 2)) << count;
  }

  EXPECT_THROW(lda.Train(samples, labels), cv::Exception);  // 12 rows, 8 labels
}

// Three classes over two sequences, with the frames outside the mask labelled as a fourth class
// far away; a count of 0 keeps every component in training and on loading.
TEST(LDAProjection, GoesThroughTrainingSavingAndLoadingToTheSamePredictions) {
  MatF first = Cluster(0, 0);
  first.push_back(Rows({{50, -50}, {60, -40}}));
  MatF second = Cluster(4, 4);
  second.push_back(Cluster(-4, 8));
  ListTimeSeries list;
  list.list_time_series_.push_back(MakeSeries(
      {0, 40, 80, 120, 160, 200}, {{"hog", first}, {"y", Rows({{0}, {0}, {0}, {0}, {3}, {3}})}}));
  list.list_time_series_.push_back(
      MakeSeries({0, 40, 80, 120, 160, 200, 240, 280},
                 {{"hog", second}, {"y", Rows({{1}, {1}, {1}, {1}, {2}, {2}, {2}, {2}})}}));
  Mask mask(&list);
  mask.SetActiveElements(0, {0, 1, 2, 3});

  ScratchDir dir;
  TrainedPair pair = TrainSaveAndLoad(
      R"({"type": "LDAProjection", "params": {"nb_components": 0},
          "io": {"input": "in", "output": "out"}})",
      mask, {Json(R"({"input": "hog", "label": "y"})")}, dir / "lda.bin");
  auto trained = std::dynamic_pointer_cast<LDAProjection>(pair.trained);
  ASSERT_EQ(trained->projection().size(), cv::Size(2, 2));  // the fourth class is masked out

  // The same classes without the masked-out frames give the same projection.
  MatF samples = Cluster(0, 0);
  samples.push_back(second);
  LDAProjection direct(Json(R"({"nb_components": 0})"));
  direct.Train(samples, Rows({{0}, {0}, {0}, {0}, {1}, {1}, {1}, {1}, {2}, {2}, {2}, {2}}));
  ExpectSameRows(trained->projection(), direct.projection(), 0);

  const TimeSeries probe = RowSeries(Rows({{1, 2}, {-3, 0.5f}, {10, -7}}));
  const MatF batch = BatchRows(*pair.loaded, probe);
  ASSERT_EQ(batch.size(), cv::Size(2, 3));
  ExpectSameRows(BatchRows(*pair.trained, probe), batch, 0);
  ExpectSameRows(FrameRows(*pair.loaded, probe, {kIn}), batch, 1e-6f);
}

}  // namespace
}  // namespace tavlix::testing
