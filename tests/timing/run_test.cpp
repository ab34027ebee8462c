// The timing of a whole run: each phase's watch printed to the log after the
// phase, then the report of the fourteen watches, and not one warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tools/test_support.hpp"

namespace tuk::timing::test {
namespace {

TEST(timing_run, LogOfARunWithoutSelection) {
  tuk::test::temp_dir dir;
  const std::string source = TUK_SOURCE_DIR "/examples/";
  dir.write("atlas.dat", tuk::test::read_file(source + "atlas.dat"));
  // The example's parameters with selection switched off.
  const std::string parms = std::regex_replace(tuk::test::read_file(source + "example.par"),
                                               std::regex(R"(NMATINGS *= *-?\d+)"), "NMATINGS = -1");
  dir.write("example.par", parms);
  const auto result = tuk::test::run_tuk(dir.path(), {"example.par"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> log = tuk::test::read_lines(dir / "tuk.log");

  const std::string title = "  Times printed by TUK Timer:";
  const std::regex values(R"(        cpu= +\d+:\d\d:\d\d\.\d\d wall= +\d+:\d\d:\d\d\.\d\d)");
  std::vector<std::size_t> titles;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i] == title) titles.push_back(i);
  }
  ASSERT_EQ(titles.size(), 4u);
  const char* phases[] = {"  Initialisation:", "  Analyse pedigree:", "  Pedigree:"};
  for (std::size_t p = 0; p < 3; ++p) {
    SCOPED_TRACE(phases[p]);
    ASSERT_LT(titles[p] + 2, log.size());
    EXPECT_EQ(log[titles[p] + 1], phases[p]);
    EXPECT_TRUE(std::regex_match(log[titles[p] + 2], values)) << log[titles[p] + 2];
  }

  const std::size_t report = titles[3];
  EXPECT_EQ(log[report - 1], " ----------------Timing of TUK program -------------------");
  const char* order[] = {"TUK Total time", "Initialisation", "Analyse pedigree", "Pedigree",
                         "Optimal contribution selection", "OCS NRM", "OCS Base population",
                         "OCS Evaluation", "OCS Repair mateset", "OCS Mutation",
                         "OCS Directed mutation", "OCS Recombination", "OCS Mating and selection",
                         "Mating"};
  ASSERT_EQ(log.size(), report + 1 + 2 * 14 + 1);
  for (std::size_t k = 0; k < 14; ++k) {
    SCOPED_TRACE(order[k]);
    EXPECT_EQ(log[report + 1 + 2 * k], std::string("  ") + order[k] + ":");
    const std::string& line = log[report + 2 + 2 * k];
    EXPECT_TRUE(std::regex_match(line, values)) << line;
    // The watches of selection and mating never ran.
    if (k >= 4) {
      EXPECT_EQ(line, "        cpu=   0:00:00.00 wall=   0:00:00.00");
    }
  }
  EXPECT_EQ(log.back(), " " + std::string(57, '-'));

  const auto warned = [](const std::string& l) { return l.find("TUK Timer routine") != std::string::npos; };
  EXPECT_TRUE(std::none_of(log.begin(), log.end(), warned));
  const auto screen = tuk::test::split_lines(result.out);
  EXPECT_TRUE(std::none_of(screen.begin(), screen.end(), warned));
}

}  // namespace
}  // namespace tuk::timing::test
