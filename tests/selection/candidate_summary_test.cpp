// The candidate summary: NMATINGS lowered to the matings offered, the male
// capacity, the statistics of the block with its layout, and the constants
// that scale the evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "selection/candidate_summary.hpp"
#include "selection/setup_fixture.hpp"

namespace tuk::test {
namespace {

struct candidate_spec {
  double merit;
  std::int32_t matings;
};

// A selection state as the set-up leaves it: the males, then the females,
// their relationships (unrelated and not inbred unless given) and the terms
// of past cohorts of a population without surviving contributions.
selection_state state_of(const std::vector<candidate_spec>& males, const std::vector<candidate_spec>& females,
                         const std::vector<std::vector<double>>& relationships = {}) {
  selection_state sel;
  candidates& c = sel.cand;
  c.nmcands = static_cast<std::int32_t>(males.size());
  c.nfcands = static_cast<std::int32_t>(females.size());
  c.ncands = c.nmcands + c.nfcands;
  c.birth_time = 11;
  c.nper = 1;
  std::vector<candidate_spec> all = males;
  all.insert(all.end(), females.begin(), females.end());
  c.cands.assign(c.ncands + 1, 0);
  c.age.assign(c.ncands + 1, 1);
  c.old_id.assign(c.ncands + 1, 0);
  c.description.assign(c.ncands + 1, ".");
  c.merit.assign(c.ncands + 1, 0.0);
  c.max_matings.assign(c.ncands + 1, 0);
  sel.rel.resize(c.ncands);
  for (std::int32_t k = 1; k <= c.ncands; ++k) {
    c.cands[k] = k;
    c.merit[k] = all[k - 1].merit;
    c.max_matings[k] = all[k - 1].matings;
    sel.rel.set(k, k, 1.0);
    for (std::int32_t l = 1; l <= k && !relationships.empty(); ++l) {
      sel.rel.set(k, l, relationships[k - 1][l - 1]);
    }
  }
  sel.past.apv2.assign(c.ncands + 1, 0.0);
  sel.past.nlast = 1;
  return sel;
}

// Runs the stage with the given requested matings and male slot size.
std::optional<std::string> summarise(selection_state& sel, std::int32_t nmatings,
                                     std::int32_t limit) {
  sel.settings.nmatings = nmatings;
  sel.settings.limitmalematings = limit;
  return stop_of([&] { candidate_summary(sel); });
}

TEST(CandidateSummary, MatingsAreLoweredToWhatTheMaleSlotsCanFillAndTheFemalesOffer) {
  const std::vector<candidate_spec> males = {{1.0, 5}, {2.0, 5}, {3.0, 2}};  // 12 matings
  const std::vector<candidate_spec> one_of_five = {{1.0, 5}, {2.0, 2}, {3.0, 2}, {4.0, 2}};
  const std::vector<candidate_spec> thirty_one_of_three(31, {1.0, 3});
  const std::string capacity =
      " ERROR: Male candidates should have at least LimitMaleMatings matings in dataset";
  const struct {
    const char* name;
    std::vector<candidate_spec> males;
    std::int32_t females;  // each offering one mating
    std::int32_t requested, limit;
    std::int32_t male_available, selected;  // selected -1: no warning block
    std::string error;
  } cases[] = {
      {"enough offered", males, 30, 12, 1, 12, -1, ""},
      {"fewer males than asked", males, 30, 20, 1, 12, 12, ""},
      // Slots of five: the male of 2 fills none, the others one each.
      {"male slots of five", males, 30, 20, 5, 10, 10, ""},
      // The limits add up to the request, but only 10 fit whole slots.
      {"limits sum to the request", males, 30, 12, 5, 10, 10, ""},
      {"one male of five, three of two", one_of_five, 20, 20, 5, 5, 5, ""},
      {"thirty-one males of three in slots of two", thirty_one_of_three, 100, 92, 2, 62, 62, ""},
      // Four females cannot fill one slot of five.
      {"fewer females than a slot", males, 4, 10, 5, 10, 0,
       " ERROR: LimitMaleMatings should be 1 <= LimitMaleMatings <= NMatings"},
      // No male reaches a slot: that, not the range, is why nothing is left.
      {"not one male slot", males, 30, 20, 20, 0, 0, capacity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    captured_units out;
    selection_state sel = state_of(c.males, std::vector<candidate_spec>(c.females, {1.0, 1}));
    const auto stop = summarise(sel, c.requested, c.limit);
    const std::vector<std::string> block = {
        "  ",
        "  WARNING : More matings attempted than possible",
        "  Matings requested        : " + fmt_i(c.requested, 12),
        "  Male matings available   : " + fmt_i(c.male_available, 12),
        "  Female matings available : " + fmt_i(c.females, 12),
        "  Matings selected         : " + fmt_i(c.selected, 12),
    };
    auto log = out.log_lines();
    if (c.selected < 0) {
      EXPECT_TRUE(log.empty());
      EXPECT_EQ(sel.settings.nmatings, c.requested);
    } else {
      if (!c.error.empty()) {
        ASSERT_TRUE(stop);
        EXPECT_EQ(log.back(), c.error);
        log.pop_back();
      }
      EXPECT_EQ(log, block);
      EXPECT_EQ(sel.settings.nmatings, c.selected);
    }
    EXPECT_EQ(stop.has_value(), !c.error.empty());
  }
}

TEST(CandidateSummary, SomeMaleMustFillAMaleSlot) {
  const std::vector<candidate_spec> females(4, {0.0, 1});
  for (const std::int32_t best_male : {2, 3}) {
    SCOPED_TRACE(best_male);
    captured_units out;
    selection_state sel = state_of({{1.0, 2}, {1.0, best_male}}, females);
    const auto stop = summarise(sel, 3, 3);
    if (best_male < 3) {
      ASSERT_TRUE(stop);
      EXPECT_EQ(out.log_lines().back(),
                " ERROR: Male candidates should have at least LimitMaleMatings matings in dataset");
    } else {
      EXPECT_FALSE(stop);
      EXPECT_TRUE(contains_line(out.screen_lines(), " TUK initialised: starting Evolutionary Algorithm"));
    }
  }
}

TEST(CandidateSummary, StatisticsOfUnrelatedCandidatesWithEqualMatings) {
  const selection_state sel = state_of({{1.0, 2}, {2.0, 2}, {3.0, 2}}, {{4.0, 1}, {6.0, 1}});
  const candidate_statistics s = candidate_statistics_of(sel.cand, sel.rel, sel.past);
  EXPECT_EQ(s.inbreeding[0], 0.0);
  EXPECT_EQ(s.inbreeding[1], 0.0);
  EXPECT_DOUBLE_EQ(s.rel[0][0], 1.0 / 3.0);
  EXPECT_EQ(s.rele[0][0], 0.0);
  EXPECT_EQ(s.rel[0][1], 0.0);
  EXPECT_EQ(s.random_inbreeding, 0.0);
  // Equal matings: the weighted figures are the plain ones.
  EXPECT_EQ(s.mean_merit[0], 2.0);
  EXPECT_EQ(s.sd_merit[0], 1.0);
  EXPECT_DOUBLE_EQ(s.wrele[0][0], s.rele[0][0]);
  EXPECT_DOUBLE_EQ(s.wrel[0][0], s.rel[0][0]);
  // Shares m / 2N: 1/6 per male and 1/4 per female; only the diagonal is related.
  EXPECT_DOUBLE_EQ(s.random_relationship, 3.0 / 36.0 + 2.0 / 16.0);
}

TEST(CandidateSummary, MeritScaleWithoutSpreadIsOne) {
  // Males of equal merit 0.1: rounding leaves the weighted variance just
  // below zero. Females all of merit 0.
  const selection_state sel = state_of({{0.1, 1}, {0.1, 1}, {0.1, 1}}, {{0.0, 1}, {0.0, 2}});
  const candidate_statistics s = candidate_statistics_of(sel.cand, sel.rel, sel.past);
  EXPECT_EQ(s.sd_merit[0], 0.0);
  EXPECT_EQ(s.sd_merit[1], 0.0);
  const merit_scaling scale = merit_scaling_of(s, sel.past, 1.0);
  EXPECT_EQ(scale.k_factor[0], 1.0);
  EXPECT_EQ(scale.k_factor[1], 1.0);
  EXPECT_DOUBLE_EQ(scale.expmerit, 0.05);
  // The block shows no spread rather than a failed number.
  const std::string block = candidate_summary_block(s, sel.cand, sel.past);
  EXPECT_NE(block.find("   Males    3   0.100  +/-0.00           3"), std::string::npos) << block;

  candidate_statistics spread = s;
  spread.sd_merit[0] = 2.5;
  spread.sd_merit[1] = 5e-9;  // below the threshold
  EXPECT_EQ(merit_scaling_of(spread, sel.past, 1.0).k_factor[0], 2.5);
  EXPECT_EQ(merit_scaling_of(spread, sel.past, 1.0).k_factor[1], 1.0);
}

TEST(CandidateSummary, ConstraintIsTheRelationshipAtTheCeilingOfInbreeding) {
  past_contributions past;
  past.last_rel = 0.05;
  past.last_genint = 2.5;
  EXPECT_NEAR(merit_scaling_of(candidate_statistics{}, past, 0.01).constraint, 0.0578, 1e-15);
}

TEST(CandidateSummary, LargeCountsAreFormedInSixtyFourBits) {
  // 200,000 matings per sex: N1 N2 and m(i) m(j) pass 2^31.
  const std::vector<std::vector<double>> half = {
      {1.0, 0.5, 0.5, 0.5}, {0.5, 1.0, 0.5, 0.5}, {0.5, 0.5, 1.0, 0.5}, {0.5, 0.5, 0.5, 1.0}};
  const selection_state sel = state_of({{1.0, 100000}, {2.0, 100000}}, {{1.0, 100000}, {3.0, 100000}}, half);
  const candidate_statistics s = candidate_statistics_of(sel.cand, sel.rel, sel.past);
  EXPECT_NEAR(s.wrel[0][0], 0.75, 1e-6);
  EXPECT_NEAR(s.wrele[0][0], 0.5, 1e-6);
  EXPECT_NEAR(s.wrel[0][1], 0.5, 1e-6);
  EXPECT_NEAR(s.wrele[0][1], 0.5, 1e-6);
  EXPECT_NEAR(s.sd_merit[0], std::sqrt(0.25 * 200000 / 100000.0), 1e-6);
}

TEST(CandidateSummary, BlockLayout) {
  // Males of merit 1 and 3 (2 matings each), females of merit 0 and 2; male
  // 1 inbred (F = 0.25).
  const std::vector<std::vector<double>> a = {
      {1.25, 0.5, 0.125, 0.0}, {0.5, 1.0, 0.0, 0.25}, {0.125, 0.0, 1.0, 0.25}, {0.0, 0.25, 0.25, 1.0}};
  selection_state sel = state_of({{1.0, 2}, {3.0, 2}}, {{0.0, 1}, {2.0, 1}}, a);
  sel.past.last_genint = 2.0;
  sel.past.vpapv = 0.125;
  sel.past.apv2 = {0.0, 0.25, 0.25, 0.5, 0.0};
  sel.past.nlast = 5;
  sel.past.last_f = 0.03125;
  sel.past.last_merit = 1.5;
  sel.past.last_rel = 0.2;
  captured_units out;
  sel.settings.dfconstraint = 1.0;
  ASSERT_FALSE(summarise(sel, 2, 1));

  const std::string d70(70, '-');
  const std::string incl_excl = std::string(10, ' ') + "_______Incl. own______    ______Excl. own_______";
  const std::string sexes = std::string(10, ' ') + "      Males    Females          Males    Females";
  const std::string columns = std::string(16, ' ') + "   Males Females     All";
  const std::vector<std::string> expected = {
      "",
      std::string("---------- Summary of data used for Optimal Contribution Selection -----------").substr(0, 75),
      "   Sex     N        Mean merit      Matings  Inbreeding",
      "   Males    2   2.000  +/-1.41           4   0.12500",
      " Females    2   1.000  +/-1.41           2   0.00000",
      "",
      std::string(19, ' ') + " Average Relationships",
      std::string(12, ' ') + "Incl. own includes relationship to itself (1+inbreeding coefficient)",
      incl_excl,
      sexes,
      "     Males   0.812500   0.093750       0.500000   0.093750",
      "   Females   0.093750   0.625000       0.093750   0.250000",
      "",
      std::string(15, ' ') + " Average Weighted Relationships",
      std::string(12, ' ') +
          " Relationships weighted by maximum of matings possible (maxMatings as given in data)",
      incl_excl,
      sexes,
      "     Males   0.812500   0.093750       0.500000   0.093750",
      "   Females   0.093750   0.625000       0.093750   0.250000",
      d70,
      "",
      "Standard deviation of average relationships to other candidates",
      columns,
      "Males              0.000   0.031      --",
      "Females            0.031   0.000      --",
      "All                   --      --   0.047",
      d70,
      "",
      "Correlation between merit and avg. relationship to other candidates",
      std::string(17, ' ') + "Average relationship to",
      columns,
      // No spread of the males' relationships to males: 0 / 0.
      "Merit of males  ********   1.000      --",
      "Merit of females   1.000********      --",
      "Merit of all          --      --   0.800",
      d70,
      "",
      " Expected under random mating ",
      std::string(19, ' ') + " Mean merit : 1.50000    ",
      std::string(19, ' ') + " Inbreeding :    0.046875",
      " Avg. relationship(generation) :    0.195313",
      "",
      "     Observed last time step :    10",
      std::string(20, ' ') + " N animals :           5",
      std::string(19, ' ') + " Mean merit : 1.50000    ",
      std::string(19, ' ') + " Inbreeding :    0.031250",
      " Avg. relationship(generation) :    0.200000",
      std::string(10, ' ') + " Generation interval :       2.000",
      "",
      std::string(75, '-'),
      "",
  };
  EXPECT_EQ(out.summary_lines(), expected);
  EXPECT_EQ(out.screen_lines(), std::vector<std::string>{" TUK initialised: starting Evolutionary Algorithm"});
  EXPECT_TRUE(out.log_lines().empty());
  // The scale of the evaluation: spreads sqrt(2), weighted means 2 and 1.
  EXPECT_DOUBLE_EQ(sel.scale.k_factor[0], std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(sel.scale.k_factor[1], std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(sel.scale.expmerit, 0.5 * (2.0 + 1.0) / std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(sel.scale.constraint, (2.0 - 0.2) * 1.0 / 2.0 + 0.2);
}

}  // namespace
}  // namespace tuk::test
