#include "selection/mutation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "selection/batch.hpp"
#include "selection_fixture.hpp"
#include "tools/unit_capture.hpp"

namespace tuk::test {
namespace {

// Mutation as its description reads, on a copy of the generator: slot heads
// first, then female rows; a second draw for each place that mutates, the
// ticket ceiling(u * (free capacity + 1)) with the capacity through single
// precision, and the first candidate whose running free capacity reaches it.
mateset replay_mutate(const selection_state& sel, mateset set, double p,
                      ziggurat::generator_state gen) {
  const candidates& cand = sel.cand;
  const std::int32_t slot = sel.settings.limitmalematings;
  const std::int32_t n = sel.settings.nmatings;
  const std::int32_t nm = n / slot;
  std::vector<std::int32_t> avail(cand.max_matings);
  std::int32_t nn[2] = {-n, -n};
  for (std::int32_t k = 1; k <= cand.ncands; ++k) nn[cand.is_male(k) ? 0 : 1] += cand.max_matings[k];
  for (const auto& row : set) {
    --avail[row.male];
    --avail[row.female];
  }
  auto walk = [&](std::int32_t lo, std::int32_t hi, double u, std::int32_t wheel) {
    const double r = std::ceil(u * static_cast<double>(static_cast<float>(wheel)));
    std::int32_t sum = 0;
    for (std::int32_t k = lo; k <= hi; ++k) {
      sum += avail[k];
      if (sum >= r) return k;
    }
    return 0;
  };
  for (std::int32_t j = 0; j < nm; ++j) {
    if (!(ziggurat::uni(gen) < p)) continue;
    const double u = ziggurat::uni(gen);
    avail[set[j].male] += slot;
    const std::int32_t k = walk(1, cand.nmcands, u, nn[0] + 1);
    avail[k] -= slot;
    for (std::int32_t row = j; row < n; row += nm) set[row].male = k;
  }
  for (std::int32_t j = 0; j < n; ++j) {
    if (!(ziggurat::uni(gen) < p)) continue;
    const double u = ziggurat::uni(gen);
    avail[set[j].female] += 1;
    const std::int32_t k = walk(cand.nmcands + 1, cand.ncands, u, nn[1] + 1);
    avail[k] -= 1;
    set[j].female = k;
  }
  return set;
}

struct mutate_case {
  std::string name;
  std::int32_t slot;
  std::int32_t nmatings;
  double probability;
};

TEST(MutateTest, DrawsAndChangesAsDescribed) {
  const std::vector<mutate_case> cases = {
      {"never", 2, 6, 0.0},        {"always_slots_of_two", 2, 6, 1.0},
      {"always_single", 1, 4, 1.0}, {"half_slots_of_three", 3, 12, 0.5},
      {"half_single", 1, 10, 0.5},  {"one_slot_holds_all", 6, 6, 0.7},
  };
  std::int32_t seed = 41;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    selection_state sel = random_state(6, 9, c.nmatings, c.slot, criterion::penalty, 77);
    std::mt19937 rng(static_cast<unsigned>(seed));
    const mateset start = random_set(sel, rng);
    operator_scratch scratch(sel.cand, sel.settings);
    ziggurat::generator_state gen = seeded_generator(++seed);
    const mateset expected = replay_mutate(sel, start, c.probability, gen);

    mateset set = start;
    const std::int32_t nm = sel.settings.male_slots();
    const std::uint64_t draws = draws_of(gen, [&] {
      mutate(view_of(sel), set, c.probability, fixture_tools(sel, scratch, gen).use());
    });
    for (std::int32_t j = 0; j < c.nmatings; ++j) {
      EXPECT_EQ(set[j].male, expected[j].male) << "row " << j;
      EXPECT_EQ(set[j].female, expected[j].female) << "row " << j;
    }
    EXPECT_TRUE(follows_slots(set, nm));
    EXPECT_TRUE(entries_in_range(sel.cand, set));
    // One draw per place, one more per mutating place; with probability 0
    // or 1 the count is known without the replay.
    if (c.probability == 0.0) {
      EXPECT_EQ(draws, static_cast<std::uint64_t>(nm + c.nmatings));
      EXPECT_EQ(set, start);
    }
    if (c.probability == 1.0) {
      EXPECT_EQ(draws, static_cast<std::uint64_t>(2 * (nm + c.nmatings)));
    }
  }
}

TEST(RouletteTest, TicketPassesThroughSinglePrecision) {
  // 16777217 is not a float: the wheel is 16777216.
  EXPECT_EQ(roulette_ticket(0.5, 16777217), 8388608);
  EXPECT_EQ(roulette_ticket(0.5, 5), 3);
  EXPECT_EQ(roulette_ticket(9.374597120803685e-08, 5), 1);
  EXPECT_EQ(roulette_ticket(0.9999999060211981, 5), 5);
}

TEST(RouletteTest, WalkTakesTheFirstCandidateReachingTheTicket) {
  // index 0 unused; candidates 1..5
  const std::vector<std::int32_t> avail = {0, 2, 0, -1, 3, 1};
  EXPECT_EQ(roulette_choice(avail, 1, 5, 1), 1);
  EXPECT_EQ(roulette_choice(avail, 1, 5, 2), 1);
  EXPECT_EQ(roulette_choice(avail, 1, 5, 3), 4);  // 2, 2, 1, 4
  EXPECT_EQ(roulette_choice(avail, 1, 5, 5), 5);
  EXPECT_EQ(roulette_choice(avail, 3, 5, 0), 4);  // -1 < 0, then 2
  // A wheel the capacities do not reach: the most free capacity, not an
  // empty place.
  EXPECT_EQ(roulette_choice(avail, 1, 5, 6), 4);
  const std::vector<std::int32_t> exhausted = {0, -3, -1, -1};
  EXPECT_EQ(roulette_choice(exhausted, 1, 3, -2), 2);
}

// Three males and four females whose limits force the refills.
struct repair_case {
  std::string name;
  std::vector<candidate_entry> males;
  std::vector<candidate_entry> females;
  std::int32_t slot;
  mateset set;
  std::uint64_t draws;
  std::function<void(const selection_state&, const mateset&, const mateset&)> check;
};

TEST(RepairTest, RemovesOverUseAndRefills) {
  const std::vector<repair_case> cases = {
      // Nothing over-used: no draw, no change.
      {"legal_set_untouched",
       {{0, 2}, {0, 2}},
       {{0, 1}, {0, 2}, {0, 1}},
       1,
       {{1, 3}, {2, 4}, {1, 4}},
       0,
       [](const selection_state&, const mateset& before, const mateset& after) {
         EXPECT_EQ(after, before);
       }},
      // An over-used male alone stays: no female is over-used.
      {"over_used_male_alone_stays",
       {{0, 1}, {0, 2}},
       {{0, 2}, {0, 2}},
       1,
       {{1, 3}, {1, 4}, {1, 4}},
       0,
       [](const selection_state&, const mateset& before, const mateset& after) {
         EXPECT_EQ(after, before);
       }},
      // Male 1's free capacity 1 is odd: the male column is rewritten from
      // the slot heads (rows 0 and 1), without draws.
      {"slots_reimposed",
       {{0, 2}, {0, 2}, {0, 2}},
       {{0, 2}, {0, 2}},
       2,
       {{1, 4}, {2, 4}, {3, 5}, {2, 5}},
       0,
       [](const selection_state&, const mateset&, const mateset& after) {
         EXPECT_EQ(after, (mateset{{1, 4}, {2, 4}, {1, 5}, {2, 5}}));
       }},
      // Female 4 (limit 1) stands in three rows: two of them are emptied, one
      // draw each, and refilled by two more draws; only female 6 is free.
      {"female_two_over",
       {{0, 4}},
       {{0, 1}, {0, 1}, {0, 2}},
       1,
       {{1, 2}, {1, 2}, {1, 2}, {1, 3}},
       4,
       [](const selection_state& sel, const mateset& before, const mateset& after) {
         EXPECT_EQ(count_of(after, 2), 1);
         EXPECT_EQ(count_of(after, 3), 1);
         EXPECT_EQ(count_of(after, 4), 2);
         EXPECT_EQ(after[3], before[3]);
         EXPECT_TRUE(entries_in_range(sel.cand, after));
       }},
      // Slots of two, six matings: male 2 holds slots 1 and 2 (0-based), two
      // over his limit. With female 5 over-used, he gives up the slot he heads
      // first, rows 1 and 4 together; one draw refills both with one male
      // (3 or 4). Female 5 loses one row (one draw); the free female 10 fills
      // it (one draw).
      {"male_slot_emptied_whole",
       {{0, 2}, {0, 2}, {0, 2}, {0, 4}},
       {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}},
       2,
       {{1, 5}, {2, 5}, {2, 6}, {1, 7}, {2, 8}, {2, 9}},
       3,
       [](const selection_state& sel, const mateset&, const mateset& after) {
         EXPECT_EQ(after[1].male, after[4].male);
         EXPECT_TRUE(after[1].male == 3 || after[1].male == 4);
         EXPECT_EQ(after[2].male, 2);
         EXPECT_EQ(after[5].male, 2);
         EXPECT_EQ(count_of(after, 5), 1);
         EXPECT_EQ(count_of(after, 10), 1);
         EXPECT_TRUE(follows_slots(after, 3));
         EXPECT_TRUE(entries_in_range(sel.cand, after));
       }},
      // Male 3 is over-used but heads no slot once the column is rewritten
      // from the heads (the counts are those before the rewrite): the
      // removal passes stop after one that empties nothing, he is kept, and
      // no place is left empty.
      {"over_used_male_heading_no_slot",
       {{0, 2}, {0, 2}, {0, 1}},
       {{0, 1}, {0, 2}, {0, 2}},
       2,
       {{1, 4}, {2, 4}, {3, 5}, {3, 6}},
       2,
       [](const selection_state& sel, const mateset&, const mateset& after) {
         EXPECT_EQ(after[0].male, 1);
         EXPECT_EQ(after[1].male, 2);
         EXPECT_EQ(after[2].male, 1);
         EXPECT_EQ(after[3].male, 2);
         EXPECT_EQ(count_of(after, 4), 1);
         EXPECT_TRUE(entries_in_range(sel.cand, after));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    selection_state sel = make_state(c.males, c.females,
                                     static_cast<std::int32_t>(c.set.size()), c.slot);
    operator_scratch scratch(sel.cand, sel.settings);
    ziggurat::generator_state gen = seeded_generator(2024);
    mateset set = c.set;
    captured_units units;
    EXPECT_EQ(draws_of(gen, [&] { repair_mateset(view_of(sel), set, fixture_tools(sel, scratch, gen).use()); }),
              c.draws);
    c.check(sel, c.set, set);
    EXPECT_EQ(units.log.str(), "");
  }
}

TEST(RepairTest, RemovedRowsAreChosenAmongTheFemalesRows) {
  // Female 3 (limit 1) stands in rows 0, 2 and 4; every draw decides which of
  // her remaining rows goes. Over many seeds each of her rows is removed
  // sometimes and the other rows never.
  selection_state sel = make_state({{0, 6}}, {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 2}}, 6);
  operator_scratch scratch(sel.cand, sel.settings);
  const mateset start = {{1, 3}, {1, 2}, {1, 3}, {1, 4}, {1, 3}, {1, 5}};
  std::vector<int> kept_at(6, 0);
  for (std::int32_t seed = 1; seed <= 60; ++seed) {
    mateset set = start;
    ziggurat::generator_state gen = seeded_generator(static_cast<std::int32_t>(seed * 2654435761u));
    repair_mateset(view_of(sel), set, fixture_tools(sel, scratch, gen).use());
    EXPECT_EQ(count_of(set, 3), 1);
    for (std::size_t j : {1u, 3u, 5u}) EXPECT_EQ(set[j], start[j]);
    for (std::size_t j : {0u, 2u, 4u}) kept_at[j] += set[j].female == 3;
  }
  for (std::size_t j : {0u, 2u, 4u}) EXPECT_GT(kept_at[j], 0) << "row " << j;
}

TEST(RepairTest, ReportsEntriesOutsideTheirSex) {
  selection_state sel = make_state({{0, 2}, {0, 2}}, {{0, 2}, {0, 2}}, 2);
  operator_scratch scratch(sel.cand, sel.settings);
  ziggurat::generator_state gen = seeded_generator(5);
  mateset set = {{0, 3}, {1, 2}};
  captured_units units;
  repair_mateset(view_of(sel), set, fixture_tools(sel, scratch, gen).use());
  EXPECT_EQ(units.screen.str(),
            " ERROR in mateset, male=           0\n ERROR in mateset, female=           2\n");
  EXPECT_EQ(units.log.str(), units.screen.str());
}

TEST(RepairTest, InABatchItsLinesWaitForTheirSetsTurn) {
  // Set 0 is illegal (male 1 and female 3 twice, limits 1) and, in penalty
  // mode against the placeholder best fitness, noted; set 1 is repaired while
  // the batch is built and reports its entries outside their sex. Nothing is
  // written while the batch is built; then set 0's note comes first, and set
  // 1's lines after it, on the screen and in the log.
  selection_state sel = make_state({{0, 1}, {0, 1}}, {{0, 1}, {0, 1}}, 2);
  sel.best_value.fitness = -1.0e6;
  operator_scratch scratch(sel.cand, sel.settings);
  ziggurat::generator_state gen = seeded_generator(5);
  fixture_tools tools(sel, scratch, gen);
  std::vector<mating_pair> sets = {{1, 3}, {1, 3}, {0, 3}, {1, 2}};
  std::vector<mateset_value> values(2);
  captured_units units;
  build_then_evaluate(2, sets, values, tools.use(), [&](std::int32_t i) {
    if (i == 1) repair_mateset(view_of(sel), std::span(sets).subspan(2), tools.use());
    EXPECT_EQ(units.log.str(), "");
    EXPECT_EQ(units.screen.str(), "");
  });
  const std::string errors =
      " ERROR in mateset, male=           0\n ERROR in mateset, female=           2\n";
  const std::string noted = " evaluation not legal           0\n";
  EXPECT_EQ(units.screen.str(), errors);
  EXPECT_EQ(units.log.str().substr(0, noted.size() + errors.size()), noted + errors);
}

}  // namespace
}  // namespace tuk::test
