// The mating phase on a small herd: the strategies, the summary block, the
// three result files byte for byte, the stops on a broken mating set, and what
// the phase frees.
#include "mating/mating.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frame/error_exit.hpp"
#include "mating/mating_fixture.hpp"

namespace tuk::test {
namespace {

// Six matings as selection might leave them: sire 101 three times (once to
// 102, twice to 109, a repeated pair), 105 twice, 107 once; dam 108 ends the
// matings of 105 and starts those of 107; dam 104 stands in no mating.
const std::vector<mating_pair> six_matings = {{2, 6}, {1, 8}, {2, 7}, {3, 7}, {1, 8}, {1, 4}};

// Four matings with one best re-pairing (mean offspring inbreeding 0): 101 x
// 102, 105 x 104, 105 x 108, 107 x 109.
const std::vector<mating_pair> four_matings = {{2, 4}, {1, 8}, {3, 7}, {2, 5}};

// Legend lines that come right before the column header in male_list.txt and Candidates.txt; the
// mating list has no legend.
const std::vector<std::string> notes = {
    " Prev.offspr     : Number of offspring born in previous timesteps",
    " Rel.males       : Average relationship to all male candidates",
    " Rel.females     : Average relationship to all female candidates",
    " Rel.males.sel   : Average relationship to all selected males",
    " Rel.females.sel : Average relationship to all selected females",
};
// The first line of tuk_MatingList.txt. EBV is the mean merit of the two parents: 101 x 109 gives
// (1.5 - 0.05) / 2 = 0.725, shown as 0.7250. F is half the pair's relationship. Description
// columns are cut to 15 characters.
const std::string mating_header =
    "        Sire        Dam N.mating      Nm    Nf.m      EBV        F       vF       Sire.txt"
    "        Dam.txt";
const std::string male_header =
    "           Sire      N.matings     Prev.offspr       Rel.males     Rel.females   "
    "Rel.males.sel Rel.females.sel            Sire.txt";
const std::string candidate_header =
    "             ID  Sex   N.matings Prev.offspr       Merit       Rel.males     Rel.females   "
    "Rel.males.sel Rel.females.sel                 txt";

// Builds the expected lines of one file in this order: the given head, the five notes, the header,
// then the body. For example, the candidate list is 1 + 5 + 1 + 8 = 15 lines.
std::vector<std::string> with_notes(std::vector<std::string> head, const std::string& header,
                                    const std::vector<std::string>& body) {
  head.insert(head.end(), notes.begin(), notes.end());
  head.push_back(header);
  head.insert(head.end(), body.begin(), body.end());
  return head;
}

// The block goes to both the summary file and the screen. The strategy and average are pasted
// after the colon as they are, so each case carries its own padding.
std::string summary_block(const std::string& strategy, const std::string& average) {
  return "\n"
         "-------------------------------- Mating done ------------------------------\n"
         " Mating Strategy         :" + strategy + "\n"
         " Average inbreeding      :" + average + "\n"
         "\n" + std::string(75, '-') + "\n\n";
}

// The lines of each result file, in the form read_lines gives them back after the run.
struct expected_files {
  std::vector<std::string> mating_list, male_list, candidates;
};

// The six matings listed by sire and dam: Nm counts a sire's lines, Nf.m a
// dam's consecutive lines, across a change of sire too (108 on lines 5, 6).
const expected_files six_files = {
    {mating_header,
     "         101         102       1       1       1    1.250      0.00000  0.50000    Sire_A          Dam B          ",
     "         101         109       2       2       1   0.7250      0.37500  0.43750    Sire_A          Dam_I          ",
     "         101         109       3       3       2   0.7250      0.37500  0.43750    Sire_A          Dam_I          ",
     "         105         106       4       1       1    1.500      0.25000  0.50000                    D              ",
     "         105         108       5       2       1    6174.      0.00000  0.50000                    longer than fif",
     "         107         108       6       1       2    6173.      0.25000  0.50000    fifteen_chars_x longer than fif"},
    with_notes({}, male_header,
               {"            101              3               3          0.5000          0.2500          0.6667          0.3333               Sire_A",
                "            105              2               1          0.5000          0.3000          0.5833          0.3333                     ",
                "            107              1               0          0.3333          0.2000          0.1667          0.1667      fifteen_chars_x"}),
    with_notes({" N.matings       : Number of matings in optimal mateset"}, candidate_header,
               {"            101    1           3           3    1.50              0.5000          0.2500          0.6667          0.3333               Sire_A",
                "            105    1           2           1    2.25              0.5000          0.3000          0.5833          0.3333                     ",
                "            107    1           1           0  -0.500              0.3333          0.2000          0.1667          0.1667      fifteen_chars_x",
                "            102    2           1           3    1.00              0.1667          0.3500          0.1667          0.3333                Dam B",
                "            104    2           0           2    0.00              0.1667          0.3000          0.0833          0.1667                 lead",
                "            106    2           1           1   0.750              0.3333          0.4500          0.4167          0.5000                    D",
                "            108    2           2           1   0.123E+05          0.1667          0.3000          0.0833          0.3333      longer than fif",
                "            109    2           2           0  -0.500E-01          0.4167          0.4500          0.5417          0.5833                Dam_I"}),
};

// After MAI re-pairing, the selected-relationship columns follow the new counts. For example,
// Rel.males.sel of 101 is (1·1 + 2·0.5 + 1·0) / 4 = 0.5.
const expected_files four_repaired_files = {
    {mating_header,
     "         101         102       1       1       1    1.250      0.00000  0.50000    Sire_A          Dam B          ",
     "         105         104       2       1       1    1.125      0.00000  0.50000                     lead          ",
     "         105         108       3       2       1    6174.      0.00000  0.50000                    longer than fif",
     "         107         109       4       1       1  -0.2750      0.00000  0.43750    fifteen_chars_x Dam_I          "},
    with_notes({}, male_header,
               {"            101              1               3          0.5000          0.2500          0.5000          0.1875               Sire_A",
                "            105              2               1          0.5000          0.3000          0.6250          0.2500                     ",
                "            107              1               0          0.3333          0.2000          0.2500          0.2500      fifteen_chars_x"}),
    with_notes({" N.matings       : Number of matings in optimal mateset"}, candidate_header,
               {"            101    1           1           3    1.50              0.5000          0.2500          0.5000          0.1875               Sire_A",
                "            105    1           2           1    2.25              0.5000          0.3000          0.6250          0.2500                     ",
                "            107    1           1           0  -0.500              0.3333          0.2000          0.2500          0.2500      fifteen_chars_x",
                "            102    2           1           3    1.00              0.1667          0.3500          0.2500          0.3125                Dam B",
                "            104    2           1           2    0.00              0.1667          0.3000          0.1250          0.3750                 lead",
                "            106    2           0           1   0.750              0.3333          0.4500          0.3750          0.3125                    D",
                "            108    2           1           1   0.123E+05          0.1667          0.3000          0.1250          0.3750      longer than fif",
                "            109    2           1           0  -0.500E-01          0.4167          0.4500          0.4375          0.3750                Dam_I"}),
};

// One run of the phase and everything it is expected to produce.
struct strategy_case {
  std::string strategy;  // as the parameter file gives it
  std::vector<mating_pair> mates;
  std::string log_message;
  std::string summary_strategy;
  std::string summary_average;
  // The ziggurat draws counted from the reset state that captured_run sets up. Only re-pairing
  // should draw.
  std::uint64_t draws;
  // Points into the file tables above, which live for the whole program.
  const expected_files* files;
};

// The average 0.208333 of the six matings is (0.25 + 0.375 + 0 + 0.25 + 0.375 + 0) / 6 = 1.25 / 6,
// each term being half the pair's relationship. The expected summary strategy is the given text
// padded to six characters.
const std::vector<strategy_case> strategy_cases = {
    {"random", six_matings, "MatingStrategy=random is used", "random", "    0.208333", 0, &six_files},
    // Any text other than mai and mcac is random.
    {"best", six_matings, "MatingStrategy=random is used", "best  ", "    0.208333", 0, &six_files},
    {"MCAC", six_matings,
     "Option MatingStrategy=MCAC in MAtingOptions not yet implemented. Random assumed", "MCAC  ",
     "    0.208333", 0, &six_files},
    // Folded and trimmed to choose, shown as written. Four matings: one group
    // per pass, 3 draws; the first pass finds the one best pairing, then 20
    // passes without change.
    {" Mai", four_matings, "MatingStrategy=MAI maximum avoidance of inbreeding", " Mai  ",
     "    0.000000", 21 * 3, &four_repaired_files},
};

// Each case gets a fresh captured_run, so draws start again at 0 and the files land in an empty
// folder.
TEST(MatingPhase, EachStrategyWritesItsSummaryAndFiles) {
  for (const strategy_case& c : strategy_cases) {
    SCOPED_TRACE(c.strategy);
    captured_run out;
    tuktypestools run;
    selection_state sel;
    load_herd(run, sel, c.mates);
    run.resultsdirectory = out.prefix();
    run.matingstrategy = c.strategy;
    mating(run, sel);

    // The log holds only the strategy message, with a newline on either side.
    EXPECT_EQ(out.log.str(), "\n" + c.log_message + "\n");
    const std::string block = summary_block(c.summary_strategy, c.summary_average);
    EXPECT_EQ(out.summary.str(), block);
    EXPECT_EQ(out.screen.str(), "  \n Optimising matings starting\n" + block +
                                    " Writing optimal mateset to file\n Mating module finished\n");
    EXPECT_EQ(ziggurat::state().draws, c.draws);
    // The mating list is ordered by sire, then by dam, whatever order the set came in.
    EXPECT_EQ(out.lines("tuk_MatingList.txt"), c.files->mating_list);
    EXPECT_EQ(out.lines("male_list.txt"), c.files->male_list);
    EXPECT_EQ(out.lines("Candidates.txt"), c.files->candidates);
  }
}

// load_herd leaves fitness and delta_f unset. Giving them distinct values shows that MAI changes
// only avg_inbreeding, here from (0.25 + 0.375 + 0.25 + 0) / 4 = 0.21875 down to 0.
TEST(MatingPhase, MaiRewritesOnlyTheAverageInbreeding) {
  captured_run out;
  tuktypestools run;
  selection_state sel;
  load_herd(run, sel, four_matings);
  sel.best_value.fitness = 3.5;
  sel.best_value.delta_f = 0.01;
  run.resultsdirectory = out.prefix();
  run.matingstrategy = "mai";
  mating(run, sel);
  EXPECT_EQ(sel.best_value.avg_inbreeding, 0.0);
  EXPECT_EQ(sel.best_value.fitness, 3.5);
  EXPECT_EQ(sel.best_value.delta_f, 0.01);
}

// The shared arrays are given non-empty sizes first, so that emptying them can be seen.
TEST(MatingPhase, FreesTheSharedArraysButMerit) {
  captured_run out;
  tuktypestools run;
  selection_state sel;
  load_herd(run, sel, six_matings);
  run.resultsdirectory = out.prefix();
  run.nrm_id.assign(12, 0);
  run.nrm.assign(37, 0.0);
  run.f.assign(12, 0.0);
  mating(run, sel);

  EXPECT_TRUE(sel.cand.old_id.empty() && sel.cand.max_matings.empty() && sel.cand.age.empty());
  EXPECT_TRUE(sel.pop.value.empty() && sel.pop.rows.empty() && sel.best_mating.empty());
  EXPECT_TRUE(sel.cand.description.empty() && sel.cand.cands.empty());
  EXPECT_TRUE(run.newped.empty() && run.nrm.empty() && run.nrm_id.empty());
  EXPECT_EQ(sel.rel.size(), 0);
  // Merit keeps all nine entries, slot 0 included, and f keeps its twelve.
  EXPECT_EQ(sel.cand.merit.size(), 9u);
  EXPECT_EQ(run.f.size(), 12u);
}

// A set with an entry outside its sex's range would index the candidate
// arrays out of bounds: the run ends before any list is written, for every
// strategy, and re-pairing draws nothing.
TEST(MatingPhase, EntriesOutOfRangeEndTheRun) {
  // One broken mating, put into slot 3 of the six. The log reports it as mating 4.
  struct bad_case {
    std::string name;
    mating_pair bad;
    // The range lines expected just before the last log line, in this order: males before females.
    std::vector<std::string> range_lines;
  };
  const std::string males = " ERROR in mateset : males out of range";
  const std::string females = " ERROR in mateset : females out of range";
  // Males must be candidates 1..nmcands (1..3) and females nmcands+1..ncands (4..8). So {1,3}
  // fails only on the female side, and {-1,0} fails on both sides.
  const std::vector<bad_case> cases = {
      {"male_0", {0, 6}, {males}},
      {"male_above_males", {4, 6}, {males}},
      {"female_among_males", {1, 3}, {females}},
      {"female_above_candidates", {1, 9}, {females}},
      {"both", {-1, 0}, {males, females}},
  };
  // MAI is included to show that the range check comes before any re-pairing draw.
  for (const std::string strategy : {"random", "mai"}) {
    for (const bad_case& c : cases) {
      SCOPED_TRACE(strategy + " " + c.name);
      captured_run out;
      tuktypestools run;
      selection_state sel;
      std::vector<mating_pair> mates = six_matings;
      mates[3] = c.bad;
      // load_herd gets one valid pair so its average never reads the relationship matrix at a
      // broken index. The set under test is put in place after it.
      load_herd(run, sel, {{1, 4}});
      sel.best_mating = mates;
      // Six matches the set's size, so the size check passes and the range check is the one that
      // stops the run.
      sel.settings.nmatings = 6;
      run.resultsdirectory = out.prefix();
      run.matingstrategy = strategy;

      EXPECT_THROW(mating(run, sel), run_stop);
      const std::vector<std::string> log = split_lines(out.log.str());
      ASSERT_GE(log.size(), c.range_lines.size() + 1);
      // The lines just before the final log line.
      const std::vector<std::string> range_lines(log.end() - 1 - c.range_lines.size(),
                                                 log.end() - 1);
      EXPECT_EQ(range_lines, c.range_lines);
      // Only the start of the last line is compared; the pair it names after "male" is left open.
      EXPECT_EQ(log.back().rfind(" ERROR in mateset : mating            4 pairs male ", 0), 0u)
          << log.back();
      EXPECT_EQ(ziggurat::state().draws, 0u);
      EXPECT_FALSE(out.exists("tuk_MatingList.txt"));
      EXPECT_FALSE(out.exists("male_list.txt"));
      EXPECT_FALSE(out.exists("Candidates.txt"));
    }
  }
}

// Six pairs against nmatings 7. The phase must stop before the mating list exists.
TEST(MatingPhase, ASetOfAnotherSizeThanNmatingsEndsTheRun) {
  captured_run out;
  tuktypestools run;
  selection_state sel;
  load_herd(run, sel, six_matings);
  sel.settings.nmatings = 7;
  run.resultsdirectory = out.prefix();
  EXPECT_THROW(mating(run, sel), run_stop);
  EXPECT_FALSE(out.exists("tuk_MatingList.txt"));
}

// A list that cannot be written in full ends the run rather than being left
// cut off, naming the file. These lists are short enough to wait in the
// file's buffer, so the failure shows when the file is closed.
TEST(MatingPhase, AFailedWriteEndsTheRun) {
  // /dev/full takes an open but fails writes with ENOSPC. Without it there is nothing to test.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const std::string name : {"tuk_MatingList.txt", "male_list.txt", "Candidates.txt"}) {
    SCOPED_TRACE(name);
    captured_run out;
    tuktypestools run;
    selection_state sel;
    load_herd(run, sel, six_matings);
    run.resultsdirectory = out.prefix();
    // Through the link, opening this one result path succeeds, but its writes fail. Each list
    // takes its turn as the failing one.
    std::filesystem::create_symlink("/dev/full", out.dir / ("r_" + name));
    EXPECT_THROW(mating(run, sel), run_stop);
    const std::vector<std::string> log = split_lines(out.log.str());
    ASSERT_FALSE(log.empty());
    // The message carries the full path, the system error text and errno 28.
    EXPECT_EQ(log.back(), " ERROR in writing file  " + out.prefix() + name +
                              " : No space left on device Value of error:    28");
    // The closing message is missing because the stop cuts the phase short.
    EXPECT_EQ(out.screen.str().find("Mating module finished"), std::string::npos);
  }
}

}  // namespace
}  // namespace tuk::test
