#include "core/base/mapper_exports.h"

#include <boost/serialization/extended_type_info_typeid.hpp>
#include <boost/serialization/singleton.hpp>
#include <boost/serialization/type_info_implementation.hpp>

namespace tavlix {
namespace {

// BOOST_CLASS_EXPORT_IMPLEMENT does nothing for an abstract class; making its type information
// here is what enters its key in the serialization library's table.
template <class T>
const void* RegisterKey() {
  using TypeInfo = typename boost::serialization::type_info_implementation<T>::type;
  return &boost::serialization::singleton<TypeInfo>::get_const_instance();
}

[[maybe_unused]] const void* const kRegisteredKeys[] = {
    RegisterKey<Mapper>(),           RegisterKey<OneOutputMapper>(),
    RegisterKey<OneInputMapper>(),   RegisterKey<RTMapper>(),
    RegisterKey<StaticMapper>(),     RegisterKey<StaticMapperOneToOne>(),
    RegisterKey<RowSampleMapper>(),  RegisterKey<RowSampleMapperAnyInput>(),
    RegisterKey<SupervisedMapper>(), RegisterKey<OneInputRowSampleMapper>(),
    RegisterKey<TrainableMapper>(),  RegisterKey<ClassifierMapper>(),
};

}  // namespace
}  // namespace tavlix
