// Re-pairing of the dams: the search over one group of four, the draws per
// pass, the exact optimum where one group covers the whole set, and the whole
// search against a literal transcription of its steps that scans the set for
// repeated pairs.
#include "mating/repairing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "frame/error_exit.hpp"
#include "frame/units.hpp"
#include "random/ziggurat.hpp"
#include "selection/sort_shuffle.hpp"
#include "tools/test_support.hpp"

namespace tuk::test {
namespace {

using cost_table = std::array<std::array<double, 4>, 4>;

group_choice choose(const cost_table& steering, const cost_table& true_cost, int sign) {
  double s[4][4];
  double t[4][4];
  for (int l = 0; l < 4; ++l) {
    for (int m = 0; m < 4; ++m) {
      s[l][m] = steering[l][m];
      t[l][m] = true_cost[l][m];
    }
  }
  return best_group_permutation(s, t, sign);
}

TEST(GroupPermutations, AreTriedInLexicographicOrder) {
  const std::vector<std::string> expected = {
      "1234", "1243", "1324", "1342", "1423", "1432", "2134", "2143", "2314", "2341", "2413", "2431",
      "3124", "3142", "3214", "3241", "3412", "3421", "4123", "4132", "4213", "4231", "4312", "4321"};
  std::vector<std::string> tried;
  for (const dam_permutation& p : group_permutations) {
    std::string text;
    for (std::int8_t d : p) text += static_cast<char>('1' + d);
    tried.push_back(text);
  }
  EXPECT_EQ(tried, expected);
}

struct group_case {
  std::string name;
  cost_table steering;
  cost_table true_cost;
  int sign;
  std::string winner;  // dams of sires 1..4, 1-based
  double best_true;
  double identity_true;
};

const cost_table zero{};

cost_table with(std::initializer_list<std::pair<std::pair<int, int>, double>> entries,
                double rest = 0.0) {
  cost_table t;
  for (auto& row : t) row.fill(rest);
  for (const auto& [at, value] : entries) t[at.first - 1][at.second - 1] = value;
  return t;
}

// Each sire's row the same: cost of dam m = dam_cost[m].
cost_table cost_rows(const std::array<double, 4>& dam_cost) {
  cost_table t;
  for (auto& row : t) row = dam_cost;
  return t;
}

const std::vector<group_case> group_cases = {
    // Only sire 1 x dam 1 and sire 2 x dam 2 cost 0.25: (1,3,2,4) first lowers
    // the best to 0.25, (2,1,3,4) then to 0; later permutations of cost 0 do
    // not replace it.
    {"only_two_costly_pairs", with({{{1, 1}, 0.25}, {{2, 2}, 0.25}}),
     with({{{1, 1}, 0.25}, {{2, 2}, 0.25}}), -1, "2134", 0.0, 0.5},
    // Cost 0.5 on the diagonal only: (1,2,4,3) reaches 1.0, (1,3,4,2) 0.5 and
    // (2,1,4,3), the first derangement, 0; the other derangements tie.
    {"first_of_equal_costs_stays", with({{{1, 1}, 0.5}, {{2, 2}, 0.5}, {{3, 3}, 0.5}, {{4, 4}, 0.5}}),
     with({{{1, 1}, 0.5}, {{2, 2}, 0.5}, {{3, 3}, 0.5}, {{4, 4}, 0.5}}), -1, "2143", 0.0, 2.0},
    {"identity_kept_on_equal_costs", with({}, 0.125), with({}, 0.125), -1, "1234", 0.5, 0.5},
    {"all_zero", zero, zero, -1, "1234", 0.0, 0.0},
    // The steering costs choose, the true costs are reported: a repeated pair
    // (2.0) on the identity's sire 3 makes (1,2,4,3) win.
    {"steering_chooses_true_costs_count", with({{{3, 3}, 2.0}}, 0.125), with({}, 0.125), -1,
     "1243", 0.5, 0.5},
    // Every sire costs the same with a given dam, so every permutation sums
    // the same four costs; (1,4,3,2) adds them in an order that comes out
    // one bit below the identity's 1.3. Round-off is no improvement.
    {"round_off_is_no_improvement", cost_rows({0.1, 0.2, 0.3, 0.7}), cost_rows({0.1, 0.2, 0.3, 0.7}),
     -1, "1234", 1.3, 1.3},
    // Only round-off is ignored, and only in proportion to the cost: sire 3
    // with dam 3 costs 1e-11 of the group's cost more than the rest, so
    // (1,2,4,3) wins, at the scale of pedigree relationships and at that of
    // relationships near 0.
    {"cheaper_by_1e-11_of_the_cost_wins", with({{{3, 3}, 0.25 + 1e-11}}, 0.25),
     with({{{3, 3}, 0.25 + 1e-11}}, 0.25), -1, "1243", 0.25 + 0.25 + 0.25 + 0.25,
     0.25 + 0.25 + (0.25 + 1e-11) + 0.25},
    {"cheaper_by_1e-11_of_a_tiny_cost_wins", with({{{3, 3}, 0.25e-6 + 1e-17}}, 0.25e-6),
     with({{{3, 3}, 0.25e-6 + 1e-17}}, 0.25e-6), -1, "1243", 0.25e-6 + 0.25e-6 + 0.25e-6 + 0.25e-6,
     0.25e-6 + 0.25e-6 + (0.25e-6 + 1e-17) + 0.25e-6},
    // With sign +1 a larger cost wins.
    {"sign_plus_one_maximises", with({{{1, 2}, 1.0}}), with({{{1, 2}, 1.0}}), 1, "2134", 1.0, 0.0},
};

TEST(GroupPermutations, BestOfTheTwentyFour) {
  for (const group_case& c : group_cases) {
    SCOPED_TRACE(c.name);
    const group_choice choice = choose(c.steering, c.true_cost, c.sign);
    std::string winner;
    for (std::int8_t d : group_permutations[choice.winner]) winner += static_cast<char>('1' + d);
    EXPECT_EQ(winner, c.winner);
    EXPECT_EQ(choice.best_true, c.best_true);
    EXPECT_EQ(choice.identity_true, c.identity_true);
  }
}

// ---------------------------------------------------------------------------
// Whole searches

struct repair_fixture {
  std::ostringstream screen, log;
  repair_fixture() {
    reset_units();
    attach_unit(screen_unit, &screen);
    attach_unit(log_unit, &log);
  }
  ~repair_fixture() { reset_units(); }
};

// A relationship matrix over nm males and nf females with values in steps of
// 1/8 (so every sum of costs is exact) from 0 to max_eighths/8 off the
// diagonal and 1 + F on it.
candidate_relationships random_relationships(std::int32_t nm, std::int32_t nf, int max_eighths,
                                             std::mt19937& gen) {
  candidate_relationships rel;
  const std::int32_t n = nm + nf;
  rel.resize(n);
  std::uniform_int_distribution<int> off(0, max_eighths);
  std::uniform_int_distribution<int> inbred(0, 4);
  for (std::int32_t k = 1; k <= n; ++k) {
    rel.set(k, k, 1.0 + inbred(gen) / 8.0);
    for (std::int32_t l = 1; l < k; ++l) rel.set(k, l, off(gen) / 8.0);
  }
  return rel;
}

std::vector<mating_pair> random_set(std::int32_t nmatings, std::int32_t nm, std::int32_t nf,
                                    std::mt19937& gen) {
  std::uniform_int_distribution<std::int32_t> male(1, nm);
  std::uniform_int_distribution<std::int32_t> female(nm + 1, nm + nf);
  std::vector<mating_pair> mates(static_cast<std::size_t>(nmatings));
  for (mating_pair& p : mates) p = {male(gen), female(gen)};
  return mates;
}

double mean_cost(const std::vector<mating_pair>& mates, const candidate_relationships& rel) {
  double sum = 0.0;
  for (const mating_pair& p : mates) sum += 0.5 * rel(p.male, p.female);
  return sum / static_cast<double>(mates.size());
}

std::uint64_t draws_of(const std::function<void()>& work) {
  ziggurat::state() = ziggurat::generator_state{};
  work();
  return ziggurat::state().draws;
}

// The steps of the re-pairing written out literally: 1-based rows, the whole
// set scanned for every cost entry when repeated pairs are not wanted, the
// 24 permutations by nested loops.
double literal_optimise_f(std::vector<mating_pair>& mates, double value,
                          const candidate_relationships& rel, bool repeatedmatings) {
  const auto n = static_cast<std::int32_t>(mates.size());
  auto row = [&](std::int32_t k) -> mating_pair& { return mates[static_cast<std::size_t>(k - 1)]; };
  double total = static_cast<double>(static_cast<float>(n)) * value;
  std::int64_t passes = 0;
  int no_improvement = 20;
  bool improved = false;
  std::vector<std::int32_t> order(static_cast<std::size_t>(n));
  while (true) {
    if (passes == 100 * static_cast<std::int64_t>(n) || n < 4) break;
    ++passes;
    random_order(order, n);
    for (std::int32_t g = 1; g <= n / 4; ++g) {
      std::int32_t r[5], male[5], female[5];
      for (int l = 1; l <= 4; ++l) {
        r[l] = order[static_cast<std::size_t>(4 * g - 4 + l - 1)];
        male[l] = row(r[l]).male;
        female[l] = row(r[l]).female;
      }
      double steer[5][5], truec[5][5];
      for (int l = 1; l <= 4; ++l) {
        for (int m = 1; m <= 4; ++m) {
          truec[l][m] = 0.5 * rel(male[l], female[m]);
          steer[l][m] = truec[l][m];
          if (repeatedmatings) continue;
          for (std::int32_t k = 1; k <= n; ++k) {
            if (k == r[l] && m == l) continue;
            if (row(k).male == male[l] && row(k).female == female[m]) steer[l][m] = 2.0;
          }
        }
      }
      double best_s = steer[1][1] + steer[2][2] + steer[3][3] + steer[4][4];
      double best_t = truec[1][1] + truec[2][2] + truec[3][3] + truec[4][4];
      const double identity_t = best_t;
      const double round_off = 1.0e-12 * std::fabs(best_s);  // a win must beat it
      int best[5] = {0, 1, 2, 3, 4};
      for (int p1 = 1; p1 <= 4; ++p1) {
        for (int p2 = 1; p2 <= 4; ++p2) {
          if (p2 == p1) continue;
          for (int p3 = 1; p3 <= 4; ++p3) {
            if (p3 == p1 || p3 == p2) continue;
            const int p4 = 10 - p1 - p2 - p3;
            const double s = steer[1][p1] + steer[2][p2] + steer[3][p3] + steer[4][p4];
            if (-1.0 * s > -1.0 * best_s + round_off) {
              best_s = s;
              best_t = truec[1][p1] + truec[2][p2] + truec[3][p3] + truec[4][p4];
              best[1] = p1, best[2] = p2, best[3] = p3, best[4] = p4;
            }
          }
        }
      }
      if (best[1] != 1 || best[2] != 2 || best[3] != 3 || best[4] != 4) {
        for (int l = 1; l <= 4; ++l) row(r[l]).female = female[best[l]];
        improved = true;
        total = total + (best_t - identity_t);
      }
    }
    if (improved) {
      no_improvement = 20;
      improved = false;
    } else {
      --no_improvement;
    }
    if (no_improvement <= 0) break;
  }
  return total / static_cast<double>(n);
}

TEST(OptimiseF, DrawsPerPass) {
  struct draw_case {
    std::int32_t nmatings;
    std::uint64_t draws;
  };
  // Unrelated, non-inbred candidates: every cost is 0, nothing improves, the
  // search ends after 20 passes of nmatings - 1 draws; below four matings no
  // pass runs at all.
  const std::vector<draw_case> cases = {{1, 0}, {2, 0}, {3, 0}, {4, 20 * 3}, {5, 20 * 4},
                                        {8, 20 * 7}, {11, 20 * 10}};
  for (const draw_case& c : cases) {
    SCOPED_TRACE(c.nmatings);
    repair_fixture out;
    candidate_relationships rel;
    rel.resize(6);
    for (std::int32_t k = 1; k <= 6; ++k) rel.set(k, k, 1.0);
    std::vector<mating_pair> mates;
    for (std::int32_t k = 0; k < c.nmatings; ++k) mates.push_back({1 + k % 3, 4 + (k * 2) % 3});
    const std::vector<mating_pair> before = mates;
    double value = 0.0;
    EXPECT_EQ(draws_of([&] { optimise_f(mates, value, -1, rows_of(rel), 3, 3, true); }), c.draws);
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(out.log.str(), "");
    const bool unchanged = std::equal(mates.begin(), mates.end(), before.begin(),
                                      [](const mating_pair& a, const mating_pair& b) {
                                        return a.male == b.male && a.female == b.female;
                                      });
    EXPECT_TRUE(unchanged);
  }
}

TEST(OptimiseF, BelowFourMatingsTheAverageIsOnlyRescaled) {
  repair_fixture out;
  candidate_relationships rel;
  rel.resize(2);
  rel.set(1, 1, 1.0);
  rel.set(2, 2, 1.0);
  rel.set(1, 2, 0.2);
  std::vector<mating_pair> mates = {{1, 2}, {1, 2}, {1, 2}};
  double value = 0.1;
  EXPECT_EQ(draws_of([&] { optimise_f(mates, value, -1, rows_of(rel), 1, 1, true); }), 0u);
  EXPECT_EQ(value, (3.0 * 0.1) / 3.0);
}

// Four matings form one group that covers the whole set, and the group tries
// every way of handing out the dams: after the first pass the set is at the
// optimum that enumeration finds, and 20 passes without change follow.
TEST(OptimiseF, FourMatingsReachTheEnumeratedOptimum) {
  std::mt19937 gen(2024);
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    repair_fixture out;
    const std::int32_t nm = 2 + trial % 3;
    const std::int32_t nf = 3 + trial % 4;
    const candidate_relationships rel = random_relationships(nm, nf, 12, gen);
    std::vector<mating_pair> mates = random_set(4, nm, nf, gen);

    std::array<std::int32_t, 4> dams;
    for (int k = 0; k < 4; ++k) dams[k] = mates[k].female;
    std::sort(dams.begin(), dams.end());
    double best = 1e9;
    do {
      double total = 0.0;
      for (int k = 0; k < 4; ++k) total += 0.5 * rel(mates[k].male, dams[k]);
      best = std::min(best, total);
    } while (std::next_permutation(dams.begin(), dams.end()));

    const double start = mean_cost(mates, rel);
    std::vector<mating_pair> repaired = mates;
    double value = start;
    const std::uint64_t draws =
        draws_of([&] { optimise_f(repaired, value, -1, rows_of(rel), nm, nf, true); });

    EXPECT_EQ(value * 4.0, best);
    EXPECT_EQ(value, mean_cost(repaired, rel));
    EXPECT_EQ(draws, (4.0 * start > best ? 21u : 20u) * 3u);
    std::multiset<std::int32_t> dams_before, dams_after;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(repaired[k].male, mates[k].male);
      dams_before.insert(mates[k].female);
      dams_after.insert(repaired[k].female);
    }
    EXPECT_EQ(dams_after, dams_before);
  }
}

// The index of held pairs answers exactly as the scan of the set would, with
// the re-pairings of earlier groups applied: the same sets, averages and
// draws as the literal steps, on sets with many repeated sires, dams and
// pairs, and relationships up to 1.5 (so a repeated pair can even win).
TEST(OptimiseF, AgreesWithTheLiteralSteps) {
  std::mt19937 gen(77);
  for (int trial = 0; trial < 80; ++trial) {
    const std::int32_t nmatings = std::vector<std::int32_t>{4, 5, 6, 7, 8, 9, 13, 16, 31, 40}[trial % 10];
    const std::int32_t nm = 2 + trial % 5;
    const std::int32_t nf = 2 + (trial / 5) % 7;
    const bool repeated = trial % 2 == 0;
    SCOPED_TRACE("trial " + std::to_string(trial) + " nmatings " + std::to_string(nmatings) +
                 (repeated ? " repeated" : " not repeated"));
    repair_fixture out;
    const candidate_relationships rel = random_relationships(nm, nf, 12, gen);
    const std::vector<mating_pair> mates = random_set(nmatings, nm, nf, gen);
    const double start = mean_cost(mates, rel);

    std::vector<mating_pair> expected = mates;
    double expected_value = 0.0;
    const std::uint64_t expected_draws =
        draws_of([&] { expected_value = literal_optimise_f(expected, start, rel, repeated); });

    std::vector<mating_pair> got = mates;
    double value = start;
    const std::uint64_t draws =
        draws_of([&] { optimise_f(got, value, -1, rows_of(rel), nm, nf, repeated); });

    EXPECT_EQ(draws, expected_draws);
    EXPECT_EQ(value, expected_value);
    for (std::size_t k = 0; k < mates.size(); ++k) {
      EXPECT_EQ(got[k].male, expected[k].male) << "row " << k;
      EXPECT_EQ(got[k].female, expected[k].female) << "row " << k;
    }
  }
}

std::map<std::pair<std::int32_t, std::int32_t>, int> pair_counts_of(
    const std::vector<mating_pair>& mates) {
  std::map<std::pair<std::int32_t, std::int32_t>, int> counts;
  for (const mating_pair& p : mates) ++counts[{p.male, p.female}];
  return counts;
}

// Few sires and dams with many matings each, where repeating a pair would
// often lower the inbreeding: with REPEATEDMATINGS true the search forms
// repeated pairs, with false it never does (relationships up to 1, so a
// repeated pair's 2.0 never beats a group's own costs).
TEST(OptimiseF, WithoutRepeatedMatingsNoPairIsFormedTwice) {
  std::mt19937 gen(5);
  int repeats_formed_when_allowed = 0;
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    repair_fixture out;
    const std::int32_t nm = 3;
    const std::int32_t nf = 4;
    const candidate_relationships rel = random_relationships(nm, nf, 8, gen);
    // Every sire with every dam at most once: 8 of the 12 pairs.
    std::vector<mating_pair> all;
    for (std::int32_t s = 1; s <= nm; ++s) {
      for (std::int32_t d = nm + 1; d <= nm + nf; ++d) all.push_back({s, d});
    }
    std::shuffle(all.begin(), all.end(), gen);
    const std::vector<mating_pair> mates(all.begin(), all.begin() + 8);

    for (const bool repeated : {true, false}) {
      std::vector<mating_pair> got = mates;
      double value = mean_cost(mates, rel);
      ziggurat::state() = ziggurat::generator_state{};
      ziggurat::state().jsr = 1000u + static_cast<std::uint32_t>(trial);
      optimise_f(got, value, -1, rows_of(rel), nm, nf, repeated);
      int most = 0;
      for (const auto& [pair, count] : pair_counts_of(got)) most = std::max(most, count);
      if (repeated) {
        repeats_formed_when_allowed += most > 1;
      } else {
        EXPECT_EQ(most, 1);
      }
    }
  }
  EXPECT_GT(repeats_formed_when_allowed, 0);
}

// A set that already holds the pair 107 x 104 twice: whichever way the
// group hands out the dams, some pair is held by another row, and what counts
// as held changes with every change, so each pass finds a "better" pairing
// and the search runs to its limit of 100 passes per mating.
TEST(OptimiseF, SearchStoppedAtThePassLimitWarns) {
  repair_fixture out;
  candidate_relationships rel;
  rel.resize(5);
  const double lower[5][5] = {{1.0},
                              {0.875, 1.0},
                              {0.0, 0.0, 1.0},
                              {0.375, 0.5, 0.5, 1.0},
                              {0.75, 0.875, 0.75, 0.875, 1.0}};
  for (std::int32_t k = 1; k <= 5; ++k) {
    for (std::int32_t l = 1; l <= k; ++l) rel.set(k, l, lower[k - 1][l - 1]);
  }
  std::vector<mating_pair> mates = {{3, 4}, {2, 5}, {1, 5}, {3, 4}};
  double value = mean_cost(mates, rel);
  EXPECT_EQ(draws_of([&] { optimise_f(mates, value, -1, rows_of(rel), 3, 2, false); }),
            100u * 4u * 3u);
  EXPECT_EQ(out.log.str(),
            " WARNING : Optimisation of matings stopped before convergence\n"
            "           Matings not necessarily minimise inbreeding of offspring\n");
  EXPECT_EQ(value, mean_cost(mates, rel));
}

TEST(OptimiseF, EntriesOutOfRangeEndTheRunBeforeAnyDraw) {
  repair_fixture out;
  candidate_relationships rel;
  rel.resize(4);
  std::vector<mating_pair> mates = {{1, 3}, {2, 4}, {1, 4}, {2, 5}, {1, 3}};
  double value = 0.0;
  ziggurat::state() = ziggurat::generator_state{};
  EXPECT_THROW(optimise_f(mates, value, -1, rows_of(rel), 2, 2, true), run_stop);
  EXPECT_EQ(ziggurat::state().draws, 0u);
  EXPECT_EQ(split_lines(out.screen.str()).front(), " ERROR in mateset : females out of range");
}

}  // namespace
}  // namespace tuk::test
