// Export keys of the abstract mapper classes: each is known to the serialization library under its
// own class name, so that a mapper can be written and read through a std::shared_ptr<Mapper>.
// Model files do not use them (see Mapper.h). StaticMapperOneInput, StaticMapperOneOutput, IDMapper
// and WindowMapper have no key.
//
// Only files that read or write archives include this header.
#pragma once

#include <boost/serialization/export.hpp>
#include <boost/serialization/version.hpp>

#include "core/base/Mapper.h"
#include "core/base/OneInputOutput.h"
#include "core/base/RowSampleMapper.h"
#include "core/base/StaticMapper.h"
#include "core/base/TrainableMapper.h"

#define TAVLIX_EXPORT_ABSTRACT_MAPPER(name) \
  BOOST_CLASS_VERSION(tavlix::name, 1)      \
  BOOST_CLASS_EXPORT_KEY2(tavlix::name, #name)

TAVLIX_EXPORT_ABSTRACT_MAPPER(Mapper)
TAVLIX_EXPORT_ABSTRACT_MAPPER(OneOutputMapper)
TAVLIX_EXPORT_ABSTRACT_MAPPER(OneInputMapper)
TAVLIX_EXPORT_ABSTRACT_MAPPER(RTMapper)
TAVLIX_EXPORT_ABSTRACT_MAPPER(StaticMapper)
TAVLIX_EXPORT_ABSTRACT_MAPPER(StaticMapperOneToOne)
TAVLIX_EXPORT_ABSTRACT_MAPPER(RowSampleMapper)
TAVLIX_EXPORT_ABSTRACT_MAPPER(RowSampleMapperAnyInput)
TAVLIX_EXPORT_ABSTRACT_MAPPER(SupervisedMapper)
TAVLIX_EXPORT_ABSTRACT_MAPPER(OneInputRowSampleMapper)
TAVLIX_EXPORT_ABSTRACT_MAPPER(TrainableMapper)
TAVLIX_EXPORT_ABSTRACT_MAPPER(ClassifierMapper)

#undef TAVLIX_EXPORT_ABSTRACT_MAPPER
