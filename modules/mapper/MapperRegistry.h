// The mapper registry: every mapper of a configuration is built by its type name.
//
// GlobalMapperRegistry() maps a type name to the factory that constructs the class from its
// "params" tree. It is filled from one table (MapperRegistry.cpp) while the library loads, or
// earlier if another static initialiser asks for it first; a name listed twice keeps its first
// factory. After that it is only read, from any thread.
//
// A program may add its own classes before it builds any graph; this is how the tests register
// made-up mappers (at namespace scope of a test file):
//
//   const bool kRegistered = RegisterMapper("Doubler", CreateMapperInstance<Doubler>);
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/base/Mapper.h"
#include "utils/types.h"

namespace tavlix {

class MapperConfig;

using MapperType = std::string;
// Constructs one mapper from its "params" tree; the constructor's errors pass through.
using MapperFactoryFunction = std::function<std::shared_ptr<Mapper>(const MapperParams&)>;
using MapperRegistry = std::map<MapperType, MapperFactoryFunction>;

// The factory of every registered class.
template <typename T>
std::shared_ptr<Mapper> CreateMapperInstance(const MapperParams& params) {
  return std::make_shared<T>(params);
}

// The process-wide registry, filled from the table on first use.
const MapperRegistry& GlobalMapperRegistry();

// Adds `type` unless it is registered already (the first factory stays); returns whether it was
// added. Call it before any graph is built: the registry is not guarded against readers.
bool RegisterMapper(const MapperType& type, MapperFactoryFunction factory);

// Builds the mapper of `type` from `params`; when `io` has children, names its inputs and outputs
// from it (Mapper::SetIONames). An unknown type raises RuntimeError "Invalid mapper <type>".
std::shared_ptr<Mapper> CreatePtrMapper(const MapperType& type, const MapperParams& params,
                                        const PTree& io);
// The same from a record: its "type", its "params" and its first "io" (an empty tree when it has
// none); further "io" records are not read here.
std::shared_ptr<Mapper> CreatePtrMapper(const MapperConfig& config);

}  // namespace tavlix
