// The start of selection: the normalisation of the criterion, its weights
// and the probabilities, the log and screen lines, the checks that end the
// run, and the seeding of the generator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/parameter_file.hpp"
#include "frame/tuktypestools.hpp"
#include "random/ziggurat.hpp"
#include "selection/selection_groups.hpp"
#include "selection/setup_fixture.hpp"
#include "selection/start_selection.hpp"

namespace tuk::test {
namespace {

TEST(StartSelection, CriterionWeightsAndCeilingAreNormalisedByMode) {
  struct normalise_case {
    const char* name;
    std::string optimise;
    double w_merit, w_relationship, dfconstraint;
    // After normalisation:
    std::string optimise_after;
    criterion mode;
    double w_merit_after, w_relationship_after, dfconstraint_after;
  };
  // Read across the cases: a recognised name is matched whatever its case and surrounding blanks,
  // and is kept as written, while an unrecognised or blank name is rewritten to "penalty". Penalty
  // and merit modes set the ceiling to 1.0. Merit and constraint modes force the weights to 1 and
  // 0. Constraint mode clamps the ceiling into [1.0e-5, 1.0], so 0.0 becomes 1.0e-5 and 2.5
  // becomes 1.0.
  const normalise_case cases[] = {
      {"penalty keeps the merit weight", "penalty", 0.3, -2.5, 0.01, "penalty", criterion::penalty, 0.3, -2.5, 1.0},
      // Replaced, not negated.
      {"positive relationship weight", "penalty", 0.0, 0.5, 0.5, "penalty", criterion::penalty, 0.0, -1.0, 1.0},
      {"zero relationship weight stays", "Penalty", 0.0, 0.0, 0.5, "Penalty", criterion::penalty, 0.0, 0.0, 1.0},
      {"capitals after a blank", " CONSTRAINT", 0.3, -2.0, 0.01, " CONSTRAINT", criterion::constraint, 1.0, 0.0, 0.01},
      {"ceiling 0 raised", "constraint", 0.0, -1.0, 0.0, "constraint", criterion::constraint, 1.0, 0.0, 1.0e-5},
      {"ceiling above 1 lowered", "constraint ", 0.0, -1.0, 2.5, "constraint ", criterion::constraint, 1.0, 0.0, 1.0},
      {"merit", "Merit", 0.2, -0.5, 0.01, "Merit", criterion::merit, 1.0, 0.0, 1.0},
      {"no criterion named", "optimal", 0.3, 0.5, 0.2, "penalty", criterion::penalty, 0.3, -1.0, 1.0},
      {"blank criterion", "   ", 0.0, -1.0, 0.2, "penalty", criterion::penalty, 0.0, -1.0, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    selection_settings settings;
    settings.nmatings = 10;
    settings.optimise = c.optimise;
    settings.w_merit = c.w_merit;
    settings.w_relationship = c.w_relationship;
    settings.dfconstraint = c.dfconstraint;
    // The mode is both returned and stored in the settings, and both are checked against the same
    // expected value.
    EXPECT_EQ(normalise_selection_parameters(settings), c.mode);
    EXPECT_EQ(settings.mode, c.mode);
    EXPECT_EQ(settings.optimise, c.optimise_after);
    EXPECT_EQ(settings.w_merit, c.w_merit_after);
    EXPECT_EQ(settings.w_relationship, c.w_relationship_after);
    EXPECT_EQ(settings.dfconstraint, c.dfconstraint_after);
  }
}

TEST(StartSelection, NegativeProbabilitiesTakeDefaultsFromTheRequestedMatings) {
  struct probability_case {
    std::int32_t nmatings;
    double given;  // all three
    double mutate, crossover, directed;
  };
  // A negative probability takes a default: mutation and directed mutation match 1/(4 * NMatings),
  // which is 0.01 for 25 matings and 1/12 for 3. Crossover becomes 0.3 as a single-precision value
  // widened to double. Zero and positive values are left as given.
  const probability_case cases[] = {
      {25, -1.0, 0.01, 0.30000001192092896, 0.01},
      {3, -0.5, 1.0 / 12.0, 0.30000001192092896, 1.0 / 12.0},
      {25, 0.0, 0.0, 0.0, 0.0},
      {25, 0.2, 0.2, 0.2, 0.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nmatings);
    selection_settings settings;
    settings.nmatings = c.nmatings;
    // All three probabilities get the same given value, so one number per case covers each default
    // rule.
    settings.mutate_probability = settings.crossover_probability =
        settings.directed_mutation_probability = c.given;
    normalise_selection_parameters(settings);
    EXPECT_EQ(settings.mutate_probability, c.mutate);
    EXPECT_EQ(settings.crossover_probability, c.crossover);
    EXPECT_EQ(settings.directed_mutation_probability, c.directed);
  }
}

// Runs the stage on a run state; the final message when it stopped.
std::optional<std::string> start(tuktypestools& run, selection_settings& settings) {
  return stop_of([&] { start_selection(run, settings); });
}

TEST(StartSelection, EchoesTheNormalisedGroupsTheCriterionAndTheFileNames) {
  captured_units out;
  tuktypestools run;
  run.nmatings = 10;
  run.optimise = "Constraint";
  run.dfconstraint = 0.01;
  run.seed_rng = 77;
  // The settings start from their defaults and the stage fills them from the run state, as the
  // nmatings and popsize checks below show.
  selection_settings settings;
  ASSERT_FALSE(start(run, settings));

  // The two rule widths differ by one dash, and each starts with a blank; both widths appear in
  // the expected log.
  const std::string d70 = " " + std::string(70, '-');
  const std::string d71 = " " + std::string(71, '-');
  const std::string criterion_line =
      "  Optimization is with a constraint on expected rate of inbreeding :  0.0100";
  // The expected log is rebuilt in the order the stage writes it. It starts with the initialising
  // banner, then the OCSParameters echo and the criterion line. The algorithm banner and the
  // AlgorithmParameters echo follow, and the list of output files comes last.
  std::vector<std::string> log = {"  ", d71, " " + std::string(19, ' ') + "Evolutionary Algorithm initialising", d71, "  ",
                                  d71, " Optimal Contribution Selection  ", d71, " Parameters "};
  // The echo is built from the settings after the call, so it carries the normalised values, such
  // as W_MERIT 1.0 for constraint mode.
  for (const auto& line : split_lines(echo_group("OCSParameters", ocs_parameters(settings)))) log.push_back(line);
  for (const std::string& line :
       {criterion_line, std::string("  "), d70, std::string("  "), d71,
        std::string(" Optimal Contribution Selection Algorithm : Evolutionary Algorithm "), d71,
        std::string(" Parameters ")}) {
    log.push_back(line);
  }
  for (const auto& line : split_lines(echo_group("AlgorithmParameters", algorithm_parameters(settings)))) {
    log.push_back(line);
  }
  // Each file name is padded with blanks to a field of 80 characters after its label. For example,
  // "tuk_best.txt" has 12 characters and gets 68 blanks.
  auto file_line = [](const std::string& label, const std::string& name) {
    return label + name + std::string(80 - name.size(), ' ');
  };
  for (const std::string& line :
       {d70, std::string("  "), std::string(""), std::string("---------- Results written to files ------------------"),
        file_line(" File with optimal matelist            : ", "tuk_MatingList.txt"),
        file_line(" File with convergence of solution     : ", "tuk_best.txt"),
        file_line(" File with convergence of population   : ", "tuk_conv.txt"),
        file_line(" File with solutions from previous run : ", "_null_"),
        file_line(" File with candidate contributions     : ", "Candidates.txt"),
        file_line(" File with summary                     : ", "F_summary.txt"), std::string(55, '-'),
        std::string("")}) {
    log.push_back(line);
  }
  EXPECT_EQ(out.log_lines(), log);
  // The screen gets only the short banner and the criterion line, with no parameter echoes and no
  // file list.
  EXPECT_EQ(out.screen_lines(),
            (std::vector<std::string>{"  ", " Evolutionary Algorithm initialising", "  ", criterion_line, "  "}));
  // The echo shows the values in force.
  EXPECT_TRUE(contains_line(out.log_lines(), " W_MERIT = " + trim(free_format({1.0})) + ","));
  EXPECT_TRUE(contains_line(out.log_lines(), " MUTATE_PROBABILITY = " + trim(free_format({0.025})) + ","));

  EXPECT_EQ(settings.mode, criterion::constraint);
  EXPECT_EQ(settings.w_merit, 1.0);
  EXPECT_EQ(settings.w_relationship, 0.0);
  EXPECT_EQ(settings.dfconstraint, 0.01);
  EXPECT_EQ(settings.nmatings, 10);
  // 0.025 is the default 1/(4 * 10) for ten matings, and the crossover value is the
  // single-precision 0.3.
  EXPECT_EQ(settings.mutate_probability, 0.025);
  EXPECT_EQ(settings.crossover_probability, static_cast<double>(0.3f));
  EXPECT_EQ(settings.popsize, run.popsize);
  // Seeded before anything else: the generator starts from the seed.
  EXPECT_EQ(ziggurat::state().jsr, ziggurat::starting_state(77, 0));
}

TEST(StartSelection, CriterionLinesOfPenaltyAndMerit) {
  // The unknown name shows two rules at once: it becomes penalty mode, and its positive weight 3.0
  // is replaced by -1, printed as -1.00.
  const struct {
    std::string optimise;
    double w_relationship;
    std::string line;
  } cases[] = {
      {"penalty", -2.5, "  Optimization is with a penalty on average relationships :       -2.50"},
      {"unknown", 3.0, "  Optimization is with a penalty on average relationships :       -1.00"},
      // A free-format line: one blank before the text.
      {"MERIT", -2.5, "   Optimization is maximisation of genetic merit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.optimise);
    captured_units out;
    tuktypestools run;
    run.nmatings = 4;
    run.seed_rng = 1;
    run.optimise = c.optimise;
    run.w_relationship = c.w_relationship;
    selection_settings settings;
    ASSERT_FALSE(start(run, settings));
    EXPECT_EQ(out.screen_lines().at(3), c.line);
    EXPECT_TRUE(contains_line(out.log_lines(), c.line));
  }
}

TEST(StartSelection, ParametersWithoutAnyLegalMatingSetEndTheRunAfterTheEcho) {
  const std::string range = " ERROR: LimitMaleMatings should be 1 <= LimitMaleMatings <= NMatings";
  const std::string divide =
      " ERROR: NMatings cannot be divided by LimitMaleMatings. MOD(NMatings,LimitMaleMatings)/=0";
  // The checks are that LimitMaleMatings lies in 1..NMatings, that NMatings is a multiple of it
  // (10 with 3 leaves 1), that PopSize is at least 2, and that N_Offspring is at most PopSize.
  // With no matings, limit 1 fails the range check because 1 <= 1 <= 0 cannot hold.
  const struct {
    const char* name;
    std::int32_t nmatings, limit, popsize, n_offspring;
    std::string error;  // empty: the run goes on
  } cases[] = {
      {"limit 0", 10, 0, 100, 10, range},
      {"limit above the matings", 10, 20, 100, 10, range},
      {"limit not dividing", 10, 3, 100, 10, divide},
      {"limit dividing", 10, 5, 100, 10, ""},
      {"limit equal to the matings", 10, 10, 100, 10, ""},
      {"no matings", 0, 1, 100, 10, range},
      {"population of one", 10, 1, 1, 1, " ERROR: PopSize should be at least 2"},
      {"population of two", 10, 1, 2, 2, ""},
      {"more offspring than members", 10, 1, 10, 11, " ERROR: N_Offspring should not be larger than PopSize"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    captured_units out;
    tuktypestools run;
    run.nmatings = c.nmatings;
    run.limitmalematings = c.limit;
    run.popsize = c.popsize;
    run.n_offspring = c.n_offspring;
    run.seed_rng = 5;
    selection_settings settings;
    const auto stop = start(run, settings);
    const auto log = out.log_lines();
    EXPECT_TRUE(contains_line(log, std::string(55, '-')));  // the echo came first
    if (c.error.empty()) {
      EXPECT_FALSE(stop);
    } else {
      ASSERT_TRUE(stop);
      // The stop carries only the general termination text. The particular error is found as the
      // last line of the log.
      EXPECT_EQ(*stop, std::string(terminated_message));
      EXPECT_EQ(log.back(), c.error);
    }
  }
}

}  // namespace
}  // namespace tuk::test
