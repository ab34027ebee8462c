// Whole runs into selection: the example's summary of the candidates, and
// every bad parameter or candidate ends the run with the program's message and
// exit status 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "tools/test_support.hpp"

namespace tuk::test {
namespace {

namespace fs = std::filesystem;

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(SelectionRun, ExampleSummarisesTheCandidates) {
  temp_dir dir;
  const fs::path examples = fs::path(TUK_SOURCE_DIR) / "examples";
  fs::copy_file(examples / "atlas.dat", dir / "atlas.dat");
  fs::copy_file(examples / "example.par", dir / "example.par");
  const auto r = run_tuk(dir.path(), {"example.par"});
  EXPECT_TRUE(has_line(split_lines(r.out), " TUK initialised: starting Evolutionary Algorithm")) << r.out << r.err;
  const auto summary = read_lines(dir / "results_F_summary.txt");
  const auto title = std::find(summary.begin(), summary.end(),
                               "---------- Summary of data used for Optimal Contribution Selection --------");
  ASSERT_TRUE(title != summary.end());
  // 176 candidates, 84 of them male with 10 matings each; the block closes
  // with its line of dashes.
  EXPECT_EQ(*(title + 2), "   Males   84   0.000  +/-0.00         840   0.24015");
  EXPECT_TRUE(std::find(title, summary.end(), std::string(75, '-')) != summary.end());
  const auto log = read_lines(dir / "tuk.log");
  EXPECT_TRUE(has_line(log, " Computing realised contributions for the previous " + fmt_i(11, 12) + " periods"));
}

// Four founders and their four offspring; the offspring are the candidates,
// males 5 and 7 with one mating each, females 6 and 8.
const std::string herd =
    "1 0 0 1 1 0 0.0 a\n"
    "2 0 0 2 1 0 0.0 b\n"
    "3 0 0 1 1 0 0.0 c\n"
    "4 0 0 2 1 0 0.0 d\n"
    "5 1 2 1 2 1 1.0 e\n"
    "6 3 4 2 2 1 2.0 f\n"
    "7 1 4 1 2 1 0.5 g\n"
    "8 3 2 2 2 1 1.5 h\n";

std::string parameters(const std::string& ocs, const std::string& algorithm) {
  return "&DataParameters DATAFILE='tuk.dat' RESULTSDIRECTORY='' /\n"
         "&PopulationHistory /\n"
         "&RelationshipMatrix /\n"
         "&OCSParameters " + ocs + " /\n"
         "&AlgorithmParameters SEED_RNG=3 " + algorithm + " /\n"
         "&MatingOptions /\n";
}

TEST(SelectionRun, BadParametersAndCandidatesEndWithStatusOne) {
  const std::string range = " ERROR: LimitMaleMatings should be 1 <= LimitMaleMatings <= NMatings";
  const struct {
    const char* name;
    std::string data;
    std::string ocs, algorithm;
    std::string log_last;
  } cases[] = {
      {"male slot of no matings", herd, "NMATINGS=2 LIMITMALEMATINGS=0", "", range},
      {"no matings", herd, "NMATINGS=0", "", range},
      {"slots not dividing the matings", herd, "NMATINGS=3 LIMITMALEMATINGS=2", "",
       " ERROR: NMatings cannot be divided by LimitMaleMatings. MOD(NMatings,LimitMaleMatings)/=0"},
      {"population of one", herd, "NMATINGS=2", "POPSIZE=1", " ERROR: PopSize should be at least 2"},
      {"more offspring than members", herd, "NMATINGS=2", "POPSIZE=5 N_OFFSPRING=6",
       " ERROR: N_Offspring should not be larger than PopSize"},
      // Two matings offered per sex: no male fills a slot of four.
      {"lowered below one male slot", herd, "NMATINGS=4 LIMITMALEMATINGS=4", "",
       " ERROR: Male candidates should have at least LimitMaleMatings matings in dataset"},
      {"no male fills a slot", herd, "NMATINGS=2 LIMITMALEMATINGS=2", "",
       " ERROR: Male candidates should have at least LimitMaleMatings matings in dataset"},
      {"no female candidates", "1 0 0 1 1 1 0.0 a\n2 0 0 2 1 0 0.0 b\n", "NMATINGS=1", "",
       "ERROR: No female candidates"},
      {"candidate of sex 0", herd + "9 0 0 0 2 1 0.0 i\n", "NMATINGS=1", "",
       " Error in sex codes. Assumed to be 1 (males) or 2 (females)"},
      {"candidate without a birth time", herd + "9 0 0 2 -9999 1 0.0 i\n", "NMATINGS=1", "",
       free_format({"ERROR in data : Illegal birth_time in record :", 9, 10002, 3, -9999})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    dir.write("tuk.dat", c.data);
    dir.write("tuk.par", parameters(c.ocs, c.algorithm));
    const auto r = run_tuk(dir.path(), {"tuk.par"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, std::string(terminated_message) + "\n");
    const auto log = read_lines(dir / "tuk.log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.log_last);
  }
}

// Candidates born in period 2 to two founders: males with the given limits,
// then females of one mating each.
std::string sibship(const std::vector<int>& male_limits, int females) {
  std::string data = "1 0 0 1 1 0 0.0 s\n2 0 0 2 1 0 0.0 d\n";
  int id = 3;
  for (int limit : male_limits) data += std::to_string(id++) + " 1 2 1 2 " + std::to_string(limit) + " 1.0 m\n";
  for (int f = 0; f < females; ++f) data += std::to_string(id++) + " 1 2 2 2 1 1.0 f\n";
  return data;
}

TEST(SelectionRun, MatingsLoweredToTheMaleSlotsEndWithALegalSetOfThatSize) {
  const struct {
    const char* name;
    std::vector<int> male_limits;
    int females;
    std::string ocs;
    int selected;
  } cases[] = {
      // The limits add up to 11, but only the male of five fills a slot.
      {"one male of five, three of two", {5, 2, 2, 2}, 20, "NMATINGS=20 LIMITMALEMATINGS=5", 5},
      {"thirty-one males of three in slots of two", std::vector<int>(31, 3), 100,
       "NMATINGS=92 LIMITMALEMATINGS=2", 62},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    dir.write("tuk.dat", sibship(c.male_limits, c.females));
    dir.write("tuk.par", parameters(c.ocs, "GENERATIONS=60 EXCHANGE_ALGORITHM=10"));
    const auto r = run_tuk(dir.path(), {"tuk.par"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(read_lines(dir / "tuk.log"),
                         "  Matings selected         : " + fmt_i(c.selected, 12)));
    // One line a mating after the header; every sire in whole slots.
    const auto list = read_lines(dir / "tuk_MatingList.txt");
    ASSERT_EQ(static_cast<int>(list.size()), c.selected + 1);
    std::map<std::string, int> sire_count;
    for (std::size_t i = 1; i < list.size(); ++i) ++sire_count[list[i].substr(0, 12)];
    const int limit = c.selected == 5 ? 5 : 2;
    for (const auto& [sire, count] : sire_count) EXPECT_EQ(count % limit, 0) << sire;
  }
}

// The herd's candidates offering the most matings a record can hold.
const std::string herd_unlimited =
    "1 0 0 1 1 0 0.0 a\n"
    "2 0 0 2 1 0 0.0 b\n"
    "3 0 0 1 1 0 0.0 c\n"
    "4 0 0 2 1 0 0.0 d\n"
    "5 1 2 1 2 2147483647 1.0 e\n"
    "6 3 4 2 2 2147483647 2.0 f\n"
    "7 1 4 1 2 2147483647 0.5 g\n"
    "8 3 2 2 2 2147483647 1.5 h\n";

// Every candidate offers the most matings a record can hold: the sums of the
// matings offered pass 2^32 and their product 2^64. With every candidate
// offering as many, the weighted relationships are the plain ones.
TEST(SelectionRun, TheLargestMaximumMatingsWeighRelationshipsAlike) {
  temp_dir dir;
  dir.write("tuk.dat", herd_unlimited);
  dir.write("tuk.par", parameters("NMATINGS=2", "GENERATIONS=20"));
  const auto r = run_tuk(dir.path(), {"tuk.par"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto summary = read_lines(dir / "F_summary.txt");
  auto rows_after = [&summary](const std::string& title) {
    const auto at = std::find(summary.begin(), summary.end(), title);
    EXPECT_GE(summary.end() - at, 6) << title;
    return summary.end() - at >= 6 ? std::vector<std::string>(at + 4, at + 6)
                                   : std::vector<std::string>();
  };
  const std::vector<std::string> plain = rows_after(std::string(19, ' ') + " Average Relationships");
  EXPECT_EQ(plain, (std::vector<std::string>{
                       "     Males   0.625000   0.125000       0.250000   0.125000",
                       "   Females   0.125000   0.625000       0.125000   0.250000"}));
  EXPECT_EQ(rows_after(std::string(15, ' ') + " Average Weighted Relationships"), plain);
}

// The herd born in the last two periods a birth time can hold: the planned
// offspring come one period later, beyond the 32-bit range.
TEST(SelectionRun, TheLastBirthTimeOfTheRangeIsFollowedByTheNextPeriod) {
  const std::string top_herd =
      "1 0 0 1 2147483646 0 0.0 a\n"
      "2 0 0 2 2147483646 0 0.0 b\n"
      "3 0 0 1 2147483646 0 0.0 c\n"
      "4 0 0 2 2147483646 0 0.0 d\n"
      "5 1 2 1 2147483647 1 1.0 e\n"
      "6 3 4 2 2147483647 1 2.0 f\n"
      "7 1 4 1 2147483647 1 0.5 g\n"
      "8 3 2 2 2147483647 1 1.5 h\n";
  temp_dir dir;
  dir.write("tuk.dat", top_herd);
  dir.write("tuk.par", parameters("NMATINGS=2", "GENERATIONS=20"));
  const auto r = run_tuk(dir.path(), {"tuk.par"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string next_period = " For time step           :  2147483648";
  EXPECT_TRUE(has_line(split_lines(r.out), next_period)) << r.out;
  EXPECT_TRUE(has_line(read_lines(dir / "F_summary.txt"), next_period));
}

// Ten male and ten female founder candidates, one of each sex far above the
// others: the set of those two is some standard deviations above random use.
std::string one_outstanding_pair() {
  std::string data;
  for (int id = 1; id <= 20; ++id) {
    const bool outstanding = id == 1 || id == 11;
    data += std::to_string(id) + " 0 0 " + (id <= 10 ? "1" : "2") + " 1 1 " +
            (outstanding ? "10.0" : "0.0") + "\n";
  }
  return data;
}

// Inputs beyond any breeding programme, or too large for the arithmetic, end
// the run with a message naming what is too large, before the work they would
// cause. Every run is capped in memory, so that a run that does not stop
// cannot take the machine's.
TEST(SelectionRun, InputsBeyondAnyBreedingProgrammeEndTheRun) {
  const std::string terminated = std::string(terminated_message) + "\n";
  const std::string time_frame_check = ". Check these birth times in the data file";
  // The herd with the record of one animal replaced.
  auto herd_with = [](const std::string& record) {
    std::string data = herd;
    const std::size_t at = data.find("\n" + record.substr(0, 2)) + 1;
    return data.replace(at, data.find('\n', at) + 1 - at, record);
  };
  const struct {
    const char* name;
    std::string data;
    std::string ocs, algorithm;
    int status;
    std::string err;
    std::string log_last;
    bool age_tables;  // the set-up wrote its age tables
  } cases[] = {
      {"ten thousand periods are a time frame", herd + "9 0 0 1 10001 0 0.0 i\n", "NMATINGS=2",
       "", 0, "TUK ended successfully\n", " " + std::string(57, '-'), true},
      {"one period more is not", herd + "9 0 0 1 10002 0 0.0 i\n", "NMATINGS=2", "", 1,
       terminated,
       " ERROR Time frame of selection spans 10001 periods, more than 10000: birth time 2 of "
       "animal 5 to birth time 10002 of animal 9" + time_frame_check,
       false},
      {"a date typed as a year", herd + "9 0 0 1 20010315 0 0.0 i\n", "NMATINGS=2", "", 1,
       terminated,
       " ERROR Time frame of selection spans 20010314 periods, more than 10000: birth time 2 of "
       "animal 5 to birth time 20010315 of animal 9" + time_frame_check,
       false},
      {"a parent of the last cohort born long before", 
       herd + "9 0 0 1 -9000 0 0.0 i\n10 9 2 2 2000 0 0.0 j\n", "NMATINGS=2", "", 1,
       terminated,
       " ERROR Time frame of selection spans 11000 periods, more than 10000: birth time -9000 of "
       "animal 9 to birth time 2000 of animal 10" + time_frame_check,
       false},
      {"a population beyond any memory", herd_unlimited, "NMATINGS=2000000000",
       "POPSIZE=2147483647", 1, "Allocation POP failed\n",
       free_format({"Size of real      arrays to be allocated :", 2147483647}), true},
      {"a breeding value of 1e308", herd_with("5 1 2 1 2 1 1e308 e\n"), "NMATINGS=2", "", 1,
       terminated,
       " ERROR Breeding values of the male candidates too large: their mean or spread is not a "
       "finite number",
       true},
      {"a breeding value of -1e308", herd_with("8 3 2 2 2 1 -1e308 h\n"), "NMATINGS=2", "", 1,
       terminated,
       " ERROR Breeding values of the female candidates too large: their mean or spread is not "
       "a finite number",
       true},
      {"a weight of merit of 1e308", one_outstanding_pair(), "NMATINGS=1 W_MERIT=1e308", "", 1,
       terminated, " ERROR W_MERIT too large: the fitness of a mating set is not a finite number",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    dir.write("tuk.dat", c.data);
    dir.write("tuk.par", parameters(c.ocs, "GENERATIONS=20 " + c.algorithm));
    const auto r = run_tuk_with_memory(dir.path(), {"tuk.par"}, 2048);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err, c.err);
    const auto log = read_lines(dir / "tuk.log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.log_last);
    const auto summary = read_lines(dir / "F_summary.txt");
    EXPECT_EQ(has_line(summary, " Age distribution of candidates"), c.age_tables);
  }
}

}  // namespace
}  // namespace tuk::test
