// The kinds of archive that the records of the models and matrices are instantiated for: the
// portable binary pair, in which the engine stores every file it writes or reads, and boost's text
// and XML archives, for tools that keep or show a model as text. A record writes the same members
// under the same names to each; the names are XML's element names and leave no trace elsewhere.
//
// What the records need beyond boost's interface is written here once for every kind. The checks
// that keep a damaged file from allocating without bound or from pointing where it must not are
// the portable reader's (utils/portable_binary_archive.h): text and XML archives are read as boost
// reads them, for files one trusts.
//
// Only the sources that define records include this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <boost/archive/detail/iserializer.hpp>
#include <boost/archive/detail/oserializer.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/mpl/int.hpp>
#include <boost/serialization/level.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/singleton.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/type_info_implementation.hpp>

#include "utils/errors.h"
#include "utils/portable_binary_archive.h"

namespace tavlix {

template <class Archive>
inline constexpr bool kIsPortableBinary = std::is_same_v<Archive, portable_binary_oarchive> ||
                                          std::is_same_v<Archive, portable_binary_iarchive>;

// The bytes that a reading archive can still supply, for records that size an allocation from a
// count in the file; the largest value for the kinds that do not tell.
template <class Archive>
std::uintmax_t BytesLeft(const Archive& ar) {
  if constexpr (kIsPortableBinary<Archive>) {
    return ar.BytesLeft();
  } else {
    return std::numeric_limits<std::uintmax_t>::max();
  }
}

// Reads a pointer that its record only ever writes as null or as a reference to an object read
// before (portable_binary_iarchive::LoadReference).
template <class Archive, class T>
void LoadReference(Archive& ar, const char* name, T*& pointer) {
  if constexpr (kIsPortableBinary<Archive>) {
    ar.LoadReference(name, pointer);
  } else {
    ar >> boost::serialization::make_nvp(name, pointer);
  }
}

// Before a record calls load_pointer itself: the class that the file names must be T or derived
// from it (portable_binary_iarchive::ExpectPointerTo).
template <class T, class Archive>
void ExpectPointerTo(Archive& ar) {
  if constexpr (kIsPortableBinary<Archive>) ar.template ExpectPointerTo<T>();
}

// The element bytes of a matrix record: raw, with one write, in the portable binary archive (which
// stores a byte as itself, so these are the bytes of `count` single-byte members), each byte an
// "item" in the others.
template <class Archive>
void SaveElementBytes(Archive& ar, const unsigned char* data, std::size_t count) {
  if constexpr (kIsPortableBinary<Archive>) {
    ar.save_binary(data, count);
  } else {
    for (std::size_t i = 0; i < count; ++i) ar << boost::serialization::make_nvp("item", data[i]);
  }
}

template <class Archive>
void LoadElementBytes(Archive& ar, unsigned char* data, std::size_t count) {
  if constexpr (kIsPortableBinary<Archive>) {
    ar.load_binary(data, count);
  } else {
    for (std::size_t i = 0; i < count; ++i) ar >> boost::serialization::make_nvp("item", data[i]);
  }
}

// A pointer to an object of exactly class T, read or written through the archive's own pointer
// calls. Unlike `ar << pointer`, which registers T before it saves, this writes T's export key
// where T first occurs in the archive. Records use it through the two functions below; it adds
// nothing of its own to the archive but the element around the pointer.
template <class T>
struct PointerWithClassName {
  T* object = nullptr;
  const char* record = "";  // the record reading it, for the error

  template <class Archive>
  void save(Archive& ar, unsigned int /*version*/) const {
    if (object == nullptr) {
      ar.save_null_pointer();
      return;
    }
    using Serializer = boost::archive::detail::pointer_oserializer<Archive, std::remove_const_t<T>>;
    ar.save_pointer(object, &boost::serialization::singleton<Serializer>::get_const_instance());
  }

  template <class Archive>
  void load(Archive& ar, unsigned int /*version*/) {
    const auto& expected = boost::serialization::singleton<
        typename boost::serialization::type_info_implementation<T>::type>::get_const_instance();
    void* loaded = nullptr;
    ExpectPointerTo<T>(ar);
    const boost::archive::detail::basic_pointer_iserializer* loader =
        ar.load_pointer(loaded, nullptr, &boost::archive::detail::load_pointer_type<Archive>::find);
    if (loaded != nullptr && (loader == nullptr || !(loader->get_eti() == expected))) {
      TAVLIX_THROW(RuntimeError, record, ": an object of another class stands for a ",
                   expected.get_key(), ".");
    }
    object = static_cast<T*>(loaded);
  }

  BOOST_SERIALIZATION_SPLIT_MEMBER()
};

// Saves `object` (null or of exactly class T) under `name`, its class's key where T first occurs.
template <class T, class Archive>
void SavePointerWithClassName(Archive& ar, const char* name, const T* object) {
  const PointerWithClassName<const T> pointer{object};
  ar << boost::serialization::make_nvp(name, pointer);
}

// Reads what SavePointerWithClassName wrote: null, a new object or a reference to one read before.
// An object of another class raises RuntimeError "<record>: an object of another class stands for
// a <key of T>." and is left to the archive.
template <class T, class Archive>
T* LoadPointerWithClassName(Archive& ar, const char* name, const char* record) {
  PointerWithClassName<T> pointer{nullptr, record};
  ar >> boost::serialization::make_nvp(name, pointer);
  return pointer.object;
}

}  // namespace tavlix

// The pointer's element holds no class information or object id of its own.
namespace boost::serialization {
template <class T>
struct implementation_level<tavlix::PointerWithClassName<T>> {
  using tag = mpl::integral_c_tag;
  using type = mpl::int_<object_serializable>;
  static constexpr int value = type::value;
};
template <class T>
struct tracking_level<tavlix::PointerWithClassName<T>> {
  using tag = mpl::integral_c_tag;
  using type = mpl::int_<track_never>;
  static constexpr int value = type::value;
};
}  // namespace boost::serialization

// MACRO(archive) for each writing archive, then for each reading one: the explicit instantiations
// of a record source.
#define TAVLIX_FOR_EACH_OARCHIVE(MACRO)   \
  MACRO(tavlix::portable_binary_oarchive) \
  MACRO(boost::archive::text_oarchive)    \
  MACRO(boost::archive::xml_oarchive)
#define TAVLIX_FOR_EACH_IARCHIVE(MACRO)   \
  MACRO(tavlix::portable_binary_iarchive) \
  MACRO(boost::archive::text_iarchive)    \
  MACRO(boost::archive::xml_iarchive)
#define TAVLIX_FOR_EACH_ARCHIVE(MACRO) \
  TAVLIX_FOR_EACH_OARCHIVE(MACRO)      \
  TAVLIX_FOR_EACH_IARCHIVE(MACRO)
