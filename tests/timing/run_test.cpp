// The timing of whole runs: each phase's watch printed to the log after the
// phase, then the report of the fourteen watches, and not one warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tools/test_support.hpp"

namespace tuk::timing::test {
namespace {

// Runs the program twice on the example files. In the first run NMATINGS is set to -1, which
// leaves only the first three phases printed after they end. Each phase print is the title line,
// then the watch's name line, then its values line. After all phases comes the report of all
// fourteen watches, and no warning may appear in the log or on the screen.
TEST(timing_run, LogOfRunsWithAndWithoutSelection) {
  const std::string source = TUK_SOURCE_DIR "/examples/";
  const std::string example = tuk::test::read_file(source + "example.par");
  const struct {
    const char* name;
    std::string parms;
    std::vector<std::string> phases;  // the watches printed after their phases
    bool selection_ran;
  } cases[] = {
      {"selection switched off",
       std::regex_replace(example, std::regex(R"(NMATINGS *= *-?\d+)"), "NMATINGS = -1"),
       {"  Initialisation:", "  Analyse pedigree:", "  Pedigree:"},
       false},
      {"the whole example",
       example,
       {"  Initialisation:", "  Analyse pedigree:", "  Pedigree:", "  Optimal contribution selection:",
        "  Mating:"},
       true},
  };
  const std::string title = "  Times printed by TUK Timer:";
  const std::regex values(R"(        cpu= +\d+:\d\d:\d\d\.\d\d wall= +\d+:\d\d:\d\d\.\d\d)");
  // The order in which the final report lists the fourteen watches.
  const char* order[] = {"TUK Total time", "Initialisation", "Analyse pedigree", "Pedigree",
                         "Optimal contribution selection", "OCS NRM", "OCS Base population",
                         "OCS Evaluation", "OCS Repair mateset", "OCS Mutation",
                         "OCS Directed mutation", "OCS Recombination", "OCS Mating and selection",
                         "Mating"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tuk::test::temp_dir dir;
    dir.write("atlas.dat", tuk::test::read_file(source + "atlas.dat"));
    dir.write("example.par", c.parms);
    const auto result = tuk::test::run_tuk(dir.path(), {"example.par"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> log = tuk::test::read_lines(dir / "tuk.log");

    std::vector<std::size_t> titles;
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i] == title) titles.push_back(i);
    }
    // One title for each phase print, plus one more for the final report.
    ASSERT_EQ(titles.size(), c.phases.size() + 1);
    for (std::size_t p = 0; p < c.phases.size(); ++p) {
      SCOPED_TRACE(c.phases[p]);
      ASSERT_LT(titles[p] + 2, log.size());
      EXPECT_EQ(log[titles[p] + 1], c.phases[p]);
      EXPECT_TRUE(std::regex_match(log[titles[p] + 2], values)) << log[titles[p] + 2];
    }

    const std::size_t report = titles.back();
    EXPECT_EQ(log[report - 1], " ----------------Timing of TUK program -------------------");
    // After the report's title come fourteen pairs of name and values lines, then one line of
    // dashes. With the title at index r, the log therefore has r + 30 lines.
    ASSERT_EQ(log.size(), report + 1 + 2 * 14 + 1);
    for (std::size_t k = 0; k < 14; ++k) {
      SCOPED_TRACE(order[k]);
      EXPECT_EQ(log[report + 1 + 2 * k], std::string("  ") + order[k] + ":");
      const std::string& line = log[report + 2 + 2 * k];
      EXPECT_TRUE(std::regex_match(line, values)) << line;
      // Without selection its watches and the mating watch never ran.
      if (k >= 4 && !c.selection_ran) {
        EXPECT_EQ(line, "        cpu=   0:00:00.00 wall=   0:00:00.00");
      }
    }
    EXPECT_EQ(log.back(), " " + std::string(57, '-'));

    // A line holding this text is the header of a timer warning block.
    const auto warned = [](const std::string& l) { return l.find("TUK Timer routine") != std::string::npos; };
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), warned));
    const auto screen = tuk::test::split_lines(result.out);
    EXPECT_TRUE(std::none_of(screen.begin(), screen.end(), warned));
  }
}

}  // namespace
}  // namespace tuk::timing::test
