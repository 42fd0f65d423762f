// The processing node of the engine, and its real-time interface.
//
// A mapper reads named features of a TimeSeries and writes new ones into it. Its life, in order:
//   1. construction from the "params" tree of its configuration (each class reads and checks its
//      own keys);
//   2. SetIONames with the "io" record, which names its input keys and output features;
//   3. Load of its model file, or Train on the training side;
//   4. Apply over a batch series or, for an RTMapper, ApplyLastElement on each new frame;
//   5. CloneShared whenever another face needs its own copy; the copy is used without steps 2-3.
//
// Mapper holds no data. Every class of the hierarchy derives from its bases virtually, so a mapper
// that combines several bases still has one Mapper, one RTMapper, one input and one output. The
// bases that do the work are in StaticMapper.h, IDMapper.h, WindowMapper.h, RowSampleMapper.h and
// TrainableMapper.h.
//
// Model file: the portable archive header immediately followed by what SaveModel writes; nothing
// of the mapper's class, object id or version is written around it.
#pragma once

#include <memory>
#include <string>

#include "utils/types.h"

namespace tavlix {

class Indexes;
class Mask;
class RTTimeSeries;
class TimeSeries;
class portable_binary_iarchive;
class portable_binary_oarchive;

class Mapper {
 public:
  using InputArchive = portable_binary_iarchive;
  using OutputArchive = portable_binary_oarchive;

  // In the "io" record: the input key and the output name.
  inline static const std::string KEY_INPUT = "input";
  inline static const std::string KEY_OUTPUT = "output";
  // In each "train" entry of a supervised mapper: the sample key and the label key.
  inline static const std::string KEY_TRAINING_FEATURES = "input";
  inline static const std::string KEY_LABEL = "label";

  virtual ~Mapper() = default;

  // Fits the mapper on the samples that `mask` selects, one entry of `train` per training set.
  // Default: NotImplementedError "This mapper can't be trained".
  virtual void Train(Mask& mask, const VecPTree& train);
  // Computes the outputs at the positions `indexes` of `series` and stores them as features.
  virtual void Apply(TimeSeries& series, const Indexes& indexes) = 0;
  // A copy with its own configuration and per-frame state; read-only models may stay shared.
  // Default: NotImplementedError "Missing CloneShared() implementation.".
  virtual std::shared_ptr<Mapper> CloneShared();
  // Model files (see the header comment). Save writes the file whole or not at all: a failure
  // raises and leaves an earlier file of that name as it was. A file that cannot be opened raises
  // FileError "Unable to open mapper file for saving: " (or "... for loading: ") and the path.
  virtual void Save(const BoostPath& path) const;
  virtual void Load(const BoostPath& path);
  // The trained state, inside an open archive. Defaults: NotImplementedError "Mapper has not
  // implemented Save functionality." and "Mapper has not implemented Load functionality.".
  virtual void SaveModel(OutputArchive& archive) const;
  virtual void LoadModel(InputArchive& archive);
  // Read the input description and the output name(s) from the "io" record.
  virtual void SetInput(const PTree& io) = 0;
  virtual void SetOutput(const PTree& io) = 0;

  // Apply over every frame of `series` (the full index set; length 0 for a series without frames).
  void Apply(TimeSeries& series);
  // Apply over the positions of `list`, checked as Indexes(list, number of timestamps) checks them.
  void Apply(TimeSeries& series, const VecI& list);
  // SetInput, then SetOutput: a record lacking both fails with the input's error.
  void SetIONames(const PTree& io);

 protected:
  Mapper() = default;
  Mapper(const Mapper&) = default;
  Mapper& operator=(const Mapper&) = default;
};

// A mapper that can run on the newest frame of a per-face series.
class RTMapper : public virtual Mapper {
 public:
  // Runs on the newest timestamp of `series` and appends the outputs there. False when the mapper
  // has nothing to report for this frame; the graph then treats its outputs as absent.
  virtual bool ApplyLastElement(RTTimeSeries& series) = 0;
  // Forgets all history kept between frames.
  virtual void Reset() = 0;

 protected:
  RTMapper() = default;
  RTMapper(const RTMapper&) = default;
  RTMapper& operator=(const RTMapper&) = default;
};

}  // namespace tavlix
