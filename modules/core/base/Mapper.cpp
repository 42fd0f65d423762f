#include "core/base/Mapper.h"

#include "core/series/Indexes.h"
#include "core/series/TimeSeries.h"
#include "utils/archive_file.h"
#include "utils/errors.h"

namespace tavlix {

void Mapper::Train(Mask& /*mask*/, const VecPTree& /*train*/) {
  TAVLIX_THROW(NotImplementedError, "This mapper can't be trained");
}

std::shared_ptr<Mapper> Mapper::CloneShared() {
  TAVLIX_THROW(NotImplementedError, "Missing CloneShared() implementation.");
}

void Mapper::Save(const BoostPath& path) const {
  SaveArchiveFile(path, "Unable to open mapper file for saving: ", [this](OutputArchive& archive) {
    SaveModel(archive);
  });
}

void Mapper::Load(const BoostPath& path) {
  LoadArchiveFile(path, "Unable to open mapper file for loading: ", [this](InputArchive& archive) {
    LoadModel(archive);
  });
}

void Mapper::SaveModel(OutputArchive& /*archive*/) const {
  TAVLIX_THROW(NotImplementedError, "Mapper has not implemented Save functionality.");
}

void Mapper::LoadModel(InputArchive& /*archive*/) {
  TAVLIX_THROW(NotImplementedError, "Mapper has not implemented Load functionality.");
}

void Mapper::Apply(TimeSeries& series) {
  const int length = series.NbTimestamps();
  // Indexes refuses a full set over no frames; the no-data set has the same length 0.
  Apply(series, length > 0 ? Indexes({}, length) : Indexes());
}

void Mapper::Apply(TimeSeries& series, const VecI& list) {
  Apply(series, Indexes(list, series.NbTimestamps()));
}

void Mapper::SetIONames(const PTree& io) {
  SetInput(io);
  SetOutput(io);
}

}  // namespace tavlix
