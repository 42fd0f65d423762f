// Values at arbitrary times from (timestamp, value) samples: linear between neighbours, the nearest
// sample, or the last sample at or before the query (sample and hold).
//
//   LinearInterpolation linear(-999);  // -999 marks a missing value
//   linear.AddSample(0, 0);
//   linear.AddSample(10, 100);
//   linear.QueryTimestamp(5);          // 50
//
// Timestamps must be strictly increasing. A query that an interpolator cannot answer raises
// RuntimeError; ValidQuery says beforehand whether it can.
#pragma once

#include "utils/types.h"

namespace tavlix {

// Collects the samples; the subclasses answer the queries. The base itself answers none.
class Interpolate {
 public:
  // `missing` stands for "no value"; it is compared with the values converted to float.
  explicit Interpolate(int missing);
  virtual ~Interpolate() = default;
  Interpolate(const Interpolate&) = default;
  Interpolate& operator=(const Interpolate&) = default;
  Interpolate(Interpolate&&) = default;
  Interpolate& operator=(Interpolate&&) = default;

  // The value at `query`. The base raises RuntimeError "Please choose an implemented
  // interpolation method".
  virtual float QueryTimestamp(float query);
  // Whether QueryTimestamp can answer `query`. The base raises as QueryTimestamp does.
  virtual bool ValidQuery(float query);

  // Appends a sample. RuntimeError "Added Timestamps must be strictly increasing" when the
  // timestamp is not greater than the last one, or is NaN; the sample is then not added.
  void AddSample(float timestamp, float value);
  // RuntimeError when there is no sample.
  float LastTimeStamp() const;
  // Where `query` lies among the timestamps. Before the sample at position i (and after the one
  // before it): index = i - 1 (-1 before the first) and true. At the timestamp of position i:
  // index = i and false. After the last sample, or for a NaN query: false, index unchanged.
  bool IndxPrevTimestamp(float query, int& index) const;

 protected:
  VecF timestamps_;
  VecF values_;
  int missing_;
};

// Linear between the two neighbouring samples, exact at a sample. Blending with a missing value
// gives the missing marker. Queries outside first..last timestamp raise RuntimeError, as does any
// query without samples.
class LinearInterpolation : public Interpolate {
 public:
  explicit LinearInterpolation(int missing);

  float QueryTimestamp(float query) override;
  // With one sample only its own timestamp; otherwise first <= query <= last.
  bool ValidQuery(float query) override;
};

// The value of the nearest sample; a tie goes to the earlier one. Before the first sample the
// first value, after the last the last value, and with a single sample its value for any query.
// A query without samples, or a NaN query among several samples, raises RuntimeError.
class NNInterpolation : public Interpolate {
 public:
  explicit NNInterpolation(int missing);

  float QueryTimestamp(float query) override;
  // At least two samples and first <= query <= last.
  bool ValidQuery(float query) override;
};

// The value of the last sample at or before the query; after the last sample the last value and
// before the first the first value. A NaN query and any query without samples raise RuntimeError.
class FillInterpolation : public Interpolate {
 public:
  explicit FillInterpolation(int missing);

  float QueryTimestamp(float query) override;
  // At least one sample and query <= last.
  bool ValidQuery(float query) override;
};

}  // namespace tavlix
