// MakeMapper by registered type name, for the tests of the mapper module and above: the mapper is
// built through the registry, as a configuration builds it.
#pragma once

#include <memory>
#include <string>

#include "mapper/MapperRegistry.h"
#include "support/mapper_testing.h"

namespace tavlix::testing {

//   auto copy = MakeMapper("IDMapper", R"({"processing": "false"})");
inline std::shared_ptr<Mapper> MakeMapper(const std::string& type, const std::string& params_json,
                                          const std::string& io_json = kDefaultIO) {
  return CreatePtrMapper(type, Json(params_json), io_json.empty() ? PTree() : Json(io_json));
}

}  // namespace tavlix::testing
