#include "utils/portable_binary_archive.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <boost/serialization/void_cast.hpp>

// The archive classes are templates of boost's that the shared library does not instantiate for
// archives of ours; they are instantiated here, once.
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_binary_iprimitive.ipp>
#include <boost/archive/impl/basic_binary_oprimitive.ipp>

namespace boost::archive {
template class basic_binary_oprimitive<tavlix::portable_binary_oarchive, char,
                                       std::char_traits<char>>;
template class basic_binary_iprimitive<tavlix::portable_binary_iarchive, char,
                                       std::char_traits<char>>;
namespace detail {
template class archive_serializer_map<tavlix::portable_binary_oarchive>;
template class archive_serializer_map<tavlix::portable_binary_iarchive>;
}  // namespace detail
}  // namespace boost::archive

namespace tavlix {
namespace {

constexpr char kSignature[] = "serialization::archive";
constexpr unsigned kFlagsMask = endian_big | endian_little;

// Widths (largest count byte) of the framing numbers.
constexpr std::size_t kLibraryVersionWidth = 2;
constexpr std::size_t kVersionWidth = 4;
constexpr std::size_t kClassIdWidth = 2;
constexpr std::size_t kObjectIdWidth = 4;
constexpr std::size_t kTrackingWidth = 1;
constexpr std::size_t kSizeWidth = 4;

using boost::archive::archive_exception;

}  // namespace

portable_binary_oarchive_exception::portable_binary_oarchive_exception(exception_code code)
    : archive_exception(other_exception),  // NOLINT(bugprone-throw-keyword-missing): a base
      m_exception_code(code) {}

const char* portable_binary_oarchive_exception::what() const noexcept {
  switch (m_exception_code) {
    case invalid_flags:
      return "cannot be both big and little endian";
  }
  return archive_exception::what();
}

portable_binary_iarchive_exception::portable_binary_iarchive_exception(exception_code code)
    : archive_exception(other_exception),  // NOLINT(bugprone-throw-keyword-missing): a base
      m_exception_code(code) {}

const char* portable_binary_iarchive_exception::what() const noexcept {
  switch (m_exception_code) {
    case incompatible_integer_size:
      return "integer cannot be represented";
    case invalid_class_id:
      return "invalid class id";
    case invalid_object_reference:
      return "reference to an object of another class";
    case size_exceeds_data:
      return "size larger than the data left";
    case shared_pointer_to_object:
      return "shared pointer to an object not created through a pointer";
    case nesting_too_deep:
      return "objects nested too deep";
    case new_object_for_reference:
      return "new object where a reference to one read before belongs";
  }
  return archive_exception::what();
}

// ---------------------------------------------------------------------------------------------
// Writing

portable_binary_oarchive::portable_binary_oarchive(std::ostream& os, unsigned flags)
    : primitive_base_t(*os.rdbuf(), 0 != (flags & boost::archive::no_codecvt)),
      archive_base_t(flags),
      m_flags(flags & kFlagsMask) {
  init(flags);
}

void portable_binary_oarchive::init(unsigned flags) {
  if (m_flags == kFlagsMask) throw portable_binary_oarchive_exception();
  if (0 == (flags & boost::archive::no_header)) {
    save(std::string(kSignature));
    save_impl(kPortableArchiveLibraryVersion);
  }
  const auto flags_byte = static_cast<unsigned char>(m_flags >> 8);
  save(flags_byte);
}

void portable_binary_oarchive::save_impl(std::int64_t value) {
  // One buffer: the count byte, then up to 8 magnitude bytes.
  char buffer[1 + sizeof(std::uint64_t)] = {};
  if (value == 0) {
    save_binary(buffer, 1);
    return;
  }
  std::uint64_t magnitude =
      value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : value;
  int count = 0;
  while (magnitude != 0) {
    buffer[1 + count] = static_cast<char>(magnitude & 0xFF);
    magnitude >>= 8;
    ++count;
  }
  buffer[0] = static_cast<char>(value < 0 ? -count : count);
  if (m_flags & endian_big) std::reverse(buffer + 1, buffer + 1 + count);
  save_binary(buffer, 1 + count);
}

// NOLINTBEGIN(bugprone-virtual-near-miss): the primitives boost calls by name, not vsave.
void portable_binary_oarchive::save(const std::string& t) {
  save_impl(static_cast<std::int64_t>(t.size()));
  if (!t.empty()) save_binary(t.data(), t.size());
}

void portable_binary_oarchive::save(const boost::archive::class_name_type& t) {
  save(std::string(static_cast<const char*>(t)));
}

void portable_binary_oarchive::save(const boost::archive::class_id_type& t) {
  save_impl(static_cast<std::int_least16_t>(t));
}

void portable_binary_oarchive::save(const boost::archive::class_id_reference_type& t) {
  save(static_cast<const boost::archive::class_id_type&>(t));
}

void portable_binary_oarchive::save(const boost::archive::object_id_type& t) {
  save_impl(static_cast<std::uint_least32_t>(t));
}

void portable_binary_oarchive::save(const boost::archive::object_reference_type& t) {
  save(static_cast<const boost::archive::object_id_type&>(t));
}

void portable_binary_oarchive::save(const boost::archive::version_type& t) {
  save_impl(static_cast<std::uint_least32_t>(t));
}

void portable_binary_oarchive::save(const boost::archive::tracking_type& t) {
  save_impl(static_cast<bool>(t) ? 1 : 0);
}

void portable_binary_oarchive::save(const boost::serialization::library_version_type& t) {
  save_impl(static_cast<std::uint_least16_t>(t));
}

void portable_binary_oarchive::save(const boost::serialization::collection_size_type& t) {
  save_impl(static_cast<std::int64_t>(static_cast<std::size_t>(t)));
}

void portable_binary_oarchive::save(const boost::serialization::item_version_type& t) {
  save_impl(static_cast<unsigned int>(t));
}
// NOLINTEND(bugprone-virtual-near-miss)

// ---------------------------------------------------------------------------------------------
// Reading

portable_binary_iarchive::NestingGuard::NestingGuard(portable_binary_iarchive& ar) : ar_(ar) {
  if (++ar_.depth_ > kMaxNestingDepth) {
    --ar_.depth_;
    throw portable_binary_iarchive_exception(portable_binary_iarchive_exception::nesting_too_deep);
  }
}

portable_binary_iarchive::portable_binary_iarchive(std::istream& is, unsigned flags)
    : primitive_base_t(*is.rdbuf(), 0 != (flags & boost::archive::no_codecvt)),
      archive_base_t(flags),
      bytes_left_(std::numeric_limits<std::uintmax_t>::max()) {
  // The size checks need the end of the stream; a stream that cannot seek goes unchecked.
  const std::streampos here = m_sb.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (here != std::streampos(-1)) {
    const std::streampos end = m_sb.pubseekoff(0, std::ios_base::end, std::ios_base::in);
    m_sb.pubseekpos(here, std::ios_base::in);
    if (end != std::streampos(-1) && end >= here) {
      bytes_left_ = static_cast<std::uintmax_t>(end - here);
    }
  }
  init(flags);
}

void portable_binary_iarchive::init(unsigned flags) {
  if (0 == (flags & boost::archive::no_header)) {
    std::string signature;
    load(signature);
    if (signature != kSignature) throw archive_exception(archive_exception::invalid_signature);
    boost::serialization::library_version_type input_library_version;
    load(input_library_version);
    if (input_library_version >
        boost::serialization::library_version_type(kPortableArchiveLibraryVersion)) {
      throw archive_exception(archive_exception::unsupported_version);
    }
  }
  // Older files are read as version 10 too: every file of the engine is written as 10.
  set_library_version(boost::serialization::library_version_type(kPortableArchiveLibraryVersion));
  unsigned char flags_byte = 0;
  load(flags_byte);
  m_flags = static_cast<unsigned>(flags_byte) << 8;
}

void portable_binary_iarchive::load_binary(void* address, std::size_t count) {
  primitive_base_t::load_binary(address, count);
  if (bytes_left_ != std::numeric_limits<std::uintmax_t>::max()) {
    bytes_left_ -= std::min<std::uintmax_t>(bytes_left_, count);
  }
}

std::int64_t portable_binary_iarchive::load_impl(std::size_t max_size) {
  signed char size = 0;
  load_binary(&size, 1);
  if (size == 0) return 0;
  const bool negative = size < 0;
  const auto count = static_cast<std::size_t>(negative ? -static_cast<int>(size) : size);
  if (count > max_size) {
    throw portable_binary_iarchive_exception(
        portable_binary_iarchive_exception::incompatible_integer_size);
  }
  unsigned char bytes[sizeof(std::uint64_t)] = {};
  load_binary(bytes, count);
  if (m_flags & endian_big) std::reverse(bytes, bytes + count);
  std::uint64_t magnitude = 0;
  for (std::size_t i = count; i-- > 0;) magnitude = (magnitude << 8) | bytes[i];
  if (negative) magnitude = std::uint64_t{0} - magnitude;
  return static_cast<std::int64_t>(magnitude);
}

std::uintmax_t portable_binary_iarchive::LoadSize() {
  const std::int64_t size = load_impl(kSizeWidth);
  if (size < 0 || static_cast<std::uintmax_t>(size) > bytes_left_) {
    throw portable_binary_iarchive_exception(portable_binary_iarchive_exception::size_exceeds_data);
  }
  return static_cast<std::uintmax_t>(size);
}

int portable_binary_iarchive::RegisterClass(const boost::serialization::extended_type_info* eti) {
  const auto id = static_cast<int>(class_ids_.size());
  const auto [at, added] = class_ids_.emplace(eti, id);
  if (added) classes_.push_back(eti);
  return at->second;
}

bool portable_binary_iarchive::MayStandFor(const boost::serialization::extended_type_info& named,
                                           const boost::serialization::extended_type_info& base) {
  if (named == base) return true;
  // void_upcast only adds the offsets of the registered base classes, never reads the object:
  // any address other than null says whether a path from `named` up to `base` exists.
  static const char probe = 0;
  return boost::serialization::void_upcast(named, base, &probe) != nullptr;
}

// NOLINTBEGIN(bugprone-virtual-near-miss): the primitives boost calls by name, not vload.
void portable_binary_iarchive::load(std::string& t) {
  const std::uintmax_t size = LoadSize();
  t.resize(size);
  if (size != 0) load_binary(t.data(), size);
}

void portable_binary_iarchive::load(boost::archive::class_name_type& t) {
  std::string name;
  load(name);
  if (name.size() >= BOOST_SERIALIZATION_MAX_KEY_SIZE) {
    throw archive_exception(archive_exception::invalid_class_name);
  }
  char* key = t;
  std::memcpy(key, name.c_str(), name.size() + 1);
  if (!class_name_expected_) return;
  class_name_expected_ = false;
  const boost::serialization::extended_type_info* base = named_class_base_;
  named_class_base_ = nullptr;
  // The key introduces the class that takes the next id. boost's table has room for it only when
  // it names a class not read before, and it needs a pointer loader for it.
  const auto* eti = boost::serialization::extended_type_info::find(key);
  if (eti == nullptr) return;  // boost reports the unregistered class itself
  if (class_ids_.count(eti) != 0 || (base != nullptr && !MayStandFor(*eti, *base))) {
    throw portable_binary_iarchive_exception(portable_binary_iarchive_exception::invalid_class_id);
  }
  if (boost::archive::detail::archive_serializer_map<portable_binary_iarchive>::find(*eti) ==
      nullptr) {
    throw archive_exception(archive_exception::unregistered_class, key);
  }
  RegisterClass(eti);
}

void portable_binary_iarchive::load(boost::archive::class_id_type& t) {
  // Read only for pointers. -1 is null; otherwise a class read before, or the next id when a
  // class name follows (the static type is abstract or polymorphic). Anything else would index
  // past boost's table. The class must be the pointer's static type or one derived from it (the
  // type itself when it is not polymorphic): boost would build an object of any class named, and
  // only then fail to convert the pointer, leaving the object behind.
  const std::int64_t id = load_impl(kClassIdWidth);
  const PointerLoad pointer = next_pointer_;
  next_pointer_ = PointerLoad{};
  const auto known = static_cast<std::int64_t>(class_ids_.size());
  const auto may_stand = [&](std::int64_t known_id) {
    if (pointer.class_id >= 0) return known_id == pointer.class_id;
    return pointer.static_eti == nullptr ||
           MayStandFor(*classes_[static_cast<std::size_t>(known_id)], *pointer.static_eti);
  };
  if (id == -1) {
    // null
  } else if ((id >= 0 && id < known && may_stand(id)) || (id == known && pointer.key_may_follow)) {
    if (id == known) {
      class_name_expected_ = true;
      named_class_base_ = pointer.static_eti;
    }
    pending_ = PendingObject{static_cast<int>(id), true, pointer.shared, pointer.reference_only};
    built_for_pointer_ = true;
    built_for_reference_ = pointer.reference_only;
  } else {
    throw portable_binary_iarchive_exception(portable_binary_iarchive_exception::invalid_class_id);
  }
  t = boost::archive::class_id_type(static_cast<int>(id));
}

void portable_binary_iarchive::load(boost::archive::class_id_reference_type& t) {
  load(static_cast<boost::archive::class_id_type&>(t));
}

void portable_binary_iarchive::load(boost::archive::object_id_type& t) {
  // An id already read is a reference: it must be to an object of the class being read, and a
  // shared pointer may only share an object that was itself created through a pointer. A pointer
  // read with LoadReference takes no new id.
  const auto id = static_cast<std::uint32_t>(load_impl(kObjectIdWidth));
  if (id < objects_.size()) {
    built_for_pointer_ = false;
    built_for_reference_ = false;
    const TrackedObject& object = objects_[id];
    if (object.class_id != pending_.class_id) {
      throw portable_binary_iarchive_exception(
          portable_binary_iarchive_exception::invalid_object_reference);
    }
    if (pending_.shared && !object.created_through_pointer) {
      throw portable_binary_iarchive_exception(
          portable_binary_iarchive_exception::shared_pointer_to_object);
    }
  } else if (pending_.reference_only) {
    throw portable_binary_iarchive_exception(
        portable_binary_iarchive_exception::new_object_for_reference);
  } else {
    objects_.push_back(TrackedObject{pending_.class_id, pending_.through_pointer});
  }
  t = boost::archive::object_id_type(id);
}

void portable_binary_iarchive::load(boost::archive::object_reference_type& t) {
  load(static_cast<boost::archive::object_id_type&>(t));
}

void portable_binary_iarchive::load(boost::archive::version_type& t) {
  t = boost::archive::version_type(static_cast<std::uint32_t>(load_impl(kVersionWidth)));
}

void portable_binary_iarchive::load(boost::archive::tracking_type& t) {
  t = boost::archive::tracking_type(load_impl(kTrackingWidth) != 0);
}

void portable_binary_iarchive::load(boost::serialization::library_version_type& t) {
  t = boost::serialization::library_version_type(
      static_cast<std::uint16_t>(load_impl(kLibraryVersionWidth)));
}

void portable_binary_iarchive::load(boost::serialization::collection_size_type& t) {
  t = boost::serialization::collection_size_type(static_cast<std::size_t>(LoadSize()));
}

void portable_binary_iarchive::load(boost::serialization::item_version_type& t) {
  t = boost::serialization::item_version_type(static_cast<unsigned int>(load_impl(kVersionWidth)));
}

// NOLINTEND(bugprone-virtual-near-miss)

}  // namespace tavlix
