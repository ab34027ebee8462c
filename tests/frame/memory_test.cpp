#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "frame/memory.hpp"

namespace tuk {
namespace {

constexpr std::uint64_t mb = std::uint64_t{1} << 20;
constexpr std::uint64_t gb = std::uint64_t{1} << 30;

// A request is granted only while a margin of the available memory stays
// free: an eighth of it, and at least 256 MB.
TEST(Memory, ARequestLeavesTheMarginFree) {
  struct row {
    const char* what;
    std::uint64_t bytes, available;
    bool allowed;
  } rows[] = {
      {"all but a few percent of a large machine", 24 * gb, 24 * gb + 700 * mb, false},
      {"seven eighths of a large machine", 21 * gb, 24 * gb, true},
      {"just over seven eighths", 21 * gb + 1, 24 * gb, false},
      {"a small machine keeps 256 MB", 768 * mb, 1 * gb, true},
      {"a small machine, one byte more", 768 * mb + 1, 1 * gb, false},
      {"less available than the margin", 1, 200 * mb, false},
      {"nothing available", 0, 0, false},
      {"the largest request", std::numeric_limits<std::uint64_t>::max(), 24 * gb, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(memory_allows(r.bytes, r.available), r.allowed);
  }
}

// Arrays made together are counted together; counts beyond any machine
// saturate instead of wrapping round to a small number.
TEST(Memory, TotalsOfSeveralArraysSaturate) {
  memory_total total;
  total.add<double>(10).add<std::int32_t>(3, 4).add_bytes(2);
  EXPECT_EQ(total.bytes(), 10u * 8 + 12 * 4 + 2);

  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  memory_total population;
  population.add<std::int64_t>(2147483647, 2147483647);  // 2^65 bytes
  EXPECT_EQ(population.bytes(), largest);
  EXPECT_FALSE(population.allowed());
  memory_total sum;
  sum.add_bytes(largest - 1).add_bytes(5);
  EXPECT_EQ(sum.bytes(), largest);
  EXPECT_TRUE(memory_total{}.allowed());
}

}  // namespace
}  // namespace tuk
