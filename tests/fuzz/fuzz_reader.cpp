// A fuzz target for one kind of file, named by TAVLIX_FUZZ_KIND at build time: each input is read
// the way the engine reads that kind, and whatever loads is used, as in the damaged-input sweep.
// A crash, a sanitizer report, a hang or an allocation beyond the limit is a fault of the reader.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "fuzz/fuzz_input.h"
#include "support/file_kinds.h"
#include "utils/log.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  tavlix::SetLogSink([](int, const std::string&, const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tavlix::testing::FileKind kind = tavlix::testing::FileKindNamed(TAVLIX_FUZZ_KIND);
  const tavlix::fuzzing::InputFile file(data, size, kind.extension);
  tavlix::testing::Use use;
  try {
    use = kind.load(file.path());
  } catch (const std::exception&) {
    return 0;
  }
  try {
    use();
  } catch (const std::exception&) {
    // refused at use: a model that does not fit its input
  }
  return 0;
}
