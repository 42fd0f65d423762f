// Every kind of file the engine reads, each with a small good copy and the engine's way of reading
// it and using what loaded: the table that the damaged-input sweep and the fuzz targets share.
//
//   for (const FileKind& kind : FileKinds()) {
//     kind.write_good(path);
//     const Use use = kind.load(path);  // throws when the file is refused
//     use();                            // may throw too: a model that does not fit its input
//   }
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <opencv2/core.hpp>

#include "core/base/MapperConfig.h"
#include "core/series/FeatureDataOnDisk.h"
#include "core/series/TimeSeries.h"
#include "cvext/CascadeClassifierAtPOI.h"
#include "mapper/MapperLoading.h"
#include "mapper/features/ApproxKernel.h"
#include "mapper/features/LDAProjection.h"
#include "mapper/features/PCAProjection.h"
#include "mapper/models/ClassifierSVM.h"
#include "mapper/models/LinearRegression.h"
#include "mapper/models/RandomForest.h"
#include "ml/rtrees.h"
#include "ml/rtrees_serialization.h"
#include "ml/svm.h"
#include "ml/svm_serialization.h"
#include "ml/svm_test_models.h"
#include "support/archive_bytes.h"
#include "support/file_bytes.h"
#include "support/registry_testing.h"
#include "support/small_files.h"
#include "support/trained_mapper.h"
#include "utils/EncryptRC4.h"
#include "utils/archive_file.h"
#include "utils/errors.h"
#include "utils/portable_binary_archive.h"

namespace tavlix::testing {

using Use = std::function<void()>;

// One kind of file: a small good copy, and how the engine reads one. `load` throws when the file
// is refused and otherwise returns what uses the loaded result, which may throw too.
struct FileKind {
  const char* name;
  const char* extension;
  std::function<void(const BoostPath&)> write_good;
  std::function<Use(const BoostPath&)> load;
  bool cuts_refused = true;  // false for text whose final newline may go
  int random_copies = 2000;
  bool swept_beside_reader = false;  // its damaged-input sweep lives with the reader's tests
  // Further good files, of other layouts of the kind: more seeds of its fuzz target.
  std::vector<std::string> other_goods = {};
};

inline Use ApplyTo(std::shared_ptr<Mapper> mapper, TimeSeries probe) {
  return [mapper = std::move(mapper), probe = std::move(probe)]() mutable { mapper->Apply(probe); };
}

// The widest input made for a model: wider ones, which a record can declare without holding
// their values (a sample width beside a short list of the components used), are only loaded.
inline constexpr int kWidestProbe = 1 << 20;

// Two rows of `width` varied values, the input of a model that declares that width.
inline MatF ProbeRows(int width) {
  MatF rows(2, width);
  for (int c = 0; c < width; ++c) {
    rows(0, c) = 0.5f + 0.25f * static_cast<float>(c % 5);
    rows(1, c) = -1.0f + 0.125f * static_cast<float>(c % 7);
  }
  return rows;
}

// A mapper of `type` whose model is the file, applied to `probe`: for the models whose input the
// tracker fixes, not the model.
inline FileKind MapperKind(const char* type, const char* params, const char* io,
                           const std::string& good, const TimeSeries& probe) {
  return {type, ".bin", [good](const BoostPath& path) { WriteBytes(path, good); },
          [type, params, io, probe](const BoostPath& path) {
            auto mapper = MakeMapper(type, params, io);
            mapper->Load(path);
            return ApplyTo(mapper, probe);
          }};
}

template <class Model, class = void>
struct HasModelCache : std::false_type {};
template <class Model>
struct HasModelCache<Model, std::void_t<typename Model::ModelData>> : std::true_type {};

// Reads the model file into `mapper` as its Load does, but past the process-wide cache, which
// would keep every copy that loads for as long as a sweep or a fuzz run lasts.
template <class Model>
void LoadPastTheCache(Model& mapper, const BoostPath& path) {
  typename Model::ModelData data;
  LoadArchiveFile(
      path, "Unable to open mapper file for loading: ", [&](portable_binary_iarchive& archive) {
        mapper.LoadModelDataFromFile(archive, data);
      });
  mapper.LoadModel(data);
}

// A mapper of type `Model` whose model is the file, applied as its graph applies it: to rows of
// the width that the loaded model declares (`width`).
template <class Model>
inline FileKind WidthKind(const char* type, const char* params, const std::string& good,
                          std::function<int(const Model&)> width) {
  return {type, ".bin", [good](const BoostPath& path) { WriteBytes(path, good); },
          [type, params, width](const BoostPath& path) {
            auto mapper = MakeMapper(type, params, kDefaultIO);
            Model& model = dynamic_cast<Model&>(*mapper);
            if constexpr (HasModelCache<Model>::value) {
              LoadPastTheCache(model, path);
            } else {
              mapper->Load(path);
            }
            const int n = width(model);
            if (n < 1 || n > kWidestProbe) return Use([] {});
            return ApplyTo(mapper, RowSeries(ProbeRows(n)));
          }};
}

inline Use UseRecords(const BoostPath& path) {
  const VecMapperConfig records = MapperConfig::LoadMultiple(path, true);
  return [records] {
    for (const MapperConfig& record : records) {
      try {
        LoadMapper(record);
      } catch (const std::exception&) {
        // a record the registry refuses
      }
    }
  };
}

// Detects on a picture a few pixels larger than the cascade's window, as the detector scans a
// frame; a window beyond the widest probe is only loaded.
inline Use DetectWith(const BoostPath& path) {
  auto cascade = std::make_shared<CascadeClassifierAtPOI>();
  if (!cascade->load(path.string())) throw std::runtime_error("not a cascade");
  const cv::Size window = cascade->getOriginalWindowSize();
  if (window.width < 1 || window.height < 1 ||
      static_cast<double>(window.width) * window.height > kWidestProbe) {
    return [] {};
  }
  return [cascade, window] {
    cv::Mat image(std::max(16, window.height + 4), std::max(16, window.width + 4), CV_8U);
    for (int y = 0; y < image.rows; ++y) {
      for (int x = 0; x < image.cols; ++x)
        image.at<uchar>(y, x) = static_cast<uchar>(13 * x + 7 * y);
    }
    std::vector<cv::Rect> boxes;
    std::vector<int> levels;
    std::vector<double> weights;
    cascade->detectMultiScale(image, boxes, levels, weights, 1.1, 0, 2, cv::Size(), cv::Size(),
                              true, {});
  };
}

// A Warp3D of the triangles, as the engine configures one.
inline std::shared_ptr<Mapper> TriangleWarp(const BoostPath& path, bool symmetry_fix) {
  return MakeMapper("Warp3D",
                    R"({"triang_config_path": ")" + path.string() +
                        R"(", "frame_width": 24, "frame_height": 20, "symmetry_fix_threshold": 1.2,
                           "with_symmetry_fix": )" +
                        (symmetry_fix ? "true}" : "false}"),
                    R"({"input": {"input_frame": "frame", "src_points": "src",
                                  "dest_points": "dest"}, "output": "out"})");
}

// Warps a frame with the triangles as Warp3D does, between two shapes of the tracker's 34 points:
// without the symmetry fix and, when the list holds whole mirrored pairs, with it.
inline Use WarpWith(const BoostPath& path) {
  std::vector<std::shared_ptr<Mapper>> warps = {TriangleWarp(path, false)};
  try {
    warps.push_back(TriangleWarp(path, true));
  } catch (const ConfigurationError&) {
    // not whole mirrored pairs: refused by a warp with the fix, as the engine refuses it
  }
  cv::Mat frame(90, 100, CV_8U);
  for (int y = 0; y < frame.rows; ++y) {
    for (int x = 0; x < frame.cols; ++x) frame.at<uchar>(y, x) = static_cast<uchar>(13 * x + 7 * y);
  }
  // Rows of (x, y, z): the source inside the frame, the destination another shape.
  MatF src(1, 3 * 34);
  MatF dest(1, 3 * 34);
  cv::RNG(7).fill(src, cv::RNG::UNIFORM, 5.0f, 85.0f);
  cv::RNG(8).fill(dest, cv::RNG::UNIFORM, -20.0f, 40.0f);
  TimeSeries probe({0});
  probe.SetFeature("frame", VecMat{frame}, Indexes());
  probe.SetFeature("src", src, Indexes());
  probe.SetFeature("dest", dest, Indexes());
  return [warps, probe] {
    for (const std::shared_ptr<Mapper>& warp : warps) {
      TimeSeries series = probe;
      warp->Apply(series);
    }
  };
}

// A feature store is written by the store itself; the damaged copy then replaces its file.
template <class Store, class Samples>
inline FileKind StoreKind(const char* name, Samples samples) {
  return {name, ".bin",
          [samples](const BoostPath& path) {
            const Store store(samples, path.string() + ".store");
            boost::filesystem::copy_file(path.string() + ".store", path,
                                         boost::filesystem::copy_options::overwrite_existing);
          },
          [samples](const BoostPath& path) {
            auto store = std::make_shared<Store>(samples, path.string() + ".store");
            boost::filesystem::copy_file(path, path.string() + ".store",
                                         boost::filesystem::copy_options::overwrite_existing);
            store->ReturnElementMat(0);
            return [store] { store->ReturnElementMat(1); };
          }};
}

// Reads every sample of every feature, one by one and whole (at the frames that it holds).
inline void ReadFeatures(const TimeSeries& series) {
  for (const std::string& name : series.ListFeatureKey("")) {
    for (int frame = 0; frame < series.NbTimestamps(); ++frame) {
      if (series.FeatureExist(name, frame)) series(name, frame);
    }
    series(name, series.IndxFeature(name));
  }
}

// A feature file of one feature, written and read as the engine does, for the same timestamps.
inline FileKind FeatureFileKind() {
  const VecI timestamps = {0, 40, 80};
  return {"feature_file", ".bin",
          [timestamps](const BoostPath& path) {
            TimeSeries series(timestamps);
            series.SetFeature("f", Rows({{1, 2}, {3, 4}}), VecI{0, 2});
            series.Save(path, {"f"});
          },
          [timestamps](const BoostPath& path) {
            auto series = std::make_shared<TimeSeries>(timestamps);
            series->Load(path, {"f"});
            return Use([series] { ReadFeatures(*series); });
          }};
}

inline FileKind BytesKind(const char* name, const char* extension, const std::string& good,
                          std::function<Use(const BoostPath&)> load, bool cuts_refused = true) {
  return {name, extension, [good](const BoostPath& path) { WriteBytes(path, good); },
          std::move(load), cuts_refused};
}

inline std::string SmallForest() {
  const ToyData data = MakeToyData(2, 6);
  CvRTParams params;
  params.max_depth = 2;
  params.min_sample_count = 2;
  params.term_crit.type = CvTermCriteria::ITER;
  params.term_crit.max_iter = 2;
  QmRTrees forest;
  forest.train(data.samples, CV_ROW_SAMPLE, data.labels, {}, {}, {}, {}, params);
  return SaveToBytes(forest);
}

inline std::vector<FileKind> FileKinds() {
  const char* points_io =
      R"({"input": {"input_point1": "p1", "input_point2": "p2"}, "output": "out"})";
  FileKind pose = BytesKind("Pose3D", ".bin", SmallHeadModel(), [](const BoostPath& path) {
    auto mapper = MakeMapper("Pose3D", R"({"model_path": ")" + path.string() + "\"}",
                             R"({"input": "in", "output": {"model": "model", "rotation": "a",
                                 "mat_rot": "r", "src_warp": "s", "dest_warp": "d"}})");
    MatF landmarks(1, 68);
    cv::RNG(3).fill(landmarks, cv::RNG::UNIFORM, 100.0f, 200.0f);
    return ApplyTo(mapper, RowSeries(landmarks));
  });
  pose.random_copies = 400;  // the largest file: its byte-by-byte pass already reads 14,000 copies
  // A linear classifier, as the sample's smile model is; the other types seed the fuzz target.
  FileKind svm = WidthKind<ClassifierSVM>(
      "ClassifierSVM", "{}",
      SaveToBytes(Trained(MakeToyData(2, 4), Params(QmSVM::C_SVC, QmSVM::LINEAR))),
      [](const ClassifierSVM& classifier) { return classifier.model()->get_var_all(); });
  for (const auto& [svm_type, kernel_type] :
       {std::pair{QmSVM::C_SVC, QmSVM::RBF}, std::pair{QmSVM::NU_SVC, QmSVM::POLY},
        std::pair{QmSVM::ONE_CLASS, QmSVM::LAP}, std::pair{QmSVM::EPS_SVR, QmSVM::XSI2},
        std::pair{QmSVM::NU_SVR, QmSVM::HIK}}) {
    const bool classifier = svm_type == QmSVM::C_SVC || svm_type == QmSVM::NU_SVC;
    svm.other_goods.push_back(
        SaveToBytes(Trained(MakeToyData(classifier ? 3 : 2, 4), Params(svm_type, kernel_type))));
  }
  return {
      WidthKind<PCAProjection>("PCAProjection", R"({"nb_components": 2})", SmallPcaModel(),
                               [](const PCAProjection& pca) { return pca.mean().cols; }),
      WidthKind<LDAProjection>("LDAProjection", R"({"nb_components": 2})", SmallLdaModel(),
                               [](const LDAProjection& lda) { return lda.projection().rows; }),
      WidthKind<LinearRegression>(
          "LinearRegression", "{}", SmallLinearModel(),
          [](const LinearRegression& regression) { return regression.weights().rows; }),
      MapperKind(
          "MeanGuess", "{}", points_io, SmallMeanGuessModel(),
          MakeSeries({0, 40}, {{"p1", Rows({{0, 0}, {10, 4}})}, {"p2", Rows({{10, 4}, {0, 0}})}})),
      // The same record, read by the mapper that inverts it: rows of three points.
      MapperKind("SimpleInvMeanGuess", R"({"interior_points": false})", kDefaultIO,
                 SmallMeanGuessModel(), RowSeries(Rows({{0, 0, 10, 4, 5, 2}, {1, 1, 1, 1, 1, 1}}))),
      WidthKind<ApproxKernel>("ApproxKernel", R"({"gamma": 1, "nb_comp": 1})", SmallKernelModel(),
                              [](const ApproxKernel& kernel) { return kernel.landmarks().cols; }),
      // The classifiers' records through their mappers, on samples of the model's width.
      svm,
      WidthKind<RandomForest>("RandomForest",
                              R"({"max_depth": 2, "max_trees": 2, "min_sample": 2})", SmallForest(),
                              [](const RandomForest& forest) {
                                const CvDTreeTrainData* data = forest.model()->get_data();
                                return data == nullptr ? 0 : data->var_all;
                              }),
      pose,
      BytesKind("config_json", ".json", kSmallConfiguration, UseRecords),
      BytesKind("config_conf", ".conf",
                EncryptRC4().Encrypt(std::string(kSmallConfiguration), MapperConfig::CipherKey()),
                UseRecords),
      // A text archive still loads without its final newline.
      BytesKind("triangles", ".txt", SmallTriangleArchive(), WarpWith, false),
      BytesKind("cascade", ".xml", kSmallCascade, DetectWith, false),
      StoreKind<FeatureDataDefaultMatOnDisk>("matrix_store", SmallStoreMatrix()),
      StoreKind<FeatureDataDefaultVecOnDisk>("vector_store", SmallStoreVector()),
      FeatureFileKind(),
  };
}

// A record read from the file's bytes through a portable archive, then used by `use`.
template <class Record>
FileKind RecordKind(const char* name, const std::string& good,
                    std::function<void(const Record&)> use) {
  FileKind kind{name, ".bin", [good](const BoostPath& path) { WriteBytes(path, good); },
                [use](const BoostPath& path) {
                  auto record = std::make_shared<Record>();
                  LoadFromBytes(ReadBytes(path), *record);
                  return Use([record, use] { use(*record); });
                }};
  kind.swept_beside_reader = true;
  return kind;
}

inline std::string SmallSeriesList() {
  TimeSeries series({0, 40});
  series.SetFeature("f", Rows({{1, 2}, {3, 4}}), VecI{0, 1});
  ListTimeSeries list;
  list.list_time_series_ = {series, TimeSeries({1, 2})};
  return SaveToBytes(list);
}

// The kinds whose sweeps live beside their readers, for the fuzz targets.
inline std::vector<FileKind> RecordKinds() {
  return {
      RecordKind<QmSVM>("svm",
                        SaveToBytes(Trained(MakeToyData(2, 4), Params(QmSVM::C_SVC, QmSVM::RBF))),
                        [](const QmSVM& svm) {
                          const int n = svm.get_var_all();
                          if (n < 1 || n > kWidestProbe) return;
                          const MatF rows = ProbeRows(n);
                          svm.predict(rows.row(0), true);
                          svm.predict(rows.row(1), false);
                        }),
      RecordKind<QmRTrees>("forest", SmallForest(),
                           [](const QmRTrees& forest) {
                             const CvDTreeTrainData* data = forest.get_data();
                             const int n = data == nullptr ? 0 : data->var_all;
                             if (n < 1 || n > kWidestProbe) return;
                             const MatF rows = ProbeRows(n);
                             forest.predict(rows.row(0));
                             forest.predict_prob(rows.row(1));
                           }),
      RecordKind<ListTimeSeries>("series", SmallSeriesList(),
                                 [](const ListTimeSeries& list) {
                                   for (const TimeSeries& series : list.list_time_series_) {
                                     ReadFeatures(series);
                                   }
                                 }),
  };
}

// Every kind, by name: the table's own and the record kinds.
inline FileKind FileKindNamed(const std::string& name) {
  std::vector<FileKind> kinds = FileKinds();
  for (FileKind& kind : RecordKinds()) kinds.push_back(std::move(kind));
  for (FileKind& kind : kinds) {
    if (name == kind.name) return kind;
  }
  throw std::invalid_argument("no file kind " + name);
}

}  // namespace tavlix::testing
