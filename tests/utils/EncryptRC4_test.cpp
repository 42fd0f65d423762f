#include "utils/EncryptRC4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "utils/errors.h"

namespace tavlix {
namespace {

std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Expected bytes were worked out apart from this code, by a few lines of Python: plain RC4 with the
// exchange of an element with itself zeroing it, and the unchanged-byte rule.
TEST(EncryptRC4, MatchesVectorsWorkedOutApart) {
  struct Case {
    const char* label;
    std::string key;
    std::string plain;
    std::string cipher;
  };
  const Case cases[] = {
      // No self-exchange happens with this key: plain RC4's published vector.
      {"rc4", "Key", "Plaintext", Bytes({0xbb, 0xf3, 0x16, 0xe8, 0xd9, 0x40, 0xaf, 0x0a, 0xd3})},
      {"braces", "Wexbur", "{}", Bytes({0xe5, 0x8e})},
      // Key scheduling exchanges two elements with themselves, and so does the stream at byte 26:
      // plain RC4 would give a4 at byte 20 and 62 at byte 26.
      {"zeroing", "Wexbur", R"({"a": {"type": "IDMapper"}})",
       Bytes({0xe5, 0xd1, 0x6c, 0x50, 0x7c, 0x40, 0xfc, 0x4d, 0x76, 0x8c, 0x9d, 0x41, 0x08, 0x03,
              0xd0, 0x5f, 0x75, 0x0d, 0x0b, 0xc4, 0x64, 0x9f, 0x63, 0x96, 0xb4, 0xc1, 0x2a})},
      // The keystream of "Wexbur" starts 9e f3 0d 72 46: 'r' and 'F' at 3 and 4 stay as they are.
      {"unchanged", "Wexbur", "abcrF", Bytes({0xff, 0x91, 0x6e, 0x72, 0x46})},
      // A byte of 0x80 or above equal to its keystream byte is not kept: it becomes 0.
      {"high", "Wexbur", Bytes({0x9e, 0x62, 0x63}), Bytes({0x00, 0x91, 0x6e})},
      {"high_bytes", "Wexbur", Bytes({0xff, 0x80, 0xc3, 0xa9}), Bytes({0x61, 0x73, 0xce, 0xdb})},
      {"high_key", Bytes({0xe9, 't', 0xe9}), "Plaintext",
       Bytes({0xc8, 0x86, 0x60, 0x44, 0xdf, 0x45, 0x2e, 0xb2, 0xe4})},
  };
  for (const Case& c : cases) {
    EncryptRC4 cipher;
    EXPECT_EQ(cipher.Encrypt(c.plain, c.key), c.cipher) << c.label;
    EXPECT_EQ(cipher.Encrypt(c.cipher, c.key), c.plain) << c.label;
  }
}

// ARM builds have an unsigned char: the byte logic must not depend on it.
TEST(EncryptRC4, GivesTheSameBytesForSignedAndUnsignedChar) {
  std::vector<unsigned char> data;
  for (int round = 0; round < 8; ++round) {
    for (int b = 1; b < 256; ++b) data.push_back(static_cast<unsigned char>(b));
  }
  data.insert(data.begin(), 0x9e);  // equal to the first keystream byte of "Wexbur"
  for (const std::string& key : {std::string("Wexbur"), Bytes({0xe9, 't', 0xe9, 0x80})}) {
    std::vector<signed char> as_signed(data.begin(), data.end());
    std::vector<unsigned char> as_unsigned = data;
    const std::vector<signed char> key_signed(key.begin(), key.end());
    const std::vector<unsigned char> key_unsigned(key.begin(), key.end());
    EncryptRC4 cipher;
    cipher.Transform(as_signed.data(), as_signed.size(), key_signed.data(), key_signed.size());
    cipher.Transform(as_unsigned.data(), as_unsigned.size(), key_unsigned.data(),
                     key_unsigned.size());
    if (key == "Wexbur") {
      EXPECT_EQ(as_unsigned[0], 0x00);
    }
    ASSERT_TRUE(std::equal(
        as_unsigned.begin(), as_unsigned.end(), as_signed.begin(),
        [](unsigned char u, signed char s) { return u == static_cast<unsigned char>(s); }));
    std::string via_char(data.begin(), data.end());
    EXPECT_EQ(cipher.Encrypt(via_char, key), std::string(as_unsigned.begin(), as_unsigned.end()));
  }
}

TEST(EncryptRC4, AsciiTextRoundTripsWithoutZeroBytes) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> ascii(1, 0x7f);
  std::uniform_int_distribution<int> length(1, 600);
  for (int trial = 0; trial < 50; ++trial) {
    std::string text(length(random), ' ');
    for (char& c : text) c = static_cast<char>(ascii(random));
    std::string key(1 + trial % 9, ' ');
    for (char& c : key) c = static_cast<char>(ascii(random));

    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    EncryptRC4 cipher;
    cipher.Encrypt(buffer.data(), key.c_str());
    ASSERT_EQ(std::string(buffer.data()).size(), text.size()) << "a zero byte in trial " << trial;
    EXPECT_EQ(std::string(buffer.data()), cipher.Encrypt(text, key));
    EXPECT_EQ(std::string(cipher.Decrypt(buffer.data(), key.c_str())), text);
  }
}

TEST(EncryptRC4, ZeroTerminatedFormStopsAtTheFirstZeroByte) {
  char data[] = {'a', 'b', '\0', 'c', '\0'};
  EncryptRC4().Encrypt(data, "Wexbur");
  EXPECT_EQ(Bytes({static_cast<unsigned char>(data[0]), static_cast<unsigned char>(data[1])}),
            EncryptRC4().Encrypt(std::string("ab"), "Wexbur"));
  EXPECT_EQ(data[3], 'c');
}

TEST(EncryptRC4, RefusesAnEmptyKey) {
  EncryptRC4 cipher;
  char data[] = "{}";
  EXPECT_THROW(cipher.Encrypt(data, ""), ConfigurationError);
  EXPECT_THROW(cipher.Encrypt(data, nullptr), ConfigurationError);
  EXPECT_THROW(cipher.Encrypt(std::string("{}"), std::string()), ConfigurationError);
  EXPECT_THROW(cipher.Encrypt(std::string("{}"), Bytes({0x00, 'k'})), ConfigurationError);
  EXPECT_STREQ(data, "{}");
}

}  // namespace
}  // namespace tavlix
