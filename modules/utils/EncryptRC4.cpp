#include "utils/EncryptRC4.h"

#include <cstring>
#include <vector>

#include "utils/errors.h"

namespace tavlix {
namespace {

// The exchange of the stored files: with `a` and `b` the same element, the element becomes 0.
void XorExchange(unsigned char& a, unsigned char& b) {
  a ^= b;
  b ^= a;
  a ^= b;
}

// A byte as the signed-char build read it, whatever the signedness of Char.
template <typename Char>
int AsSigned8(Char c) {
  return static_cast<std::int8_t>(static_cast<unsigned char>(c));
}

void RefuseEmptyKey(std::size_t key_length) {
  if (key_length == 0) TAVLIX_THROW(ConfigurationError, "The cipher key is empty.");
}

}  // namespace

EncryptRC4::EncryptRC4() { ClearArrays(); }

EncryptRC4::~EncryptRC4() { ClearArrays(); }

void EncryptRC4::ClearArrays() {
  // Through volatile, so that clearing before destruction is not optimised away.
  volatile unsigned char* state = state_;
  volatile unsigned char* key = key_;
  for (int n = 0; n < 256; ++n) {
    state[n] = 0;
    key[n] = 0;
  }
}

void EncryptRC4::ScheduleKey(const unsigned char* key, std::size_t key_length) {
  for (int n = 0; n < 256; ++n) {
    state_[n] = static_cast<unsigned char>(n);
    key_[n] = key[static_cast<std::size_t>(n) % key_length];
  }
  schedule_j_ = 0;
  for (int n = 0; n < 256; ++n) {
    schedule_j_ = (schedule_j_ + state_[n] + key_[n]) % 256;
    XorExchange(state_[n], state_[schedule_j_]);
  }
}

std::uint8_t EncryptRC4::NextKeystreamByte() {
  stream_i_ = (stream_i_ + 1) % 256;
  stream_j_ = (stream_j_ + state_[stream_i_]) % 256;
  XorExchange(state_[stream_i_], state_[stream_j_]);
  return state_[(state_[stream_i_] + state_[stream_j_]) % 256];
}

template <typename Char>
Char* EncryptRC4::Transform(Char* data, std::size_t length, const Char* key,
                            std::size_t key_length) {
  RefuseEmptyKey(key_length);
  stream_i_ = 0;
  stream_j_ = 0;
  length_ = length;
  std::vector<unsigned char> key_bytes(key, key + key_length);
  ScheduleKey(key_bytes.data(), key_length);
  for (position_ = 0; position_ < length_; ++position_) {
    keystream_byte_ = NextKeystreamByte();
    Char& byte = data[position_];
    // Only bytes 0x01 to 0x7F can match: the stored files were made comparing a signed char.
    if (AsSigned8(byte) == keystream_byte_) keystream_byte_ = 0;
    byte = static_cast<Char>(static_cast<unsigned char>(byte) ^ keystream_byte_);
  }
  return data;
}

template char* EncryptRC4::Transform<char>(char*, std::size_t, const char*, std::size_t);
template signed char* EncryptRC4::Transform<signed char>(signed char*, std::size_t,
                                                         const signed char*, std::size_t);
template unsigned char* EncryptRC4::Transform<unsigned char>(unsigned char*, std::size_t,
                                                             const unsigned char*, std::size_t);

char* EncryptRC4::Encrypt(char* data, const char* key) {
  RefuseEmptyKey(key == nullptr ? 0 : std::strlen(key));
  if (data == nullptr) return data;
  return Transform(data, std::strlen(data), key, std::strlen(key));
}

char* EncryptRC4::Decrypt(char* data, const char* key) { return Encrypt(data, key); }

std::string EncryptRC4::Encrypt(const std::string& data, const std::string& key) {
  std::string out = data;
  Transform(out.data(), out.size(), key.c_str(), std::strlen(key.c_str()));
  return out;
}

}  // namespace tavlix
