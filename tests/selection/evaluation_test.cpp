#include "selection/evaluation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "frame/error_exit.hpp"
#include "selection/batch.hpp"
#include "selection_fixture.hpp"
#include "tools/allocation_counter.hpp"
#include "tools/unit_capture.hpp"

namespace tuk::test {
namespace {

void expect_same_bits(const mateset_value& fast, const mateset_value& literal) {
  auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  EXPECT_EQ(bits(fast.avg_inbreeding), bits(literal.avg_inbreeding)) << fast.avg_inbreeding;
  EXPECT_EQ(bits(fast.delta_f), bits(literal.delta_f)) << fast.delta_f;
  EXPECT_EQ(bits(fast.avg_relationship), bits(literal.avg_relationship)) << fast.avg_relationship;
  EXPECT_EQ(bits(fast.avg_merit), bits(literal.avg_merit)) << fast.avg_merit;
  EXPECT_EQ(bits(fast.std_response), bits(literal.std_response)) << fast.std_response;
  EXPECT_EQ(bits(fast.fitness), bits(literal.fitness)) << fast.fitness;
  EXPECT_EQ(bits(fast.genint), bits(literal.genint)) << fast.genint;
  EXPECT_EQ(fast.legal, literal.legal);
}

// Four males and four females, related through a small pedigree.
selection_state four_by_four(std::int32_t nmatings, std::int32_t slot, criterion mode) {
  return make_state({{1.0, 2, 2}, {0.4, 1, 3}, {-0.3, 3, 1}, {2.2, 2, 4}},
                    {{0.5, 1, 2}, {-1.0, 2, 2}, {1.5, 2, 5}, {0.2, 1, 1}}, nmatings, slot, mode,
                    3);
}

struct evaluation_case {
  std::string name;
  std::int32_t slot;
  criterion mode;
  mateset set;
  double best_fitness;
  bool legal;
  std::function<void(selection_state&)> adjust;  // changes to the fixture
  std::string log;                               // expected log text
};

const std::string capped_log = " evaluation not legal           7\n";

const std::vector<evaluation_case> evaluation_cases = {
    {"each_candidate_once", 1, criterion::penalty, {{1, 5}, {2, 6}, {3, 7}, {4, 8}}, -1.0e6,
     true, nullptr, ""},
    // Male 2 may mate once; both male counts are fine for slots of one.
    {"over_use", 1, criterion::penalty, {{2, 5}, {2, 6}, {3, 7}, {4, 8}}, -1.0e6, false, nullptr,
     capped_log},
    // Male 3 stands in three rows, within his limit of 3, not a multiple of 2.
    {"slot_of_two_broken", 2, criterion::penalty, {{3, 5}, {3, 6}, {3, 7}, {1, 8}}, -1.0e6,
     false, nullptr, capped_log},
    {"slots_of_two_kept", 2, criterion::penalty, {{1, 5}, {3, 6}, {1, 7}, {3, 6}}, -1.0e6, true,
     nullptr, ""},
    // Merit dominates, so the illegal set beats the positive best: capped
    // below it.
    {"cap_positive_best", 1, criterion::penalty, {{4, 7}, {4, 7}, {4, 7}, {1, 5}}, 0.25, false,
     [](selection_state& s) { s.settings.w_merit = 10.0; }, capped_log},
    // A negative best: the illegal set goes below it, to 1.1 of it.
    {"cap_negative_best", 1, criterion::penalty, {{4, 7}, {4, 7}, {4, 7}, {1, 5}}, -3.0, false,
     nullptr, capped_log},
    // Below the best: kept, nothing logged.
    {"illegal_below_best", 1, criterion::penalty, {{4, 7}, {4, 7}, {4, 7}, {1, 5}}, 50.0, false,
     nullptr, ""},
    {"constraint_above_ceiling", 1, criterion::constraint, {{1, 5}, {1, 6}, {3, 7}, {3, 7}},
     -1.0e6, true, [](selection_state& s) { s.scale.constraint = 0.01; }, ""},
    // Merit mode: the fitness is the mean merit; an illegal set below the
    // best keeps it, and nothing is ever logged.
    {"merit_illegal_below_best", 1, criterion::merit, {{4, 7}, {4, 7}, {4, 7}, {1, 5}}, 50.0,
     false, nullptr, ""},
    {"merit_legal", 2, criterion::merit, {{4, 7}, {1, 6}, {4, 7}, {1, 6}}, -1.0e6, true, nullptr,
     ""},
};

TEST(EvaluationTest, TableOfSetsEqualsTheLiteralEvaluationBitForBit) {
  for (const auto& c : evaluation_cases) {
    SCOPED_TRACE(c.name);
    selection_state sel = four_by_four(4, c.slot, c.mode);
    if (c.adjust) c.adjust(sel);
    sel.best_value.fitness = c.best_fitness;
    sel.igeneration = 7;
    captured_units units;
    evaluator eval(view_of(sel), sel.best_value, sel.igeneration);
    mateset_value value;
    eval.evaluate(c.set, value);
    const mateset_value literal = literal_evaluation(sel, c.set, c.best_fitness);
    expect_same_bits(value, literal);
    EXPECT_EQ(value.legal, c.legal);
    EXPECT_EQ(units.log.str(), c.log);
  }
}

TEST(EvaluationTest, AnIllegalSetNeverRanksAboveTheBestInAnyMode) {
  // The set breaks male 4's limit of 2 and would beat every best below: in
  // each mode it is put strictly below the best, at 0.9 x a positive best
  // and 1.1 x a negative one (-1e6 is the best before generation 0).
  const mateset illegal = {{4, 7}, {4, 7}, {4, 7}, {1, 5}};
  struct best_case {
    double best;
    double capped;
  };
  const best_case bests[] = {{0.25, 0.25 * 0.9}, {-3.0, -3.3}, {-1.0e6, -1.1e6},
                             {0.0, -std::numeric_limits<double>::denorm_min()}};
  for (criterion mode : {criterion::penalty, criterion::constraint, criterion::merit}) {
    for (const best_case& b : bests) {
      SCOPED_TRACE(std::to_string(static_cast<int>(mode)) + " best " + std::to_string(b.best));
      selection_state sel = four_by_four(4, 1, mode);
      sel.settings.w_merit = 10.0;
      sel.scale.expmerit = -100.0;    // every raw fitness far above every best
      sel.scale.constraint = 10.0;
      sel.best_value.fitness = b.best;
      sel.igeneration = 7;
      captured_units units;
      evaluator eval(view_of(sel), sel.best_value, sel.igeneration);
      mateset_value value;
      eval.evaluate(illegal, value);
      EXPECT_FALSE(value.legal);
      EXPECT_LT(value.fitness, b.best);
      EXPECT_NEAR(value.fitness, b.capped, 1e-9 * std::fabs(b.best));
      expect_same_bits(value, literal_evaluation(sel, illegal, b.best));
      EXPECT_EQ(units.log.str(), mode == criterion::penalty ? capped_log : "");
    }
  }
}

TEST(EvaluationTest, AnIllegalSetEqualToTheBestKeepsItsFitnessWithoutANote) {
  // Only a fitness above the best is lowered: one equal to it does not rank
  // above the best set, so it stays, and the log is not told.
  struct equal_case {
    criterion mode;
    double avg_merit, avg_relationship, best;
  };
  const equal_case cases[] = {{criterion::merit, 0.5, 0.0, 0.5},
                              {criterion::penalty, 0.0, 0.5, -0.5}};
  for (const equal_case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    selection_settings settings;
    settings.mode = c.mode;
    settings.w_merit = 0.0;
    settings.w_relationship = -1.0;
    mateset_value value;
    value.avg_merit = c.avg_merit;
    value.avg_relationship = c.avg_relationship;
    value.legal = false;
    EXPECT_EQ(apply_fitness_rule(value, settings, merit_scaling{}, c.best), fitness_note::none);
    EXPECT_EQ(value.fitness, c.best);
  }
}

TEST(EvaluationTest, KnownValuesOfUnrelatedCandidates) {
  // Unrelated, non-inbred candidates, each in one row: P = vpapv + sum of
  // (c + apv2) c over the 8 used, c = 1/8; inbreeding 0.
  selection_state sel = make_state({{1.0, 1, 2}, {3.0, 1, 4}}, {{2.0, 1, 1}, {-2.0, 1, 3}}, 2, 1,
                                   criterion::penalty, 0);
  evaluator eval(view_of(sel), sel.best_value, sel.igeneration);
  mateset_value v;
  eval.evaluate(mateset{{1, 3}, {2, 4}}, v);
  double apv = 0.0;
  for (std::int32_t k = 1; k <= 4; ++k) apv += sel.past.apv2[k] * 0.25;
  EXPECT_NEAR(v.avg_relationship, (0.0125 + 4 * 0.25 * 0.25 + apv) / 6.25, 1e-15);
  EXPECT_EQ(v.avg_inbreeding, 0.0);
  EXPECT_EQ(v.avg_merit, 1.0);   // (1 + 2 + 3 - 2) / 4
  EXPECT_EQ(v.genint, 2.5);      // (2 + 1 + 4 + 3) / 4
  EXPECT_NEAR(v.std_response, (1.0 / 1.25 + 2.0 / 0.8 + 3.0 / 1.25 - 2.0 / 0.8) / 4 - 0.1,
              1e-15);
  EXPECT_TRUE(v.legal);
}

TEST(EvaluationTest, ConstraintAtEqualityTakesNoDeduction) {
  selection_state sel = four_by_four(4, 1, criterion::constraint);
  const mateset set = {{1, 5}, {3, 6}, {4, 7}, {3, 6}};
  sel.scale.constraint = literal_evaluation(sel, set, 0.0).avg_relationship;
  evaluator eval(view_of(sel), sel.best_value, sel.igeneration);
  mateset_value v;
  eval.evaluate(set, v);
  EXPECT_EQ(v.fitness, v.std_response);
  expect_same_bits(v, literal_evaluation(sel, set, 0.0));
  // A hair above the ceiling pays 1000 per unit of excess.
  sel.scale.constraint = std::nextafter(v.avg_relationship, 0.0);
  eval.evaluate(set, v);
  EXPECT_LT(v.fitness, v.std_response);
  expect_same_bits(v, literal_evaluation(sel, set, 0.0));
}

TEST(EvaluationTest, RandomSetsEqualTheLiteralEvaluationBitForBit) {
  struct shape {
    std::int32_t males, females, nmatings, slot;
  };
  const shape shapes[] = {{5, 7, 6, 1}, {12, 15, 12, 2}, {20, 30, 24, 3}, {40, 40, 60, 1}};
  unsigned seed = 11;
  for (const shape& sh : shapes) {
    for (criterion mode : {criterion::penalty, criterion::constraint, criterion::merit}) {
      SCOPED_TRACE(std::to_string(sh.males) + " males, slot " + std::to_string(sh.slot));
      selection_state sel = random_state(sh.males, sh.females, sh.nmatings, sh.slot, mode, ++seed);
      captured_units units;
      evaluator eval(view_of(sel), sel.best_value, sel.igeneration);
      std::mt19937 rng(seed);
      for (int trial = 0; trial < 60; ++trial) {
        sel.best_value.fitness = trial % 3 == 0 ? -1.0e6 : (trial % 3 == 1 ? -0.05 : 0.05);
        const mateset set = random_set(sel, rng);
        mateset_value value;
        eval.evaluate(set, value);
        expect_same_bits(value, literal_evaluation(sel, set, sel.best_value.fitness));
      }
    }
  }
}

TEST(EvaluationTest, ABatchGivesEachSetItsRecordAndNoteAndLogsNothing) {
  // Sets stored one after another, as a generation's offspring are; enough
  // of them for the batch to run on several threads. Against a best
  // fitness some of them beat, the illegal ones are capped, and in penalty
  // mode noted, exactly where evaluate would log them.
  for (criterion mode : {criterion::penalty, criterion::constraint, criterion::merit}) {
    SCOPED_TRACE(static_cast<int>(mode));
    selection_state sel = random_state(40, 50, 60, 2, mode, 31);
    std::mt19937 rng(5);
    // The raw fitness of a random set: about half the others beat it.
    sel.best_value.fitness = literal_evaluation(sel, random_set(sel, rng), 1.0e300).fitness;
    sel.igeneration = 12;
    evaluator eval(view_of(sel), sel.best_value, sel.igeneration);
    const std::size_t n = 40;
    std::vector<mating_pair> sets;
    for (std::size_t i = 0; i < n; ++i) {
      const mateset set = random_set(sel, rng);
      sets.insert(sets.end(), set.begin(), set.end());
    }
    std::vector<mateset_value> values(n);
    std::vector<fitness_note> noted(n, static_cast<fitness_note>(7));
    {
      captured_units units;
      eval.begin_batch(values, noted);
      for (std::size_t i = 0; i < n; ++i) eval.add_to_batch(std::span(sets).subspan(i * 60, 60));
      eval.end_batch();
      EXPECT_EQ(units.log.str(), "");
    }
    int capped = 0;
    for (std::size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      const std::span<const mating_pair> set = std::span(sets).subspan(i * 60, 60);
      expect_same_bits(values[i], literal_evaluation(sel, set, sel.best_value.fitness));
      captured_units units;
      mateset_value alone;
      eval.evaluate(set, alone);
      EXPECT_EQ(noted[i], units.log.str().empty() ? fitness_note::none : fitness_note::not_legal);
      capped += noted[i] == fitness_note::not_legal;
    }
    EXPECT_EQ(capped > 0, mode == criterion::penalty);
  }
}

TEST(EvaluationTest, ABatchLeftOnAnErrorWritesItsHeldLinesAndTheNextBatchIsWhole) {
  // Sets large enough to be handed to helpers where there are any. The
  // building of set 5 ends the run: the lines held for the sets before it
  // are written, and nothing is written into the records once the batch is
  // left (they are freed at once). The evaluator then serves a whole batch.
  selection_state sel = random_state(150, 150, 100, 1, criterion::penalty, 8);
  std::mt19937 rng(4);
  std::vector<mating_pair> sets;
  for (int i = 0; i < 10; ++i) {
    const mateset set = random_set(sel, rng);
    sets.insert(sets.end(), set.begin(), set.end());
  }
  operator_scratch scratch(sel.cand, sel.settings);
  ziggurat::generator_state gen = seeded_generator(3);
  fixture_tools tools(sel, scratch, gen);
  captured_units units;
  {
    auto values = std::make_unique<std::vector<mateset_value>>(10);
    EXPECT_THROW(build_then_evaluate(10, sets, *values, tools.use(),
                                     [&](std::int32_t i) {
                                       operator_log_line(scratch, {"built", i});
                                       if (i == 5) throw run_stop("stop");
                                     }),
                 run_stop);
  }
  EXPECT_EQ(units.log.str(), " built           0\n built           1\n built           2\n"
                             " built           3\n built           4\n built           5\n");
  EXPECT_FALSE(scratch.holding);
  std::vector<mateset_value> values(10);
  build_then_evaluate(10, sets, values, tools.use(), [](std::int32_t) {});
  for (std::size_t i = 0; i < 10; ++i) {
    expect_same_bits(values[i], literal_evaluation(sel, std::span(sets).subspan(i * 100, 100),
                                                   sel.best_value.fitness));
  }
}

TEST(EvaluationTest, RowOrderDoesNotChangeTheRecordBeyondRounding) {
  selection_state sel = random_state(30, 40, 50, 1, criterion::penalty, 5);
  evaluator eval(view_of(sel), sel.best_value, sel.igeneration);
  std::mt19937 rng(17);
  for (int trial = 0; trial < 20; ++trial) {
    mateset set = random_set(sel, rng);
    mateset_value a, b;
    eval.evaluate(set, a);
    std::shuffle(set.begin(), set.end(), rng);
    eval.evaluate(set, b);
    EXPECT_NEAR(a.avg_inbreeding, b.avg_inbreeding, 1e-12);
    EXPECT_NEAR(a.delta_f, b.delta_f, 1e-12);
    EXPECT_NEAR(a.avg_relationship, b.avg_relationship, 1e-12);
    EXPECT_NEAR(a.avg_merit, b.avg_merit, 1e-12);
    EXPECT_NEAR(a.std_response, b.std_response, 1e-12);
    EXPECT_NEAR(a.fitness, b.fitness, 1e-12);
    EXPECT_NEAR(a.genint, b.genint, 1e-12);
    EXPECT_EQ(a.legal, b.legal);
  }
}

TEST(EvaluationTest, AllocatesNothingPerCall) {
  selection_state sel = random_state(30, 40, 50, 2, criterion::penalty, 9);
  evaluator eval(view_of(sel), sel.best_value, sel.igeneration);
  std::mt19937 rng(3);
  const mateset set = random_set(sel, rng);
  mateset_value value;
  eval.evaluate(set, value);
  const long before = allocation_count();
  for (int i = 0; i < 100; ++i) eval.evaluate(set, value);
  EXPECT_EQ(allocation_count(), before);
}

}  // namespace
}  // namespace tuk::test
