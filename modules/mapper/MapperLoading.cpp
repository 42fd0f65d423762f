#include "mapper/MapperLoading.h"

#include <fstream>

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/shared_ptr.hpp>

#include "core/base/mapper_exports.h"
#include "mapper/MapperRegistry.h"
#include "utils/archive_file.h"
#include "utils/errors.h"

namespace tavlix {

std::shared_ptr<Mapper> LoadMapper(const MapperConfig& config) {
  std::shared_ptr<Mapper> mapper = CreatePtrMapper(config);
  if (config.HasPath()) {
    const BoostPath path = config.model_path();
    boost::system::error_code error;
    if (!boost::filesystem::exists(path, error)) {
      TAVLIX_THROW(FileError, "File does not exist: ", path.string());
    }
    mapper->Load(path);
  }
  return mapper;
}

std::vector<std::shared_ptr<Mapper>> LoadMultipleMappersFromConfig(const VecMapperConfig& configs) {
  std::vector<std::shared_ptr<Mapper>> mappers;
  mappers.reserve(configs.size());
  for (const MapperConfig& config : configs) mappers.push_back(LoadMapper(config));
  return mappers;
}

std::vector<std::shared_ptr<Mapper>> LoadMultipleMappers(const BoostPath& file) {
  return LoadMultipleMappersFromConfig(MapperConfig::LoadMultiple(file, false));
}

VecRTMapperPtr LoadMultipleRTMappers(const BoostPath& file) {
  VecRTMapperPtr mappers;
  for (const std::shared_ptr<Mapper>& mapper : LoadMultipleMappers(file)) {
    mappers.push_back(std::dynamic_pointer_cast<RTMapper>(mapper));
  }
  return mappers;
}

void SerializeMapper(const BoostPath& file, const std::shared_ptr<Mapper>& mapper) {
  WriteFileSafely(file, "Unable to open mapper file for saving: ", [&mapper](std::ostream& out) {
    boost::archive::xml_oarchive archive(out);  // closes its root element when destroyed
    archive << boost::serialization::make_nvp("mapper", mapper);
  });
}

std::shared_ptr<Mapper> DeserializeMapper(const BoostPath& file) {
  std::ifstream in(file.string());
  if (!in.is_open()) {
    TAVLIX_THROW(FileError, "Unable to open serialized mapper file for loading: ", file.string());
  }
  boost::archive::xml_iarchive archive(in);
  std::shared_ptr<Mapper> mapper;
  archive >> boost::serialization::make_nvp("mapper", mapper);
  return mapper;
}

}  // namespace tavlix
