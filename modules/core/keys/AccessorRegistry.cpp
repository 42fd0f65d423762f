/*
 * Ties the operator names used in feature keys to their code and hands out the two resulting
 * tables. Each builder lists name, implementation and sample flag side by side, and the matching
 * global function runs its builder once into a static. The first table holds functions that are
 * ready to call, while the second holds factories, so no parameter is read until a key supplies
 * its tree.
 */
#include "core/keys/AccessorRegistry.h"

#include "core/keys/ArithmeticAccessors.h"
#include "core/keys/CurveAccessors.h"
#include "core/keys/ImageAccessors.h"
#include "core/keys/LabelAccessors.h"
#include "core/keys/PointAccessors.h"

namespace tavlix {

namespace {

// Operators that reduce their inputs to one value depend on this flag: MaxOp reads just the first
// element of each input, so three frames stacked as rows would yield one number instead of three.
constexpr bool kPerSample = true;
constexpr bool kWhole = false;

// A name listed twice would not be reported, since the map keeps one entry per name.
AccessorRegistry MakeAccessorRegistry() {
  return {
      {"Diff", {DiffAccessor, kWhole}},
      {"Concatenate", {ConcatenateAccessor, kWhole}},
      {"ChangeRef", {ChangeRefAccessor, kWhole}},
      {"InvChangeRef", {InvChangeRefAccessor, kWhole}},
      {"Resize", {ResizeAccessor, kPerSample}},
      {"Norm", {NormAccessor, kPerSample}},
      {"Multiply", {MultiplyAccessor, kWhole}},
      {"MaxOp", {MaxOpAccessor, kPerSample}},
      {"MinOp", {MinOpAccessor, kPerSample}},
      {"MinOpWithThreshold", {MinOpWithThresholdAccessor, kPerSample}},
      {"Abs", {AbsAccessor, kPerSample}},
      {"MinMax", {MinMaxAccessor, kPerSample}},
      {"AllLabels", {AllLabelsAccessor, kPerSample}},
      {"BinaryLabel", {BinaryLabelAccessor, kWhole}},
      {"Negate", {NegateAccessor, kWhole}},
      {"Normalize", {NormalizeAccessor, kPerSample}},
  };
}

AccessorWithParamsRegistry MakeAccessorWithParamsRegistry() {
  return {
      {"Add", {CreateAccessorFct<AddAccessor>, kWhole}},
      {"GaussianFiltering", {CreateAccessorFct<GaussianFilteringAccessor>, kPerSample}},
      {"ColRange", {CreateAccessorFct<ColRangeAccessor>, kWhole}},
      {"DisplacementPoint", {CreateAccessorFct<DisplacementPointAccessor>, kWhole}},
      {"Sigmoid", {CreateAccessorFct<SigmoidAccessor>, kWhole}},
      {"PiecewiseSigmoid", {CreateAccessorFct<PiecewiseSigmoidAccessor>, kWhole}},
      {"PiecewiseLinear", {CreateAccessorFct<PiecewiseLinearAccessor>, kWhole}},
      {"ROI", {CreateAccessorFct<ROIAccessor>, kPerSample}},
      {"FixedResize", {CreateAccessorFct<FixedResizeAccessor>, kWhole}},
      {"FixedRescale", {CreateAccessorFct<FixedRescaleAccessor>, kWhole}},
      {"ScalarAdd", {CreateAccessorFct<ScalarAddAccessor>, kWhole}},
      {"ScalarMultiply", {CreateAccessorFct<ScalarMultiplyAccessor>, kWhole}},
      {"WeightedSum", {CreateAccessorFct<WeightedSumAccessor>, kWhole}},
      {"SubsetPoint", {CreateAccessorFct<SubsetPointAccessor>, kWhole}},
      {"HeavisideStep", {CreateAccessorFct<HeavisideStepAccessor>, kWhole}},
      {"TransformImage", {CreateAccessorFct<TransformImageAccessor>, kPerSample}},
      {"TransformPoints", {CreateAccessorFct<TransformPointsAccessor>, kPerSample}},
  };
}

}  // namespace

const AccessorRegistry& GlobalAccessorRegistry() {
  // A local static is initialised once even when several threads arrive together, and the
  // reference returned stays valid until statics are destroyed at exit.
  static const AccessorRegistry registry = MakeAccessorRegistry();
  return registry;
}

const AccessorWithParamsRegistry& GlobalAccessorWithParamsRegistry() {
  static const AccessorWithParamsRegistry registry = MakeAccessorWithParamsRegistry();
  return registry;
}

}  // namespace tavlix
