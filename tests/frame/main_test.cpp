// The road of a run, end to end through the built program in fresh folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tools/pedigree_generator.hpp"
#include "tools/test_support.hpp"

namespace tuk {
namespace {
namespace fs = std::filesystem;
using test::read_lines;
using test::run_tuk;
using test::temp_dir;

const char* tiny_pedigree =
    "1 0 0 1 1 0 0.5 a\n"
    "2 0 0 2 1 0 -0.5 b\n"
    "3 1 2 1 2 2 1.0 c\n"
    "4 1 2 2 2 1 0.0 d\n";

std::string params(const std::string& data_group_items) {
  return test::parameter_text({{"DataParameters", data_group_items},
                               {"PopulationHistory", ""},
                               {"RelationshipMatrix", ""},
                               {"OCSParameters", "NMATINGS = -1"}});
}

bool contains_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Run, NoArgumentStopsBeforeTheLog) {
  temp_dir dir;
  auto r = run_tuk(dir.path(), {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, " TUK initialising\n");
  EXPECT_EQ(r.err, "ERROR  Parameter file not specified when calling TUK \n");
  EXPECT_FALSE(fs::exists(dir / "tuk.log"));
}

TEST(Run, ALogThatCannotBeOpenedStopsWithItsCause) {
  temp_dir dir;
  fs::create_directory(dir / "tuk.log");
  auto r = run_tuk(dir.path(), {"run.par"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR in opening log file tuk.log : Is a directory\n");
}

TEST(Run, OverlongArgumentStopsOnTheScreen) {
  temp_dir dir;
  auto r = run_tuk(dir.path(), {std::string(256, 'p')});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" ERROR: Invalid command argument (filename) Value of error:    -1\n"),
            std::string::npos);
  // No log to check: the final message does not send the reader to one.
  EXPECT_EQ(r.err, " Program terminated.\n");
  EXPECT_FALSE(fs::exists(dir / "tuk.log"));
}

TEST(Run, MissingParameterFile) {
  temp_dir dir;
  auto r = run_tuk(dir.path(), {"nothere.par"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, " Program terminated. Check file tuk.log\n");
  auto log = read_lines(dir / "tuk.log");
  ASSERT_GE(log.size(), 12u);
  EXPECT_EQ(log[0], " " + std::string(71, '-'));
  EXPECT_EQ(log[1], "                              TUK v3.0              build 16.05.29      ");
  EXPECT_EQ(log[4], "           Program to select mating set with optimal contributions      ");
  EXPECT_EQ(log[10].substr(0, 60), " TUK started" + std::string(48, ' '));
  EXPECT_EQ(log.back(), " ERROR Parameter file not found : nothere.par");
  EXPECT_NE(r.out.find(" ERROR Parameter file not found : nothere.par\n"), std::string::npos);
}

// A file that cannot be opened is named with the cause in the system's words,
// after the number where the message has one.
TEST(Run, AFileThatCannotBeOpenedNamesTheCause) {
  struct row {
    const char* what;
    std::string data_items;
    bool parameter_file_a_folder;
    std::string message;
  };
  const std::vector<row> rows = {
      {"results prefix in a missing folder", "DATAFILE='ped.dat' RESULTSDIRECTORY='nodir/TUK_'",
       false,
       " ERROR in opening file  nodir/TUK_f_coeff.txt : No such file or directory"
       " Value of error:     2"},
      {"parameter file a folder", "", true, " ERROR Could not open file run.par : Is a directory"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    dir.write("ped.dat", tiny_pedigree);
    if (c.parameter_file_a_folder) {
      fs::create_directory(dir / "run.par");
    } else {
      dir.write("run.par", params(c.data_items));
    }
    const auto r = run_tuk(dir.path(), {"run.par"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, " Program terminated. Check file tuk.log\n");
    EXPECT_NE(r.out.find(c.message + "\n"), std::string::npos) << r.out;
    const auto log = read_lines(dir / "tuk.log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.message);
  }
}

TEST(Run, GroupReadFailuresStopWithTheGroupMessage) {
  struct row {
    const char* name;
    std::string par;
    std::string error_line;  // without the status columns
    bool positive;           // status above 0 (else exactly -1)
    bool echo_on_screen;
  } rows[] = {
      {"empty file", "", " ERROR in reading TUK Parameter file, Namelist DataParameters !!!!!!!!",
       false, false},
      {"misspelt data member", "&DataParameters DATAFILEX = 'x' /\n",
       " ERROR in reading TUK Parameter file, Namelist DataParameters !!!!!!!!", true, false},
      {"no OCS group",
       "&DataParameters DATAFILE='ped.dat' /\n&PopulationHistory /\n&RelationshipMatrix /\n",
       " ERROR in reading TUK Parameter file, Namelist OCSParameters", false, false},
      {"misspelt OCS member",
       "&DataParameters DATAFILE='ped.dat' /\n&PopulationHistory /\n&RelationshipMatrix /\n"
       "&OCSParameters NMATING=3 /\n",
       " ERROR in reading TUK Parameter file, Namelist OCSParameters", true, false},
      {"misspelt algorithm member",
       "&DataParameters DATAFILE='ped.dat' /\n&PopulationHistory /\n&RelationshipMatrix /\n"
       "&OCSParameters NMATINGS=2 /\n"
       "&AlgorithmParameters POPSIZE=10, GENERATION=5 /\n",
       " ERROR in reading TUK Parameter file, Namelist AlgorithmParameters", true, true},
      // A text without quotes: read only after the search, it would lose it.
      {"unquoted mating strategy",
       "&DataParameters DATAFILE='ped.dat' /\n&PopulationHistory /\n&RelationshipMatrix /\n"
       "&OCSParameters NMATINGS=2 /\n&AlgorithmParameters /\n&MatingOptions MATINGSTRATEGY = mai /\n",
       " ERROR in reading TUK Parameter file, Namelist MatingOptions", true, false},
      {"misspelt relationship member",
       "&DataParameters DATAFILE='ped.dat' /\n&PopulationHistory /\n&RelationshipMatrix TIMESTEP=1 /\n",
       " ERROR in reading TUK Parameter file, Namelist RelationshipMatrix", true, false},
      {"misspelt history member",
       "&DataParameters DATAFILE='ped.dat' /\n&PopulationHistory PCI_GEN=3 /\n&RelationshipMatrix /\n",
       " ERROR in reading TUK Parameter file, Namelist PopulationHistory", true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    dir.write("ped.dat", tiny_pedigree);
    dir.write("run.par", r.par);
    auto res = run_tuk(dir.path(), {"run.par"});
    EXPECT_EQ(res.status, 1);
    auto log = read_lines(dir / "tuk.log");
    ASSERT_FALSE(log.empty());
    const std::string& last = log.back();
    ASSERT_EQ(last.size(), r.error_line.size() + 22) << last;
    EXPECT_EQ(last.substr(0, r.error_line.size() + 17), r.error_line + " Value of error: ");
    int status = std::stoi(last.substr(r.error_line.size() + 17));
    if (r.positive) {
      EXPECT_GT(status, 0);
    } else {
      EXPECT_EQ(status, -1);
    }
    bool echoed = res.out.find("POPSIZE") != std::string::npos;
    EXPECT_EQ(echoed, r.echo_on_screen) << res.out;
    // Every group is checked before the pedigree is read: no phase has run.
    EXPECT_EQ(res.out.find("Reading datafile"), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_FALSE(entry.path().filename().string().ends_with("f_coeff.txt")) << entry.path();
    }
  }
}

TEST(Run, CompleteRunWithoutSelection) {
  temp_dir dir;
  dir.write("ped.dat", tiny_pedigree);
  dir.write("run.par", "A free line before the groups.\n" +
                           params("datafile = \"ped.dat\", RecodeFile='_NULL_'"));
  auto r = run_tuk(dir.path(), {"run.par"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "TUK ended successfully\n");
  auto log = read_lines(dir / "tuk.log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), " " + std::string(57, '-'));
  EXPECT_TRUE(contains_line(log, " Parameters for reading data"));
  EXPECT_TRUE(contains_line(log, " ----------------Timing of TUK program -------------------"));
  // _NULL_ in capitals is a file name, not the "no file" word.
  EXPECT_TRUE(fs::exists(dir / "_NULL_"));
  // The default prefix .\TUK_ reaches the copy of the log as .TUK_tuk.log.
  EXPECT_EQ(test::read_file(dir / ".TUK_tuk.log"), test::read_file(dir / "tuk.log"));
}

TEST(Run, PrefixIsNeverHandedToAShell) {
  temp_dir dir;
  dir.write("ped.dat", tiny_pedigree);
  dir.write("run.par",
            params("DATAFILE='ped.dat' RESULTSDIRECTORY='x;touch INJECTED;'"));
  auto r = run_tuk(dir.path(), {"run.par"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(fs::exists(dir / "INJECTED"));
  EXPECT_TRUE(fs::exists(dir / "x;touch INJECTED;tuk.log"));
}

TEST(Run, BlankPrefixMakesNoCopyOfTheLog) {
  temp_dir dir;
  dir.write("ped.dat", tiny_pedigree);
  dir.write("run.par", params("DATAFILE='ped.dat' RESULTSDIRECTORY='  '"));
  auto r = run_tuk(dir.path(), {"run.par"});
  EXPECT_EQ(r.status, 0) << r.out;
  std::size_t logs = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path().filename().string().find("tuk.log") != std::string::npos) ++logs;
  }
  EXPECT_EQ(logs, 1u);
}

TEST(Run, OutputsNeverReplaceTheLogBeingWritten) {
  // The working directory as results prefix: the log stays and ends the run.
  temp_dir dir;
  dir.write("ped.dat", tiny_pedigree);
  dir.write("run.par", params("DATAFILE='ped.dat' RESULTSDIRECTORY='./'"));
  auto r = run_tuk(dir.path(), {"run.par"});
  EXPECT_EQ(r.status, 0) << r.out;
  auto log = read_lines(dir / "tuk.log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), " " + std::string(57, '-'));

  // A relationship file named like the log is refused before anything but
  // the log is written, and the log keeps everything written before.
  dir.write("run.par", "&DataParameters DATAFILE='ped.dat' /\n&PopulationHistory /\n"
                       "&RelationshipMatrix GFILE='tuk.log' /\n&OCSParameters /\n");
  r = run_tuk(dir.path(), {"run.par"});
  EXPECT_EQ(r.status, 1);
  log = read_lines(dir / "tuk.log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), " " + std::string(71, '-'));
  EXPECT_EQ(log.back(), " ERROR The relationship file tuk.log would replace the log file tuk.log");
}

TEST(Run, NegativeTimestepsNeedsNoOcsGroup) {
  temp_dir dir;
  dir.write("ped.dat", tiny_pedigree);
  dir.write("run.par",
            "&DataParameters DATAFILE='ped.dat' /\n&PopulationHistory /\n"
            "&RelationshipMatrix TIMESTEPS=-1 /\n&OCSParameters this is not read /\n");
  auto r = run_tuk(dir.path(), {"run.par"});
  EXPECT_EQ(r.status, 0) << r.out;
}

// A pipe that holds text, its writing end closed: read to its end, it gives
// the text once and then nothing, as a pipe from another program does.
class filled_pipe {
 public:
  explicit filled_pipe(const std::string& text) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    // Small enough for the pipe's buffer: nobody reads while it is written.
    EXPECT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(ends[1]);
    read_end_ = ends[0];
  }
  ~filled_pipe() { ::close(read_end_); }
  int read_end() const { return read_end_; }

 private:
  int read_end_ = -1;
};

// A FIFO whose writer hands over text when a reader opens it, as `cat p.par
// > fifo &` does. A reader that opens it again is given nothing (the writer
// opens it once more and closes at once), rather than waiting for ever.
class fifo_writer {
 public:
  fifo_writer(fs::path path, std::string text) : path_(std::move(path)) {
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    writer_ = std::thread([this, text = std::move(text)] {
      bool written = false;
      while (!done_) {
        // Without a reader the open fails at once; no thread ever waits.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          if (!written) {
            ::fcntl(fd, F_SETFL, 0);
            written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
          }
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~fifo_writer() {
    done_ = true;
    writer_.join();
    fs::remove(path_);
  }

 private:
  fs::path path_;
  std::atomic<bool> done_{false};
  std::thread writer_;
};

// The parameter file is read once, whole: a FIFO, a pipe on standard input
// and a pipe by its descriptor (what `tuk <(cat p.par)` hands over) can be
// read only once, and run as the regular file does, to the byte of every
// result file. Its groups are read from the start again and again, and the
// contribution groups where the group before them stopped.
TEST(Run, AParameterFileThatCanBeReadOnlyOnceRunsAsTheFileDoes) {
  const std::string data =
      test::pedigree_text({.animals = 150, .birth_years = 6, .candidates = 40, .seed = 3});
  const std::string par =
      "A run from a pipe.\n" +
      test::parameter_text({{"DataParameters", "DATAFILE='ped.dat' RESULTSDIRECTORY='r_' "
                                               "RECODEFILE='ids.txt'"},
                            {"PopulationHistory", "PCI_NGEN=3"},
                            {"Contribution", "GROUP=2004"},
                            {"Contribution", "ANCESTOR=1001 GROUP=2005"},
                            {"RelationshipMatrix", "GFILE='rel.txt'"},
                            {"OCSParameters", "NMATINGS=10 W_MERIT=0.5"},
                            {"AlgorithmParameters", "GENERATIONS=30 POPSIZE=20 SEED_RNG=17"},
                            {"MatingOptions", "MATINGSTRATEGY='mai'"}});
  const auto reference = test::run_in_fresh_folder(
      {{"ped.dat", data}, {"p.par", par}},
      [](const fs::path& dir) { return run_tuk(dir, {"p.par"}); });
  ASSERT_EQ(reference.result.status, 0) << reference.result.out;

  struct row {
    const char* what;
    std::function<test::run_result(const fs::path&)> run;
  };
  const std::vector<row> rows = {
      {"a FIFO with a writer",
       [&](const fs::path& dir) {
         const fifo_writer writer(dir / "p.fifo", par);
         return run_tuk(dir, {"p.fifo"});
       }},
      {"a pipe as standard input",
       [&](const fs::path& dir) {
         const filled_pipe pipe(par);
         return test::run_tuk_redirected(dir, {"/dev/stdin"},
                                         "<&" + std::to_string(pipe.read_end()));
       }},
      {"a pipe by its descriptor",
       [&](const fs::path& dir) {
         const filled_pipe pipe(par);
         return run_tuk(dir, {"/dev/fd/" + std::to_string(pipe.read_end())});
       }},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    const auto run = test::run_in_fresh_folder({{"ped.dat", data}}, c.run);
    EXPECT_EQ(run.result.status, 0) << run.result.out;
    EXPECT_EQ(run.result.err, "TUK ended successfully\n");
    EXPECT_TRUE(test::same_files(run.files, reference.files));
  }
}

// A parameter file has a bound: past it the run ends with a message that
// says so, within a few megabytes of memory, however long the input would
// go on. A file just within the bound runs.
TEST(Run, AParameterFileEndsAtItsBound) {
  const std::string groups = params("DATAFILE='ped.dat'");
  auto padded = [&](std::size_t bytes) {
    // Blank lines after the groups, which the run reads past.
    return groups + std::string(bytes - groups.size(), '\n');
  };
  const std::string too_long =
      " ERROR Parameter file p.par holds more than 4194304 bytes, the most a parameter file "
      "may hold: line ";
  struct row {
    const char* what;
    std::string argument;
    std::string text;  // of p.par
    int status;
    std::string message;  // the last line of the screen and the log
  };
  const std::vector<row> rows = {
      {"a device that never ends, one line without end", "/dev/zero", "", 1,
       " ERROR Parameter file /dev/zero holds more than 4194304 bytes, the most a parameter "
       "file may hold: line 1 runs past it"},
      {"a byte past the bound", "p.par", padded((std::size_t{4} << 20) + 1), 1,
       too_long + std::to_string((std::size_t{4} << 20) + 1 - groups.size() + 4) +
           " runs past it"},
      {"just within the bound", "p.par", padded(std::size_t{4} << 20), 0, ""},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    dir.write("ped.dat", tiny_pedigree);
    if (!c.text.empty()) dir.write("p.par", c.text);
    // Within 100 MB: an endless input read without a bound fails here for
    // want of memory, not at the machine's end.
    const auto r = test::run_tuk_with_memory(dir.path(), {c.argument}, 100);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.status == 0) continue;
    EXPECT_EQ(r.err, " Program terminated. Check file tuk.log\n");
    EXPECT_EQ(read_lines(dir / "tuk.log").back(), c.message);
    EXPECT_NE(r.out.find(c.message + "\n"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace tuk
