// Writes the small good file of a kind, the seed of its fuzz target, and its other good files
// beside it as <file>-1, <file>-2, ...: fuzz_seeds <kind> <file>.
#include <cstddef>
#include <cstdio>
#include <exception>
#include <string>

#include "support/file_kinds.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds <kind> <file>\n");
    return 2;
  }
  try {
    const tavlix::testing::FileKind kind = tavlix::testing::FileKindNamed(argv[1]);
    kind.write_good(argv[2]);
    for (std::size_t i = 0; i < kind.other_goods.size(); ++i) {
      tavlix::testing::WriteBytes(std::string(argv[2]) + "-" + std::to_string(i + 1),
                                  kind.other_goods[i]);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
