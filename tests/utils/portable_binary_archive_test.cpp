#include "utils/portable_binary_archive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <boost/serialization/base_object.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>

#include "support/archive_bytes.h"
#include "support/log_capture.h"
#include "utils/opencv_serialization.h"
#include "utils/types.h"

// A small polymorphic family, saved through shared pointers to its abstract base.
namespace archive_test {

struct Shape {
  virtual ~Shape() = default;
  virtual int Size() const = 0;
  template <class Archive>
  void serialize(Archive& /*ar*/, unsigned int /*version*/) {}
};

struct Square : Shape {
  int side = 0;
  int Size() const override { return side; }
  template <class Archive>
  void serialize(Archive& ar, unsigned int /*version*/) {
    ar& boost::serialization::base_object<Shape>(*this);
    ar& side;
  }
};

struct Circle : Shape {
  int radius = 0;
  int Size() const override { return radius; }
  template <class Archive>
  void serialize(Archive& ar, unsigned int /*version*/) {
    ar& boost::serialization::base_object<Shape>(*this);
    ar& radius;
  }
};

// A chain through shared pointers of a concrete class: its depth is the file's to choose.
struct Node {
  int value = 0;
  std::shared_ptr<Node> next;
  template <class Archive>
  void serialize(Archive& ar, unsigned int /*version*/) {
    ar& value;
    ar& next;
  }
};

// Names the class of some of its pointers with register_type, as a record may do instead of
// relying on export keys.
struct Drawing {
  std::vector<std::shared_ptr<Shape>> shapes;
  template <class Archive>
  void serialize(Archive& ar, unsigned int /*version*/) {
    ar.template register_type<Square>();
    ar& shapes;
  }
};

// Two small classes that are not polymorphic, read through raw pointers. Counted knows how many
// of it are alive.
struct Leaf {
  int value = 0;
  template <class Archive>
  void serialize(Archive& ar, unsigned int /*version*/) {
    ar& value;
  }
};

struct Counted {
  static inline int alive = 0;
  std::string text;
  int value = 0;
  Counted() { ++alive; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() { --alive; }
  template <class Archive>
  void serialize(Archive& ar, unsigned int /*version*/) {
    ar& text;
    ar& value;
  }
};

// Two raw pointers; whoever reads one owns its object once the read returns.
template <class A, class B>
struct Pair {
  A* a = nullptr;
  B* b = nullptr;
  template <class Archive>
  void serialize(Archive& ar, unsigned int /*version*/) {
    ar& a;
    ar& b;
  }
};

// A number, then a raw pointer.
template <class B>
struct Tagged {
  int tag = 0;
  B* b = nullptr;
  template <class Archive>
  void serialize(Archive& ar, unsigned int /*version*/) {
    ar& tag;
    ar& b;
  }
};

}  // namespace archive_test

BOOST_CLASS_EXPORT_GUID(archive_test::Square, "Square")
BOOST_CLASS_EXPORT_GUID(archive_test::Circle, "Circle")

namespace tavlix {
namespace {

using archive_test::Circle;
using archive_test::Drawing;
using archive_test::Node;
using archive_test::Shape;
using archive_test::Square;
using testing::BodyHex;
using testing::FromHex;
using testing::Hex;
using testing::kArchiveHeaderHex;
using testing::LoadFromBytes;
using testing::RoundTrip;
using testing::SaveToBytes;
using testing::ToHex;
using testing::WithHeader;

// What() of the exception that loading `bytes` into a T raises, or "" when it loads.
template <class T>
std::string LoadError(const std::string& bytes) {
  try {
    T value{};
    LoadFromBytes(bytes, value);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

boost::archive::archive_exception::exception_code LoadArchiveCode(const std::string& bytes) {
  try {
    int value = 0;
    LoadFromBytes(bytes, value);
  } catch (const boost::archive::archive_exception& e) {
    return e.code;
  }
  return boost::archive::archive_exception::no_exception;
}

std::shared_ptr<Shape> MakeSquare(int side) {
  auto square = std::make_shared<Square>();
  square->side = side;
  return square;
}

std::shared_ptr<Shape> MakeCircle(int radius) {
  auto circle = std::make_shared<Circle>();
  circle->radius = radius;
  return circle;
}

std::shared_ptr<Node> MakeChain(int length) {
  std::shared_ptr<Node> head;
  for (int i = length; i-- > 0;) {
    auto node = std::make_shared<Node>();
    node->value = i;
    node->next = head;
    head = node;
  }
  return head;
}

// Replaces the only occurrence of `from` in `bytes` by `to`, of the same length.
std::string Patch(std::string bytes, const std::string& from, const std::string& to) {
  const auto at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << ToHex(from);
  EXPECT_EQ(bytes.find(from, at + 1), std::string::npos) << ToHex(from);
  return bytes.replace(at, from.size(), to);
}

TEST(PortableBinaryArchive, HeaderIsSignatureVersionTenAndFlags) {
  EXPECT_EQ(ToHex(SaveToBytes()), kArchiveHeaderHex);

  std::ostringstream big;
  { portable_binary_oarchive archive(big, endian_big); }
  EXPECT_EQ(ToHex(big.str().substr(24)), "01 0A 40");

  std::ostringstream bare;
  { portable_binary_oarchive archive(bare, boost::archive::no_header); }
  EXPECT_EQ(ToHex(bare.str()), "00");

  std::ostringstream both;
  try {
    portable_binary_oarchive archive(both, endian_big | endian_little);
    ADD_FAILURE() << "both endian flags were accepted";
  } catch (const portable_binary_oarchive_exception& e) {
    EXPECT_STREQ(e.what(), "cannot be both big and little endian");
  }
}

TEST(PortableBinaryArchive, IntegersTakeACountByteThenTheirMagnitudeLowByteFirst) {
  const std::pair<int, std::string_view> cases[] = {
      {-1, "FF 01"},      {0, "00"},
      {5, "01 05"},       {22, "01 16"},
      {255, "01 FF"},     {256, "02 00 01"},
      {300, "02 2C 01"},  {2147483647, "04 FF FF FF 7F"},
      {-300, "FE 2C 01"}, {std::numeric_limits<int>::min(), "FC 00 00 00 80"},
  };
  for (const auto& [value, hex] : cases) {
    EXPECT_EQ(BodyHex(value), hex) << value;
    EXPECT_EQ(RoundTrip(value), value) << value;
  }
  EXPECT_EQ(BodyHex(4294967295U), "04 FF FF FF FF");
  EXPECT_EQ(RoundTrip(4294967295U), 4294967295U);
  EXPECT_EQ(BodyHex(std::int64_t{-4294967296}), "FB 00 00 00 00 01");
  EXPECT_EQ(RoundTrip(std::numeric_limits<std::int64_t>::min()),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(RoundTrip(std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(RoundTrip(short{-32768}), -32768);
}

TEST(PortableBinaryArchive, OtherPrimitivesTakeTheirOwnBytes) {
  EXPECT_EQ(BodyHex(1.0f, 2.0f), "00 00 80 3F 00 00 00 40");
  EXPECT_EQ(BodyHex(1.0), "00 00 00 00 00 00 F0 3F");
  EXPECT_EQ(BodyHex(true, false), "01 01 00");
  EXPECT_EQ(BodyHex('a', static_cast<unsigned char>(0xFF), static_cast<signed char>(-1)),
            "61 FF FF");
  EXPECT_EQ(BodyHex(std::string("a"), std::string()), "01 01 61 00");

  float f = 0;
  double d = 0;
  bool b = false;
  std::string s;
  LoadFromBytes(SaveToBytes(-0.5f, 1e300, true, std::string("abc")), f, d, b, s);
  EXPECT_EQ(f, -0.5f);
  EXPECT_EQ(d, 1e300);
  EXPECT_TRUE(b);
  EXPECT_EQ(s, "abc");
}

TEST(PortableBinaryArchive, ContainersAreBoostsCollectionRecords) {
  // count | item version | items; containers of class type add their class information first.
  const VecI numbers{5, 300};
  const VecS names{"a"};
  const std::map<std::string, int> table{{"a", 7}};
  EXPECT_EQ(BodyHex(numbers), "01 02 00 01 05 02 2C 01");
  EXPECT_EQ(BodyHex(names), "00 00 01 01 00 01 01 61");
  EXPECT_EQ(BodyHex(table), "00 00 01 01 00 00 00 01 01 61 01 07");
  EXPECT_EQ(RoundTrip(numbers), numbers);
  EXPECT_EQ(RoundTrip(names), names);
  EXPECT_EQ(RoundTrip(table), table);
  EXPECT_EQ(RoundTrip(VecI{}), VecI{});
}

TEST(PortableBinaryArchive, SharedPointersCarryTheClassKeyAndKeepTheirSharing) {
  const auto square = MakeSquare(3);
  const std::vector<std::shared_ptr<Shape>> shapes{square, MakeCircle(4), square, nullptr};
  // The vector (count 4, item version 1), the first shared pointer's class (untracked, version
  // 1), the Square's class id, key, tracking, version and object id, its Shape base and side;
  // the Circle likewise; the Square again as a reference to object 0; null as class id -1.
  EXPECT_EQ(BodyHex(shapes),
            Hex("00 00 01 04 01 01 | 00 01 01 | 01 02 01 06 53 71 75 61 72 65 01 01 00 00 | 00 00 "
                "01 03 | "
                "01 04 01 06 43 69 72 63 6C 65 01 01 00 01 01 01 04 | 01 02 00 | FF 01"));

  const auto loaded = RoundTrip(shapes);
  ASSERT_EQ(loaded.size(), 4u);
  ASSERT_NE(dynamic_cast<Square*>(loaded[0].get()), nullptr);
  ASSERT_NE(dynamic_cast<Circle*>(loaded[1].get()), nullptr);
  EXPECT_EQ(loaded[0]->Size(), 3);
  EXPECT_EQ(loaded[1]->Size(), 4);
  EXPECT_EQ(loaded[2], loaded[0]);
  EXPECT_EQ(loaded[0].use_count(), 2);
  EXPECT_EQ(loaded[3], nullptr);
}

// boost numbers a class named with register_type at once; the reader's checks number it alike,
// so the pointers after it keep their class ids.
TEST(PortableBinaryArchive, ClassesNamedWithRegisterTypeTakeTheNextId) {
  Drawing drawing;
  drawing.shapes = {MakeCircle(4), MakeSquare(3)};
  Drawing loaded;
  LoadFromBytes(SaveToBytes(drawing), loaded);
  ASSERT_EQ(loaded.shapes.size(), 2u);
  ASSERT_NE(dynamic_cast<Circle*>(loaded.shapes[0].get()), nullptr);
  ASSERT_NE(dynamic_cast<Square*>(loaded.shapes[1].get()), nullptr);
  EXPECT_EQ(loaded.shapes[0]->Size(), 4);
  EXPECT_EQ(loaded.shapes[1]->Size(), 3);
}

TEST(PortableBinaryArchive, ReaderRefusesForeignHeaders) {
  using boost::archive::archive_exception;
  const std::string header = std::string(FromHex(kArchiveHeaderHex));
  EXPECT_EQ(LoadArchiveCode(header), archive_exception::input_stream_error);  // no int follows
  EXPECT_EQ(LoadArchiveCode(header.substr(0, 24) + FromHex("01 0B 00 00")),
            archive_exception::unsupported_version);
  EXPECT_EQ(LoadArchiveCode(header.substr(0, 24) + FromHex("01 09 00 01 05")),
            archive_exception::no_exception);  // older versions are read as 10
  EXPECT_EQ(LoadArchiveCode(Patch(header, "archive", "archivf")),
            archive_exception::invalid_signature);
  EXPECT_EQ(LoadArchiveCode(FromHex("01 15") + header.substr(2, 21) + FromHex("01 0A 00 00")),
            archive_exception::invalid_signature);
  EXPECT_EQ(LoadArchiveCode(""), archive_exception::input_stream_error);

  // A file of an older library version is read as version 10: a collection still carries its
  // item version (version 3 and below would read 00 as the first element).
  VecI numbers;
  LoadFromBytes(header.substr(0, 24) + FromHex("01 03 00 | 01 02 00 01 05 02 2C 01"), numbers);
  EXPECT_EQ(numbers, (VecI{5, 300}));
}

TEST(PortableBinaryArchive, ReaderRefusesIntegersWiderThanTheirTarget) {
  EXPECT_EQ(LoadError<int>(WithHeader("05 01 02 03 04 05")), "integer cannot be represented");
  EXPECT_EQ(LoadError<short>(WithHeader("03 01 02 03")), "integer cannot be represented");
  EXPECT_EQ(LoadError<bool>(WithHeader("02 01 00")), "integer cannot be represented");
  EXPECT_EQ(LoadError<std::int64_t>(WithHeader("80")), "integer cannot be represented");
  EXPECT_EQ(LoadError<std::int64_t>(WithHeader("08 01 02 03 04 05 06 07 08")), "");
}

TEST(PortableBinaryArchive, BigEndianFlagReadsMagnitudesHighByteFirst) {
  std::string bytes = WithHeader("02 01 2C");
  bytes[testing::kArchiveHeaderSize - 1] = 0x40;
  int value = 0;
  LoadFromBytes(bytes, value);
  EXPECT_EQ(value, 300);

  std::stringstream stream;
  {
    portable_binary_oarchive archive(stream, endian_big);
    archive << 300 << -70000;
  }
  int a = 0;
  int b = 0;
  portable_binary_iarchive archive(stream);
  archive >> a >> b;
  EXPECT_EQ(a, 300);
  EXPECT_EQ(b, -70000);
}

// The class id, key and object ids of a pointer come from the file; each kind of damage that
// would index past boost's tables, or hand one object out as another, is refused.
TEST(PortableBinaryArchive, ReaderRefusesDamagedFraming) {
  const std::string invalid_class = "invalid class id";

  // A class name of 200 characters.
  std::shared_ptr<Shape> shape;
  const std::string square = SaveToBytes(MakeSquare(3));
  const std::string long_name = FromHex("01 C8") + std::string(200, 'S');
  try {
    LoadFromBytes(Patch(square, FromHex("01 06") + "Square", long_name), shape);
    ADD_FAILURE() << "a 200-character class name was read";
  } catch (const boost::archive::archive_exception& e) {
    EXPECT_EQ(e.code, boost::archive::archive_exception::invalid_class_name);
  }

  // A class id past the next one, and a new id where the static type allows no class name.
  EXPECT_EQ(LoadError<std::shared_ptr<Shape>>(
                Patch(square, FromHex("01 01 01 06"), FromHex("01 05 01 06"))),
            invalid_class);
  EXPECT_EQ(LoadError<std::shared_ptr<Node>>(WithHeader("00 01 01 01 02")), invalid_class);

  // A class name of a class read before: a Square by value, then a pointer whose key is patched
  // from Circle to Square.
  Square by_value;
  const std::string named_twice = Patch(SaveToBytes(by_value, MakeCircle(1)), "Circle", "Square");
  try {
    Square first;
    LoadFromBytes(named_twice, first, shape);
    ADD_FAILURE() << "a class was named twice";
  } catch (const portable_binary_iarchive_exception& e) {
    EXPECT_EQ(e.what(), invalid_class);
  }

  // A reference to an object of another class: a Circle and a Square, then the Square again
  // (a bodiless reference to object 1) patched to refer to object 0.
  Circle circle;
  const std::string twice = SaveToBytes(circle, by_value, by_value);
  ASSERT_EQ(ToHex(twice.substr(twice.size() - 2)), "01 01");
  try {
    Circle c;
    Square s1;
    Square s2;
    LoadFromBytes(twice.substr(0, twice.size() - 2) + FromHex("00"), c, s1, s2);
    ADD_FAILURE() << "a Circle was read as a Square";
  } catch (const portable_binary_iarchive_exception& e) {
    EXPECT_STREQ(e.what(), "reference to an object of another class");
  }

  // A shared pointer to the object read by value just before it.
  std::string shared = SaveToBytes(by_value, MakeSquare(2));
  // ... | shared pointer class | Square's class id | object id 1 | side 2
  ASSERT_EQ(ToHex(shared.substr(shared.size() - 8)), "00 01 01 00 01 01 01 02");
  shared = shared.substr(0, shared.size() - 4) + FromHex("00");  // a reference to object 0
  try {
    Square s;
    LoadFromBytes(shared, s, shape);
    ADD_FAILURE() << "a shared pointer took an object read by value";
  } catch (const portable_binary_iarchive_exception& e) {
    EXPECT_STREQ(e.what(), "shared pointer to an object not created through a pointer");
  }
}

// A pointer whose class is neither its static type nor derived from it: boost would build the
// object the file names, then fail to convert the pointer and leave the object behind.
TEST(PortableBinaryArchive, ReaderRefusesPointersToObjectsOfAnUnrelatedClass) {
  using archive_test::Counted;
  using archive_test::Leaf;
  using archive_test::Pair;
  Leaf first;
  Leaf second;
  const std::string two_leaves = SaveToBytes(Pair<Leaf, Leaf>{&first, &second});
  Square square;
  const std::string leaf_and_square = SaveToBytes(Pair<Leaf, Shape>{&first, &square});
  const auto refused = [](auto pair, const std::string& bytes) {
    std::string error;
    try {
      LoadFromBytes(bytes, pair);
    } catch (const std::exception& e) {
      error = e.what();
    }
    delete pair.a;  // what a failed read leaves is the archive's
    pair.a = nullptr;
    return error;
  };
  // The second pointer names Leaf, known by then, or a new class by its key: cv::Mat.
  EXPECT_EQ(refused(Pair<Leaf, Counted>{}, two_leaves), "invalid class id");  // not polymorphic
  EXPECT_EQ(refused(Pair<Leaf, Shape>{}, two_leaves), "invalid class id");    // not a Shape
  const std::string named_mat =
      Patch(leaf_and_square, FromHex("01 06") + "Square", FromHex("01 07") + "cv::Mat");
  EXPECT_EQ(refused(Pair<Leaf, Shape>{}, named_mat), "invalid class id");
  EXPECT_EQ(Counted::alive, 0);

  Pair<Leaf, Shape> good;
  LoadFromBytes(leaf_and_square, good);
  EXPECT_NE(dynamic_cast<Square*>(good.b), nullptr);
  delete good.a;
  delete good.b;
}

// boost allocates and constructs the object of a pointer before reading it, and would leave it
// behind when the read fails: every cut of the file must destroy what it began.
TEST(PortableBinaryArchive, ObjectsOfPointersCutShortAreDestroyed) {
  using archive_test::Counted;
  using archive_test::Tagged;
  Counted counted;
  counted.text = "a text long enough to be allocated on its own";
  counted.value = 7;
  const std::string bytes = SaveToBytes(Tagged<Counted>{3, &counted});
  ASSERT_EQ(Counted::alive, 1);
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    Tagged<Counted> tagged;
    try {
      LoadFromBytes(bytes.substr(0, length), tagged);
      ADD_FAILURE() << "a cut of " << length << " bytes loaded";
    } catch (const std::exception&) {
      // refused; tagged.b, if set, points to an object that the archive destroyed
    }
    EXPECT_EQ(Counted::alive, 1) << length;
  }
  Tagged<Counted> whole;
  LoadFromBytes(bytes, whole);
  EXPECT_EQ(whole.b->text, counted.text);
  EXPECT_EQ(Counted::alive, 2);
  delete whole.b;
}

TEST(PortableBinaryArchive, ReaderRefusesSizesLargerThanTheDataLeft) {
  const std::string too_large = "size larger than the data left";
  EXPECT_EQ(LoadError<VecI>(WithHeader("04 FF FF FF 7F 00 00")), too_large);
  EXPECT_EQ(LoadError<VecI>(WithHeader("03 00 00 01 00")), too_large);
  EXPECT_EQ(LoadError<VecI>(WithHeader("FF 01 00")), too_large);
  EXPECT_EQ(LoadError<std::string>(WithHeader("04 00 00 00 40 61")), too_large);
  EXPECT_EQ(LoadError<std::string>(WithHeader("01 02 61")), too_large);
  EXPECT_EQ(LoadError<std::string>(WithHeader("01 02 61 62")), "");
  EXPECT_EQ((LoadError<std::map<std::string, int>>(WithHeader("00 00 03 00 00 10 00 00"))),
            too_large);
}

TEST(PortableBinaryArchive, ReaderRefusesNestingDeeperThanItsLimit) {
  const auto shallow = RoundTrip(MakeChain(50));
  int length = 0;
  for (auto node = shallow; node; node = node->next) ++length;
  EXPECT_EQ(length, 50);
  EXPECT_EQ(LoadError<std::shared_ptr<Node>>(SaveToBytes(MakeChain(300))),
            "objects nested too deep");
}

// A small archive of matrices, containers and shared pointers, as the engine's files hold them.
struct Sample {
  MatF floats;
  cv::Mat pixels;
  VecMat mats;
  std::map<std::string, MatF> named;
  VecS names;
  VecI numbers;
  std::vector<std::shared_ptr<Shape>> shapes;
  std::shared_ptr<Node> chain;

  template <class Archive>
  void serialize(Archive& ar, unsigned int /*version*/) {
    ar& floats& pixels& mats& named& names& numbers& shapes& chain;
  }
};

Sample MakeSample() {
  Sample sample;
  sample.floats = (MatF(2, 2) << 1, 2, 3, 4);
  sample.pixels = cv::Mat(1, 3, CV_8UC2, cv::Scalar(7, 9));
  sample.mats = {cv::Mat(), cv::Mat(2, 1, CV_32S, cv::Scalar(-5))};
  sample.named = {{"a", MatF(1, 3, 0.5f)}, {"bc", MatF()}};
  sample.names = {"x", "yz"};
  sample.numbers = {0, 40, 80};
  const auto square = MakeSquare(6);
  sample.shapes = {square, MakeCircle(2), square, nullptr};
  sample.chain = MakeChain(3);
  return sample;
}

// Loads damaged bytes: an exception or a result are both fine, as long as the reader survives.
bool LoadsDamaged(const std::string& bytes) {
  try {
    Sample sample;
    LoadFromBytes(bytes, sample);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Under AddressSanitizer, ASAN_OPTIONS=max_allocation_size_mb=256 also catches any damaged size
// that would make the reader allocate far beyond the file.
TEST(PortableBinaryArchive, DamagedFilesEndInAnExceptionOrAResult) {
  const testing::LogCapture quiet;  // matrix records log what they refuse
  const Sample original = MakeSample();
  const std::string bytes = SaveToBytes(original);

  Sample loaded;
  LoadFromBytes(bytes, loaded);
  EXPECT_EQ(cv::norm(loaded.floats, original.floats, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(loaded.pixels, original.pixels, cv::NORM_INF), 0);
  EXPECT_EQ(loaded.named.size(), 2u);
  EXPECT_EQ(loaded.shapes[0], loaded.shapes[2]);
  EXPECT_EQ(loaded.chain->next->next->value, 2);

  // Every cut is refused: each record needs its bytes.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(LoadsDamaged(bytes.substr(0, length))) << length;
  }
  // Every byte set to a few telling values, then random multi-byte damage (fixed seed).
  const unsigned char values[] = {0x00, 0x01, 0x02, 0x04, 0x7F, 0x80, 0xFB, 0xFE, 0xFF};
  int loaded_count = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (unsigned char value : values) {
      std::string damaged = bytes;
      damaged[at] = static_cast<char>(value);
      loaded_count += LoadsDamaged(damaged);
    }
  }
  std::mt19937 random(32);
  std::uniform_int_distribution<std::size_t> position(0, bytes.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> changes(2, 6);
  for (int trial = 0; trial < 20000; ++trial) {
    std::string damaged = bytes;
    for (int n = changes(random); n > 0; --n)
      damaged[position(random)] = static_cast<char>(byte(random));
    loaded_count += LoadsDamaged(damaged);
  }
  // Many damaged files still load (bytes of values carry no check); the point is surviving them.
  EXPECT_GT(loaded_count, 0);
}

}  // namespace
}  // namespace tavlix
