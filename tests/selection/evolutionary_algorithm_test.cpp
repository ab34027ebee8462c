#include "selection/evolutionary_algorithm.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "selection/base_population.hpp"
#include "selection/generation_step.hpp"
#include "selection_fixture.hpp"
#include "tools/unit_capture.hpp"
#include "tools/test_support.hpp"

namespace tuk::test {
namespace {

namespace fs = std::filesystem;

struct ea_outcome {
  bool stopped = false;
  std::string final_message;
  std::string log;
  std::string screen;
  std::string fsummary;
  std::string best_file;  // tuk_best.txt
  std::string conv_file;  // tuk_conv.txt
};

// Runs the algorithm with the run's generator seeded as the start of
// selection seeds it, the convergence files and F_summary.txt in dir, the log
// and the screen captured. After a fatal stop the files are read while still
// open, as the process leaves them.
// The convergence files of a search in dir.
selection_files files_in(const temp_dir& dir) {
  selection_files files;
  files.cnv1_file = (dir / "tuk_best.txt").string();
  files.cnv2_file = (dir / "tuk_conv.txt").string();
  return files;
}

ea_outcome run_ea(selection_state& sel, std::int32_t seed, const temp_dir& dir) {
  ziggurat::state() = ziggurat::generator_state{};
  ziggurat::zigset(seed);
  ea_outcome out;
  auto read_files = [&] {
    out.fsummary = read_file(dir / "F_summary.txt");
    out.best_file = fs::exists(dir / "tuk_best.txt") ? read_file(dir / "tuk_best.txt") : "";
    out.conv_file = fs::exists(dir / "tuk_conv.txt") ? read_file(dir / "tuk_conv.txt") : "";
  };
  {
    captured_units units;
    EXPECT_EQ(open_unit(fsummary_unit, (dir / "F_summary.txt").string()), 0);
    try {
      evolutionary_algorithm(sel, selection_watches{}, files_in(dir));
    } catch (const run_stop& stop) {
      out.stopped = true;
      out.final_message = stop.final_message();
      read_files();
    }
    out.log = units.log.str();
    out.screen = units.screen.str();
  }
  if (!out.stopped) read_files();
  return out;
}

selection_state search_fixture(criterion mode = criterion::penalty, unsigned seed = 21) {
  selection_state sel = random_state(10, 14, 10, 1, mode, seed);
  selection_settings& s = sel.settings;
  s.popsize = 20;
  s.n_offspring = 5;
  s.generations = 200;
  s.restart_interval = 50;
  s.exchange_algorithm = 60;
  s.ngenerationsnoimprovement = 1000;
  return sel;
}

// A formatted record without its line end.
std::string line_of(const std::string& record) { return record.substr(0, record.size() - 1); }

std::string report_of(const std::string& text) {
  const std::string title =
      "------------------------ Best mating set found ----------------------------";
  const std::size_t at = text.find(title);
  return at == std::string::npos ? "" : text.substr(at);
}

TEST(EvolutionaryAlgorithmTest, SameSeedRepeatsTheRunByteForByte) {
  temp_dir first, second, other;
  selection_state a = search_fixture();
  selection_state b = search_fixture();
  selection_state c = search_fixture();
  const ea_outcome run_a = run_ea(a, 12345, first);
  const ea_outcome run_b = run_ea(b, 12345, second);
  const ea_outcome run_c = run_ea(c, 54321, other);
  ASSERT_FALSE(run_a.stopped);
  EXPECT_EQ(run_a.log, run_b.log);
  EXPECT_EQ(run_a.screen, run_b.screen);
  EXPECT_EQ(run_a.fsummary, run_b.fsummary);
  EXPECT_EQ(run_a.best_file, run_b.best_file);
  EXPECT_EQ(run_a.conv_file, run_b.conv_file);
  EXPECT_EQ(a.best_mating, b.best_mating);
  EXPECT_GT(std::count(run_a.conv_file.begin(), run_a.conv_file.end(), '\n'), 2);
  // Another seed searches differently.
  EXPECT_NE(run_a.conv_file, run_c.conv_file);
}

TEST(EvolutionaryAlgorithmTest, LoopStopsByItsRules) {
  struct stop_case {
    std::string name;
    std::int32_t generations;
    std::int32_t no_improvement;
  };
  const std::vector<stop_case> cases = {
      {"generation_0_only", 0, 10000},
      {"no_improvement_0_stops_after_generation_0", 500, 0},
      {"generation_limit", 30, 10000},
      {"no_improvement_limit", 10000, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    selection_state sel = search_fixture();
    sel.settings.generations = c.generations;
    sel.settings.ngenerationsnoimprovement = c.no_improvement;
    const ea_outcome out = run_ea(sel, 99, dir);
    ASSERT_FALSE(out.stopped);
    if (sel.igeneration > c.generations) {
      EXPECT_EQ(sel.igeneration, c.generations + 1);  // stopped by the limit
      EXPECT_LT(c.generations - sel.last_gen_improved, c.no_improvement);
    } else {
      EXPECT_EQ(sel.igeneration - sel.last_gen_improved, c.no_improvement);
    }
    // Generation 0 writes the header and a line to each file.
    const std::vector<std::string> conv = split_lines(out.conv_file);
    ASSERT_GE(conv.size(), 2u);
    EXPECT_EQ(conv[0], "Generation       Best        Median         Worst          Mean           Std");
    EXPECT_EQ(conv[1].substr(0, 10), "         0");
  }
}

// All merits equal in merit mode: every set has the same fitness, so the best
// never changes after generation 0 and restarts come at fixed generations.
selection_state flat_fixture() {
  std::vector<candidate_entry> males(6, {1.0, 3, 2});
  std::vector<candidate_entry> females(8, {1.0, 2, 2});
  selection_state sel = make_state(males, females, 8, 1, criterion::merit, 7);
  selection_settings& s = sel.settings;
  s.popsize = 10;
  s.n_offspring = 3;
  s.exchange_algorithm = 0;
  s.ngenerationsnoimprovement = 10000;
  return sel;
}

std::string restart_line(std::int32_t generation) {
  return free_format({"Mutating solutions to increase variance in generation ", generation}) + "\n";
}

TEST(EvolutionaryAlgorithmTest, RestartsFollowTheLastChange) {
  temp_dir dir;
  selection_state sel = flat_fixture();
  sel.settings.restart_interval = 3;
  sel.settings.generations = 13;
  const ea_outcome out = run_ea(sel, 5, dir);
  ASSERT_FALSE(out.stopped);
  ASSERT_EQ(sel.last_gen_improved, 0);
  std::string restarts;
  for (const std::string& line : split_lines(out.log)) {
    if (line.find("Mutating solutions") != std::string::npos) restarts += line + "\n";
  }
  EXPECT_EQ(restarts, restart_line(4) + restart_line(8) + restart_line(12));

  // A negative interval restarts in every generation, generation 0 included.
  temp_dir dir2;
  selection_state every = flat_fixture();
  every.settings.restart_interval = -1;
  every.settings.generations = 2;
  const ea_outcome out2 = run_ea(every, 5, dir2);
  EXPECT_NE(out2.log.find(restart_line(0)), std::string::npos);
  EXPECT_NE(out2.log.find(restart_line(1)), std::string::npos);
  EXPECT_NE(out2.log.find(restart_line(2)), std::string::npos);
}

TEST(EvolutionaryAlgorithmTest, RestartPutsTheBestSetFirst) {
  temp_dir dir;
  selection_state sel = flat_fixture();
  sel.settings.restart_interval = 3;
  sel.settings.generations = 4;  // the last generation restarts
  run_ea(sel, 5, dir);
  EXPECT_EQ(mateset(sel.pop.member(0).begin(), sel.pop.member(0).end()), sel.best_mating);
}

TEST(GenerationStepTest, ExchangeRunsEveryExchangeGenerationsFromTheFirst) {
  // Without offspring and restarts a generation draws only for an exchange:
  // directed mutation with certainty, one draw per slot head and per row.
  temp_dir dir;
  selection_state sel = flat_fixture();
  sel.settings.n_offspring = 0;
  sel.settings.restart_interval = 100000;
  sel.settings.exchange_algorithm = 5;
  captured_units units;
  ziggurat::generator_state gen = seeded_generator(8);
  evaluator eval(view_of(sel), sel.best_value, sel.igeneration);
  operator_scratch scratch(sel.cand, sel.settings);
  search_tools tools{eval, scratch, gen, {}};
  base_population(view_of(sel), sel.pop, sel.best_mating, sel.best_value, tools,
                  std::string(no_file));
  generation_work work(sel.settings);
  open_convergence_files(files_in(dir));
  for (std::int32_t g = 0; g <= 11; ++g) {
    sel.igeneration = g;
    const std::uint64_t draws = draws_of(gen, [&] { mate_and_select(sel, work, tools); });
    EXPECT_EQ(draws, (g == 5 || g == 10) ? 16u : 0u) << "generation " << g;
  }
}

TEST(GenerationStepTest, NaNFitnessRanksLowest) {
  EXPECT_EQ(rank_key(1.5), 1.5);
  EXPECT_EQ(rank_key(-2.0), -2.0);
  EXPECT_LT(rank_key(std::nan("")), -1.0e308);
}

TEST(EvolutionaryAlgorithmTest, NoLegalSetEndsTheRunWithItsMessage) {
  const std::string warning = "\n" + std::string(75, '-') +
                              "\nWARNING : A legal solution was NOT found, \n"
                              "WARNING :   Check parameters\n";
  const std::string stop_line = "WARNING : A legal solution was NOT found, check parameters\n";
  {
    SCOPED_TRACE("no generation run");
    temp_dir dir;
    selection_state sel = search_fixture();
    sel.settings.generations = -1;
    const ea_outcome out = run_ea(sel, 3, dir);
    EXPECT_TRUE(out.stopped);
    EXPECT_EQ(out.final_message, terminated_message);
    EXPECT_EQ(out.fsummary, warning);
    EXPECT_EQ(out.screen, warning + stop_line);
    EXPECT_NE(out.log.find(stop_line), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "tuk_best.txt"));
  }
  {
    // Slots of two: male 1 may mate 3 times, male 2 once; four matings need
    // two slots, so no set is legal. The convergence files are complete at
    // the stop.
    SCOPED_TRACE("no legal set exists");
    temp_dir dir;
    selection_state sel = make_state({{0.0, 3}, {0.0, 1}}, {{0.0, 2}, {0.0, 2}, {0.0, 2}}, 4, 2);
    sel.settings.popsize = 6;
    sel.settings.n_offspring = 2;
    sel.settings.generations = 5;
    const ea_outcome out = run_ea(sel, 3, dir);
    EXPECT_TRUE(out.stopped);
    EXPECT_EQ(out.fsummary, warning);
    const std::vector<std::string> best_lines = split_lines(out.best_file);
    ASSERT_GE(best_lines.size(), 2u);
    EXPECT_EQ(best_lines[0],
              "Generation    Evaluation         Merit       Avg.rel            dF    Genint");
    EXPECT_EQ(best_lines[1].substr(0, 10), "         0");
    EXPECT_EQ(out.best_file.back(), '\n');
    EXPECT_EQ(split_lines(out.conv_file).size(), best_lines.size());
  }
}

TEST(EvolutionaryAlgorithmTest, BestSetIsLegalAndCountedInEveryMode) {
  for (criterion mode : {criterion::penalty, criterion::constraint, criterion::merit}) {
    for (std::int32_t slot : {1, 2}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(mode)) + " slot " + std::to_string(slot));
      temp_dir dir;
      selection_state sel = search_fixture(mode, 30 + slot);
      sel.settings.limitmalematings = slot;
      sel.cand.max_matings[1] = std::max(sel.cand.max_matings[1], 2);
      const candidates before = sel.cand;
      const ea_outcome out = run_ea(sel, 777, dir);
      ASSERT_FALSE(out.stopped);
      EXPECT_TRUE(sel.best_value.legal);
      // The best value is the evaluation of the best set.
      selection_state check = sel;
      check.past.apv2 = search_fixture(mode, 30 + slot).past.apv2;
      const mateset_value v = literal_evaluation(check, sel.best_mating, sel.best_value.fitness);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(v.fitness),
                std::bit_cast<std::uint64_t>(sel.best_value.fitness));
      EXPECT_TRUE(v.legal);
      // The report counts the candidates of each sex the best set uses; the
      // limits stay the limits.
      EXPECT_EQ(sel.cand.max_matings, before.max_matings);
      std::vector<std::int32_t> counts(static_cast<std::size_t>(sel.cand.ncands) + 1, 0);
      for (const mating_pair& row : sel.best_mating) {
        ++counts[row.male];
        ++counts[row.female];
      }
      const auto used = [&](std::int32_t lo, std::int32_t hi) {
        return static_cast<std::int32_t>(std::count_if(
            counts.begin() + lo, counts.begin() + hi + 1, [](std::int32_t n) { return n > 0; }));
      };
      const std::vector<std::string> screen = split_lines(out.screen);
      for (const std::string& start :
           {" Males used            :" + fmt_i(used(1, sel.cand.nmcands), 8) + " used",
            " Females used          :" + fmt_i(used(sel.cand.nmcands + 1, sel.cand.ncands), 8) +
                " used"}) {
        EXPECT_TRUE(std::any_of(screen.begin(), screen.end(),
                                [&](const std::string& line) { return line.starts_with(start); }))
            << start;
      }
      EXPECT_TRUE(sel.past.apv2.empty());
      EXPECT_TRUE(out.screen.ends_with(" \n Optimal contribution selection finished\n"));
    }
  }
}

// The best mean merit of any legal set: the males' whole slots by merit (a
// male offers floor(max_matings / slot) of them) and the females' matings by
// merit, each as often as allowed.
double greedy_merit_optimum(const selection_state& sel) {
  const candidates& cand = sel.cand;
  const std::int32_t slot = sel.settings.limitmalematings;
  std::vector<double> male_rows, female_rows;
  for (std::int32_t k = 1; k <= cand.ncands; ++k) {
    if (cand.is_male(k)) {
      for (std::int32_t i = 0; i < cand.max_matings[k] / slot * slot; ++i) male_rows.push_back(cand.merit[k]);
    } else {
      for (std::int32_t i = 0; i < cand.max_matings[k]; ++i) female_rows.push_back(cand.merit[k]);
    }
  }
  std::sort(male_rows.rbegin(), male_rows.rend());
  std::sort(female_rows.rbegin(), female_rows.rend());
  double sum = 0.0;
  for (std::int32_t i = 0; i < sel.settings.nmatings; ++i) sum += male_rows[i] + female_rows[i];
  return sum / (2.0 * sel.settings.nmatings);
}

TEST(EvolutionaryAlgorithmTest, MeritModeReachesTheGreedyOptimum) {
  // A hand-made case: slots of two take males 1 to 4 two matings each,
  // although males 1, 2 and 4 may mate more.
  const std::vector<candidate_entry> males = {{3.0, 3}, {2.5, 3}, {2.0, 2}, {1.0, 4},
                                             {0.5, 2}, {0.1, 2}};
  const std::vector<candidate_entry> females = {{1.0, 2}, {0.9, 1}, {0.8, 3}, {0.7, 1}, {0.6, 1},
                                               {0.5, 2}, {0.4, 1}, {0.3, 1}, {0.2, 1}};
  struct merit_case {
    std::string name;
    selection_state sel;
  };
  std::vector<merit_case> cases;
  cases.push_back({"hand-made, slots of two", make_state(males, females, 8, 2, criterion::merit, 5)});
  // Generated candidates where illegal sets of higher merit abound: males
  // whose limits are not multiples of the slot.
  for (std::int32_t slot : {2, 3}) {
    selection_state sel = random_state(30, 40, 24, slot, criterion::merit, 40 + slot);
    for (std::int32_t k = 1; k <= sel.cand.nmcands; ++k) sel.cand.max_matings[k] += slot;
    cases.push_back({"generated, slots of " + std::to_string(slot), sel});
  }
  for (merit_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    selection_state& sel = c.sel;
    sel.settings.popsize = 30;
    sel.settings.n_offspring = 8;
    sel.settings.generations = 400;
    sel.settings.ngenerationsnoimprovement = 400;
    const double optimum = greedy_merit_optimum(sel);
    const ea_outcome out = run_ea(sel, 2718, dir);
    ASSERT_FALSE(out.stopped);
    EXPECT_TRUE(sel.best_value.legal);
    EXPECT_NEAR(sel.best_value.fitness, optimum, 1e-12);
  }
}

// Log lines of the directed mutation's warning of a place without a
// candidate with free capacity: the first place's, and the count.
long starved_warnings(const std::vector<std::string>& log) {
  return std::count_if(log.begin(), log.end(), [](const std::string& line) {
    return line.starts_with(" WARNING : Directed mutation found no candidate with free capacity");
  });
}

TEST(EvolutionaryAlgorithmTest, CapacityStarvedSearchWarnsOnceAndCountsTheRest) {
  // Slots of two: male 1 may mate 3 times, male 2 once, so four matings
  // leave the directed mutation no male with a free slot at most of its
  // visits. One warning, then the count at the end of the search.
  temp_dir dir;
  selection_state sel = make_state({{0.0, 3}, {0.0, 1}}, {{0.0, 2}, {0.0, 2}, {0.0, 2}}, 4, 2);
  sel.settings.popsize = 6;
  sel.settings.n_offspring = 2;
  sel.settings.generations = 20;
  sel.settings.directed_mutation_probability = 1.0;
  const ea_outcome out = run_ea(sel, 3, dir);
  const std::vector<std::string> log = split_lines(out.log);
  EXPECT_EQ(starved_warnings(log), 2);
  const std::regex count_line(
      R"( WARNING : Directed mutation found no candidate with free capacity +(\d+) times in all)");
  std::smatch m;
  ASSERT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
    return std::regex_match(line, m, count_line);
  }));
  EXPECT_GT(std::stoll(m[1].str()), 40);  // at least one per offspring
  // The first starved set is offspring 2 of generation 0. Its offspring are
  // built before any is evaluated, yet the warning stands where a set built
  // and evaluated in turn writes it: after the line of offspring 1's
  // evaluation, before that of its own.
  const auto header = std::find_if(log.begin(), log.end(), [](const std::string& line) {
    return line.starts_with("Generation");
  });
  ASSERT_TRUE(header - log.begin() >= 3);
  const std::string not_legal = free_format({"evaluation not legal", 0});
  EXPECT_EQ(std::vector<std::string>(header - 3, header),
            (std::vector<std::string>{
                not_legal,
                free_format({"WARNING : Directed mutation found no candidate with free capacity, "
                             "mating",
                             1, " kept"}),
                not_legal}));
}

TEST(EvolutionaryAlgorithmTest, ASingleStarvedVisitWarnsWithoutACount) {
  // One slot of two and two males of one mating each: the slot is starved
  // whoever holds it. No offspring, so the one exchange, in generation 1,
  // is the only directed mutation, and it visits the slot once; the two
  // females have room for both rows.
  temp_dir dir;
  selection_state sel = make_state({{0.0, 1}, {0.0, 1}}, {{0.0, 2}, {0.0, 2}}, 2, 2);
  sel.settings.popsize = 4;
  sel.settings.n_offspring = 0;
  sel.settings.generations = 1;
  sel.settings.exchange_algorithm = 1;
  sel.settings.restart_interval = 100;
  const ea_outcome out = run_ea(sel, 3, dir);
  const std::vector<std::string> log = split_lines(out.log);
  EXPECT_EQ(starved_warnings(log), 1);
  const std::string first = free_format(
      {"WARNING : Directed mutation found no candidate with free capacity, mating", 1, " kept"});
  EXPECT_NE(std::find(log.begin(), log.end(), first), log.end()) << out.log;
}

TEST(EvolutionaryAlgorithmTest, ReportOnScreenAndInTheSummaryFile) {
  // One male carries all matings; the females' limits 1, 2 and 3 fix their
  // use: 1 male with 6.00 +/- 0.00, 3 females with 2.00 +/- 1.00.
  temp_dir dir;
  selection_state sel =
      make_state({{1.0, 6, 3}}, {{0.5, 1, 2}, {0.2, 2, 2}, {0.1, 3, 2}}, 6, 1, criterion::penalty);
  sel.settings.popsize = 4;
  sel.settings.n_offspring = 2;
  sel.settings.generations = 3;
  const ea_outcome out = run_ea(sel, 1, dir);
  ASSERT_FALSE(out.stopped);
  EXPECT_EQ(sel.cand.max_matings, (std::vector<std::int32_t>{0, 6, 1, 2, 3}));

  // The screen goes on after the report with the end of the phase.
  std::vector<std::string> screen = split_lines(report_of(out.screen));
  const std::vector<std::string> file = split_lines(report_of(out.fsummary));
  const mateset_value& best = sel.best_value;
  const std::vector<std::string> expected_screen = {
      "------------------------ Best mating set found ----------------------------",
      "",
      "Optimisation criterion penalises average relationships",
      "",
      " For time step           :           7",
      line_of(format("(A,G12.6)", {" Evaluation value        :", best.fitness})),
      line_of(format("(A,G12.6)", {" Average breeding value  :", best.avg_merit})),
      line_of(format("(A,F12.6)", {" Average relationship    :", best.avg_relationship})),
      line_of(format("(A,F12.6)", {" Average inbreeding      :", best.avg_inbreeding})),
      " Generation interval     :    2.500000",
      "",
      " Males used            :       1 used, with     6.00 +/-     0.00 matings",
      " Females used          :       3 used, with     2.00 +/-     1.00 matings",
      "",
      "---------------- Predicted rates of change per generation -----------------",
      line_of(format("(A,F12.5)", {" Rate of  inbreeding     :", best.delta_f})),
      " NOTE: If generationsinterval changes drastically from previous            ",
      "       then this should be interpreted with caution                        ",
      std::string(75, '-'),
      "",
  };
  ASSERT_EQ(screen.size(), expected_screen.size() + 2);
  EXPECT_EQ(screen[expected_screen.size()], "  ");
  screen.resize(expected_screen.size());
  EXPECT_EQ(screen, expected_screen);
  // The file differs only in the generation row, the decimals of the
  // relationship rows and the title of the rates.
  std::vector<std::string> expected_file = expected_screen;
  expected_file[7] = line_of(format("(A,F12.5)", {" Average relationship    :", best.avg_relationship}));
  expected_file[8] = line_of(format("(A,F12.5)", {" Average inbreeding      :", best.avg_inbreeding}));
  expected_file[14] = "---------------- Predicted rates of change per generation ---------------";
  expected_file.insert(expected_file.begin() + 5,
                       line_of(format("(A,I12)", {" Found in TUK generation :", sel.last_gen_improved})));
  EXPECT_EQ(file, expected_file);
}

TEST(EvolutionaryAlgorithmTest, CeilingNotMetWarns) {
  const std::string warnings = "\n" + std::string(75, '-') +
                               "\nWARNING : A solution fulfilling the constraint on rate of "
                               "inbreeding could not be found\n"
                               "WARNING : Solution minimises rate of inbreeding\n"
                               "ADVICE  : use a variety of penalties to find feasible rates of "
                               "inbreeding\n";
  for (criterion mode : {criterion::penalty, criterion::constraint}) {
    SCOPED_TRACE(static_cast<int>(mode));
    temp_dir dir;
    selection_state sel = search_fixture(mode);
    sel.settings.generations = 20;
    sel.settings.dfconstraint = -1.0;  // no set meets it
    const ea_outcome out = run_ea(sel, 4, dir);
    ASSERT_FALSE(out.stopped);
    const bool rows_2a_2b = mode == criterion::constraint;
    for (const std::string& text : {out.screen, out.fsummary}) {
      EXPECT_NE(text.find(warnings + "\n----"), std::string::npos);
      EXPECT_EQ(text.find("\n\n  --- Optimisation could not fulfill contraint\n\n\n"
                          "  --- Rate of inbreeding was minimised\n\n") != std::string::npos,
                rows_2a_2b);
    }
  }
}

}  // namespace
}  // namespace tuk::test
