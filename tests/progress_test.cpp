// Progress positions: the documented examples, and the integer emulation checked against
// the hardware's own extended precision where long double is the x87 format.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "purge/progress.h"

namespace folderpurge {
namespace {

TEST(Progress, gives_the_documented_positions) {
  struct Case {
    std::uint64_t index, lines;
    int position;
  } const cases[] = {
      {0, 2, 1},  {1, 2, 101}, {0, 3, 1},    {1, 3, 51},    {2, 3, 101}, {0, 4, 1}, {1, 4, 34},
      {2, 4, 67}, {3, 4, 101}, {29, 51, 59}, {53, 101, 53}, {0, 1, 101},  // one line: 0 / 0, shown
                                                                          // as a full bar
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressPosition(c.index, c.lines), c.position) << c.index << " of " << c.lines;
  }
}

int Native(std::uint64_t i, std::uint64_t c) {
  volatile long double q = static_cast<long double>(i) / static_cast<long double>(c - 1);
  volatile long double t = q * 100.0L;
  volatile long double s = t + 1.0L;
  return static_cast<int>(std::trunc(s));
}

TEST(Progress, matches_x87_extended_precision_bit_for_bit) {
  if (std::numeric_limits<long double>::digits != 64)
    GTEST_SKIP() << "long double is not the x87 format here";
  for (std::uint64_t c = 2; c <= 1200; ++c)
    for (std::uint64_t i = 0; i < c; ++i)
      ASSERT_EQ(ProgressPosition(i, c), Native(i, c)) << i << " of " << c;
  for (std::uint64_t c : {std::uint64_t{100000}, std::uint64_t{999983}, std::uint64_t{1} << 32,
                          (std::uint64_t{1} << 53) + 7, ~std::uint64_t{0}}) {
    for (std::uint64_t i :
         {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, c / 3, c / 2, c - 2, c - 1})
      ASSERT_EQ(ProgressPosition(i, c), Native(i, c)) << i << " of " << c;
  }
}

}  // namespace
}  // namespace folderpurge
