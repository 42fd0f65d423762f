// Sample matrices for the tests of the data model, whose values say where they came from.
#pragma once

#include "utils/types.h"

namespace tavlix::testing {

// rows x cols floats counting up from `first` in row-major order.
inline MatF CountingRows(int rows, int cols, float first = 0) {
  MatF m(rows, cols);
  for (int i = 0; i < rows * cols; ++i) m(i / cols, i % cols) = first + static_cast<float>(i);
  return m;
}

}  // namespace tavlix::testing
