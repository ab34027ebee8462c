#include "selection/recombination.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "selection/sort_shuffle.hpp"
#include "selection_fixture.hpp"
#include "tools/unit_capture.hpp"

namespace tuk::test {
namespace {

// Draws of a child that needs no repair: one per gene, then the random order.
std::uint64_t plain_draws(std::int32_t nmatings) {
  return static_cast<std::uint64_t>(2 * nmatings + nmatings - 1);
}

struct recombination_case {
  std::string name;
  std::vector<candidate_entry> males;
  std::vector<candidate_entry> females;
  std::int32_t slot;
  double crossover;
  mateset parent1;
  mateset parent2;
  mateset child;  // expected
};

TEST(RecombinationTest, ChildGenesAsTheRulesGive) {
  const std::vector<candidate_entry> ample_males = {{0, 6}, {0, 6}, {0, 6}};
  const std::vector<candidate_entry> ample_females = {{0, 6}, {0, 6}, {0, 6}, {0, 6}};
  const std::vector<recombination_case> cases = {
      // No switch ever: a copy of parent 1 (the draws are still taken).
      {"no_crossover_copies_parent1", ample_males, ample_females, 1, 0.0,
       {{1, 4}, {2, 5}, {3, 6}, {1, 7}},
       {{2, 7}, {3, 6}, {1, 5}, {2, 4}},
       {{1, 4}, {2, 5}, {3, 6}, {1, 7}}},
      // Every draw switches: males from parent 2, females from parent 1.
      {"switch_at_every_gene", ample_males, ample_females, 1, 1.0,
       {{1, 4}, {2, 5}, {3, 6}, {1, 7}},
       {{2, 7}, {3, 6}, {1, 5}, {2, 4}},
       {{2, 4}, {3, 5}, {1, 6}, {2, 7}}},
      // Male 1 may mate once: in row 1 parent 2's male 2 is taken instead,
      // and the following genes come from parent 2.
      {"full_candidate_switches_parent",
       {{0, 1}, {0, 3}},
       {{0, 2}, {0, 2}, {0, 2}},
       1, 0.0,
       {{1, 3}, {1, 4}, {1, 5}},
       {{2, 4}, {2, 5}, {2, 3}},
       {{1, 3}, {2, 5}, {2, 3}}},
      // Slots of two: rows 3 to 5 take the males of rows 0 to 2, whatever
      // the crossover gave them.
      {"slots_from_the_heads", ample_males, ample_females, 2, 1.0,
       {{1, 4}, {2, 5}, {3, 6}, {1, 7}, {2, 4}, {3, 5}},
       {{3, 7}, {1, 6}, {2, 5}, {1, 4}, {2, 7}, {3, 6}},
       {{3, 4}, {1, 5}, {2, 6}, {3, 7}, {1, 4}, {2, 5}}},
  };
  std::int32_t seed = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    selection_state sel =
        make_state(c.males, c.females, static_cast<std::int32_t>(c.parent1.size()), c.slot);
    sel.settings.crossover_probability = c.crossover;
    operator_scratch scratch(sel.cand, sel.settings);
    ziggurat::generator_state gen = seeded_generator(++seed);
    mateset child(c.parent1.size());
    captured_units units;
    EXPECT_EQ(draws_of(gen, [&] {
                recombine(view_of(sel), c.parent1, c.parent2, child, fixture_tools(sel, scratch, gen).use());
              }),
              plain_draws(sel.settings.nmatings));
    EXPECT_EQ(child, c.child);
    EXPECT_EQ(units.log.str(), "");
  }
}

TEST(RecombinationTest, EmptyPlacesTakeUnusedGenesInTheRandomOrder) {
  // Female 2 may mate once but stands in row 1 of both parents after row 0
  // of parent 1: row 1 stays empty in the crossover pass. The unused genes
  // with capacity are parent 2's female 4 (row 0) and female 5 (row 2); the
  // fill takes the one whose row comes first in the random order.
  selection_state sel = make_state({{0, 3}}, {{0, 1}, {0, 1}, {0, 1}, {0, 1}}, 3);
  sel.settings.crossover_probability = 0.0;
  operator_scratch scratch(sel.cand, sel.settings);
  const mateset parent1 = {{1, 2}, {1, 2}, {1, 3}};
  const mateset parent2 = {{1, 4}, {1, 2}, {1, 5}};
  for (std::int32_t seed : {7, 8, 9, 10, 11, 12}) {
    SCOPED_TRACE(seed);
    ziggurat::generator_state gen = seeded_generator(seed * 7919);
    // The order the fill will use: drawn after the six crossover draws.
    ziggurat::generator_state replay = gen;
    for (int i = 0; i < 6; ++i) ziggurat::uni(replay);
    std::vector<std::int32_t> order(3);
    random_order(order, 3, replay);
    const bool row0_first =
        std::find(order.begin(), order.end(), 1) < std::find(order.begin(), order.end(), 3);

    mateset child(3);
    EXPECT_EQ(draws_of(gen, [&] {
                recombine(view_of(sel), parent1, parent2, child, fixture_tools(sel, scratch, gen).use());
              }),
              plain_draws(3));
    EXPECT_EQ(child[0], (mating_pair{1, 2}));
    EXPECT_EQ(child[1], (mating_pair{1, row0_first ? 4 : 5}));
    EXPECT_EQ(child[2], (mating_pair{1, 3}));
  }
}

TEST(RecombinationTest, IncompleteChildIsLoggedCompletedAndRepaired) {
  // Both parents use female 2 (limit 1) twice; nothing can fill row 1.
  selection_state sel = make_state({{0, 2}}, {{0, 1}, {0, 1}}, 2);
  operator_scratch scratch(sel.cand, sel.settings);
  const mateset parent = {{1, 2}, {1, 2}};
  ziggurat::generator_state gen = seeded_generator(99);
  mateset child(2);
  captured_units units;
  // 4 crossover draws, 1 for the order, then the repair: one removal of
  // female 2 and one refill (female 3, the only free one).
  EXPECT_EQ(draws_of(gen, [&] {
              recombine(view_of(sel), parent, parent, child, fixture_tools(sel, scratch, gen).use());
            }),
            7u);
  EXPECT_EQ(units.log.str(),
            " ERROR in subroutine Recombine\n"
            " Parent 1        Parent 2   Offspring\n"
            "            1           2           1           2           1           2\n"
            "            1           2           1           2           1           0\n");
  EXPECT_EQ(count_of(child, 2), 1);
  EXPECT_EQ(count_of(child, 3), 1);
}

TEST(RecombinationTest, RandomParentsGiveCompleteChildrenInSlotStructure) {
  for (std::int32_t slot : {1, 2, 4}) {
    SCOPED_TRACE(slot);
    selection_state sel = random_state(9, 12, 8, slot, criterion::penalty, 60 + slot);
    operator_scratch scratch(sel.cand, sel.settings);
    std::mt19937 rng(5);
    ziggurat::generator_state gen = seeded_generator(4242);
    captured_units units;
    for (int trial = 0; trial < 50; ++trial) {
      const mateset p1 = random_set(sel, rng);
      const mateset p2 = random_set(sel, rng);
      mateset child(p1.size());
      recombine(view_of(sel), p1, p2, child, fixture_tools(sel, scratch, gen).use());
      EXPECT_TRUE(entries_in_range(sel.cand, child));
      EXPECT_TRUE(follows_slots(child, sel.settings.male_slots()));
    }
  }
}

}  // namespace
}  // namespace tuk::test
