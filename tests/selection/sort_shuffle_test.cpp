#include "selection/sort_shuffle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "random/ziggurat.hpp"

namespace tuk {
namespace {

constexpr std::int32_t untouched = -7;  // fills index slots past n

struct sort_case {
  std::string name;
  std::vector<double> keys;
  std::vector<std::int32_t> expected_order;
};

// The expected orders follow the sort's rules step by step: parts of at most
// six keys by exchange sort, larger parts partitioned around the middle key
// with both scans stopping on equal keys, left part first.
const std::vector<sort_case> sort_cases = {
    {"empty", {}, {}},
    {"one_key", {4.5}, {1}},
    // ref = 5 stops both scans at position 5: i = j, so 1..5 and 6..10, no exchange.
    {"sorted", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    // ref = 6: exchanges 1-10, 2-9, 3-8, 4-7, 5-6, then both halves are in order.
    {"reversed", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
    // Six keys are a small part: the strict comparison never exchanges.
    {"six_equal", {2, 2, 2, 2, 2, 2}, {1, 2, 3, 4, 5, 6}},
    // Seven keys are partitioned: 1-7, 2-6, 3-5 exchanged, the scans meet at 4.
    {"seven_equal", {2, 2, 2, 2, 2, 2, 2}, {7, 6, 5, 4, 3, 2, 1}},
    // Exchange sort moves the 1.0 to the front past both 2.0s.
    {"small_part_with_tie", {2, 2, 1}, {3, 2, 1}},
    // ref = 4: one exchange (4-5), then 1..4 and 5..9 by exchange sort.
    {"mixed", {3, 1, 2, 5, 4, 9, 8, 7, 6}, {2, 3, 1, 5, 4, 9, 8, 7, 6}},
    // ref = 5 with four 5s: exchanges 1-7, 3-6 (equal keys), 4-5; the 5s
    // from positions 1, 3, 4, 6 end as 6, 4, 3, 1.
    {"equal_keys_around_pivot", {5, 1, 5, 5, 0, 5, 2}, {5, 2, 7, 6, 4, 3, 1}},
    // ref = 1: exchange 1-4, then the scans meet on position 2, which
    // belongs to neither part: 1..2 and 3..8 (exchange sort moves the 4 last).
    {"scans_meet_on_a_key", {4, 1, 2, 1, 2, 2, 2, 2}, {4, 2, 3, 5, 6, 7, 8, 1}},
    // Even part: ref is the key at position 4 (the middle rounded down), 4;
    // exchange 4-8, the scans meet at 7; part 1..7 is partitioned around 2.
    {"even_part_takes_lower_middle", {2, 1, 2, 4, 3, 2, 4, 2}, {2, 6, 8, 3, 1, 5, 7, 4}},
    // Three levels of partitioning (1..15, 1..10, 1..8) with many ties.
    {"many_ties_nested",
     {3, 1, 3, 2, 3, 1, 2, 3, 1, 3, 2, 1, 3, 2, 3},
     {12, 2, 6, 9, 7, 4, 14, 11, 13, 15, 10, 8, 5, 3, 1}},
};

TEST(QuickSortTest, SortsAndOrdersAsTheRulesGive) {
  for (const auto& c : sort_cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> keys = c.keys;
    std::vector<std::int32_t> order(c.keys.size() + 2, untouched);
    quick_sort(keys, order);

    std::vector<double> ascending = c.keys;
    std::sort(ascending.begin(), ascending.end());
    EXPECT_EQ(keys, ascending);
    const std::vector<std::int32_t> head(order.begin(), order.begin() + c.keys.size());
    EXPECT_EQ(head, c.expected_order);
    EXPECT_EQ(order[c.keys.size()], untouched);
    EXPECT_EQ(order[c.keys.size() + 1], untouched);
  }
}

// Over many sizes and patterns with and without ties: ascending keys and an
// order array that says where each key came from.
TEST(QuickSortTest, OrderPointsBackToTheOriginalKeys) {
  for (int n = 0; n <= 300; n += 7) {
    for (int modulus : {3, 11, 1000}) {
      std::vector<double> original(n);
      for (int k = 0; k < n; ++k) original[k] = static_cast<double>((k * 7919 + 13) % modulus) - 0.5 * modulus;
      std::vector<double> keys = original;
      std::vector<std::int32_t> order(n, untouched);
      quick_sort(keys, order);

      SCOPED_TRACE("n " + std::to_string(n) + " modulus " + std::to_string(modulus));
      ASSERT_TRUE(std::is_sorted(keys.begin(), keys.end()));
      std::vector<bool> seen(n + 1, false);
      for (int k = 0; k < n; ++k) {
        ASSERT_GE(order[k], 1);
        ASSERT_LE(order[k], n);
        ASSERT_FALSE(seen[order[k]]);
        seen[order[k]] = true;
        EXPECT_EQ(keys[k], original[order[k] - 1]);
      }
    }
  }
}

class RandomOrderTest : public ::testing::Test {
 protected:
  void SetUp() override { ziggurat::state() = ziggurat::generator_state{}; }
};

TEST_F(RandomOrderTest, DrawsNMinusOneDeviatesAndGivesAPermutation) {
  for (std::int32_t n : {-3, 0, 1, 2, 3, 7, 100, 1001}) {
    SCOPED_TRACE("n " + std::to_string(n));
    const std::size_t size = static_cast<std::size_t>(std::max(n, 0));
    std::vector<std::int32_t> order(size + 1, untouched);
    const std::uint64_t before = ziggurat::state().draws;
    random_order(order, n);
    EXPECT_EQ(ziggurat::state().draws - before, n >= 2 ? static_cast<std::uint64_t>(n - 1) : 0u);

    std::vector<std::int32_t> sorted(order.begin(), order.begin() + size);
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t k = 0; k < size; ++k) EXPECT_EQ(sorted[k], static_cast<std::int32_t>(k + 1));
    EXPECT_EQ(order[size], untouched);
  }
}

struct shuffle_case {
  std::string name;
  std::optional<std::int32_t> seed;  // none: the initial state
  std::int32_t n;
  std::vector<std::int32_t> expected;
};

// From the generator's reference deviates, r = trunc(u * p) + 1 for p = n..2:
//   initial state: u = 0.16087, 0.65339, 0.31232, 0.68049
//   seed 1:        u = 0.50006, 0.51581, 0.13215, 0.18802
// n = 5 from the initial state: p=5 r=1 (5,2,3,4,1); p=4 r=3 (5,2,4,3,1);
//   p=3 r=1 (4,2,5,3,1); p=2 r=2, no exchange.
// n = 5 from seed 1: p=5 r=3 (1,2,5,4,3); p=4 r=3 (1,2,4,5,3);
//   p=3 r=1 (4,2,1,5,3); p=2 r=1 (2,4,1,5,3).
const std::vector<shuffle_case> shuffle_cases = {
    {"two_u_below_half", std::nullopt, 2, {2, 1}},
    {"two_u_above_half", 1, 2, {1, 2}},
    {"five_initial_state", std::nullopt, 5, {4, 2, 5, 3, 1}},
    {"five_seed_1", 1, 5, {2, 4, 1, 5, 3}},
};

TEST_F(RandomOrderTest, FixedSeedGivesTheReferencePermutationEveryTime) {
  for (const auto& c : shuffle_cases) {
    SCOPED_TRACE(c.name);
    for (int repeat = 0; repeat < 2; ++repeat) {
      ziggurat::state() = ziggurat::generator_state{};
      if (c.seed) ziggurat::zigset(*c.seed);
      std::vector<std::int32_t> order(c.n);
      random_order(order, c.n);
      EXPECT_EQ(order, c.expected);
    }
  }
}

// Above 2^24 the count passes through single precision: 16777219 becomes
// 16777220.0f. With seed 1 the first deviate u = 0.500062950409322 gives
// trunc(u * 16777220) + 1 = 8389667, where the exact count would give
// 8389666. Position n is never touched after the first step.
TEST_F(RandomOrderTest, CountPassesThroughSinglePrecision) {
  constexpr std::int32_t n = 16777219;
  ziggurat::zigset(1);
  std::vector<std::int32_t> order(n);
  random_order(order, n);
  EXPECT_EQ(order[n - 1], 8389667);
  EXPECT_EQ(ziggurat::state().draws, static_cast<std::uint64_t>(n - 1));
}

}  // namespace
}  // namespace tuk
