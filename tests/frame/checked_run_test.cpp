// Runs through the built program that must never end with "TUK ended
// successfully" after a failure: outputs on a full disk, lines too long for
// the memory, outputs that would replace the run's own files, parameters
// that ask for more memory than there is. Each case ends with status 1 and
// its message, and leaves every input as it was. Then the reading rules of
// the data files as a run meets them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/pedigree_generator.hpp"
#include "tools/test_support.hpp"

namespace tuk {
namespace {
namespace fs = std::filesystem;
using test::parameter_text;
using test::read_file;
using test::read_lines;
using test::run_tuk;
using test::split_lines;
using test::temp_dir;

// Founders 1 and 2, their offspring 3 and 4, all but 1 candidates.
const std::string pedigree =
    "1 0 0 1 1 0 0 a\n"
    "2 0 0 2 1 1 0 b\n"
    "3 1 2 1 2 2 0.5 c\n"
    "4 1 2 2 2 1 0.1 d\n";

const std::string terminated = " Program terminated. Check file tuk.log\n";

// A run that writes every output the phases built so far have: the log and
// its copy, the recoded-id file, the four result files, the relationship file.
std::string every_output(const std::string& data_items = "", const std::string& matrix_items = "") {
  return parameter_text({{"DataParameters", "DATAFILE='ped.dat' RESULTSDIRECTORY='r_' "
                                            "RECODEFILE='ids.txt' " + data_items},
                         {"PopulationHistory", ""},
                         {"RelationshipMatrix", "GFILE='rel.txt' " + matrix_items},
                         {"OCSParameters", ""}});
}

std::string last_line(const std::string& text) {
  const std::vector<std::string> lines = split_lines(text);
  return lines.empty() ? std::string() : lines.back();
}

TEST(CheckedRun, EveryOutputOnAFullDiskEndsTheRun) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  struct row {
    std::string output;  // linked to /dev/full
    std::string message;
    std::string final_message = terminated;
  };
  const std::string no_space = " : No space left on device Value of error:    28";
  const std::vector<row> rows = {
      // The log that failed is not pointed to: the screen says why instead.
      {"tuk.log", " ERROR in writing file  tuk.log" + no_space,
       " Program terminated. Writing file tuk.log failed : No space left on device\n"},
      {"ids.txt", " ERROR Could not close file for recoded ID'sids.txt" + no_space},
      {"r_f_coeff.txt", " ERROR in writing file  r_f_coeff.txt" + no_space},
      {"r_F_summary.txt", " ERROR in writing file  r_F_summary.txt" + no_space},
      {"r_gencont.txt", " ERROR in writing file  r_gencont.txt" + no_space},
      {"r_max_gc.txt", " ERROR in writing file  r_max_gc.txt" + no_space},
      {"rel.txt", " ERROR in writing relationship file rel.txt" + no_space},
      // The copy is made while the log is open, which then holds its failure.
      {"r_tuk.log", " ERROR in writing file  r_tuk.log" + no_space},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.output);
    temp_dir dir;
    dir.write("ped.dat", pedigree);
    dir.write("p.par", every_output());
    fs::create_symlink("/dev/full", dir / c.output);
    const auto r = run_tuk(dir.path(), {"p.par"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.final_message);
    EXPECT_EQ(last_line(r.out), c.message);
    EXPECT_EQ(read_file(dir / "ped.dat"), pedigree);
    EXPECT_EQ(read_file(dir / "p.par"), every_output());
    // The log itself cannot carry it.
    if (c.output != "tuk.log") {
      EXPECT_EQ(read_lines(dir / "tuk.log").back(), c.message);
    }
    if (c.output == "rel.txt") {
      // The partial relationship file is removed (here the link to the device).
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "rel.txt")));
    }
  }
}

// A write that fails as stdio hands a buffer to the system ends the run
// there, with the cause of that write: nothing after it runs on a file cut
// short. Before, the run went on (a whole search) and stopped at the end,
// its cause lost ("Input/output error").
TEST(CheckedRun, AFailedWriteEndsTheRunThere) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string data =
      test::pedigree_text({.animals = 150, .birth_years = 6, .candidates = 40, .seed = 3});
  // A long search whose restarts write to the log alone: as it goes on the
  // log outgrows every other file the run writes, the screen's included.
  auto parameters = [](const std::string& matrix_items) {
    return parameter_text(
        {{"DataParameters", "DATAFILE='ped.dat' RESULTSDIRECTORY='r_'"},
         {"PopulationHistory", ""},
         {"RelationshipMatrix", matrix_items},
         {"OCSParameters", "NMATINGS=10"},
         {"AlgorithmParameters", "GENERATIONS=10000 NGENERATIONSNOIMPROVEMENT=100000 "
                                 "RESTART_INTERVAL=20 POPSIZE=20 N_OFFSPRING=4 SEED_RNG=17"},
         {"MatingOptions", ""}});
  };
  struct row {
    const char* what;
    std::string matrix_items;
    std::string on_full_device;  // linked to /dev/full
    std::int64_t file_size_kb;   // else the file-size limit
    std::string message;
    std::string final_message;
    bool search_began;
  };
  const std::vector<row> rows = {
      // Its first 4 KB fill as the set-up of selection writes its summary.
      {"a result file that fails before the search", "", "r_F_summary.txt", 0,
       " ERROR in writing file  r_F_summary.txt : No space left on device Value of error:    28",
       terminated, false},
      // Its writer answers the failure with a message of its own, and
      // removes what the file holds.
      {"the relationship file, past a buffer", "GFILE='rel.txt'", "rel.txt", 0,
       " ERROR in writing relationship file rel.txt : No space left on device"
       " Value of error:    28",
       terminated, false},
      {"the log past the file-size limit in the search", "", "", 16,
       " ERROR in writing file  tuk.log : File too large Value of error:    27",
       " Program terminated. Writing file tuk.log failed : File too large\n", true},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    dir.write("ped.dat", data);
    dir.write("p.par", parameters(c.matrix_items));
    if (!c.on_full_device.empty()) fs::create_symlink("/dev/full", dir / c.on_full_device);
    const auto r = c.on_full_device.empty()
                       ? test::run_tuk_within_file_size(dir.path(), {"p.par"}, c.file_size_kb)
                       : run_tuk(dir.path(), {"p.par"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.final_message);
    EXPECT_EQ(last_line(r.out), c.message);
    if (c.final_message == terminated) {
      EXPECT_EQ(read_lines(dir / "tuk.log").back(), c.message);
    }
    if (c.on_full_device == "rel.txt") {
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "rel.txt")));
    }
    // Nothing ran past the failed write: no best set was reported, and the
    // search, opened with generation 0, stopped in the middle.
    EXPECT_EQ(r.out.find("Best mating set found"), std::string::npos);
    EXPECT_EQ(fs::exists(dir / "tuk_best.txt"), c.search_began);
    if (c.search_began) {
      std::istringstream last(last_line(read_file(dir / "tuk_best.txt")));
      int generation = 0;
      last >> generation;
      EXPECT_GT(generation, 0);
      EXPECT_LT(generation, 10000);
    }
  }
}

// The soft limit of processor time (ulimit -S -t) is a stop like any other:
// the run ends at the next generation of its search with status 1, the log
// and the screen naming the limit, where the signal ended the process
// without a word (status 152) and cut the log short.
TEST(CheckedRun, TheProcessorTimeLimitEndsTheRunWithItsReason) {
  const std::string data =
      test::pedigree_text({.animals = 150, .birth_years = 6, .candidates = 40, .seed = 3});
  temp_dir dir;
  dir.write("ped.dat", data);
  // A search of some seconds.
  dir.write("p.par",
            parameter_text({{"DataParameters", "DATAFILE='ped.dat' RESULTSDIRECTORY='r_'"},
                            {"PopulationHistory", ""},
                            {"RelationshipMatrix", ""},
                            {"OCSParameters", "NMATINGS=10"},
                            {"AlgorithmParameters",
                             "GENERATIONS=300000 NGENERATIONSNOIMPROVEMENT=1000000 POPSIZE=20 "
                             "N_OFFSPRING=4 SEED_RNG=17"},
                            {"MatingOptions", ""}}));
  const auto r = test::run_tuk_within_processor_time(dir.path(), {"p.par"}, 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, terminated);
  const std::string message = " ERROR The processor-time limit was reached (ulimit -t)";
  EXPECT_EQ(last_line(r.out), message);
  EXPECT_EQ(read_lines(dir / "tuk.log").back(), message);
  // Stopped in the search, long before its last generation.
  EXPECT_EQ(r.out.find("Best mating set found"), std::string::npos);
}

// A result file that grows past the file-size limit (ulimit -f) is a failed
// write like any other, not the end of the process by a signal without a
// word.
TEST(CheckedRun, AFileSizeLimitIsAFailedWrite) {
  const std::string data = test::pedigree_text({.animals = 5000, .seed = 7});
  temp_dir dir;
  dir.write("ped.dat", data);
  dir.write("p.par", parameter_text({{"DataParameters", "DATAFILE='ped.dat' RESULTSDIRECTORY='r_'"},
                                     {"PopulationHistory", ""},
                                     {"RelationshipMatrix", ""},
                                     {"OCSParameters", "NMATINGS=-1"}}));
  const auto r = test::run_tuk_within_file_size(dir.path(), {"p.par"}, 100);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, terminated);
  const std::string message =
      " ERROR in writing file  r_f_coeff.txt : File too large Value of error:    27";
  EXPECT_EQ(last_line(r.out), message);
  EXPECT_EQ(read_lines(dir / "tuk.log").back(), message);
}

// The screen is no output a run stops for, but losing it is no success: the
// run writes every file, the log and standard error say what was lost and
// why, and the status is 2.
TEST(CheckedRun, ALostScreenOutputEndsWithStatus2) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // A pipe whose reading end is closed before the program starts: every
  // write to it is a broken pipe.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ::close(pipe_ends[0]);
  struct row {
    const char* what;
    std::string redirections;
    std::string cause;
    bool error_stream = true;  // standard error can be read
  };
  const std::vector<row> rows = {
      {"standard output on a full device", ">/dev/full", "No space left on device"},
      // The log must not take the number of standard output and the lines of
      // the screen with it.
      {"standard output closed", ">&-", "Bad file descriptor"},
      {"standard output into a pipe nobody reads", ">&" + std::to_string(pipe_ends[1]),
       "Broken pipe"},
      {"standard error on a full device too", ">/dev/full 2>/dev/full", "No space left on device",
       false},
  };
  temp_dir reference;
  reference.write("ped.dat", pedigree);
  reference.write("p.par", every_output());
  ASSERT_EQ(run_tuk(reference.path(), {"p.par"}).status, 0);
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    dir.write("ped.dat", pedigree);
    dir.write("p.par", every_output());
    const auto r = test::run_tuk_redirected(dir.path(), {"p.par"}, c.redirections);
    EXPECT_EQ(r.status, 2);
    const std::string lost = " ERROR The screen output was lost : " + c.cause;
    if (c.error_stream) {
      EXPECT_EQ(r.err, lost + "\nTUK ended, but the screen output was lost\n");
    }
    const auto log = read_lines(dir / "tuk.log");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], lost);
    EXPECT_EQ(log.back(), " " + std::string(57, '-'));
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) {
                              return line.starts_with(" Command line argument read");
                            }),
              0);
    EXPECT_EQ(read_file(dir / "r_tuk.log"), read_file(dir / "tuk.log"));
    for (const char* result : {"ids.txt", "rel.txt", "r_f_coeff.txt", "r_F_summary.txt",
                               "r_gencont.txt", "r_max_gc.txt"}) {
      EXPECT_EQ(read_file(dir / result), read_file(reference / result)) << result;
    }
  }
  ::close(pipe_ends[1]);
}

// A line that cannot be held in the memory the program has is a read error,
// not the end of the data: before, the records after it and every candidate
// were lost without a word.
TEST(CheckedRun, ALineTooLongForTheMemoryIsAReadError) {
  const std::string long_line = "9 0 0 1 1 0 0 " + std::string(std::size_t{64} << 20, 'x') + "\n";
  struct row {
    const char* what;
    bool in_relationship_file;
    std::string message;
  };
  const std::vector<row> rows = {
      {"data file", false,
       " ERROR in Read statement in Subroutine ReadRecode Value of error:    12"},
      {"relationship file", true,
       " ERROR in reading external relationship file Value of error:    12"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    {
      std::ofstream data(dir / "ped.dat", std::ios::binary);
      data << pedigree;
      if (!c.in_relationship_file) data << long_line << "10 0 0 1 1 1 0\n";
    }
    {
      std::ofstream rel(dir / "rel.txt", std::ios::binary);
      rel << "2 2 1.0\n3 3 1.0\n";
      if (c.in_relationship_file) rel << long_line;
      rel << "4 4 1.0\n";
    }
    const std::string par = parameter_text({{"DataParameters", "DATAFILE='ped.dat'"},
                                            {"PopulationHistory", ""},
                                            {"RelationshipMatrix", "SOURCE='file' GFILE='rel.txt'"},
                                            {"OCSParameters", ""}});
    dir.write("p.par", par);
    const std::string data_before = read_file(dir / "ped.dat");
    const auto r = test::run_tuk_with_memory(dir.path(), {"p.par"}, 100);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(terminated)) << r.err;
    EXPECT_EQ(last_line(r.out), c.message);
    EXPECT_EQ(read_file(dir / "ped.dat"), data_before);
  }
}

// Every input named like an output, and two outputs with one name: the run
// ends before anything but the log is written, naming both files. When the
// log itself would replace an input, not even the log is touched.
TEST(CheckedRun, NoOutputReplacesAFileOfTheRun) {
  struct row {
    const char* what;
    std::string data_name;  // the data file's name
    std::string par;        // the parameter file's text
    std::string par_name;   // the parameter file's name
    std::string message;
    std::string rel_name = "rel.txt";  // the relationship file's name
  };
  const std::string default_prefix =
      parameter_text({{"DataParameters", "DATAFILE='.TUK_tuk.log'"}, {"PopulationHistory", ""},
                      {"RelationshipMatrix", ""}, {"OCSParameters", ""}});
  const std::vector<row> rows = {
      {"data file named like the log", "tuk.log",
       every_output("DATAFILE='tuk.log'"), "p.par",
       " ERROR The log file tuk.log would replace the data file tuk.log"},
      {"parameter file named like the log", "ped.dat", every_output(), "tuk.log",
       " ERROR The log file tuk.log would replace the parameter file tuk.log"},
      {"data file named like a result under the prefix", "r_f_coeff.txt",
       every_output("DATAFILE='r_f_coeff.txt'"), "p.par",
       " ERROR The result file r_f_coeff.txt would replace the data file r_f_coeff.txt"},
      {"data file named like the copy of the log", ".TUK_tuk.log", default_prefix, "p.par",
       " ERROR The copy of the log .TUK_tuk.log would replace the data file .TUK_tuk.log"},
      {"data file named like the recoded-id file, spelt otherwise", "ids.txt",
       every_output("DATAFILE='ids.txt' RECODEFILE='./ids.txt'"), "p.par",
       " ERROR The recoded-id file ./ids.txt would replace the data file ids.txt"},
      {"data file named like the relationship file", "ped.dat",
       every_output("", "GFILE='ped.dat'"), "p.par",
       " ERROR The relationship file ped.dat would replace the data file ped.dat"},
      {"parameter file named like the relationship file", "ped.dat",
       every_output("", "GFILE='p.par'"), "p.par",
       " ERROR The relationship file p.par would replace the parameter file p.par"},
      {"relationship file read, recoded-id file named like it", "ped.dat",
       every_output("RECODEFILE='rel.txt'", "SOURCE='file'"), "p.par",
       " ERROR The recoded-id file rel.txt would replace the relationship file rel.txt"},
      {"relationship file read, named like a result", "ped.dat",
       every_output("", "SOURCE='file' GFILE='r_max_gc.txt'"), "p.par",
       " ERROR The result file r_max_gc.txt would replace the relationship file r_max_gc.txt"},
      {"recoded-id and relationship file with one name", "ped.dat",
       every_output("RECODEFILE='rel.txt'"), "p.par",
       " ERROR The relationship file rel.txt would replace the recoded-id file rel.txt"},
      {"recoded-id file and a result without a prefix", "ped.dat",
       every_output("RESULTSDIRECTORY='' RECODEFILE='F_summary.txt'"), "p.par",
       " ERROR The result file F_summary.txt would replace the recoded-id file F_summary.txt"},
      {"relationship file and a result", "ped.dat", every_output("", "GFILE='r_gencont.txt'"),
       "p.par", " ERROR The relationship file r_gencont.txt would replace the result file r_gencont.txt"},
      {"recoded-id file and the copy of the log", "ped.dat",
       every_output("RECODEFILE='r_tuk.log'"), "p.par",
       " ERROR The copy of the log r_tuk.log would replace the recoded-id file r_tuk.log"},
      {"parameter file named like a result", "ped.dat", every_output(), "r_F_summary.txt",
       " ERROR The result file r_F_summary.txt would replace the parameter file r_F_summary.txt"},
      {"parameter file named like the copy of the log", "ped.dat", every_output(), "r_tuk.log",
       " ERROR The copy of the log r_tuk.log would replace the parameter file r_tuk.log"},
      {"relationship file read, named like the log", "ped.dat",
       every_output("", "SOURCE='file' GFILE='tuk.log'"), "p.par",
       " ERROR The log file tuk.log would replace the relationship file tuk.log", "tuk.log"},
      {"relationship file read, named like the copy of the log", "ped.dat",
       every_output("", "SOURCE='file' GFILE='r_tuk.log'"), "p.par",
       " ERROR The copy of the log r_tuk.log would replace the relationship file r_tuk.log",
       "r_tuk.log"},
      // Selection reads a previous solution from "_null_" when it is there;
      // written by the same run, it would be read back.
      {"relationship file named like the previous-solution file", "ped.dat",
       parameter_text({{"DataParameters", "DATAFILE='ped.dat' RESULTSDIRECTORY='r_'"},
                       {"PopulationHistory", ""},
                       {"RelationshipMatrix", "GFILE='./_null_'"},
                       {"OCSParameters", "NMATINGS=1"},
                       {"AlgorithmParameters", ""},
                       {"MatingOptions", ""}}),
       "p.par",
       " ERROR The relationship file ./_null_ would replace the previous-solution file _null_"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    dir.write(c.data_name, pedigree);
    dir.write(c.par_name, c.par);
    const std::string relationships = "2 2 1.0\n3 3 1.0\n4 4 1.0\n";
    dir.write("rel.txt", relationships);
    dir.write(c.rel_name, relationships);
    if (c.data_name != "r_max_gc.txt") dir.write("r_max_gc.txt", relationships);
    const auto r = run_tuk(dir.path(), {c.par_name});
    // A log that would replace an input is never opened: the final message
    // does not send the reader to the input of that name.
    const bool log_opened =
        c.data_name != "tuk.log" && c.par_name != "tuk.log" && c.rel_name != "tuk.log";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, log_opened ? terminated : " Program terminated.\n");
    EXPECT_EQ(last_line(r.out), c.message);
    EXPECT_EQ(read_file(dir / c.data_name), pedigree);
    EXPECT_EQ(read_file(dir / c.par_name), c.par);
    EXPECT_EQ(read_file(dir / "rel.txt"), relationships);
    EXPECT_EQ(read_file(dir / c.rel_name), relationships);
    EXPECT_EQ(read_file(dir / "r_max_gc.txt"), relationships);
    if (c.par_name != "r_F_summary.txt") {
      EXPECT_FALSE(fs::exists(dir / "r_F_summary.txt"));
    }
    if (log_opened) {
      EXPECT_EQ(read_lines(dir / "tuk.log").back(), c.message);
    }
  }
}

// The housekeeping of earlier results moves earlier logs under the prefix
// into a ".prev" name and removes one literally named file. It never moves or
// removes a file the run reads or has written, and never moves a file onto
// one, whatever the names.
TEST(CheckedRun, HousekeepingNeverMovesOrRemovesAFileOfTheRun) {
  struct file {
    std::string name, content;
  };
  struct row {
    const char* what;
    std::string data_items;     // DataParameters besides DATAFILE
    std::string data_name;      // the data file
    std::vector<file> earlier;  // files of an earlier run
    std::vector<file> after;    // what the files hold after the run
    std::vector<std::string> gone;
  };
  const std::string ids_header = " -Old Id-  -New ID- \n";
  const std::vector<row> rows = {
      // "mv ./*.log ./*.prev" moves the data file, the earlier log and the
      // run's own log into the folder: only the earlier log goes.
      {"the working directory as prefix, a data file named like a log",
       "RESULTSDIRECTORY='./'", "ped.log", {{"old.log", "an earlier log\n"}, {"z.prev/x", ""}},
       {{"ped.log", pedigree}, {"z.prev/old.log", "an earlier log\n"}}, {"old.log"}},
      {"the data file where an earlier log would go", "RESULTSDIRECTORY='out/'",
       "out/old.prev/ped.log", {{"out/ped.log", "an earlier log\n"}},
       {{"out/old.prev/ped.log", pedigree}, {"out/ped.log", "an earlier log\n"}}, {}},
      {"the recoded-id file named like a log under the prefix",
       "RESULTSDIRECTORY='out/' RECODEFILE='out/ids.log'", "ped.dat", {},
       {{"out/ids.log", ids_header}}, {}},
      {"the recoded-id file named like the file removed",
       "RESULTSDIRECTORY='out/' RECODEFILE='out/*.txt.prev'", "ped.dat", {},
       {{"out/*.txt.prev", ids_header}}, {}},
      // "mv out/*.log out/*.prev" names three files and fails: the user's
      // own earlier copy is not replaced by the log.
      {"the data file as the last earlier copy", "RESULTSDIRECTORY='out/'", "out/z.prev",
       {{"out/old.log", "an earlier log\n"}, {"out/a.prev", "keep-me\n"}},
       {{"out/old.log", "an earlier log\n"}, {"out/a.prev", "keep-me\n"}, {"out/z.prev", pedigree}},
       {}},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    fs::create_directories(dir / "out");
    fs::create_directories((dir / c.data_name).parent_path());
    dir.write(c.data_name, pedigree);
    for (const file& f : c.earlier) {
      fs::create_directories((dir / f.name).parent_path());
      dir.write(f.name, f.content);
    }
    dir.write("p.par", parameter_text({{"DataParameters",
                                        "DATAFILE='" + c.data_name + "' " + c.data_items},
                                       {"PopulationHistory", ""},
                                       {"RelationshipMatrix", ""},
                                       {"OCSParameters", ""}}));
    const auto r = run_tuk(dir.path(), {"p.par"});
    EXPECT_EQ(r.status, 0) << r.out;
    for (const file& f : c.after) {
      EXPECT_TRUE(read_file(dir / f.name).starts_with(f.content)) << f.name;
    }
    for (const std::string& name : c.gone) EXPECT_FALSE(fs::exists(dir / name)) << name;
    EXPECT_EQ(read_lines(dir / "tuk.log").back(), " " + std::string(57, '-'));
  }
}

TEST(CheckedRun, ASizeBeyondTheMemoryIsRefusedBeforeItIsAskedFor) {
  temp_dir dir;
  dir.write("ped.dat", pedigree);
  dir.write("p.par", parameter_text({{"DataParameters", "DATAFILE='ped.dat'"},
                                     {"PopulationHistory", "PCI_NGEN=2147483647"},
                                     {"RelationshipMatrix", ""},
                                     {"OCSParameters", ""}}));
  const auto r = run_tuk(dir.path(), {"p.par"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, terminated);
  EXPECT_EQ(last_line(r.out),
            " Error in allocating memory in SubRoutine PopHistory Value of error:    12");
}

// A relationship file larger than the free space of its folder is announced
// before the first line is written (here a folder with no space at all,
// where the file cannot even be created).
TEST(CheckedRun, RelationshipFileLargerThanTheFreeSpaceIsAnnounced) {
  std::error_code ec;
  if (fs::space("/proc", ec).available != 0 || ec) GTEST_SKIP() << "no folder without space";
  temp_dir dir;
  dir.write("ped.dat", pedigree);
  dir.write("p.par", every_output("", "GFILE='/proc/tuk_relationships.txt'"));
  const auto r = run_tuk(dir.path(), {"p.par"});
  EXPECT_EQ(r.status, 1);
  const auto log = read_lines(dir / "tuk.log");
  // Four marked animals: ten lines of two one-digit ids, a value and four
  // separators at most.
  const auto warning = std::find(log.begin(), log.end(),
                                 " WARNING : The relationship file may need up to" +
                                     std::string(19, ' ') + "180 bytes");
  ASSERT_NE(warning, log.end());
  EXPECT_EQ(warning[1],
            "           free space in its folder is only     " + std::string(20, ' ') + "0 bytes");
  EXPECT_TRUE(log.back().starts_with(" ERROR in opening file  /proc/tuk_relationships.txt"));
}

// ---------------------------------------------------------------------------
// Reading rules, through the program.

struct read_case {
  const char* what;
  std::string data;
  std::string par;
  int status;
  std::vector<std::string> f_coeff;  // lines that f_coeff.txt must hold
  std::vector<std::string> log;      // lines that the log must hold
};

TEST(CheckedRun, DataFilesAreReadByTheirRules) {
  const std::string plain = parameter_text({{"DataParameters", "DATAFILE='ped.dat' "
                                                               "RESULTSDIRECTORY='r_'"},
                                            {"PopulationHistory", ""},
                                            {"RelationshipMatrix", ""},
                                            {"OCSParameters", ""}});
  const std::vector<read_case> rows = {
      {"an empty field is a missing value: an unknown dam",
       "1 0 0 1 1 0 0\n2 0 0 2 1 0 0\n3,1,,2,5,1,7,0.5\n", plain, 0,
       {"           3           1           0   2       5  0.0000  1.5000  0.0000"}, {}},
      {"a doubled apostrophe in a text is one apostrophe",
       "1 0 0 1 1 0 0 'O''Brien'\n2 0 0 2 1 0 0\n3 1 2 1 2 1 0\n", plain, 0, {}, {}},
      {"carriage returns alone end lines",
       "1 0 0 1 1 0 0\r2 0 0 2 1 0 0\r3 1 2 1 2 1 0\r", plain, 0,
       {"           3           1           2   1       2  0.0000  2.0000  0.0000"},
       {" Datafile read with            3 records and            3 individuals"}},
      {"a blank line before the last records is reported",
       "1 0 0 1 1 0 0\n2 0 0 2 1 0 0\n\n3 1 2 1 2 1 0\n4 1 2 2 2 1 0\n", plain, 0, {},
       {" WARNING : Data end at line            3 :           2 non-blank lines after it not read",
        " Datafile read with            2 records and            2 individuals"}},
      {"two groups on one line", pedigree,
       "&DataParameters DATAFILE='ped.dat' /\n&PopulationHistory /\n"
       "&RelationshipMatrix TIMESTEPS=0 / &OCSParameters NMATINGS=-1 /\n",
       0, {}, {" TIMESTEPS = 0,"}},
      {"an empty field in a relationship file is a read error", pedigree,
       parameter_text({{"DataParameters", "DATAFILE='ped.dat'"},
                       {"PopulationHistory", ""},
                       {"RelationshipMatrix", "SOURCE='file' GFILE='rel.txt'"},
                       {"OCSParameters", ""}}),
       1, {}, {" ERROR in reading external relationship file Value of error:     1"}},
  };
  for (const read_case& c : rows) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    dir.write("ped.dat", c.data);
    dir.write("p.par", c.par);
    dir.write("rel.txt", "2 2 1.0\n3,,1.0\n");
    const auto r = run_tuk(dir.path(), {"p.par"});
    EXPECT_EQ(r.status, c.status) << r.out;
    const auto f_coeff = read_lines(dir / "r_f_coeff.txt");
    for (const std::string& line : c.f_coeff) {
      EXPECT_NE(std::find(f_coeff.begin(), f_coeff.end(), line), f_coeff.end()) << line;
    }
    const auto log = read_lines(dir / "tuk.log");
    for (const std::string& line : c.log) {
      EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
    }
    if (std::string(c.what).starts_with("a doubled")) {
      const std::string gencont = read_file(dir / "r_gencont.txt");
      EXPECT_NE(gencont.find(" O'Brien         founder"), std::string::npos) << gencont;
    }
  }
}

}  // namespace
}  // namespace tuk
