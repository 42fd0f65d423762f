// The archive pair in which every file of the engine is stored: models, feature stores, feature
// files and datasets. boost.serialization supplies the object framing (class information, object
// ids, pointers, collections); these classes supply the encodings, the header and the checks.
//
// Every integer (booleans and framing numbers included) is a count byte c followed by c magnitude
// bytes, least significant first: 0 is the single byte 00, 300 is 02 2C 01, -1 is FF 01 (a
// negative count for a negative value). Floats and doubles are their raw bytes as they lie in
// memory, chars one raw byte, a string its length then its bytes. The header is the string
// "serialization::archive", the library version 10 and one flags byte:
//
//   01 16 "serialization::archive" 01 0A 00
//
// Files are always written as library version 10, whatever boost is installed, and the reader
// behaves as version 10 for every file it accepts.
//
// The reader refuses what a damaged file could use to crash it or make it allocate without bound:
// class ids that boost's own table would index out of range, a pointer to a class that is neither
// its static type nor derived from it, object references to an object of another class,
// shared pointers to an object that was not created through a pointer, counts and string lengths
// larger than the bytes left in the stream, and objects nested more than kMaxNestingDepth deep.
// Each ends in an exception; what was read before it stays read. An object that boost created
// for a pointer and could not finish reading is destroyed (boost itself would leave it behind);
// the pointer keeps its address, so a record owns what a pointer brought only once it is read.
//
// Only files that read or write archives include this header.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>
#include <boost/archive/basic_binary_iprimitive.hpp>
#include <boost/archive/basic_binary_oprimitive.hpp>
#include <boost/archive/detail/basic_iserializer.hpp>
#include <boost/archive/detail/common_iarchive.hpp>
#include <boost/archive/detail/common_oarchive.hpp>
#include <boost/archive/detail/register_archive.hpp>
#include <boost/serialization/assume_abstract.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/extended_type_info.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/level.hpp>
#include <boost/serialization/library_version_type.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/singleton.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/type_info_implementation.hpp>

namespace tavlix {

// The archive's own flags, beside boost's no_header (1) and no_codecvt (2). Every archive the
// engine opens uses flags 0 (little-endian magnitudes).
enum portable_binary_archive_flags : unsigned {
  endian_big = 0x4000,
  endian_little = 0x8000,
};

// The library version written into every header, and the newest one a reader accepts.
inline constexpr unsigned kPortableArchiveLibraryVersion = 10;

class portable_binary_oarchive_exception : public boost::archive::archive_exception {
 public:
  enum exception_code { invalid_flags };

  explicit portable_binary_oarchive_exception(exception_code code = invalid_flags);
  const char* what() const noexcept override;

  exception_code m_exception_code;
};

class portable_binary_iarchive_exception : public boost::archive::archive_exception {
 public:
  enum exception_code {
    incompatible_integer_size,  // "integer cannot be represented"
    invalid_class_id,
    invalid_object_reference,
    size_exceeds_data,
    shared_pointer_to_object,
    nesting_too_deep,
    new_object_for_reference,
  };

  explicit portable_binary_iarchive_exception(exception_code code = incompatible_integer_size);
  const char* what() const noexcept override;

  exception_code m_exception_code;
};

class portable_binary_oarchive
    : public boost::archive::basic_binary_oprimitive<portable_binary_oarchive, char,
                                                     std::char_traits<char>>,
      public boost::archive::detail::common_oarchive<portable_binary_oarchive> {
  using primitive_base_t = boost::archive::basic_binary_oprimitive<portable_binary_oarchive, char,
                                                                   std::char_traits<char>>;
  using archive_base_t = boost::archive::detail::common_oarchive<portable_binary_oarchive>;
  friend archive_base_t;
  friend primitive_base_t;
  friend class boost::archive::detail::interface_oarchive<portable_binary_oarchive>;
  friend class boost::archive::save_access;

 public:
  // Binds to os.rdbuf() and writes the header. Flags holding both endian bits are refused.
  explicit portable_binary_oarchive(std::ostream& os, unsigned flags = 0);

  // Writes raw bytes with one call to the stream buffer; a short write raises
  // archive_exception::output_stream_error.
  using primitive_base_t::save_binary;

 private:
  unsigned m_flags;

  void init(unsigned flags);
  void save_impl(std::int64_t value);

  // boost calls these by name (save_access); they are not the virtual vsave.
  // NOLINTBEGIN(bugprone-virtual-near-miss)
  template <class T>
  std::enable_if_t<std::is_integral_v<T>> save(const T& t) {
    save_impl(static_cast<std::int64_t>(t));
  }
  void save(const bool& t) { save_impl(t ? 1 : 0); }
  void save(const char& t) { save_binary(&t, 1); }
  void save(const signed char& t) { save_binary(&t, 1); }
  void save(const unsigned char& t) { save_binary(&t, 1); }
  void save(const float& t) { save_binary(&t, sizeof(t)); }
  void save(const double& t) { save_binary(&t, sizeof(t)); }
  void save(const std::string& t);
  void save(const boost::archive::class_name_type& t);
  void save(const boost::archive::class_id_optional_type& /*t*/) {}
  void save(const boost::archive::class_id_type& t);
  void save(const boost::archive::class_id_reference_type& t);
  void save(const boost::archive::object_id_type& t);
  void save(const boost::archive::object_reference_type& t);
  void save(const boost::archive::version_type& t);
  void save(const boost::archive::tracking_type& t);
  void save(const boost::serialization::library_version_type& t);
  void save(const boost::serialization::collection_size_type& t);
  void save(const boost::serialization::item_version_type& t);
  // NOLINTEND(bugprone-virtual-near-miss)

  template <class T>
  void save_override(T& t) {
    archive_base_t::save_override(t);
  }
};

class portable_binary_iarchive
    : public boost::archive::basic_binary_iprimitive<portable_binary_iarchive, char,
                                                     std::char_traits<char>>,
      public boost::archive::detail::common_iarchive<portable_binary_iarchive> {
  using primitive_base_t = boost::archive::basic_binary_iprimitive<portable_binary_iarchive, char,
                                                                   std::char_traits<char>>;
  using archive_base_t = boost::archive::detail::common_iarchive<portable_binary_iarchive>;
  friend archive_base_t;
  friend primitive_base_t;
  friend class boost::archive::detail::interface_iarchive<portable_binary_iarchive>;
  friend class boost::archive::load_access;

 public:
  // Deepest nesting of objects and pointers that a file may hold.
  static constexpr int kMaxNestingDepth = 200;

  // Binds to is.rdbuf() and reads the header: a wrong signature raises invalid_signature, a
  // library version above 10 unsupported_version.
  explicit portable_binary_iarchive(std::istream& is, unsigned flags = 0);

  // Reads raw bytes; a short read raises archive_exception::input_stream_error.
  void load_binary(void* address, std::size_t count);

  // Reads a pointer that its record only ever writes to an object read before, or as null (a
  // node's parent, say): a new object in its place raises new_object_for_reference before it is
  // built. T is tracked, so that the reference carries an object id.
  template <class T>
  void LoadReference(const char* name, T*& pointer) {
    static_assert(boost::serialization::tracking_level<T>::value ==
                  boost::serialization::track_always);
    next_pointer_reference_only_ = true;
    *this >> boost::serialization::make_nvp(name, pointer);
  }

  // For a record that reads a pointer through load_pointer itself: the class that the file names
  // for it must be T or derived from T, as for the pointers read with >>.
  template <class T>
  void ExpectPointerTo() {
    next_pointer_.static_eti = Eti<T>();
  }

  // Bytes between the read position and the end of the stream; the largest value when the stream
  // cannot seek. Records that allocate from a size in the file check it against this first.
  std::uintmax_t BytesLeft() const { return bytes_left_; }

 private:
  // What the next class id read belongs to: the pointer that boost is about to load.
  struct PointerLoad {
    bool key_may_follow = true;   // the static type is abstract or polymorphic
    bool shared = false;          // the pointer is held by a shared pointer
    bool reference_only = false;  // LoadReference
    int class_id = -1;            // the static type's, when no other class can follow
    const boost::serialization::extended_type_info* static_eti = nullptr;
  };
  // The object whose id is read next.
  struct PendingObject {
    int class_id = -1;
    bool through_pointer = false;
    bool shared = false;
    bool reference_only = false;
  };
  struct TrackedObject {
    int class_id;
    bool created_through_pointer;
  };
  struct EtiLess {
    bool operator()(const boost::serialization::extended_type_info* a,
                    const boost::serialization::extended_type_info* b) const {
      return *a < *b;
    }
  };
  class NestingGuard {
   public:
    explicit NestingGuard(portable_binary_iarchive& ar);
    ~NestingGuard() { --ar_.depth_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

   private:
    portable_binary_iarchive& ar_;
  };

  unsigned m_flags = 0;
  std::uintmax_t bytes_left_;
  int depth_ = 0;
  // Mirrors of boost's class table (ids in the order boost assigns them) and of its object table.
  std::map<const boost::serialization::extended_type_info*, int, EtiLess> class_ids_;
  std::vector<const boost::serialization::extended_type_info*> classes_;  // by id
  std::vector<TrackedObject> objects_;
  PointerLoad next_pointer_;
  bool next_pointer_shared_ = false;
  bool next_pointer_reference_only_ = false;
  // The class that a class name read next must derive from (or be).
  const boost::serialization::extended_type_info* named_class_base_ = nullptr;
  // boost has created an object for the pointer just read, and reads it next; a pointer read
  // with LoadReference whose class the file marks untracked gets there without an object id.
  bool built_for_pointer_ = false;
  bool built_for_reference_ = false;
  bool class_name_expected_ = false;
  PendingObject pending_;

  void init(unsigned flags);
  // Reads a portable integer whose count byte may be at most max_size; returns its bits.
  std::int64_t load_impl(std::size_t max_size);
  std::uintmax_t LoadSize();
  int RegisterClass(const boost::serialization::extended_type_info* eti);
  // Whether an object of class `named` may stand where a pointer to `base` is read.
  static bool MayStandFor(const boost::serialization::extended_type_info& named,
                          const boost::serialization::extended_type_info& base);

  template <class T>
  static const boost::serialization::extended_type_info* Eti() {
    return &boost::serialization::singleton<
        typename boost::serialization::type_info_implementation<T>::type>::get_const_instance();
  }

  // Whether boost reads a T by value through its object framing (and so gives T a class id),
  // rather than as a primitive or a bare wrapper.
  template <class T>
  static constexpr bool kLoadedAsObject =
      !std::is_array_v<T> && !std::is_enum_v<T> &&
      boost::serialization::implementation_level<T>::value !=
          boost::serialization::primitive_type &&
      (boost::serialization::implementation_level<T>::value >=
           boost::serialization::object_class_info ||
       boost::serialization::tracking_level<T>::value != boost::serialization::track_never);

  // boost calls these by name (load_access); they are not the virtual vload.
  // NOLINTBEGIN(bugprone-virtual-near-miss)
  template <class T>
  std::enable_if_t<std::is_integral_v<T>> load(T& t) {
    t = static_cast<T>(load_impl(sizeof(T)));
  }
  void load(bool& t) { t = load_impl(1) != 0; }
  void load(char& t) { load_binary(&t, 1); }
  void load(signed char& t) { load_binary(&t, 1); }
  void load(unsigned char& t) { load_binary(&t, 1); }
  void load(float& t) { load_binary(&t, sizeof(t)); }
  void load(double& t) { load_binary(&t, sizeof(t)); }
  void load(std::string& t);
  void load(boost::archive::class_name_type& t);
  void load(boost::archive::class_id_optional_type& /*t*/) {}
  void load(boost::archive::class_id_type& t);
  void load(boost::archive::class_id_reference_type& t);
  void load(boost::archive::object_id_type& t);
  void load(boost::archive::object_reference_type& t);
  void load(boost::archive::version_type& t);
  void load(boost::archive::tracking_type& t);
  void load(boost::serialization::library_version_type& t);
  void load(boost::serialization::collection_size_type& t);
  void load(boost::serialization::item_version_type& t);
  // NOLINTEND(bugprone-virtual-near-miss)

  // boost registers here the concrete static type of a pointer, before it reads the pointer's
  // class id, and every class that a record names with register_type.
  void register_basic_serializer(const boost::archive::detail::basic_iserializer& bis) {
    RegisterClass(&bis.get_eti());
    boost::archive::detail::basic_iarchive::register_basic_serializer(bis);
  }

  template <class T>
  void load_override(T& t) {
    using U = std::remove_const_t<T>;
    if constexpr (std::is_pointer_v<U>) {
      using Pointee = std::remove_const_t<std::remove_pointer_t<U>>;
      NestingGuard guard(*this);
      next_pointer_.key_may_follow =
          boost::serialization::is_abstract<const Pointee>::value || std::is_polymorphic_v<Pointee>;
      next_pointer_.shared = next_pointer_shared_;
      next_pointer_.reference_only = next_pointer_reference_only_;
      // boost gives the static type the same id as it registers it, just before the class id.
      next_pointer_.class_id = next_pointer_.key_may_follow ? -1 : RegisterClass(Eti<Pointee>());
      next_pointer_.static_eti = Eti<Pointee>();
      next_pointer_shared_ = false;
      next_pointer_reference_only_ = false;
      archive_base_t::load_override(t);
    } else if constexpr (kLoadedAsObject<U>) {
      // boost allocates the object of a pointer with operator new and constructs it before it
      // reads it here; when reading fails it neither destroys nor frees it.
      const bool built_for_pointer = built_for_pointer_;
      const bool built_for_reference = built_for_reference_;
      built_for_pointer_ = false;
      built_for_reference_ = false;
      if constexpr (std::is_destructible_v<U>) {
        if (built_for_pointer) {
          try {
            if (built_for_reference) {
              throw portable_binary_iarchive_exception(
                  portable_binary_iarchive_exception::new_object_for_reference);
            }
            LoadObject(t);
          } catch (...) {
            Eti<U>()->destroy(&t);  // boost's own deleter of a U
            throw;
          }
          return;
        }
      }
      LoadObject(t);
    } else {
      archive_base_t::load_override(t);
    }
  }

  template <class T>
  void LoadObject(T& t) {
    NestingGuard guard(*this);
    pending_ = PendingObject{RegisterClass(Eti<T>()), false, false, false};
    archive_base_t::load_override(t);
  }

  template <class T>
  void load_override(std::shared_ptr<T>& t) {
    NestingGuard guard(*this);
    pending_ = PendingObject{RegisterClass(Eti<std::shared_ptr<T>>()), false, false, false};
    next_pointer_shared_ = true;
    archive_base_t::load_override(t);
    next_pointer_shared_ = false;
  }
};

// Loads a vector element by element, growing it as elements arrive, instead of sizing it from the
// count first. Used for element types whose default objects are large, so that a damaged count
// runs out of bytes before it runs out of memory. The bytes are those of boost's vector record.
template <class T, class Allocator>
void LoadVectorGrowing(portable_binary_iarchive& ar, std::vector<T, Allocator>& v) {
  boost::serialization::collection_size_type count;
  boost::serialization::item_version_type item_version(0);
  ar >> BOOST_SERIALIZATION_NVP(count);
  ar >> BOOST_SERIALIZATION_NVP(item_version);
  constexpr std::size_t kFirstReserve = 64;
  v.clear();
  v.reserve(std::min<std::size_t>(count, kFirstReserve));
  for (std::size_t i = 0; i < count; ++i) {
    v.emplace_back();
    ar >> boost::serialization::make_nvp("item", v.back());
  }
}

}  // namespace tavlix

BOOST_SERIALIZATION_REGISTER_ARCHIVE(tavlix::portable_binary_oarchive)
BOOST_SERIALIZATION_REGISTER_ARCHIVE(tavlix::portable_binary_iarchive)
