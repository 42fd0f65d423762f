#include "utils/errors.h"

#include "utils/log.h"

namespace tavlix {

RuntimeError::RuntimeError(const std::string& message, const std::string& function,
                           const std::string& file, unsigned int line)
    : std::runtime_error(StrCat(message, "\nSource: ", function, "(", file, " LINE ", line, ")")) {}

namespace detail {

void LogErrorMessage(const std::string& message) { Log(kLogError, kLogTag, message); }

}  // namespace detail
}  // namespace tavlix
