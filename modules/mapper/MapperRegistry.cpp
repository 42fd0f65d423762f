#include "mapper/MapperRegistry.h"

#include <utility>

#include "core/base/IDMapper.h"
#include "core/base/MapperConfig.h"
#include "mapper/features/ApproxKernel.h"
#include "mapper/features/HOG.h"
#include "mapper/features/HOGGradient.h"
#include "mapper/features/LDAProjection.h"
#include "mapper/features/OCVFeatureDetector.h"
#include "mapper/features/PCAProjection.h"
#include "mapper/geometry/AffineWarp.h"
#include "mapper/geometry/AttentionHeadPose.h"
#include "mapper/geometry/CompAff.h"
#include "mapper/geometry/DataQuality.h"
#include "mapper/geometry/MirrorLR.h"
#include "mapper/geometry/Warp3D.h"
#include "mapper/metrics/Average1D.h"
#include "mapper/metrics/BaselinePercentile.h"
#include "mapper/metrics/CenteredBaselinePercentile.h"
#include "mapper/metrics/Digitizer.h"
#include "mapper/metrics/Emoji.h"
#include "mapper/metrics/Emotion.h"
#include "mapper/metrics/Gender.h"
#include "mapper/metrics/MetricsFilter.h"
#include "mapper/metrics/MetricsNotchFilter.h"
#include "mapper/metrics/Multiclass.h"
#include "mapper/models/ClassifierSVM.h"
#include "mapper/models/LinearRegression.h"
#include "mapper/models/MeanGuess.h"
#include "mapper/models/RandomForest.h"
#include "mapper/tracking/Pose3D.h"
#include "mapper/tracking/SingleFaceTracker.h"
#include "mapper/tracking/Tracker.h"
#include "mapper/tracking/ViolaJones.h"
#include "mapper/tracking/ViolaJonesPOI.h"
#include "mapper/training/AnyLabel.h"
#include "mapper/training/ArgMaxLabel.h"
#include "mapper/training/DataMultiplication.h"
#include "mapper/training/Duplicate.h"
#include "mapper/training/Merger.h"
#include "mapper/training/ValenceLabel.h"
#include "utils/errors.h"

namespace tavlix {
namespace {

// The table of registered classes, in registration order. A row whose name is already present
// changes nothing, so a class listed twice keeps the factory of its first row.
MapperRegistry BuildRegistry() {
  const std::pair<const char*, MapperFactoryFunction> rows[] = {
      {"ClassifierSVM", CreateMapperInstance<ClassifierSVM>},
      {"ApproxKernel", CreateMapperInstance<ApproxKernel>},
      {"HOG", CreateMapperInstance<HOG>},
      {"HOGGradient", CreateMapperInstance<HOGGradient>},
      {"AnyLabel", CreateMapperInstance<AnyLabel>},
      {"ValenceLabel", CreateMapperInstance<ValenceLabel>},
      {"AffineWarp", CreateMapperInstance<AffineWarp>},
      {"CompAff", CreateMapperInstance<CompAff>},
      {"Warp3D", CreateMapperInstance<Warp3D>},
      {"BaselinePercentile", CreateMapperInstance<BaselinePercentile>},
      {"CenteredBaselinePercentile", CreateMapperInstance<CenteredBaselinePercentile>},
      {"OCVFeatureDetector", CreateMapperInstance<OCVFeatureDetector>},
      {"DataQuality", CreateMapperInstance<DataQuality>},
      {"DataMultiplication", CreateMapperInstance<DataMultiplication>},
      {"Duplicate", CreateMapperInstance<Duplicate>},
      {"Merger", CreateMapperInstance<Merger>},
      {"Pose3D", CreateMapperInstance<Pose3D>},
      {"ViolaJones", CreateMapperInstance<ViolaJones>},
      {"ViolaJonesPOI", CreateMapperInstance<ViolaJonesPOI>},
      {"DynamicTracker", CreateMapperInstance<DynamicTracker>},
      {"SingleFaceTracker", CreateMapperInstance<SingleFaceTracker>},
      {"IDMapper", CreateMapperInstance<IDMapper>},
      {"Average1D", CreateMapperInstance<Average1D>},
      {"AttentionHeadPose", CreateMapperInstance<AttentionHeadPose>},
      {"MetricsFilter", CreateMapperInstance<MetricsFilter>},
      {"MetricsNotchFilter", CreateMapperInstance<MetricsNotchFilter>},
      {"Digitizer", CreateMapperInstance<Digitizer>},
      {"MirrorLR", CreateMapperInstance<MirrorLR>},
      {"Emotion", CreateMapperInstance<Emotion>},
      {"Emoji", CreateMapperInstance<Emoji>},
      {"RandomForest", CreateMapperInstance<RandomForest>},
      {"Gender", CreateMapperInstance<Gender>},
      {"Multiclass", CreateMapperInstance<Multiclass>},
      {"ArgMaxLabel", CreateMapperInstance<ArgMaxLabel>},
      {"MeanGuess", CreateMapperInstance<MeanGuess>},
      {"SimpleInvMeanGuess", CreateMapperInstance<SimpleInvMeanGuess>},
      {"PCAProjection", CreateMapperInstance<PCAProjection>},
      {"LDAProjection", CreateMapperInstance<LDAProjection>},
      {"LinearRegression", CreateMapperInstance<LinearRegression>},
  };
  MapperRegistry registry;
  for (const auto& [type, factory] : rows) registry.emplace(type, factory);
  return registry;
}

MapperRegistry& MutableRegistry() {
  static MapperRegistry registry = BuildRegistry();
  return registry;
}

// Fills the registry while the library loads, before any thread can read it.
[[maybe_unused]] const MapperRegistry& kFilledAtLoad = MutableRegistry();

}  // namespace

const MapperRegistry& GlobalMapperRegistry() { return MutableRegistry(); }

bool RegisterMapper(const MapperType& type, MapperFactoryFunction factory) {
  return MutableRegistry().emplace(type, std::move(factory)).second;
}

std::shared_ptr<Mapper> CreatePtrMapper(const MapperType& type, const MapperParams& params,
                                        const PTree& io) {
  const MapperRegistry& registry = GlobalMapperRegistry();
  const auto row = registry.find(type);
  if (row == registry.end()) TAVLIX_THROW(RuntimeError, "Invalid mapper ", type);
  std::shared_ptr<Mapper> mapper = row->second(params);
  if (!io.empty()) mapper->SetIONames(io);
  return mapper;
}

std::shared_ptr<Mapper> CreatePtrMapper(const MapperConfig& config) {
  const auto io = config.node().get_child_optional(MapperConfig::KEY_IO);
  return CreatePtrMapper(config.type(), config.params(), io ? *io : PTree());
}

}  // namespace tavlix
