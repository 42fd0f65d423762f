// Building mappers with their trained models, from records or from a configuration file.
//
// A record's "model_path" names the model file that the mapper reads after construction
// (Mapper::Load). Paths in a file's records are made absolute against the file's folder when the
// file is read (MapperConfig::LoadMultiple).
#pragma once

#include <memory>
#include <vector>

#include "core/base/Mapper.h"
#include "core/base/MapperConfig.h"
#include "utils/types.h"

namespace tavlix {

using VecRTMapperPtr = std::vector<std::shared_ptr<RTMapper>>;

// CreatePtrMapper, then the model of "model_path" when the record has one. A path where nothing
// exists raises FileError "File does not exist: <path>" before any reading; the mapper's own
// reading errors pass through.
std::shared_ptr<Mapper> LoadMapper(const MapperConfig& config);

// LoadMapper on each record, in order.
std::vector<std::shared_ptr<Mapper>> LoadMultipleMappersFromConfig(const VecMapperConfig& configs);
// Every record of a configuration file (JSON, or enciphered ".conf"), in file order.
std::vector<std::shared_ptr<Mapper>> LoadMultipleMappers(const BoostPath& file);
// As LoadMultipleMappers, each as a real-time mapper: a mapper that is batch only leaves an empty
// pointer in its place, for the caller to judge.
VecRTMapperPtr LoadMultipleRTMappers(const BoostPath& file);

// One mapper with its class, as an XML archive of the serialization library whose root element is
// "mapper". The class must be exported under its name with a serialize function, and the XML
// archives registered where the export is implemented; otherwise the archive raises its
// unregistered-class error. SerializeMapper writes the file whole or not at all. A file that cannot
// be opened raises FileError "Unable to open mapper file for saving: " or "Unable to open
// serialized mapper file for loading: ", and the path.
void SerializeMapper(const BoostPath& file, const std::shared_ptr<Mapper>& mapper);
std::shared_ptr<Mapper> DeserializeMapper(const BoostPath& file);

}  // namespace tavlix
