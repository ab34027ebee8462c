#include "selection/directed_mutation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "selection/parent_scan.hpp"
#include "selection_fixture.hpp"
#include "tools/unit_capture.hpp"

namespace tuk::test {
namespace {

struct dirmut_run {
  mateset set;
  std::uint64_t draws = 0;
  std::string log;
};

dirmut_run run_directed_mutation(selection_state& sel, const mateset& start, double probability,
                                 std::int32_t seed, operator_scratch* scratch_out = nullptr) {
  operator_scratch own(sel.cand, sel.settings);
  operator_scratch& scratch = scratch_out ? *scratch_out : own;
  evaluator eval(view_of(sel), sel.best_value, sel.igeneration);
  ziggurat::generator_state gen = seeded_generator(seed);
  search_tools tools{eval, scratch, gen, {}};
  captured_units units;
  dirmut_run run{start, 0, ""};
  run.draws = draws_of(gen, [&] {
    directed_mutation(view_of(sel), run.set, probability, tools);
  });
  run.log = units.log.str();
  return run;
}

TEST(DirectedMutationTest, DrawsOncePerVisitUnlessSkipped) {
  // Slots of two with six matings: three male visits (the slot heads) and
  // six female visits, however many act.
  selection_state sel = random_state(6, 8, 6, 2, criterion::penalty, 31);
  std::mt19937 rng(2);
  const mateset start = random_set(sel, rng);
  struct draw_case {
    double probability;
    std::uint64_t draws;
  };
  for (const draw_case& c : {draw_case{0.0, 0}, draw_case{9.9e-9, 0}, draw_case{1.0e-8, 9},
                             draw_case{0.3, 9}, draw_case{1.0, 9}}) {
    SCOPED_TRACE(c.probability);
    const dirmut_run run = run_directed_mutation(sel, start, c.probability, 77);
    EXPECT_EQ(run.draws, c.draws);
    if (c.draws == 0) {
      EXPECT_EQ(run.set, start);
    }
    EXPECT_TRUE(follows_slots(run.set, 3));
    EXPECT_TRUE(entries_in_range(sel.cand, run.set));
  }
}

TEST(DirectedMutationTest, MeritModeTakesTheBestCandidateWithCapacity) {
  // Slots of two, six matings. Every visit acts (probability 1).
  // Row 0: male 1 (merit 0.2) gives way to male 2 (0.8, first of the two
  // best with a free slot). Row 1: male 3 (0.8) keeps his place: male 2 has
  // no free slot left. Row 2: male 4 (0.1) gives way to male 1 (0.2), the
  // better of the two with a free slot. Each female visit takes the best
  // female with a free mating.
  selection_state sel = make_state({{0.2, 2}, {0.8, 2}, {0.8, 2}, {0.1, 2}},
                                   {{0.1, 2}, {0.9, 1}, {0.5, 2}, {0.9, 1}, {0.3, 2}}, 6, 2,
                                   criterion::merit);
  const mateset start = {{1, 5}, {3, 5}, {4, 7}, {1, 7}, {3, 9}, {4, 9}};
  const dirmut_run run = run_directed_mutation(sel, start, 1.0, 5);
  EXPECT_EQ(run.set, (mateset{{2, 6}, {3, 8}, {1, 7}, {2, 7}, {3, 9}, {1, 9}}));
  EXPECT_EQ(run.draws, 9u);
  EXPECT_EQ(run.log, "");
}

TEST(DirectedMutationTest, PredictedChangeOfAFemaleEqualsTheEvaluatedChange) {
  for (unsigned seed : {3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(seed);
    selection_state sel = random_state(7, 11, 8, 1, criterion::penalty, seed);
    std::mt19937 rng(seed);
    const mateset start = random_set(sel, rng);
    operator_scratch scratch(sel.cand, sel.settings);
    const dirmut_run run = run_directed_mutation(sel, start, 1.0, 123, &scratch);

    // The last visit was the female of the last row; before it the set was
    // the final one with that place's original female, who was released.
    const std::size_t last = start.size() - 1;
    const std::int32_t cur = start[last].female;
    mateset before = run.set;
    before[last].female = cur;
    evaluator eval(view_of(sel), sel.best_value, sel.igeneration);
    mateset_value base;
    eval.evaluate(before, base);

    const std::int32_t chosen = run.set[last].female;
    double chosen_score = 0.0;
    double best_score = -1.0e300;
    int compared = 0;
    for (std::int32_t k = sel.cand.nmcands + 1; k <= sel.cand.ncands; ++k) {
      const std::int32_t free = sel.cand.max_matings[k] - count_of(before, k) + (k == cur);
      if (free < 1) continue;
      mateset moved = before;
      moved[last].female = k;
      mateset_value v;
      eval.evaluate(moved, v);
      EXPECT_NEAR(scratch.scan->delta2[k], v.avg_relationship - base.avg_relationship, 1e-12)
          << "female " << k;
      // The choice maximises the true change of the penalty criterion.
      const double score = sel.settings.w_merit * (v.std_response - base.std_response) +
                           sel.settings.w_relationship * (v.avg_relationship - base.avg_relationship);
      if (k == chosen) chosen_score = score;
      best_score = std::max(best_score, score);
      ++compared;
    }
    EXPECT_GT(compared, 1);
    EXPECT_NEAR(chosen_score, best_score, 1e-12);
  }
}

TEST(DirectedMutationTest, NoCandidateWithCapacityLeavesThePlaceAndWarnsOnce) {
  // Male 1 (limit 1) holds two rows, male 2 (limit 1) the third: releasing
  // male 1 leaves him and male 2 without a free unit. Both of his visits
  // keep him; the run goes on, the draws are all taken. Only the first kept
  // place of the search is logged, however often the operator runs; the
  // rest are counted.
  selection_state sel = make_state({{0.0, 1}, {0.0, 1}}, {{0.0, 3}, {0.0, 3}}, 3, 1,
                                   criterion::merit);
  const mateset start = {{1, 3}, {1, 3}, {2, 4}};
  operator_scratch scratch(sel.cand, sel.settings);
  const std::string first_kept =
      " WARNING : Directed mutation found no candidate with free capacity, mating"
      "           1 kept\n";
  for (int call = 1; call <= 3; ++call) {
    SCOPED_TRACE(call);
    const dirmut_run run = run_directed_mutation(sel, start, 1.0, 17, &scratch);
    EXPECT_EQ(run.draws, 6u);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(run.set[j].male, start[j].male);
    EXPECT_EQ(run.log, call == 1 ? first_kept : "");
    EXPECT_EQ(scratch.kept_without_capacity, 2 * call);
  }
}

TEST(DirectedMutationTest, ConstraintModeLowersTheRelationshipAboveTheCeiling) {
  // One mating, so the female visit is the last: above the ceiling it takes
  // the female that lowers the evaluated average relationship most.
  for (unsigned seed : {8u, 9u, 10u}) {
    SCOPED_TRACE(seed);
    selection_state sel = random_state(3, 9, 1, 1, criterion::constraint, seed);
    sel.scale.constraint = -1.0;  // every set is above it
    std::mt19937 rng(seed);
    const mateset start = random_set(sel, rng);
    const dirmut_run run = run_directed_mutation(sel, start, 1.0, 55);
    evaluator eval(view_of(sel), sel.best_value, sel.igeneration);
    mateset_value chosen;
    eval.evaluate(run.set, chosen);
    for (std::int32_t k = sel.cand.nmcands + 1; k <= sel.cand.ncands; ++k) {
      mateset other = run.set;
      other[0].female = k;
      mateset_value v;
      eval.evaluate(other, v);
      EXPECT_LE(chosen.avg_relationship, v.avg_relationship + 1e-12) << "female " << k;
    }
  }
  // With a ceiling no set reaches, the choice is the best merit gain.
  selection_state sel = make_state({{0.0, 2}}, {{0.3, 1}, {1.2, 1}, {0.7, 1}}, 1, 1,
                                   criterion::constraint);
  sel.scale.constraint = 1.0e3;
  EXPECT_EQ(run_directed_mutation(sel, {{1, 2}}, 1.0, 55).set, (mateset{{1, 3}}));
}

}  // namespace
}  // namespace tuk::test

namespace tuk::test {
namespace {

// The scan of a large sex is cut into pieces that the crew's threads share:
// however it is cut, each candidate's sum runs over the parents in their
// order, so the predictions are the bits of the literal sums, scan after
// scan. The parents are summed four at a time, so their counts leave each
// remainder of four once.
TEST(ParentScanTest, EveryPieceGivesTheBitsOfTheLiteralSums) {
  // 1,200 candidates of each sex, all of them parents: several pieces.
  selection_state sel = random_state(1200, 1200, 600, 1, criterion::penalty, 5);
  const selection_view view = view_of(sel);
  const candidates& cand = sel.cand;
  parent_scan scan(view);
  const double w = 0.01;
  const struct {
    int s;
    std::int32_t first_parent;  // candidates below it are no parents
  } scans[] = {{0, 1}, {1, 2}, {0, 3}, {1, 4}};
  for (const auto [s, first_parent] : scans) {
    SCOPED_TRACE(std::string(s == 0 ? "males" : "females") + ", parents from " +
                 std::to_string(first_parent));
    const std::int32_t lo = s == 0 ? 1 : cand.nmcands + 1;
    const std::int32_t hi = s == 0 ? cand.nmcands : cand.ncands;
    const parent_scan::parents parents = scan.begin(lo, hi);
    std::size_t nused = 0;
    for (std::int32_t k = first_parent; k <= cand.ncands; ++k, ++nused) {
      parents.used[nused] = k;
      parents.share[nused] = 0.001 * (k % 13 + 1) + 0.01 * s;
    }
    const std::int32_t cur = lo + 7;
    scan.run(nused, cur, s, w);

    std::vector<double> relk(static_cast<std::size_t>(cand.ncands) + 1, 0.0);
    for (std::int32_t k = lo; k <= hi; ++k) {
      for (std::size_t a = 0; a < nused; ++a) {
        relk[k] += parents.share[a] * view.rel(parents.used[a], k);
      }
    }
    const past_contributions& past = sel.past;
    const double genint2 = past.last_genint * past.last_genint;
    for (std::int32_t k = lo; k <= hi; ++k) {
      const double delta2 =
          (((((view.rel(k, k) + view.rel(cur, cur)) - view.rel(cur, k)) - view.rel(cur, k)) * w +
            past.apv2[k] - past.apv2[cur]) *
               w +
           (relk[k] - relk[cur]) * 2.0 * w) /
          genint2;
      const double delta1 = ((cand.merit[k] - cand.merit[cur]) * w) / sel.scale.k_factor[s];
      ASSERT_EQ(scan.delta2[k], delta2) << "candidate " << k;
      ASSERT_EQ(scan.delta1[k], delta1) << "candidate " << k;
    }
  }
}

}  // namespace
}  // namespace tuk::test
