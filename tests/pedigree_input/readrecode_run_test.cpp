// The pedigree reader as the program runs it: parameter file, exit status,
// screen and log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/test_support.hpp"

namespace tuk {
namespace {

namespace fs = std::filesystem;

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ReadrecodeRun, BundledExampleIsReadAndRenumbered) {
  test::temp_dir dir;
  for (const char* name : {"example.par", "atlas.dat"}) {
    fs::copy_file(fs::path(TUK_SOURCE_DIR) / "examples" / name, dir / name);
  }
  const test::run_result r = test::run_tuk(dir.path(), {"example.par"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> screen = test::split_lines(r.out);
  EXPECT_TRUE(has_line(screen, " Reading datafile"));
  EXPECT_TRUE(has_line(
      screen, " Datafile read with          948 records and          948 individuals"));
  EXPECT_TRUE(has_line(screen, " Animals renumbered"));
  const std::vector<std::string> ids = test::read_lines(dir / "recoded_ids.txt");
  ASSERT_EQ(ids.size(), 949u);
  EXPECT_EQ(ids[0], " -Old Id-  -New ID- ");
  EXPECT_EQ(ids[1], "         1         1");
  EXPECT_EQ(ids[948], "       942       948");
}

TEST(ReadrecodeRun, BadPedigreesEndTheRunWithStatusOne) {
  struct row {
    std::string name;
    std::string data;  // empty: no data file at all
    std::string last_screen_line;
    std::string logged = "";  // a line the log holds as well
  };
  const std::string cut_record = " Warning : Record            3 is not complete";
  const std::vector<row> rows = {
      {"parent after its offspring", "3 1 2 1 5 0 0\n1 0 0 1 1 0 0\n",
       " ERRORs found in pedigree, See log file"},
      {"birth times", "1 0 0 1 5 0 0\n2 1 0 2 4 0 0\n", " ERRORs found in data file, See log file"},
      {"no data file", "", " ERROR File with data not found: ped.dat"},
      {"not a number", "1 0 0 1 5 0 0.5.5\n",
       " ERROR in Read statement in Subroutine ReadRecode Value of error:     1"},
      // A file cut within its last record, without a final line end, as a
      // transfer that broke off leaves it.
      {"last record cut after three fields", "1 0 0 1 5 0 0\n2 0 0 2 5 0 0\n3 1 2",
       " ERRORs found in data file, See log file", cut_record},
      {"last record cut after two fields", "1 0 0 1 5 0 0\n2 0 0 2 5 0 0\n3 1",
       " ERRORs found in data file, See log file", cut_record},
      {"last record cut after one field", "1 0 0 1 5 0 0\n2 0 0 2 5 0 0\n3,",
       " ERRORs found in data file, See log file", cut_record},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    test::temp_dir dir;
    dir.write("p.par",
              "&DataParameters\n  DATAFILE = 'ped.dat'\n/\n&PopulationHistory /\n"
              "&RelationshipMatrix TIMESTEPS = -1 /\n");
    if (!c.data.empty()) dir.write("ped.dat", c.data);
    const test::run_result r = test::run_tuk(dir.path(), {"p.par"});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> screen = test::split_lines(r.out);
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.back(), c.last_screen_line);
    const std::string log = test::read_file(dir / "tuk.log");
    EXPECT_NE(log.find(c.last_screen_line), std::string::npos);
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.logged;
  }
}

// A recoded-id file named like a file the run still reads or writes would
// replace it: the data file, the parameter file or the log. The run ends
// before anything but the log is written, naming both files, and each file
// keeps its content.
TEST(ReadrecodeRun, RecodedIdFileNeverReplacesAFileInUse) {
  const std::string data = "1 0 0 1 5 0 0\n2 1 0 2 6 0 0\n";
  struct row {
    std::string recodefile;
    std::string replaced;  // the file named in the message
  };
  const std::vector<row> rows = {{"ped.dat", "data file ped.dat"},
                                 {"./ped.dat", "data file ped.dat"},
                                 {"p.par", "parameter file p.par"},
                                 {"tuk.log", "log file tuk.log"}};
  for (const row& c : rows) {
    SCOPED_TRACE(c.recodefile);
    test::temp_dir dir;
    const std::string par =
        "&DataParameters DATAFILE = 'ped.dat', RECODEFILE = '" + c.recodefile + "' /\n";
    dir.write("p.par", par);
    dir.write("ped.dat", data);
    const test::run_result r = test::run_tuk(dir.path(), {"p.par"});
    EXPECT_EQ(r.status, 1);
    const std::string error =
        " ERROR The recoded-id file " + c.recodefile + " would replace the " + c.replaced;
    const std::vector<std::string> screen = test::split_lines(r.out);
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.back(), error);
    const std::vector<std::string> log = test::read_lines(dir / "tuk.log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), " " + std::string(71, '-'));
    EXPECT_EQ(log.back(), error);
    EXPECT_EQ(test::read_file(dir / "ped.dat"), data);
    EXPECT_EQ(test::read_file(dir / "p.par"), par);
  }
}

}  // namespace
}  // namespace tuk
