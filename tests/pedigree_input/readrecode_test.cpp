/*
 * Drives readrecode on a tuktypestools run state inside a temporary directory, then compares the
 * filled arrays, the captured screen and log lines, and the recoded-id file with expected values.
 * Every test goes through read_in, whose optional setup sets fields such as recodefile, datafile
 * or ignoreparentalpedigreeerrors before the reader runs; a run_stop thrown by the reader is
 * recorded as stopped rather than failing the test. The helpers i12, i10, padded, with_header,
 * summary and early_end rebuild the program's fixed-width lines so expectations can be written
 * with plain numbers. The cases run from well-formed files through pedigree and data errors,
 * 32-bit limits, a pipe, public and generated pedigrees, to random bytes.
 */
#include "pedigree_input/readrecode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "frame/error_exit.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "tools/pedigree_generator.hpp"
#include "tools/test_support.hpp"
#include "tools/unit_capture.hpp"

namespace tuk {
namespace {

namespace fs = std::filesystem;

// Integers of free-format lines take 12 columns, right-aligned.
std::string i12(long long v) {
  // Numbers longer than 12 characters come back whole, not cut; i12(5) gives eleven spaces then
  // "5", and i12(-9999) gives seven spaces then "-9999".
  std::string s = std::to_string(v);
  return std::string(s.size() < 12 ? 12 - s.size() : 0, ' ') + s;
}
// Ten columns for the recoded-id file; a number needing more than ten characters turns into ten
// asterisks, so -2147483648 (11 characters) prints as stars while -999999999 (10) still fits.
std::string i10(long long v) {
  std::string s = std::to_string(v);
  return s.size() > 10 ? std::string(10, '*') : std::string(10 - s.size(), ' ') + s;
}
// Pads to at least 120 characters and never shortens, the width at which the log echoes an
// offending record line.
std::string padded(std::string s) {
  s.resize(std::max<std::size_t>(s.size(), 120), ' ');
  return s;
}

// Lines the log holds before the first pass reports anything.
const std::vector<std::string> log_header = {
    "", "Assumes the following input in datafile :",
    " Animal_id Sire_is Dam_id sex birth_time max_matings ebv optional_text", ""};

// Expected log lines always follow the four header lines, so each expectation is given without
// them.
std::vector<std::string> with_header(const std::vector<std::string>& lines) {
  std::vector<std::string> all = log_header;
  all.insert(all.end(), lines.begin(), lines.end());
  return all;
}

// Both the screen and the log end with this line when a field cannot be read as a number.
const std::string read_error_line =
    " ERROR in Read statement in Subroutine ReadRecode Value of error:     1";

// The run state is filled by readrecode and inspected after it returns; stopped is set only when
// readrecode throws run_stop.
struct outcome {
  std::unique_ptr<tuktypestools> run = std::make_unique<tuktypestools>();
  std::vector<std::string> screen;
  std::vector<std::string> log;
  bool stopped = false;
};

// Runs the reader in dir as the program does: file names relative to the
// working directory, the screen and the log captured.
outcome read_in(const test::temp_dir& dir,
                const std::function<void(tuktypestools&)>& setup = {}) {
  outcome out;
  if (setup) setup(*out.run);
  const fs::path old_cwd = fs::current_path();
  // The reader opens its files by relative name (tuk.dat unless setup changes datafile), so the
  // working directory must be the test folder while it runs.
  fs::current_path(dir.path());
  {
    // The lines are taken out inside this block, while units still exists, so output written
    // before a run_stop is kept.
    test::captured_units units;
    try {
      readrecode(*out.run);
    } catch (const run_stop&) {
      out.stopped = true;
    }
    out.screen = units.screen_lines();
    out.log = units.log_lines();
  }
  // Restores the directory so later tests and temp_dir cleanup see the original working directory.
  fs::current_path(old_cwd);
  return out;
}

TEST(Readrecode, ReadsEveryFieldFormAndWritesTheRecodedIds) {
  test::temp_dir dir;
  // Covers space, comma and tab separators, a CRLF line end, a quoted text holding a comma, a
  // 17-character text cut to 15, extra fields after the eighth, a record with no text (read as
  // "."), a negative id and a last line without a line end.
  dir.write("tuk.dat",
            "10 0 0 1 2000 0 1.5 bull_ten\r\n"
            "20,0,0,2,2000,0,-0.25,'cow, twenty'\n"
            "30\t10\t20\t1\t2001\t3\t2\tABCDEFGHIJKLMNOPQ extra 1 2\n"
            "40 10 20 2 2001 1 1e-1\n"
            "-5 30 40 1 2002 0 0 x");
  // Setting recodefile makes the reader write the id table and log "Recoded Animal id's written to
  // file".
  outcome r = read_in(dir, [](tuktypestools& run) { run.recodefile = "ids.txt"; });
  ASSERT_FALSE(r.stopped);
  const tuktypestools& run = *r.run;
  EXPECT_EQ(run.nobs, 5);
  EXPECT_EQ(run.maxid, 5);
  // Arrays are indexed by new number from 1, so with 5 animals there are 6 slots and slot 0 is
  // unused.
  ASSERT_EQ(run.oldped.size(), 6u);
  struct animal {
    old_pedigree old;
    parent_pair parents;
    int sex, btime, matings;
    double ebv;
    std::string txt;
  };
  const std::vector<animal> expected = {
      {{10, 0, 0}, {0, 0}, 1, 2000, 0, 1.5, "bull_ten"},
      {{20, 0, 0}, {0, 0}, 2, 2000, 0, -0.25, "cow, twenty"},
      {{30, 10, 20}, {1, 2}, 1, 2001, 3, 2.0, "ABCDEFGHIJKLMNO"},
      {{40, 10, 20}, {1, 2}, 2, 2001, 1, 0.1, "."},
      {{-5, 30, 40}, {3, 4}, 1, 2002, 0, 0.0, "x"},
  };
  // expected[n - 1] belongs to new number n because numbers follow the order of the records here.
  for (int n = 1; n <= 5; ++n) {
    const animal& e = expected[n - 1];
    EXPECT_EQ(run.oldped[n].animal, e.old.animal) << n;
    EXPECT_EQ(run.oldped[n].sire, e.old.sire) << n;
    EXPECT_EQ(run.oldped[n].dam, e.old.dam) << n;
    EXPECT_EQ(run.newped[n].sire, e.parents.sire) << n;
    EXPECT_EQ(run.newped[n].dam, e.parents.dam) << n;
    EXPECT_EQ(run.sex[n], e.sex) << n;
    EXPECT_EQ(run.btime[n], e.btime) << n;
    EXPECT_EQ(run.matings[n], e.matings) << n;
    EXPECT_EQ(run.ebv[n], e.ebv) << n;
    EXPECT_EQ(run.txt[n], e.txt) << n;
  }
  EXPECT_EQ(r.screen, (std::vector<std::string>{
                          " Reading datafile",
                          " Datafile read with " + i12(5) + " records and " + i12(5) + " individuals",
                          " Animals renumbered"}));
  EXPECT_EQ(r.log, with_header({" Datafile read with " + i12(5) + " records and " + i12(5) +
                                    " individuals",
                                "Recoded Animal id's written to file", "", "Animal id's recoded",
                                ""}));
  // The table has a header line, then one line per animal: old id and new id, each in ten columns.
  EXPECT_EQ(test::read_lines(dir / "ids.txt"),
            (std::vector<std::string>{" -Old Id-  -New ID- ", i10(10) + i10(1), i10(20) + i10(2),
                                      i10(30) + i10(3), i10(40) + i10(4), i10(-5) + i10(5)}));
}

TEST(Readrecode, ParentsWithoutRecordsBecomeInsertedParentsWhenAllowed) {
  test::temp_dir dir;
  // Ids 1 and 2 are named as parents of animal 3 but have no record of their own, so they are
  // inserted ahead of it: nobs stays 3 while maxid becomes 5.
  dir.write("tuk.dat",
            "3 1 2 1 5 2 0.5\n"
            "4 1 0 2 6 0 0\n"
            "5 3 4 1 7 0 0\n");
  outcome r = read_in(dir, [](tuktypestools& run) { run.ignoreparentalpedigreeerrors = true; });
  ASSERT_FALSE(r.stopped);
  const tuktypestools& run = *r.run;
  EXPECT_EQ(run.nobs, 3);
  EXPECT_EQ(run.maxid, 5);
  // Inserted parents get sex 0, birth time -9999, no matings, ebv 0 and the text "ID_Inserted".
  for (int p : {1, 2}) {
    EXPECT_EQ(run.oldped[p].animal, p);
    EXPECT_EQ(run.oldped[p].sire, 0);
    EXPECT_EQ(run.oldped[p].dam, 0);
    EXPECT_EQ(run.newped[p].sire, 0);
    EXPECT_EQ(run.sex[p], 0);
    EXPECT_EQ(run.btime[p], -9999);
    EXPECT_EQ(run.matings[p], 0);
    EXPECT_EQ(run.ebv[p], 0.0);
    EXPECT_EQ(run.txt[p], "ID_Inserted");
  }
  EXPECT_EQ(run.newped[3].sire, 1);
  EXPECT_EQ(run.newped[3].dam, 2);
  EXPECT_EQ(run.newped[4].sire, 1);
  EXPECT_EQ(run.newped[5].sire, 3);
  EXPECT_EQ(run.newped[5].dam, 4);

  // Record 1 has 2 matings, so each of its two inserted parents draws this warning naming record
  // 1; record 2 reuses parent 1 and draws none.
  const std::string warning = " WARNING: Inserted parent of candidate in record " + i12(1);
  const std::string advice =
      "          please check as this can influence age profile use in optimisation of "
      "contributions";
  const std::string summary =
      " Datafile read with " + i12(3) + " records and " + i12(5) + " individuals";
  EXPECT_EQ(r.screen, (std::vector<std::string>{" Reading datafile", summary, warning, advice,
                                                warning, advice, " Animals renumbered"}));
  // The "Inserted parent" lines are logged while the file is read, before the summary; the
  // warnings come after it.
  EXPECT_EQ(r.log, with_header({" Inserted parent " + i12(1) + " as " + i12(1),
                                " Inserted parent " + i12(2) + " as " + i12(2), summary, warning,
                                advice, warning, advice, "Animal id's recoded", ""}));
}

struct error_case {
  std::string name;
  // "<dir>" cannot be a file content the reader meets, since a folder named tuk.dat is created in
  // its place.
  std::string data;          // content of tuk.dat; "<dir>" makes it a folder
  bool ignore = false;       // IGNOREPARENTALPEDIGREEERRORS
  // With "_null_" the expected logs hold no "Recoded Animal id's written to file" line and no
  // table is checked.
  std::string recodefile = "_null_";
  std::vector<std::string> screen;
  // The whole log is compared, header included, so every case spells out each line.
  std::vector<std::string> log;  // the whole log
  // Most cases end the run; those that finish normally set this to false.
  bool stopped = true;
  std::function<void(const tuktypestools&)> check = {};
};

std::string summary(int nobs, int maxid) {
  return " Datafile read with " + i12(nobs) + " records and " + i12(maxid) + " individuals";
}

std::string early_end(int line, int unread) {
  return " WARNING : Data end at line " + i12(line) + " :" + i12(unread) +
         " non-blank lines after it not read";
}

TEST(Readrecode, ReportsPedigreeAndDataErrorsAsTheProgramDoes) {
  const std::string pedigree_stop = " ERRORs found in pedigree, See log file";
  const std::string data_stop = " ERRORs found in data file, See log file";
  const std::vector<error_case> cases = {
      {"parent named before its record",
       "3 1 2 1 5 0 0\n1 0 0 1 1 0 0\n",
       false,
       "_null_",
       {" Reading datafile", "  Parent not recorded :  " + i12(1) + " at record " + i12(1),
        "  Parent not recorded :  " + i12(2) + " at record " + i12(1),
        "  Offspring already recorded :  " + i12(1) + " at record " + i12(2), summary(2, 3),
        pedigree_stop},
       with_header({" Inserted parent " + i12(1) + " as " + i12(1),
                    " Potential errors in pedigree :",
                    "  Parent not recorded :  " + i12(1) + " at record " + i12(1),
                    " Inserted parent " + i12(2) + " as " + i12(2),
                    "  Parent not recorded :  " + i12(2) + " at record " + i12(1),
                    "  Offspring already recorded :  " + i12(1) + " at record " + i12(2),
                    summary(2, 3), pedigree_stop})},
      {"record after being named, inserted parents allowed",
       "3 1 2 1 5 0 0\n1 0 0 1 1 0 0\n",
       true,
       "_null_",
       {" Reading datafile",
        "  Offspring already recorded :  " + i12(1) + " at record " + i12(2), summary(2, 3),
        pedigree_stop},
       with_header({" Inserted parent " + i12(1) + " as " + i12(1),
                    " Inserted parent " + i12(2) + " as " + i12(2),
                    " Potential errors in pedigree :",
                    "  Offspring already recorded :  " + i12(1) + " at record " + i12(2),
                    summary(2, 3), pedigree_stop})},
      {"empty data file",
       "",
       false,
       "ids.txt",
       {" Reading datafile", summary(0, 0), " Animals renumbered"},
       with_header({summary(0, 0), "Recoded Animal id's written to file", "",
                    "Animal id's recoded", ""}),
       false,
       [](const tuktypestools& run) { EXPECT_EQ(run.oldped.size(), 1u); }},
      // The data end there; the lines after it that hold something are
      // counted in a warning.
      {"blank line ends the data",
       "1 0 0 1 1 0 0\n  \t \n2 1 0 1 2 0 0\n\n3 1 0 1 2 0 0\r\n \n",
       false,
       "_null_",
       {" Reading datafile", early_end(2, 2), summary(1, 1), " Animals renumbered"},
       with_header({early_end(2, 2), summary(1, 1), "Animal id's recoded", ""}),
       false},
      {"an empty spreadsheet row ends the data",
       "1 0 0 1 1 0 0\n,,,,,,,\n2 1 0 1 2 0 0\n",
       false,
       "_null_",
       {" Reading datafile", early_end(2, 1), summary(1, 1), " Animals renumbered"},
       with_header({early_end(2, 1), summary(1, 1), "Animal id's recoded", ""}),
       false},
      {"line with two values ends the data",
       "1 0 0 1 1 0 0\n2 1\n2 1 0 1 2 0 0\n",
       false,
       "_null_",
       {" Reading datafile", early_end(2, 1), summary(1, 1), " Animals renumbered"},
       with_header({early_end(2, 1), summary(1, 1), "Animal id's recoded", ""}),
       false},
      {"blank lines at the end end nothing early",
       "1 0 0 1 1 0 0\n\n \n\t\n",
       false,
       "_null_",
       {" Reading datafile", summary(1, 1), " Animals renumbered"},
       with_header({summary(1, 1), "Animal id's recoded", ""}),
       false},
      {"offspring born at its parent's birth time; the recoded ids are still written",
       "1 0 0 1 5 0 0\n2 1 0 2 5 0 0\n",
       false,
       "ids.txt",
       {" Reading datafile", summary(2, 2),
        "  Birth times inconsistent. Offspring :  " + i12(2) + " parent : " + i12(1) +
            " at record " + i12(2),
        data_stop},
       with_header({summary(2, 2), " Errors in data :",
                    "  Birth times inconsistent. Offspring :  " + i12(2) + " parent : " + i12(1) +
                        " at record " + i12(2) + i12(5) + i12(5),
                    "Recoded Animal id's written to file", "", data_stop})},
      {"inserted parent and offspring both at -9999",
       "2 1 0 1 -9999 0 0\n",
       true,
       "_null_",
       {" Reading datafile", summary(1, 2),
        "  Birth times inconsistent. Offspring :  " + i12(2) + " parent : " + i12(1) +
            " at record " + i12(1),
        data_stop},
       with_header({" Inserted parent " + i12(1) + " as " + i12(1), summary(1, 2),
                    " Errors in data :",
                    "  Birth times inconsistent. Offspring :  " + i12(2) + " parent : " + i12(1) +
                        " at record " + i12(1) + i12(-9999) + i12(-9999),
                    data_stop})},
      {"incomplete record: its missing fields are zero and '.', not the record before",
       "1 0 0 1 5 7 2.5 first\n2 1 0 2\n",
       false,
       "_null_",
       {" Reading datafile", summary(2, 2), " Warning : Record " + i12(2) + " is not complete",
        "  Birth times inconsistent. Offspring :  " + i12(2) + " parent : " + i12(1) +
            " at record " + i12(2),
        data_stop},
       with_header({summary(2, 2), " Warning : Record " + i12(2) + " is not complete",
                    " Record : " + padded("2 1 0 2"),
                    "  Birth times inconsistent. Offspring :  " + i12(2) + " parent : " + i12(1) +
                        " at record " + i12(2) + i12(0) + i12(5),
                    data_stop}),
       true,
       [](const tuktypestools& run) {
         // Record "2 1 0 2" keeps its sex 2, while birth time, matings and ebv become 0 and the
         // text ".", not record 1's 5, 7, 2.5 and "first"; birth time 0 below parent 1's 5 then
         // raises the birth-time error.
         EXPECT_EQ(run.sex[2], 2);
         EXPECT_EQ(run.btime[2], 0);
         EXPECT_EQ(run.matings[2], 0);
         EXPECT_EQ(run.ebv[2], 0.0);
         EXPECT_EQ(run.txt[2], ".");
         EXPECT_EQ(run.newped[2].sire, 1);
       }},
      {"value that is not a number",
       "1 0 0 1 5 0 abc\n",
       false,
       "_null_",
       {" Reading datafile", summary(1, 1), read_error_line},
       with_header({summary(1, 1), " ERROR", " Record: " + padded("1 0 0 1 5 0 abc"),
                    read_error_line})},
      {"header line before the records",
       "Animal Sire Dam sex birth mm ebv\n1 0 0 1 5 0 0\n",
       false,
       "_null_",
       {" Reading datafile", read_error_line},
       with_header({" ERROR", " Record: " + padded("Animal Sire Dam sex birth mm ebv"),
                    read_error_line}),
       true,
       [](const tuktypestools& run) { EXPECT_EQ(run.nobs, 0); }},
      {"id beyond the 32-bit range",
       "1 0 0 1 5 0 0\n2147483648 1 0 1 6 0 0\n",
       false,
       "_null_",
       {" Reading datafile", read_error_line},
       with_header({" ERROR", " Record: " + padded("2147483648 1 0 1 6 0 0"), read_error_line})},
      {"a record of sex -1 is not taken for a parent without a record",
       "1 0 0 -1 5 0 0 mine\n2 1 0 1 6 0 0\n",
       false,
       "_null_",
       {" Reading datafile", summary(2, 2), " Animals renumbered"},
       with_header({summary(2, 2), "Animal id's recoded", ""}),
       false,
       [](const tuktypestools& run) {
         // A record with sex -1 keeps its own fields even though it later appears as a parent.
         EXPECT_EQ(run.sex[1], -1);
         EXPECT_EQ(run.btime[1], 5);
         EXPECT_EQ(run.txt[1], "mine");
       }},
      {"data file is a folder",
       "<dir>",
       false,
       "_null_",
       {" ERROR Could not open DataFile in Subroutine ReadRecodetuk.dat : Is a directory Value of "
        "error:    21"},
       {" ERROR Could not open DataFile in Subroutine ReadRecodetuk.dat : Is a directory Value of "
        "error:    21"}},
      {"recoded-id file cannot be opened",
       "1 0 0 1 5 0 0\n",
       false,
       "no_such_folder/ids.txt",
       {" Reading datafile", summary(1, 1),
        " ERROR Could not open file for recoded ID'sno_such_folder/ids.txt : No such file or "
        "directory Value of error:     2"},
       with_header({summary(1, 1),
                    " ERROR Could not open file for recoded ID'sno_such_folder/ids.txt : No such "
                    "file or directory Value of error:     2"})},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.name);
    test::temp_dir dir;
    // A folder named like the data file makes the open fail with error 21, which the expected
    // message reports.
    if (c.data == "<dir>") {
      fs::create_directory(dir / "tuk.dat");
    } else {
      dir.write("tuk.dat", c.data);
    }
    // Only these two fields differ between cases; the data file name stays the default tuk.dat.
    outcome r = read_in(dir, [&](tuktypestools& run) {
      run.ignoreparentalpedigreeerrors = c.ignore;
      run.recodefile = c.recodefile;
    });
    EXPECT_EQ(r.stopped, c.stopped);
    EXPECT_EQ(r.screen, c.screen);
    EXPECT_EQ(r.log, c.log);
    if (c.check) c.check(*r.run);
    // The table must exist with its header and maxid + 1 lines, even in the birth-time case where
    // the run stops after writing it.
    if (c.recodefile == "ids.txt") {
      std::vector<std::string> ids = test::read_lines(dir / "ids.txt");
      ASSERT_FALSE(ids.empty());
      EXPECT_EQ(ids[0], " -Old Id-  -New ID- ");
      EXPECT_EQ(static_cast<int>(ids.size()), r.run->maxid + 1);
    }
  }
}

TEST(Readrecode, MissingDataFileEndsTheRunBeforeAnyOutput) {
  test::temp_dir dir;
  // The trailing spaces of the name are not shown in the message, and the run stops before "
  // Reading datafile" appears.
  outcome r = read_in(dir, [](tuktypestools& run) { run.datafile = "absent.dat   "; });
  EXPECT_TRUE(r.stopped);
  const std::vector<std::string> expected = {" ERROR File with data not found: absent.dat"};
  EXPECT_EQ(r.screen, expected);
  EXPECT_EQ(r.log, expected);
}

TEST(Readrecode, ReadsWholeLinesAndIdsAtThe32BitLimits) {
  test::temp_dir dir;
  // The ebv stands across column 120 and must be read whole; the text after
  // the eighth field is ignored.
  std::string long_line = "-2147483648 0 0 2 1 0" + std::string(94, ' ') + "123.456789 long_text x y";
  ASSERT_LT(long_line.find("123"), 120u);
  ASSERT_GT(long_line.find("789"), 120u);
  dir.write("tuk.dat", long_line + "\n2147483647 0 -2147483648 1 2 0 0\n-999999999 2147483647 0 1 3 0 0\n");
  outcome r = read_in(dir, [](tuktypestools& run) { run.recodefile = "ids.txt"; });
  ASSERT_FALSE(r.stopped);
  EXPECT_EQ(r.run->ebv[1], 123.456789);
  EXPECT_EQ(r.run->txt[1], "long_text");
  // Dam -2147483648 of animal 2 is animal 1's id, so it maps to number 1.
  EXPECT_EQ(r.run->newped[2].dam, 1);
  // Sire 2147483647 is animal 2's id, so it maps to number 2.
  EXPECT_EQ(r.run->newped[3].sire, 2);
  // An id below -999999999 does not fit the ten columns.
  EXPECT_EQ(test::read_lines(dir / "ids.txt"),
            (std::vector<std::string>{" -Old Id-  -New ID- ", std::string(10, '*') + i10(1),
                                      i10(2147483647) + i10(2), i10(-999999999) + i10(3)}));
}

TEST(Readrecode, AFileThatChangesBetweenThePassesEndsTheRun) {
  // A pipe delivers its content once: the second pass finds nothing where the
  // first pass counted two records.
  test::temp_dir dir;
  const fs::path fifo = dir / "tuk.dat";
  // A named pipe in place of the data file; its content can be read only once.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening the pipe for writing blocks until the reader opens it, so the writer runs in its own
  // thread.
  std::thread writer([&] {
    std::ofstream out(fifo);
    out << "1 0 0 1 5 0 0\n2 1 0 1 6 0 0\n";
  });
  // The first pass counts two records; the second reopens the pipe and finds no data where record
  // 1 should be.
  outcome r = read_in(dir);
  // Joined after read_in, once the reader has opened the pipe and let the writer finish.
  writer.join();
  EXPECT_TRUE(r.stopped);
  ASSERT_FALSE(r.screen.empty());
  EXPECT_EQ(r.screen.back(),
            " ERROR Data file changed between its two readings, at record " + i12(1));
}

// Every record of a well-formed file, read independently: the animal numbers
// follow the first appearance of each id, sire and dam before the animal.
TEST(Readrecode, ReadsEveryPublicPedigreeAndNumbersByFirstAppearance) {
  std::vector<fs::path> files;
  // Every .dat file found below the pedigrees folder, at any depth, is checked on its own.
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(TUK_TEST_DATA) / "pedigrees")) {
    if (entry.path().extension() == ".dat") files.push_back(entry.path());
  }
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    // Id 0 maps to 0 so unknown parents stay unknown; old_of[0] fills the unused slot so that
    // old_of[n] is the old id of new number n.
    std::unordered_map<std::int32_t, std::int32_t> number{{0, 0}};
    std::vector<std::int32_t> old_of{0};
    std::vector<std::vector<long long>> records;
    std::ifstream in(file);
    std::string line;
    // Only the first three integers of each line are read; a line without them ends the list of
    // records.
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      long long a, s, d;
      if (!(fields >> a >> s >> d)) break;
      // Sire, then dam, then animal, so parents get lower numbers: for a first record "3 1 2", 1
      // becomes 1, 2 becomes 2 and 3 becomes 3. emplace leaves an id already numbered as it is.
      for (long long id : {s, d, a}) {
        if (number.emplace(static_cast<std::int32_t>(id), old_of.size()).second) {
          old_of.push_back(static_cast<std::int32_t>(id));
        }
      }
      records.push_back({a, s, d});
    }

    test::temp_dir dir;
    fs::copy_file(file, dir / "ped.dat");
    outcome r = read_in(dir, [](tuktypestools& run) {
      run.datafile = "ped.dat";
      run.recodefile = "ids.txt";
    });
    ASSERT_FALSE(r.stopped) << (r.screen.empty() ? "" : r.screen.back());
    const tuktypestools& run = *r.run;
    EXPECT_EQ(run.nobs, static_cast<int>(records.size()));
    // maxid is the count of distinct nonzero ids, parents without records included.
    ASSERT_EQ(run.maxid, static_cast<int>(old_of.size()) - 1);
    std::vector<std::string> ids = test::read_lines(dir / "ids.txt");
    ASSERT_EQ(ids.size(), old_of.size());
    for (std::int32_t n = 1; n <= run.maxid; ++n) {
      // Each table line must pair the old id with its number in first-appearance order.
      ASSERT_EQ(ids[n], i10(old_of[n]) + i10(n));
    }
    for (const auto& rec : records) {
      const std::int32_t n = number[static_cast<std::int32_t>(rec[0])];
      ASSERT_EQ(run.newped[n].sire, number[static_cast<std::int32_t>(rec[1])]);
      ASSERT_EQ(run.newped[n].dam, number[static_cast<std::int32_t>(rec[2])]);
      // Every parent is numbered below its offspring.
      ASSERT_LT(run.newped[n].sire, n);
      ASSERT_LT(run.newped[n].dam, n);
    }
  }
}

// The generator other tests and benchmarks build on: the same seed gives the
// same file, and the file is a pedigree the reader accepts as it stands.
TEST(Readrecode, GeneratedPedigreesAreValidAndRepeatable) {
  test::pedigree_options o;
  o.animals = 20000;
  o.birth_years = 15;
  o.candidates = 300;
  o.seed = 99;
  // Two streams from seed 99 must match and the one from seed 100 must differ.
  std::ostringstream first, second, other;
  test::write_pedigree(first, o);
  test::write_pedigree(second, o);
  o.seed = 100;
  test::write_pedigree(other, o);
  EXPECT_EQ(first.str(), second.str());
  EXPECT_NE(first.str(), other.str());

  test::temp_dir dir;
  dir.write("tuk.dat", first.str());
  outcome r = read_in(dir);
  ASSERT_FALSE(r.stopped) << (r.screen.empty() ? "" : r.screen.back());
  const tuktypestools& run = *r.run;
  EXPECT_EQ(run.nobs, 20000);
  // Equal to nobs: no parent had to be inserted.
  EXPECT_EQ(run.maxid, 20000);  // every parent has its own record
  int candidates = 0, unknown = 0, classes_seen = 0, last_btime = INT32_MIN;
  for (std::int32_t n = 1; n <= run.maxid; ++n) {
    // Animals with matings are the candidates, all born in 2014 and all of sex 1 or 2.
    if (run.matings[n] > 0) {
      ++candidates;
      EXPECT_EQ(run.btime[n], 2014);
      EXPECT_TRUE(run.sex[n] == 1 || run.sex[n] == 2);
    }
    // Because birth times never decrease along the numbers, counting changes counts distinct birth
    // times: 15, one per birth year.
    if (run.btime[n] != last_btime) ++classes_seen;
    EXPECT_GE(run.btime[n], last_btime);  // records come in birth order
    last_btime = run.btime[n];
    // Every known sire is of sex 1 and every known dam of sex 2.
    if (run.newped[n].sire != 0) {
      EXPECT_EQ(run.sex[run.newped[n].sire], 1);
    }
    if (run.newped[n].dam != 0) {
      EXPECT_EQ(run.sex[run.newped[n].dam], 2);
    }
    // Animals born after 2000 with a missing parent must exist, but fewer than 2000 of them.
    if (run.btime[n] > 2000 && (run.newped[n].sire == 0 || run.newped[n].dam == 0)) ++unknown;
  }
  EXPECT_EQ(candidates, 300);
  EXPECT_EQ(classes_seen, 15);
  EXPECT_GT(unknown, 0);
  EXPECT_LT(unknown, 2000);
}

// Malformed input of every kind ends the run through the error exit or is
// read; it never crashes (this test earns its keep in the sanitizer build).
TEST(Readrecode, MalformedFilesEndTheRunCleanly) {
  std::string junk;
  // Fixed-seed xorshift, so the 20000 junk bytes (the low byte of each state) are the same in
  // every run.
  std::uint32_t s = 2463534242u;
  for (int k = 0; k < 20000; ++k) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    junk.push_back(static_cast<char>(s & 0xff));
  }
  // "NUL bytes" is built with length 29 so that the embedded NUL and the 9 bytes after it stay in
  // the string; "overlong line" has 1 << 20 = 1048576 nines.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"binary junk", junk},
      {"junk after a good record", "1 0 0 1 5 0 0\n" + junk},
      {"overlong line", "1 0 0 1 5 0 0 " + std::string(1 << 20, '9') + "\n"},
      {"overlong number", std::string(5000, '7') + " 0 0 1 5 0 0\n"},
      {"huge real", "1 0 0 1 5 0 1e99999\n"},
      {"numbers only in the first three fields", "1 0 0 x y z w\n"},
      {"NUL bytes", std::string("1 0 0 1 5 0 0\n2 1 0\0 1 6 0 0\n", 29)},
      {"carriage returns only", "1 0 0 1 5 0 0\r2 1 0 1 6 0 0\r"},
      {"unclosed quote", "1 0 0 1 5 0 0 'no end\n"},
      {"id 0 as an animal", "0 0 0 1 5 0 0\n"},
      {"own parent", "5 5 5 1 5 0 0\n"},
      {"limits", "2147483647 -2147483648 -1 -2147483648 2147483647 -1 -1e308\n"},
  };
  // Each file is read both with and without inserted parents allowed.
  for (bool ignore : {false, true}) {
    for (const auto& [name, content] : files) {
      SCOPED_TRACE(name);
      test::temp_dir dir;
      dir.write("tuk.dat", content);
      outcome r = read_in(dir, [&](tuktypestools& run) {
        run.ignoreparentalpedigreeerrors = ignore;
        run.recodefile = "ids.txt";
      });
      // Every outcome shows at least one screen line.
      ASSERT_FALSE(r.screen.empty());
      if (r.stopped) {
        // A stopped run must end with a line starting " ERROR"; rfind from position 0 tests only
        // the prefix.
        EXPECT_EQ(r.screen.back().rfind(" ERROR", 0), 0u) << r.screen.back();
      } else {
        // A finished run must end with the renumbering line, and every parent must be numbered
        // below its offspring.
        EXPECT_EQ(r.screen.back(), " Animals renumbered");
        for (std::int32_t n = 1; n <= r.run->maxid; ++n) {
          EXPECT_LT(r.run->newped[n].sire, n);
          EXPECT_LT(r.run->newped[n].dam, n);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tuk
