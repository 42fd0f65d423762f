// Damaged copies of a good file, for the tests that show a reader survives them. A sweep reads
// every cut of the file, every byte set to a few telling values (counts and sizes near 0, the sign
// bits, all ones, the byte's neighbours), then a fixed number of copies with a few random bytes
// changed (fixed seed, so a failure repeats). `attempt` reads one copy, uses whatever loaded, and
// says whether it loaded; it catches the reader's exceptions itself. Under AddressSanitizer with
// ASAN_OPTIONS=max_allocation_size_mb=256 a damaged count that would allocate far beyond the file
// also fails.
//
//   const DamageCounts counts = SweepDamagedCopies(good, [&](const std::string& bytes) {
//     try { Load(bytes); } catch (const std::exception&) { return false; }
//     Use(); return true; });
//   EXPECT_EQ(counts.cuts_loaded, 0);
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace tavlix::testing {

struct DamageCounts {
  int cuts_loaded = 0;  // cuts, shorter than the good file, that still loaded
  int loaded = 0;       // changed copies that still loaded
  int tried = 0;        // every copy read, cuts included
};

struct DamageSweep {
  std::size_t first_byte = 0;  // bytes before it are neither cut nor changed (a fixed header)
  int random_copies = 2000;
  int most_changes = 4;  // bytes changed in each random copy: 1 to this
  unsigned seed = 32;
};

template <class Attempt>
DamageCounts SweepDamagedCopies(const std::string& good, Attempt&& attempt,
                                const DamageSweep& sweep = {}) {
  DamageCounts counts;
  if (good.size() <= sweep.first_byte) return counts;
  for (std::size_t length = sweep.first_byte; length < good.size(); ++length) {
    ++counts.tried;
    counts.cuts_loaded += attempt(good.substr(0, length)) ? 1 : 0;
  }
  for (std::size_t at = sweep.first_byte; at < good.size(); ++at) {
    const auto original = static_cast<unsigned char>(good[at]);
    for (const unsigned value : {0x00u, 0x01u, 0x02u, 0x04u, 0x7Fu, 0x80u, 0xFEu, 0xFFu,
                                 (original + 1u) & 0xFFu, (original - 1u) & 0xFFu}) {
      if (value == original) continue;
      std::string bytes = good;
      bytes[at] = static_cast<char>(value);
      ++counts.tried;
      counts.loaded += attempt(bytes) ? 1 : 0;
    }
  }
  std::mt19937 random(sweep.seed);
  std::uniform_int_distribution<std::size_t> position(sweep.first_byte, good.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> changes(1, sweep.most_changes);
  for (int copy = 0; copy < sweep.random_copies; ++copy) {
    std::string bytes = good;
    for (int n = changes(random); n > 0; --n)
      bytes[position(random)] = static_cast<char>(byte(random));
    ++counts.tried;
    counts.loaded += attempt(bytes) ? 1 : 0;
  }
  return counts;
}

}  // namespace tavlix::testing
