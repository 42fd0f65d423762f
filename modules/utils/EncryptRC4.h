// The stream cipher of ".conf" configuration files: RC4 with two changes that the stored files
// depend on.
// - Exchanges of the state are three exclusive-ors, so an element exchanged with itself (during key
//   scheduling or while generating the stream) becomes 0 and the stream differs from RC4 from then
//   on.
// - A data byte from 0x01 to 0x7F equal to its keystream byte is left unchanged. Text made of such
//   bytes therefore never enciphers to a zero byte, and the same call deciphers it.
// The data byte is compared as a signed 8-bit number, as the files were made, so the output is the
// same whether `char` is signed (x86) or unsigned (ARM).
//
//   std::string secret = EncryptRC4().Encrypt(json_text, key);
//   std::string text = EncryptRC4().Encrypt(secret, key);  // json_text again
//
// Every call starts from its key; an object keeps no state between calls but is not to be shared by
// two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavlix {

class EncryptRC4 {
 public:
  EncryptRC4();
  virtual ~EncryptRC4();
  EncryptRC4(const EncryptRC4&) = delete;
  EncryptRC4& operator=(const EncryptRC4&) = delete;

  // Transforms the zero-terminated `data` in place with the zero-terminated `key` and returns
  // `data`. An empty or null key raises ConfigurationError.
  char* Encrypt(char* data, const char* key);
  // The same transformation.
  char* Decrypt(char* data, const char* key);
  // Transforms every byte of `data` with the bytes of `key` before its first zero byte. Unlike
  // the zero-terminated form this keeps bytes after a zero byte, which text with bytes of 0x80 and
  // above can encipher to, so any text comes back whole. An empty key raises ConfigurationError.
  std::string Encrypt(const std::string& data, const std::string& key);

  // The byte logic on `length` bytes of `data` with `key_length` bytes of `key`, instantiated for
  // char, signed char and unsigned char. Returns `data`.
  template <typename Char>
  Char* Transform(Char* data, std::size_t length, const Char* key, std::size_t key_length);

 private:
  void ScheduleKey(const unsigned char* key, std::size_t key_length);
  std::uint8_t NextKeystreamByte();
  void ClearArrays();

  unsigned char state_[256];  // S
  unsigned char key_[256];    // K: the key repeated
  std::uint8_t keystream_byte_ = 0;
  std::size_t position_ = 0;  // of the byte being transformed
  int schedule_j_ = 0;
  int stream_i_ = 0;
  int stream_j_ = 0;
  std::size_t length_ = 0;
};

extern template char* EncryptRC4::Transform<char>(char*, std::size_t, const char*, std::size_t);
extern template signed char* EncryptRC4::Transform<signed char>(signed char*, std::size_t,
                                                                const signed char*, std::size_t);
extern template unsigned char* EncryptRC4::Transform<unsigned char>(unsigned char*, std::size_t,
                                                                    const unsigned char*,
                                                                    std::size_t);

}  // namespace tavlix
