#include "selection/base_population.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "selection_fixture.hpp"
#include "tools/unit_capture.hpp"
#include "tools/test_support.hpp"

namespace tuk::test {
namespace {

struct base_run {
  std::uint64_t draws = 0;
  std::string log;
};

base_run build_population(selection_state& sel, std::int32_t seed,
                          const std::string& oldsol_file = std::string(no_file)) {
  evaluator eval(view_of(sel), sel.best_value, sel.igeneration);
  operator_scratch scratch(sel.cand, sel.settings);
  ziggurat::generator_state gen = seeded_generator(seed);
  search_tools tools{eval, scratch, gen, {}};
  captured_units units;
  base_run run;
  run.draws = draws_of(gen, [&] {
    base_population(view_of(sel), sel.pop, sel.best_mating, sel.best_value, tools, oldsol_file);
  });
  run.log = units.log.str();
  return run;
}

std::string not_legal_line(std::int32_t member) {
  return free_format({"Base pop solution not legal :", member}) + "\n";
}

const std::string no_file_line = " !!!! No file with previous solution was found !!!!!!\n";

// Every member is evaluated, and named on the log exactly when it is not
// legal.
void expect_evaluated_and_logged(selection_state& sel, const std::string& log) {
  evaluator eval(view_of(sel), sel.best_value, sel.igeneration);
  for (std::int32_t i = 0; i < sel.settings.popsize; ++i) {
    SCOPED_TRACE("member " + std::to_string(i + 1));
    mateset_value v;
    eval.evaluate(sel.pop.member(i), v);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v.fitness),
              std::bit_cast<std::uint64_t>(sel.pop.value[i].fitness));
    EXPECT_EQ(v.legal, sel.pop.value[i].legal);
    EXPECT_EQ(log.find(not_legal_line(i + 1)) != std::string::npos, !v.legal);
    EXPECT_TRUE(entries_in_range(sel.cand, sel.pop.member(i)));
  }
}

TEST(BasePopulationTest, RandomMembersThenTheMeritRankedOne) {
  for (std::int32_t slot : {1, 2, 3}) {
    SCOPED_TRACE(slot);
    selection_state sel = random_state(8, 10, 6, slot, criterion::penalty, 50 + slot);
    sel.settings.popsize = 6;
    sel.best_value.avg_merit = 42.0;  // untouched
    const base_run run = build_population(sel, 1234);
    EXPECT_EQ(run.log.rfind(no_file_line, 0), 0u);
    EXPECT_EQ(sel.best_value.fitness, -1.0e6);
    EXPECT_EQ(sel.best_value.delta_f, 1.0);
    EXPECT_EQ(sel.best_value.avg_merit, 42.0);
    EXPECT_EQ(sel.best_mating.size(), 6u);
    for (std::int32_t i = 0; i < 5; ++i) {
      EXPECT_TRUE(follows_slots(sel.pop.member(i), sel.settings.male_slots()));
    }
    expect_evaluated_and_logged(sel, run.log);

    // Members 2 to 5 are drawn once each (nm + nmatings draws) and never
    // repaired: the population of 6 takes 4 x (nm + nmatings) draws more
    // than the population of 2, whose only random member, member 1, is drawn
    // and repaired alike.
    selection_state small = random_state(8, 10, 6, slot, criterion::penalty, 50 + slot);
    small.settings.popsize = 2;
    const base_run small_run = build_population(small, 1234);
    const std::uint64_t per_member = static_cast<std::uint64_t>(6 / slot + 6);
    EXPECT_EQ(run.draws - small_run.draws, 4 * per_member);
    EXPECT_EQ(mateset(small.pop.member(0).begin(), small.pop.member(0).end()),
              mateset(sel.pop.member(0).begin(), sel.pop.member(0).end()));
  }
}

TEST(BasePopulationTest, MeritRankedMemberUsesTheBestCandidatesAsOftenAsAllowed) {
  // Males by merit: 3 (2.0, limit 3), 1 (1.0, limit 2), 2 (0.5); females: 6
  // (0.9, limit 1), 4 (0.7, limit 2), 5 (0.1).
  selection_state sel = make_state({{1.0, 2}, {0.5, 4}, {2.0, 3}},
                                   {{0.7, 2}, {0.1, 4}, {0.9, 1}}, 4);
  sel.settings.popsize = 1;  // no random member: nothing is drawn
  const base_run run = build_population(sel, 9);
  EXPECT_EQ(run.draws, 0u);
  EXPECT_EQ(mateset(sel.pop.member(0).begin(), sel.pop.member(0).end()),
            (mateset{{3, 6}, {3, 4}, {3, 4}, {1, 5}}));
  EXPECT_TRUE(sel.pop.value[0].legal);

  // Slots of two: male 3's block of three breaks them; the member is kept
  // and logged as not legal, after the evaluation has put it below the
  // placeholder best of -1,000,000.
  selection_state slots = make_state({{1.0, 2}, {0.5, 4}, {2.0, 3}},
                                     {{0.7, 2}, {0.1, 4}, {0.9, 1}}, 4, 2);
  slots.settings.popsize = 1;
  const base_run slot_run = build_population(slots, 9);
  EXPECT_FALSE(slots.pop.value[0].legal);
  EXPECT_EQ(slot_run.log,
            no_file_line + " evaluation not legal           0\n" + not_legal_line(1));
  EXPECT_EQ(slots.pop.value[0].fitness, -1.1e6);
}

TEST(BasePopulationTest, OneMaleDrawPerMemberWhenASlotHoldsAllMatings) {
  // Four matings in one slot of four: a drawn member has one male in every
  // row, drawn once, and a female drawn for each row.
  selection_state sel = random_state(5, 9, 4, 4, criterion::penalty, 8);
  sel.settings.popsize = 4;
  const base_run run = build_population(sel, 77);
  for (std::int32_t i = 0; i < 3; ++i) EXPECT_TRUE(follows_slots(sel.pop.member(i), 1));

  // Members 2 and 3 are drawn and never repaired: 1 + 4 draws each beyond
  // the population of 2, whose only random member is member 1.
  selection_state small = random_state(5, 9, 4, 4, criterion::penalty, 8);
  small.settings.popsize = 2;
  EXPECT_EQ(run.draws - build_population(small, 77).draws, 2u * (1 + 4));
}

TEST(BasePopulationTest, FirstMemberFromThePreviousSolutionFile) {
  temp_dir dir;
  // An entry may run over two lines; values after the second are ignored.
  dir.write("old.txt", "any header\n2 7\n1\n6\n3 5 99\n2,8\n");
  const std::string old = (dir / "old.txt").string();
  selection_state sel = random_state(3, 6, 4, 1, criterion::penalty, 4);
  sel.settings.popsize = 4;
  const base_run run = build_population(sel, 31, old);
  EXPECT_EQ(mateset(sel.pop.member(0).begin(), sel.pop.member(0).end()),
            (mateset{{2, 7}, {1, 6}, {3, 5}, {2, 8}}));
  EXPECT_EQ(run.log.find("No file"), std::string::npos);
  expect_evaluated_and_logged(sel, run.log);

  // With one member the merit-ranked one takes the place of the file's.
  selection_state one = random_state(3, 6, 4, 1, criterion::penalty, 4);
  one.settings.popsize = 1;
  EXPECT_EQ(build_population(one, 31, old).draws, 0u);
  selection_state merit_only = random_state(3, 6, 4, 1, criterion::penalty, 4);
  merit_only.settings.popsize = 1;
  build_population(merit_only, 31);
  EXPECT_EQ(mateset(one.pop.member(0).begin(), one.pop.member(0).end()),
            mateset(merit_only.pop.member(0).begin(), merit_only.pop.member(0).end()));
}

TEST(BasePopulationTest, BadPreviousSolutionFilesEndTheRun) {
  struct bad_file {
    std::string name;
    std::string content;
    int status;
  };
  const std::vector<bad_file> cases = {
      {"header_only", "header\n", -1},
      {"empty", "", -1},
      {"too_few_entries", "header\n1 5\n2 6\n", -1},
      {"not_an_integer", "header\n1 5\n2 x\n1 6\n2 7\n", 1},
      {"real_value", "header\n1 5\n2 6.0\n1 6\n2 7\n", 1},
      {"male_out_of_range", "header\n1 5\n4 6\n1 6\n2 7\n", 1},
      {"male_zero", "header\n0 5\n1 6\n1 6\n2 7\n", 1},
      {"female_is_a_male", "header\n1 5\n2 3\n1 6\n2 7\n", 1},
      {"female_beyond_the_candidates", "header\n1 5\n2 10\n1 6\n2 7\n", 1},
  };
  temp_dir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write(c.name, c.content);
    selection_state sel = random_state(3, 6, 4, 1, criterion::penalty, 4);
    try {
      build_population(sel, 3, (dir / c.name).string());
      ADD_FAILURE() << "the run went on";
    } catch (const run_stop& stop) {
      EXPECT_EQ(stop.final_message(), terminated_message);
    }
  }
  // The message names the file and the status of the failed read.
  dir.write("short", "header\n1 5\n");
  selection_state sel = random_state(3, 6, 4, 1, criterion::penalty, 4);
  const std::string short_file = (dir / "short").string();
  evaluator eval(view_of(sel), sel.best_value, sel.igeneration);
  operator_scratch scratch(sel.cand, sel.settings);
  ziggurat::generator_state gen;
  search_tools tools{eval, scratch, gen, {}};
  captured_units units;
  EXPECT_THROW(base_population(view_of(sel), sel.pop, sel.best_mating, sel.best_value, tools,
                               short_file),
               run_stop);
  EXPECT_EQ(units.log.str(), " ERROR when reading file with old solution " + short_file +
                                 " Value of error:    -1\n");
}

TEST(BasePopulationTest, PopulationTooLargeStopsWithItsOwnMessage) {
  selection_state sel = random_state(3, 6, 4, 1, criterion::penalty, 4);
  sel.settings.popsize = 1 << 22;
  sel.settings.nmatings = 1 << 16;
  evaluator eval(view_of(sel), sel.best_value, sel.igeneration);
  selection_settings small = sel.settings;
  small.nmatings = 4;
  operator_scratch scratch(sel.cand, small);
  ziggurat::generator_state gen;
  search_tools tools{eval, scratch, gen, {}};
  captured_units units;
  try {
    base_population(view_of(sel), sel.pop, sel.best_mating, sel.best_value, tools,
                    std::string(no_file));
    ADD_FAILURE() << "the run went on";
  } catch (const run_stop& stop) {
    EXPECT_EQ(stop.final_message(), "Allocation POP failed");
  }
  // 2 (popsize nmatings + nmatings) passes 2^31: counted in 64 bits.
  EXPECT_EQ(units.log.str(),
            " ERROR in allocating memory. Error code:           12\n"
            " Size of integer   arrays to be allocated :549755944960\n"
            " Size of real      arrays to be allocated :     4194304\n");
  EXPECT_EQ(units.screen.str(), " ERROR in allocating memory. Error code:           12\n");
}

}  // namespace
}  // namespace tuk::test
