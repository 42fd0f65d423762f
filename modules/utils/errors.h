// The engine's one exception family, and the macro that logs and throws it.
//
// what() is the message, then "\nSource: <function>(<file> LINE <line>)". Every throw goes through
// TAVLIX_THROW, which writes the message alone to the log at error priority first, so that a
// failure shows in the device log even when the caller swallows the exception.
//
//   TAVLIX_THROW(ConfigurationError, "Percentile must be (0,100]. Value provided: ", percentile_);
#pragma once

#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/lexical_cast.hpp>

namespace tavlix {

// Bad arguments, missing features, broken invariants: everything that has no subclass of its own.
class RuntimeError : public std::runtime_error {
 public:
  RuntimeError(const std::string& message, const std::string& function, const std::string& file,
               unsigned int line);
};

// An operation that a class does not support.
class NotImplementedError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

// A file that cannot be opened, read or written.
class FileError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

// A missing, invalid or unexpected configuration key or value.
class ConfigurationError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

// Appends one value as the error messages write it: numbers as boost::lexical_cast writes them
// (floats with nine significant digits), text as it is, anything else through operator<<.
template <typename T>
void AppendToMessage(std::string& out, const T& value) {
  if constexpr (std::is_arithmetic_v<T>) {
    out += boost::lexical_cast<std::string>(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out += std::string_view(value);
  } else {
    std::ostringstream stream;
    stream << value;
    out += stream.str();
  }
}

// Concatenates the pieces of a message.
template <typename... Pieces>
std::string StrCat(const Pieces&... pieces) {
  std::string out;
  (AppendToMessage(out, pieces), ...);
  return out;
}

namespace detail {

void LogErrorMessage(const std::string& message);

template <typename Error>
[[noreturn]] void LogAndThrow(const std::string& message, const char* function, const char* file,
                              unsigned int line) {
  static_assert(std::is_base_of_v<RuntimeError, Error>, "TAVLIX_THROW takes our own errors");
  LogErrorMessage(message);
  throw Error(message, function, file, line);
}

}  // namespace detail
}  // namespace tavlix

#define TAVLIX_THROW(ErrorClass, ...)                                                           \
  ::tavlix::detail::LogAndThrow<ErrorClass>(::tavlix::StrCat(__VA_ARGS__), __PRETTY_FUNCTION__, \
                                            __FILE__, __LINE__)
