#include "support/quality_bound.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "selection/selection_fixture.hpp"

namespace tuk::test {
namespace {

// All vectors of counts for n candidates with limit cap each, summing to total.
void count_vectors(std::int32_t n, std::int32_t cap, std::int32_t total,
                   std::vector<std::int32_t>& current, std::vector<std::vector<std::int32_t>>& out) {
  if (static_cast<std::int32_t>(current.size()) == n) {
    if (total == 0) out.push_back(current);
    return;
  }
  for (std::int32_t c = 0; c <= std::min(cap, total); ++c) {
    current.push_back(c);
    count_vectors(n, cap, total - c, current, out);
    current.pop_back();
  }
}

// A set with the given counts per male and per female (the pairing does not
// change the penalty fitness).
mateset set_of(const std::vector<std::int32_t>& males, const std::vector<std::int32_t>& females,
               std::int32_t nmcands) {
  mateset set;
  std::size_t f = 0;
  std::int32_t left = females[0];
  for (std::size_t m = 0; m < males.size(); ++m) {
    for (std::int32_t i = 0; i < males[m]; ++i) {
      while (left == 0) left = females[++f];
      set.push_back({static_cast<std::int32_t>(m) + 1, nmcands + 1 + static_cast<std::int32_t>(f)});
      --left;
    }
  }
  return set;
}

TEST(QualityBoundTest, BoundsTheOptimumFoundByEnumeration) {
  for (unsigned seed : {2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    selection_state sel = make_state({{0.3, 2}, {1.1, 2}, {-0.4, 2}, {0.8, 2}},
                                     {{0.2, 2}, {-1.0, 2}, {0.9, 2}, {0.1, 2}}, 4, 1,
                                     criterion::penalty, seed);
    evaluator eval(view_of(sel), sel.best_value, sel.igeneration);
    std::vector<std::vector<std::int32_t>> counts;
    std::vector<std::int32_t> current;
    count_vectors(4, 2, 4, current, counts);
    double optimum = -1.0e300;
    mateset some_set;
    for (const auto& males : counts) {
      for (const auto& females : counts) {
        const mateset set = set_of(males, females, 4);
        mateset_value v;
        eval.evaluate(set, v);
        ASSERT_TRUE(v.legal);
        if (v.fitness > optimum) optimum = v.fitness;
        if (some_set.empty()) some_set = set;
      }
    }
    const double loose = penalty_upper_bound(view_of(sel), some_set, 0);
    const double tight = penalty_upper_bound(view_of(sel), some_set, 30);
    EXPECT_GE(loose, optimum - 1e-12);
    EXPECT_GE(tight, optimum - 1e-12);
    EXPECT_LE(tight, loose);
    // Thirty Frank-Wolfe steps come close to the continuous optimum, which
    // the integer one approaches on this small case.
    EXPECT_LT(tight - optimum, 0.05 * std::abs(optimum) + 1e-3);
  }
}

TEST(QualityBoundTest, RegionOfOnePointGivesTheFitnessOfItsSet) {
  // Each candidate may mate once and every one must: the only contribution
  // vector is the set's own, so the bound is its fitness.
  selection_state sel = make_state({{0.5, 1}, {1.5, 1}}, {{-0.5, 1}, {0.7, 1}}, 2, 1,
                                   criterion::penalty, 6);
  const mateset set = {{1, 3}, {2, 4}};
  evaluator eval(view_of(sel), sel.best_value, sel.igeneration);
  mateset_value v;
  eval.evaluate(set, v);
  EXPECT_NEAR(penalty_upper_bound(view_of(sel), set, 0), v.fitness, 1e-12);
  EXPECT_NEAR(penalty_upper_bound(view_of(sel), set, 5), v.fitness, 1e-12);
}

}  // namespace
}  // namespace tuk::test
