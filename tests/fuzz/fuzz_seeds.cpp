// Writes the small good file of a kind, the seed of its fuzz target: fuzz_seeds <kind> <file>.
#include <cstdio>
#include <exception>

#include "support/file_kinds.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds <kind> <file>\n");
    return 2;
  }
  try {
    tavlix::testing::FileKindNamed(argv[1]).write_good(argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
