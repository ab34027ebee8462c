#include "frame/ladder_choice.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tuk::test {
namespace {

// What a run of the ladder did: the rung it ends at, and how many of the
// runs after the first `settle` ran off the cheapest rung.
struct ladder_run {
  int final_rung = -1;
  int runs_off_best = 0;
};

// Runs the ladder `runs` times, each run costing cost(rung, run).
ladder_run run_ladder(ladder_choice& ladder, int runs, int settle, int best,
                      const std::function<double(int, int)>& cost) {
  ladder_run result;
  for (int run = 0; run < runs; ++run) {
    const int rung = ladder.pick();
    if (run >= settle && rung != best) ++result.runs_off_best;
    ladder.record(cost(rung, run));
  }
  result.final_rung = ladder.rung();
  return result;
}

// A noise of up to +-share, the same sequence every time: the costs of real
// runs scatter as helpers are busy elsewhere or the system takes a processor.
double noisy(double cost, int run, double share) {
  std::uint32_t x = static_cast<std::uint32_t>(run) * 2654435761u + 12345u;
  x ^= x >> 15;
  x *= 2246822519u;
  x ^= x >> 13;
  const double unit = static_cast<double>(x % 10001) / 10000.0;  // 0..1
  return cost * (1.0 + share * (2.0 * unit - 1.0));
}

// From any start, the ladder finds the cheapest rung of costs that fall and
// then rise, with each run scattered by noise, and afterwards runs nearly
// always there: trials become rare while the rung stays.
TEST(LadderChoiceTest, FindsTheCheapestRungAndTriesOthersRarely) {
  const struct {
    std::string name;
    std::vector<double> cost;  // by rung
    int start;
    double noise;
  } cases[] = {
      {"cheapest at the bottom, from the top", {1.0, 1.3, 1.6, 2.0, 2.5}, 4, 0.0},
      {"cheapest at the top, from the bottom", {2.0, 1.7, 1.4, 1.2, 1.0}, 0, 0.0},
      {"cheapest in the middle", {2.0, 1.5, 1.0, 1.3, 1.9}, 0, 0.0},
      {"cheapest in the middle, noisy", {2.0, 1.5, 1.0, 1.3, 1.9}, 4, 0.15},
      {"two rungs, noisy", {1.3, 1.0}, 0, 0.15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int rungs = static_cast<int>(c.cost.size());
    int best = 0;
    for (int r = 1; r < rungs; ++r) {
      if (c.cost[static_cast<std::size_t>(r)] < c.cost[static_cast<std::size_t>(best)]) best = r;
    }
    ladder_choice ladder(rungs, c.start);
    const int runs = 5000;
    const ladder_run r = run_ladder(ladder, runs, 1000, best, [&](int rung, int run) {
      return noisy(c.cost[static_cast<std::size_t>(rung)], run, c.noise);
    });
    EXPECT_EQ(r.final_rung, best);
    // Once settled, a trial of three rungs every most_period runs.
    EXPECT_LE(r.runs_off_best, (runs - 1000) / 50) << r.runs_off_best << " runs off the best";
  }
}

// A rung above costs more processor time for the same work: the ladder
// climbs only for a clear gain, and steps down where a rung below costs the
// same; so on costs that hardly differ it ends at the bottom.
TEST(LadderChoiceTest, ClimbsOnlyForAClearGainAndStepsDownForNone) {
  const struct {
    std::string name;
    std::vector<double> cost;
    int start;
    int expected;
  } cases[] = {
      {"all alike", {1.0, 1.0, 1.0, 1.0}, 3, 0},
      {"a rung below a little dearer", {1.01, 1.0, 1.0}, 1, 0},
      {"each rung up 2 % cheaper", {1.0, 0.98, 0.96, 0.94}, 0, 0},
      {"each rung up 5 % cheaper", {1.0, 0.95, 0.90, 0.85}, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ladder_choice ladder(static_cast<int>(c.cost.size()), c.start);
    const ladder_run r = run_ladder(ladder, 3000, 0, c.expected, [&](int rung, int) {
      return c.cost[static_cast<std::size_t>(rung)];
    });
    EXPECT_EQ(r.final_rung, c.expected);
  }
}

// When the load changes, what was cheapest may no longer be: the ladder
// follows within a period and a trial; and a single run far off its rung's
// cost (a scan that found its rows in cache, one whose helper lost its
// processor) moves nothing.
TEST(LadderChoiceTest, FollowsAChangeOfCostsButNotAStrayRun) {
  const std::vector<double> before = {1.0, 1.3, 1.6, 2.0};
  const std::vector<double> after = {2.0, 1.6, 1.3, 1.0};
  ladder_choice ladder(4, 0);
  const int change = 3000;
  int runs_moved_before_change = 0;
  int moved_by = -1;
  for (int run = 0; run < change + 3000; ++run) {
    const int rung = ladder.pick();
    if (run < change && ladder.rung() != 0) ++runs_moved_before_change;
    if (run > change && moved_by < 0 && ladder.rung() == 3) moved_by = run - change;
    double cost = (run < change ? before : after)[static_cast<std::size_t>(rung)];
    // Before the change, now and then a run of a dearer rung is far cheaper
    // than that rung is.
    if (run < change && rung != 0 && run % 5 == 0) cost *= 0.2;
    ladder.record(cost);
  }
  EXPECT_EQ(runs_moved_before_change, 0);
  EXPECT_EQ(ladder.rung(), 3);
  EXPECT_GE(moved_by, 0);
  EXPECT_LE(moved_by, ladder_choice::most_period + 100);
}

// A run that is not recorded leaves the pick as it was: a scan too small to
// time runs at the rung the next timed one will have.
TEST(LadderChoiceTest, APickStaysUntilItsCostIsRecorded) {
  ladder_choice ladder(3, 1);
  for (int i = 0; i < 20; ++i) {
    const int rung = ladder.pick();
    EXPECT_EQ(ladder.pick(), rung);
    EXPECT_GE(rung, 0);
    EXPECT_LT(rung, 3);
    ladder.record(1.0);
  }
  ladder_choice single(1, 5);
  for (int i = 0; i < 2 * ladder_choice::most_period + 3; ++i) {
    ASSERT_EQ(single.pick(), 0);
    single.record(1.0 + i);
  }
}

}  // namespace
}  // namespace tuk::test
