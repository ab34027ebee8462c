#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "frame/error_exit.hpp"
#include "frame/run_services.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "tools/test_support.hpp"
#include "tools/unit_capture.hpp"

namespace tuk {
namespace {

using test::captured_units;

TEST(HandleError, WritesLogThenScreenAndStops) {
  struct row {
    const char* message;
    std::optional<std::int32_t> status;
    const char* line;
  } rows[] = {
      {" ERROR in reading", -1, " ERROR in reading Value of error:    -1\n"},
      {" ERROR trailing   ", std::nullopt, " ERROR trailing\n"},
      {" ERROR wide", 123456, " ERROR wide Value of error: *****\n"},
      {" ERROR wide negative", -10000, " ERROR wide negative Value of error: *****\n"},
      {"   leading kept", 7, "   leading kept Value of error:     7\n"},
      {"", std::nullopt, "\n"},
  };
  for (const auto& r : rows) {
    captured_units io;
    try {
      handle_error(r.message, r.status);
      FAIL() << "handle_error returned";
    } catch (const run_stop& stop) {
      EXPECT_EQ(stop.final_message(), " Program terminated. Check file tuk.log");
    }
    EXPECT_EQ(io.log.str(), r.line) << r.message;
    EXPECT_EQ(io.screen.str(), r.line) << r.message;
  }
}

TEST(HandleError, BeforeTheLogIsOpenWritesTheScreenOnly) {
  std::ostringstream screen;
  attach_unit(screen_unit, &screen);
  EXPECT_THROW(handle_error(" ERROR early", -1), run_stop);
  EXPECT_EQ(screen.str(), " ERROR early Value of error:    -1\n");
  reset_units();
}

// The final message sends the reader to the log only where the log took the
// message; where writing it failed, it gives the cause of that failure.
TEST(HandleError, TheFinalMessagePointsToTheLogOnlyWhereItHoldsTheMessage) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  struct row {
    const char* log;  // "": no log open; "stream": a log that takes every line
    const char* final_message;
  } rows[] = {
      {"stream", " Program terminated. Check file tuk.log"},
      {"", " Program terminated."},
      {"/dev/full", " Program terminated. Writing file tuk.log failed : No space left on device"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.log);
    reset_units();
    std::ostringstream screen, log;
    attach_unit(screen_unit, &screen);
    if (r.log == std::string("stream")) {
      attach_unit(log_unit, &log);
    } else if (*r.log) {
      ASSERT_EQ(open_unit(log_unit, r.log), 0);
    }
    try {
      handle_error(" ERROR in reading", 5);
      FAIL() << "handle_error returned";
    } catch (const run_stop& stop) {
      EXPECT_EQ(stop.final_message(), r.final_message);
    }
    EXPECT_EQ(screen.str(), " ERROR in reading Value of error:     5\n");
    reset_units();
  }
}

TEST(Lowercase, FoldsOnlyTheLettersAToZ) {
  struct row {
    std::string in, out;
  } rows[] = {
      {"PENALTY   ", "penalty   "},
      {"Pedigree", "pedigree"},
      {"A_Z 09-\xC4\xD6", "a_z 09-\xC4\xD6"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(lowercase(r.in), r.out);
  EXPECT_EQ(folded_keyword("  CONSTRAINT  "), "constraint");
  EXPECT_EQ(folded_keyword(" _NULL_"), "_null_");
}

TEST(PrintTime, StampStandsFromColumn61) {
  EXPECT_EQ(time_stamp_line(" TUK started", 9, 11, 2024, 14, 7, 9),
            " TUK started" + std::string(48, ' ') + "09-11-2024 14:07:09");
  // A label longer than 60 columns is overwritten from column 61 on, as the
  // tab in the layout says.
  EXPECT_EQ(time_stamp_line(std::string(65, 'x'), 1, 2, 2026, 0, 0, 0),
            std::string(60, 'x') + "01-02-2026 00:00:00");
}

TEST(ResultFiles, PrefixJoinsDirectlyAndOpenFailureStops) {
  test::temp_dir dir;
  captured_units io;
  const std::string prefix = "  " + (dir.path() / "res_").string() + "  ";
  openresultsfile(prefix, " f_coeff.txt ", 30);
  write_line(30, "first");
  closeresultsfile(30);
  openresultsfile(prefix, "f_coeff.txt", 30);  // replaced, not appended
  write_line(30, "second");
  closeresultsfile(30);
  EXPECT_EQ(test::read_file(dir / "res_f_coeff.txt"), "second\n");

  const std::string missing = (dir.path() / "no_such_dir/").string();
  EXPECT_THROW(openresultsfile(missing, "x.txt", 30), run_stop);
  EXPECT_EQ(io.log.str(), " ERROR in opening file  " + missing +
                              "x.txt : No such file or directory Value of error:     2\n");
}

TEST(Housekeeping, WorksOnFilesWithoutAShell) {
  test::temp_dir dir;
  captured_units io;
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::filesystem::create_directory("res");
  dir.write("res/old.log", "log");
  dir.write("res*.txt.prev", "literal");
  dir.write("resother.txt.prev", "kept");
  renameoldresultfiles("res");
  // The escaped pattern names one file literally; the only log of the folder
  // takes the literal second pattern as its new name.
  EXPECT_FALSE(std::filesystem::exists("res*.txt.prev"));
  EXPECT_TRUE(std::filesystem::exists("resother.txt.prev"));
  EXPECT_TRUE(std::filesystem::exists("res/*.prev"));
  EXPECT_FALSE(std::filesystem::exists("res/old.log"));

  dir.write("tuk.log", "the log\n");
  copylogfile(".\\TUK_", "tuk.log");
  EXPECT_EQ(test::read_file(dir / ".TUK_tuk.log"), "the log\n");
  copylogfile("   ", "tuk.log");
  copylogfile("x;touch INJECTED;", "tuk.log");
  EXPECT_FALSE(std::filesystem::exists("INJECTED"));
  std::filesystem::current_path(cwd);
}

// A copy of the log cut short names the cause of the write that failed (a
// full device, here a file size limit), not a failure of its own making.
TEST(Housekeeping, ACopyOfTheLogCutShortNamesTheCauseOfTheFailedWrite) {
  test::temp_dir dir;
  dir.write("tuk.log", std::string(std::size_t{256} << 10, 'x'));
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit below_the_log{rlim_t{64} << 10, limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &below_the_log), 0);
  // Past the limit a write fails with EFBIG instead of ending the process.
  const auto action = std::signal(SIGXFSZ, SIG_IGN);
  {
    captured_units io;
    EXPECT_THROW(copylogfile("r_", "tuk.log"), run_stop);
    EXPECT_EQ(io.screen.str(),
              " ERROR in writing file  r_tuk.log : File too large Value of error:    27\n");
  }
  std::signal(SIGXFSZ, action);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::filesystem::current_path(cwd);
}

// Every entry under root as "path kind content" (a link: its target), sorted.
std::vector<std::string> listing(const std::filesystem::path& root) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = e.path().lexically_relative(root).string();
    if (e.is_symlink()) {
      out.push_back(rel + " link " + std::filesystem::read_symlink(e.path()).string());
    } else {
      out.push_back(e.is_directory() ? rel + " dir" : rel + " file " + test::read_file(e.path()));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The housekeeping works on files, yet must leave the files that the two
// command lines "rm P\*.txt.prev" and "mv P/*.log P/*.prev" leave; the shell
// itself, run on a copy of the same folder, is the oracle. Where a command
// would move, replace or remove a file of the run, the oracle is what is left
// of the command with that file spared (":" where nothing is left).
TEST(Housekeeping, LeavesTheFilesTheShellCommandsLeave) {
  struct row {
    const char* name;
    std::string prefix;
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    std::vector<std::string> of_run = {};  // files the run reads
    std::string oracle = "";               // empty: the two housekeeping commands
    std::vector<std::pair<std::string, std::string>> links = {};  // name, target
    std::vector<std::pair<std::string, std::string>> hard_links = {};  // name, existing file
  } rows[] = {
      {"nothing matches", "res", {"res"}, {"res/notes.txt"}},
      {"one log and no earlier copy", "res", {"res"}, {"res/a.log", "res/notes.txt"}},
      {"two logs and no folder to take them", "res", {"res"}, {"res/a.log", "res/b.log"}},
      {"logs go into a folder named like an earlier copy", "res/", {"res", "res/old.prev"},
       {"res/a.log", "res/b.log", "res/old.prev/x.log"}},
      {"one log replaces the one earlier copy", "res", {"res"}, {"res/a.log", "res/x.prev"}},
      {"two earlier copies and no folder", "res", {"res"},
       {"res/a.log", "res/p1.prev", "res/p2.prev"}},
      {"no log, an earlier copy goes into a folder named like one", "res",
       {"res", "res/z.prev"}, {"res/a.prev", "res/z.prev/x"}},
      {"hidden logs are no match", "res", {"res"}, {"res/.a.log"}},
      {"default prefix", ".\\TUK_", {".TUK_"},
       {".TUK_*.txt.prev", ".TUK_other.txt.prev", ".TUK_/run.log", ".\\TUK_f_coeff.txt.prev"}},
      {"a folder under the literal name is not removed", "res", {"res*.txt.prev"},
       {"resa.txt.prev"}},
      {"no folder of the prefix", "gone", {}, {"gone.log"}},
      // "rm out\\*.txt.prev": the prefix's backslash escapes the one before
      // the asterisk, which is then a pattern.
      {"a prefix that ends in a backslash", "out\\", {"out", "out\\d.txt.prev"},
       {"out\\a.txt.prev", "out\\b.txt.prev", "out*.txt.prev", "outx.txt.prev", "out/a.log"}},
      {"a prefix that ends in an escaped backslash", "out\\\\", {},
       {"out\\*.txt.prev", "out\\a.txt.prev"}},
      // The shell would remove "my" and what "out\*.txt.prev" matches.
      {"a prefix ending in a backslash read otherwise than the shell reads it", "my out\\", {},
       {"my", "out\\a.txt.prev", "my out\\a.txt.prev"}, {}, ":"},
      // Folder links: the destination is found once, so both logs go.
      {"the way to the destination leads through a source", "out/", {"out", "out/real"},
       {"out/b.log"}, {}, "", {{"out/a.log", "real"}, {"out/z.prev", "a.log"}}},
      // A source that is the same file as its destination: mv refuses it, as
      // the link would take the place of the file it leads to. Into a folder
      // the other sources still go.
      {"a log linked to its own place in the folder", "out/", {"out", "out/zz.prev"},
       {"out/zz.prev/b.log", "out/c.log"}, {}, "", {{"out/b.log", "zz.prev/b.log"}}},
      {"a log linked to the one earlier copy", "out/", {"out"}, {"out/zz.prev"}, {}, "",
       {{"out/a.log", "zz.prev"}}},
      {"a log linked through a folder link to the earlier copy, of two names", "out/", {"out"},
       {"out/zz.prev"}, {}, "", {{"out/d", "."}, {"out/a.log", "d/zz.prev"}},
       {{"out/f", "out/zz.prev"}}},
      {"a log that is a hard link of the earlier copy", "out/", {"out"}, {"out/zz.prev"}, {}, "",
       {}, {{"out/a.log", "out/zz.prev"}}},
      // The same file, yet mv moves: the link it replaces, or the file's
      // other name, keeps the data.
      {"a log linked to the earlier copy, itself a link", "out/", {"out"}, {"out/f"}, {}, "",
       {{"out/zz.prev", "f"}, {"out/a.log", "zz.prev"}}},
      {"a log linked to another name of the earlier copy", "out/", {"out"}, {"out/zz.prev"}, {},
       "", {{"out/a.log", "f"}}, {{"out/f", "out/zz.prev"}}},
      // rm and mv read every word as options, and fail. Either would change
      // the folder: the rm removes a name, the mv moves the others into the
      // folder.
      {"a prefix that starts with a dash", "-out/", {"-out", "-out/zz.prev"},
       {"-out/a.log", "-out/b.prev", "-out/*.txt.prev"}},
      // "mv \/*.log \/*.prev" looks in the root folder; the rm's pattern
      // matches names that start with a backslash.
      {"a lone backslash as prefix", "\\", {},
       {"*.log", "*.prev", "\\a.txt.prev", "\\*.txt.prev", "a.txt.prev"}},

      {"a file of the run named by neither command", "res", {"res"},
       {"res/a.log", "res/notes.txt"}, {"res/notes.txt"}},
      {"a file of the run as the last of the names: the command still fails", "out/", {"out"},
       {"out/old.log", "out/a.prev", "out/z.prev"}, {"out/z.prev"}},
      {"a file of the run as the destination of a rename", "out/", {"out"},
       {"out/a.log", "out/z.prev"}, {"out/z.prev"}, ":"},
      {"a file of the run as the source of a rename", "out/", {"out"}, {"out/a.log"},
       {"out/a.log"}, ":"},
      {"a file of the run among the logs going into a folder", "out/", {"out", "out/old.prev"},
       {"out/a.log", "out/b.log"}, {"out/b.log"}, "mv out/a.log out/old.prev"},
      {"a file of the run where a log would go in the folder", "out/", {"out", "out/old.prev"},
       {"out/a.log", "out/b.log", "out/old.prev/a.log"}, {"out/old.prev/a.log"},
       "mv out/b.log out/old.prev"},
      {"a file of the run in a folder that would move", "out/",
       {"out", "out/data.prev", "out/z.prev"}, {"out/a.log", "out/data.prev/ped.dat"},
       {"out/data.prev/ped.dat"}, "mv out/a.log out/z.prev"},
      {"a file of the run named like the file removed", "res", {}, {"res*.txt.prev"},
       {"res*.txt.prev"}, ":"},
      // The rm has removed that name before the mv's patterns are expanded.
      {"a file of the run named like the file removed, under the folder", "out/", {"out"},
       {"out/*.txt.prev", "out/a.log", "out/b.prev"}, {"out/*.txt.prev"},
       "mv out/a.log out/b.prev"},
      {"an earlier log moves although a file of the run is named like the file removed", "out/",
       {"out"}, {"out/*.txt.prev", "out/tuk.log"}, {"out/*.txt.prev"},
       "mv out/tuk.log 'out/*.prev'"},
      {"a file of the run that the pattern of the rm matches", "out/\\", {"out"},
       {"out/\\a.txt.prev", "out/a.log", "out/b.prev"}, {"out/\\a.txt.prev"},
       "mv out/a.log out/b.prev"},
      // The log being written ("tuk.log" here) would lose its name, and the
      // copy at the end would have nothing to copy.
      {"the run's log as the source of a rename", "./", {}, {"tuk.log"}, {}, ":"},
      {"the run's log among the logs: the command fails", "./", {}, {"old.log", "tuk.log"}},
  };
  // The shell's mv for the lone backslash looks in the root folder: it runs
  // only while no name there matches its patterns, so that it moves nothing.
  bool root_matches = false;
  for (const auto& e : std::filesystem::directory_iterator("/")) {
    const std::string name = e.path().filename().string();
    root_matches |= !name.starts_with('.') && (name.ends_with(".log") || name.ends_with(".prev"));
  }
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.prefix == "\\" && root_matches) {
      std::cout << "not compared: " << r.name << " (the root folder holds *.log or *.prev)\n";
      continue;
    }
    test::temp_dir by_shell, by_program;
    for (const test::temp_dir* d : {&by_shell, &by_program}) {
      for (const auto& name : r.dirs) std::filesystem::create_directory(*d / name);
      for (const auto& name : r.files) d->write(name, name);
      for (const auto& [name, target] : r.links) std::filesystem::create_symlink(target, *d / name);
      for (const auto& [name, file] : r.hard_links) {
        std::filesystem::create_hard_link(*d / file, *d / name);
      }
    }
    const std::string commands =
        r.oracle.empty()
            ? "rm " + r.prefix + "\\*.txt.prev ; mv " + r.prefix + "/*.log " + r.prefix + "/*.prev"
            : r.oracle;
    const std::string in_shell =
        "cd '" + by_shell.path().string() + "' && { " + commands + " ; } >/dev/null 2>&1";
    ASSERT_NE(std::system(in_shell.c_str()), -1);

    captured_units io;
    std::vector<run_file> inputs;
    for (const auto& name : r.of_run) inputs.push_back({data_unit, "data file", name, false});
    set_run_files(inputs);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(by_program.path());
    renameoldresultfiles(r.prefix);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(listing(by_program.path()), listing(by_shell.path()));
    EXPECT_EQ(io.screen.str(), "  \n  \n");
  }
}

TEST(Units, AFileOpenOnOneUnitIsNotReplacedThroughAnother) {
  test::temp_dir dir;
  const std::string log = (dir / "tuk.log").string();
  ASSERT_EQ(open_unit(log_unit, log), 0);
  write_line(log_unit, "kept");
  EXPECT_EQ(open_unit(34, log), EBUSY);
  EXPECT_EQ(open_unit(34, (dir / "." / "tuk.log").string()), EBUSY);
  EXPECT_FALSE(unit_writable(34));
  ASSERT_EQ(open_unit(log_unit, log), 0);  // the same unit may open it anew
  write_line(log_unit, "again");
  close_unit(log_unit);
  EXPECT_EQ(test::read_file(dir / "tuk.log"), "again\n");
  reset_units();
}

// A failed write of a file goes to the run's action in the write that met
// it, with its cause; a stream without a file, a writer that answers its own
// failures and a write made while a stop unwinds only keep theirs, and no
// later write into the failed stream replaces the first cause.
TEST(Units, AFailedWriteIsAnsweredWhereItHappens) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  struct answered {};
  static std::vector<std::pair<int, int>> calls;
  calls.clear();
  const on_write_failure record([](int unit, int status) {
    calls.emplace_back(unit, status);
    throw answered{};
  });
  using failures = std::vector<std::pair<int, int>>;
  ASSERT_EQ(open_unit(fsummary_unit, "/dev/full"), 0);
  const std::string block(3000, 'x');
  EXPECT_EQ(write_text(fsummary_unit, block), 0);  // into the buffer
  // Past the 4 KB buffer: stdio hands it to the device, which is full.
  EXPECT_THROW(write_text(fsummary_unit, block), answered);
  EXPECT_EQ(calls, (failures{{fsummary_unit, ENOSPC}}));
  {
    const on_write_failure only_kept(nullptr);
    EXPECT_EQ(write_line(fsummary_unit, "into the buffer of a failed stream"), ENOSPC);
    EXPECT_EQ(flush_unit(fsummary_unit), ENOSPC);
  }
  EXPECT_THROW(flush_unit(fsummary_unit), answered);
  EXPECT_EQ(calls.size(), 2u);

  struct writes_when_destroyed {
    int& status;
    ~writes_when_destroyed() { status = write_line(fsummary_unit, "a held line"); }
  };
  int unwinding_status = 0;
  try {
    writes_when_destroyed held{unwinding_status};
    throw answered{};
  } catch (const answered&) {
  }
  EXPECT_EQ(unwinding_status, ENOSPC);
  EXPECT_EQ(calls.size(), 2u);

  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  attach_unit(log_unit, &broken);
  EXPECT_EQ(write_line(log_unit, "lost"), EIO);
  EXPECT_EQ(calls.size(), 2u);
  reset_units();
}

// The table of the run's files that the guard checks: inputs first, then the
// outputs in the order they are written, each phase's files only when the
// phase will open them.
TEST(RunFiles, TheTableHoldsEveryFileThePhasesOpen) {
  test::temp_dir dir;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  tuktypestools run;
  run.tukparmfile = "tuk.par";
  run.datafile = "ped.dat  ";
  run.resultsdirectory = " out/";
  run.recodefile = "ids.txt";
  run.gfile = " rel.txt ";
  auto table = [&](const file_plan& plan) {
    std::vector<std::string> rows;
    for (const run_file& f : files_of_run(run, plan)) {
      rows.push_back(std::to_string(f.unit) + (f.output ? " writes " : " reads ") + f.what + " " +
                     f.path);
    }
    return rows;
  };
  EXPECT_EQ(table({}), (std::vector<std::string>{"9 reads parameter file tuk.par",
                                                 "11 writes log file tuk.log"}));
  const std::vector<std::string> pedigree_mode = {
      "9 reads parameter file tuk.par",      "10 reads data file ped.dat",
      "11 writes log file tuk.log",          "21 writes recoded-id file ids.txt",
      "30 writes result file out/f_coeff.txt", "31 writes result file out/F_summary.txt",
      "32 writes result file out/gencont.txt", "33 writes result file out/max_gc.txt",
      "34 writes relationship file rel.txt", "0 writes copy of the log out/tuk.log"};
  EXPECT_EQ(table({.data_parameters = true, .relationship = true}), pedigree_mode);

  // File mode with selection: the relationship file is read, the previous
  // solution too (listed whether it is there or not: an output of the run
  // under its name would be read back), and selection and mating add their
  // files.
  run.source = "FILE";
  run.oldsol_file = "old.txt";
  const std::vector<std::string> file_mode_with_selection = {
      "9 reads parameter file tuk.par", "10 reads data file ped.dat",
      "34 reads relationship file rel.txt", "15 reads previous-solution file old.txt",
      "11 writes log file tuk.log", "21 writes recoded-id file ids.txt",
      "30 writes result file out/f_coeff.txt", "31 writes result file out/F_summary.txt",
      "32 writes result file out/gencont.txt", "33 writes result file out/max_gc.txt",
      "13 writes convergence file tuk_best.txt",
      "14 writes convergence file tuk_conv.txt",
      "12 writes result file out/tuk_MatingList.txt",
      "16 writes result file out/male_list.txt",
      "17 writes result file out/Candidates.txt",
      "0 writes copy of the log out/tuk.log"};
  EXPECT_EQ(table({.data_parameters = true, .relationship = true, .selection = true}),
            file_mode_with_selection);
  dir.write("old.txt", "x\n");
  EXPECT_EQ(table({.data_parameters = true, .relationship = true, .selection = true}),
            file_mode_with_selection);
  std::filesystem::current_path(cwd);
}

// Names are compared by the file they lead to: another spelling, a link and a
// hard link are the same file; two names of files still to be made are the
// same when they lead to the same place.
TEST(RunFiles, ClashesAreFoundByTheFilesNotTheirNames) {
  test::temp_dir dir;
  dir.write("ped.dat", "1 0 0\n");
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink(dir / "ped.dat", dir / "link.dat");
  std::filesystem::create_hard_link(dir / "ped.dat", dir / "hard.dat");
  std::filesystem::create_symlink(dir / "sub", dir / "folder_link");
  const std::string d = dir.path().string() + "/";
  struct row {
    std::string a, b;
    bool same;
  };
  const std::vector<row> rows = {
      {d + "ped.dat", d + "./ped.dat", true},
      {d + "ped.dat", d + "sub/../ped.dat", true},
      {d + "ped.dat", d + "link.dat", true},
      {d + "ped.dat", d + "hard.dat", true},
      {d + "new.txt", d + "./sub/../new.txt", true},
      {d + "sub/new.txt", d + "folder_link/new.txt", true},
      {d + "ped.dat", d + "new.txt", false},
      {d + "new.txt", d + "other.txt", false},
      {"/dev/null", "/dev/null", false},
      {"", "", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.a + " / " + r.b);
    EXPECT_EQ(same_file(r.a, r.b), r.same);
    const std::vector<run_file> files = {{10, "data file", r.a, false},
                                         {21, "recoded-id file", r.b, true}};
    const auto clash = first_clash(files);
    EXPECT_EQ(clash.has_value(), r.same);
    if (clash) {
      EXPECT_EQ(clash_message(clash->first, clash->second),
                " ERROR The recoded-id file " + r.b + " would replace the data file " + r.a);
    }
  }
  // An output clashes with an output written before it, never with itself.
  const std::vector<run_file> outputs = {{11, "log file", d + "out.txt", true},
                                         {30, "result file", d + "res.txt", true},
                                         {34, "relationship file", d + "./out.txt", true}};
  const auto clash = first_clash(outputs);
  ASSERT_TRUE(clash.has_value());
  EXPECT_EQ(clash->first.unit, 34);
  EXPECT_EQ(clash->second.unit, 11);
}

// Inode numbers are unique within one file system only: the same inode on
// two devices is two files, as the roots of two mounted file systems often
// are.
TEST(RunFiles, AFileIsItsDeviceAndInodeTogether) {
  auto existing = [](dev_t device, ino_t inode) {
    file_identity id;
    id.exists = true;
    id.device = device;
    id.inode = inode;
    return id;
  };
  const file_identity file = existing(7, 2);
  struct row {
    const char* what;
    file_identity other;
    bool same;
  } rows[] = {
      {"the same device and inode", existing(7, 2), true},
      {"the same inode on another device", existing(8, 2), false},
      {"another inode on the same device", existing(7, 3), false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(same_identity(file, r.other), r.same);
    EXPECT_EQ(same_identity(r.other, file), r.same);
  }

  const std::vector<std::string> mount_points = {"/", "/proc", "/sys", "/dev", "/dev/shm",
                                                 "/dev/pts", "/run"};
  for (const std::string& a : mount_points) {
    for (const std::string& b : mount_points) {
      const file_identity ia = identify(a), ib = identify(b);
      if (a < b && ia.exists && ib.exists && ia.inode == ib.inode && ia.device != ib.device) {
        SCOPED_TRACE(a + " and " + b);
        EXPECT_FALSE(same_file(a, b));
      }
    }
  }
}

}  // namespace
}  // namespace tuk
