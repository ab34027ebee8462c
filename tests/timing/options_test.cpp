// Clock names, the options, the error reporter and the inquiry.
#include <chrono>

#include "frame/error_exit.hpp"
#include "timing_fixture.hpp"

namespace tuk::timing::test {
namespace {

// selected_clocks() is indexed cpu, user, sys, wall. Matching is exact and case-sensitive, and
// only trailing blanks are ignored. user and sys, and clocks whose platform reading is unusable,
// get a message naming the clock; other bad names get the generic message. The "sys " row prints
// the trimmed name.
TEST_F(timing_test, ClockNames) {
  struct name_case {
    std::string name;
    float cpu_reading;
    std::int64_t rate;
    std::array<bool, 4> selected;
    std::string code_line;  // empty: no warning
    std::string message;
  };
  const std::string not_this = "Requested action not performed on this clock.";
  const name_case cases[] = {
      {"cpu", 1.0f, 10000, {true, false, false, false}, "", ""},
      {"wall", 1.0f, 10000, {false, false, false, true}, "", ""},
      {"wall   ", 1.0f, 10000, {false, false, false, true}, "", ""},
      {" wall", 1.0f, 10000, {}, "     Invalid clock type  wall.", not_this},
      {"Wall", 1.0f, 10000, {}, "     Invalid clock type Wall.", not_this},
      {"CPU", 1.0f, 10000, {}, "     Invalid clock type CPU.", not_this},
      {"hour", 1.0f, 10000, {}, "     Invalid clock type hour.", not_this},
      {"user", 1.0f, 10000, {}, "     Invalid clock type user.",
       "Requested action not performed on user clock."},
      {"sys ", 1.0f, 10000, {}, "     Invalid clock type sys.",
       "Requested action not performed on sys clock."},
      // A platform without readings: the cpu clock reads negative or not a
      // number, the wall clock has the rate 0.
      {"cpu", -1.0f, 10000, {}, "     Invalid clock type cpu.",
       "Requested action not performed on cpu clock."},
      {"cpu", std::numeric_limits<float>::quiet_NaN(), 10000, {}, "     Invalid clock type cpu.",
       "Requested action not performed on cpu clock."},
      {"wall", 1.0f, 0, {}, "     Invalid clock type wall.",
       "Requested action not performed on wall clock."},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE("'" + c.name + "'");
    screen.str("");
    // The readings are set before the call, because the call judges each clock's availability from
    // them: a negative or NaN cpu reading, or a wall rate of 0.
    clock.now.cpu = c.cpu_reading;
    clock.rate = c.rate;
    int err = -1;
    which_clocks(c.name, "start_watch", &err);
    EXPECT_EQ(selected_clocks(), c.selected);
    // Every reported name, unknown or unavailable, sets code 8.
    EXPECT_EQ(err, c.code_line.empty() ? 0 : 8);
    const auto expected = c.code_line.empty() ? std::vector<std::string>{}
                                              : warning("start_watch", c.code_line, c.message);
    EXPECT_EQ(screen_lines(), expected);
  }
}

// The duplicate "wall" selects the same clock once. Each bad name is reported in list order, and
// code 8 appears once because codes are OR-ed.
TEST_F(timing_test, ClockListSelectsTheGoodNamesAndReportsEachBadOne) {
  const std::vector<std::string> names = {"wall", "user", "cpu", "wall", "sys"};
  int err = -1;
  which_clocks(names, "stop_watch", &err);
  EXPECT_EQ(selected_clocks(), (std::array<bool, 4>{true, false, false, true}));
  EXPECT_EQ(err, 8);
  EXPECT_EQ(screen_lines(),
            joined({warning("stop_watch", "     Invalid clock type user.",
                            "Requested action not performed on user clock."),
                    warning("stop_watch", "     Invalid clock type sys.",
                            "Requested action not performed on sys clock.")}));
  // An empty list selects nothing and overwrites the earlier code with 0.
  which_clocks(std::vector<std::string>{}, "stop_watch", &err);
  EXPECT_EQ(selected_clocks(), (std::array<bool, 4>{}));
  EXPECT_EQ(err, 0);
}

// The inquiry writes each default clock padded to four characters and fills the unused entries
// with four blanks. The trailing blank entries are dropped, so the result lists only the defaults
// in force.
std::vector<std::string> default_clocks_now() {
  std::vector<std::string> list(4, "x");
  std::span<std::string> s(list);
  inquiry_stopwatch({.default_clocks = s});
  while (!list.empty() && list.back() == "    ") list.pop_back();
  return list;
}

// Duplicates are kept in order. A bad name is skipped with code 8 while the good names still
// apply. A fifth name is refused with code 16, the message names that clock, and the first four
// are kept. "none", or a list with no usable name, leaves the earlier "wall" in place.
TEST_F(timing_test, DefaultClockOption) {
  struct option_case {
    std::vector<std::string> given;
    std::vector<std::string> defaults;  // afterwards, starting from ("wall")
    int err;
    std::vector<std::string> code_lines;
  };
  const option_case cases[] = {
      {{"wall", "cpu"}, {"wall", "cpu "}, 0, {}},
      {{"cpu", "cpu"}, {"cpu ", "cpu "}, 0, {}},
      {{"cpu", "user", "wall"}, {"cpu ", "wall"}, 8, {"     Invalid clock type user."}},
      {{"cpu", "wall", "cpu", "wall", "cpu"},
       {"cpu ", "wall", "cpu ", "wall"},
       16,
       {"     Too many clocks specified at clock type cpu"}},
      {{"none"}, {"wall"}, 0, {}},
      {{"Cpu", "sys"}, {"wall"}, 8, {"     Invalid clock type Cpu.", "     Invalid clock type sys."}},
  };
  for (const option_case& c : cases) {
    SCOPED_TRACE(c.given.front() + "... (" + std::to_string(c.given.size()) + ")");
    reset_stopwatch();
    // Every case starts from the defaults ("wall"), which makes the unchanged-default rows
    // checkable.
    option_stopwatch({.default_clock = std::vector<std::string>{"wall"}});
    screen.str("");
    int err = -1;
    option_stopwatch({.default_clock = c.given}, &err);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(default_clocks_now(), c.defaults);
    std::vector<std::string> expected;
    for (const std::string& line : c.code_lines) {
      const auto block = warning("option_stopwatch", line,
                                 "That clock not included in the default clocks.");
      expected.insert(expected.end(), block.begin(), block.end());
    }
    EXPECT_EQ(screen_lines(), expected);
  }
}

// The worked example: a bad clock name while the settings are initial.
TEST_F(timing_test, WarningBlockOfABadDefaultClock) {
  int err = -1;
  option_stopwatch({.default_clock = std::vector<std::string>{"hour"}}, &err);
  EXPECT_EQ(err, 8);
  // The printed block is a two-blank line, a header naming the routine, the code line and the
  // message each shifted one more column right, a line of asterisks, and an empty line.
  EXPECT_EQ(screen.str(),
            "  \n"
            "      ***** WARNING from TUK Timer routine option_stopwatch *****\n"
            "      Invalid clock type hour.\n"
            "      That clock not included in the default clocks.\n"
            "      ******************************************************\n"
            "\n");
}

// Unit 11 is writable in this fixture, while units 42 and 12345 are not: such a request sets 256
// and leaves unit 6. Unit numbers print in a four-wide field, so 12345 shows as ****. Codes
// combine, for example 8 | 256 = 264. Forms are stored padded to twelve characters, and capitals
// are refused with 2048.
TEST_F(timing_test, UnitAndFormOptions) {
  struct option_case {
    std::string name;
    stopwatch_options options;
    int err;
    int iounit, errunit;
    std::string form;
    std::vector<std::string> screen;
  };
  const option_case cases[] = {
      {"units to the log", {.io_unit_print = 11, .io_unit_error = 11}, 0, 11, 11, "sec         ", {}},
      {"error unit not open",
       {.io_unit_error = 42},
       256, 6, 6, "sec         ",
       warning("option_stopwatch", "     I/O unit number   42 is not open for writing.",
               "I/O unit number for errors not reset as requested.")},
      {"print unit not open",
       {.io_unit_print = 12345},
       256, 6, 6, "sec         ",
       warning("option_stopwatch", "     I/O unit number **** is not open for writing.",
               "I/O unit number for printing not reset as requested.")},
      {"bad clock and bad unit", {.default_clock = std::vector<std::string>{"hour"}, .io_unit_print = 42},
       264, 6, 6, "sec         ",
       joined({warning("option_stopwatch", "     Invalid clock type hour.",
                       "That clock not included in the default clocks."),
               warning("option_stopwatch", "     I/O unit number   42 is not open for writing.",
                       "I/O unit number for printing not reset as requested.")})},
      {"form with trailing blanks", {.print_form = "hh:mm:ss   "}, 0, 6, 6, "hh:mm:ss    ", {}},
      {"third form", {.print_form = "[[hh:]mm:]ss"}, 0, 6, 6, "[[hh:]mm:]ss", {}},
      {"form in capitals",
       {.print_form = "HH:MM:SS"},
       2048, 6, 6, "sec         ",
       warning("option_stopwatch", "     Illegal output form HH:MM:SS.", "Default not changed.")},
      // Errors of the clock and unit steps are reported under the switches
      // as they were before the call; the form is checked after them.
      {"bad clock with print errors off",
       {.default_clock = std::vector<std::string>{"hour"}, .print_errors = false},
       8, 6, 6, "sec         ",
       warning("option_stopwatch", "     Invalid clock type hour.",
               "That clock not included in the default clocks.")},
      {"bad form with print errors off", {.print_errors = false, .print_form = "min"}, 2048, 6, 6,
       "sec         ", {}},
  };
  for (const option_case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_stopwatch();
    screen.str("");
    int err = -1;
    option_stopwatch(c.options, &err);
    EXPECT_EQ(err, c.err);
    int iounit = 0, errunit = 0;
    std::string form;
    // Reading the settings back shows that a refused request left the earlier value in place, not
    // just that the code was set.
    inquiry_stopwatch({.io_unit_print = &iounit, .io_unit_error = &errunit, .print_form = &form});
    EXPECT_EQ(iounit, c.iounit);
    EXPECT_EQ(errunit, c.errunit);
    EXPECT_EQ(form, c.form);
    EXPECT_EQ(screen_lines(), c.screen);
  }
}

// Each single-bit code has its own line. Trailing blanks of string1 are trimmed, as with "Pedigree
// " and "cpu ", while the leading blanks of "  11" stay. Code 3, which is two bits, and code 0
// both get the invalid-code line.
TEST_F(timing_test, ReporterCodeLines) {
  struct code_case {
    int code;
    std::string string1;
    std::string line;
  };
  const code_case cases[] = {
      {1, "", "     Watch needs to be created."},
      {2, "Pedigree   ", "     Watch named Pedigree is in the wrong state for this operation."},
      {4, "Pedigree", "     Watch named Pedigree is in an unknown state."},
      {8, "hour", "     Invalid clock type hour."},
      {16, "cpu ", "     Too many clocks specified at clock type cpu"},
      {32, "", "     Number of names is not equal to number of watches."},
      {64, "xyz", "     Character string 'xyz' too long."},
      {128, "Mating", "     Watch named Mating not found in given group."},
      {256, "  11", "     I/O unit number   11 is not open for writing."},
      {512, "", "     Failed to allocate required memory."},
      {1024, "", "     Error occurred while deallocating memory."},
      {2048, "min", "     Illegal output form min."},
      {3, "", "     Error handler called with invalid error code."},
      {0, "", "     Error handler called with invalid error code."},
  };
  for (const code_case& c : cases) {
    SCOPED_TRACE(c.code);
    screen.str("");
    // Starting at 4096 shows that the reporter ORs its code into the existing error instead of
    // replacing it.
    int err = 4096;
    err_handler_watch(c.code, "some_routine", c.string1, "The message.", &err);
    EXPECT_EQ(err, 4096 | c.code);
    EXPECT_EQ(screen_lines(), warning("some_routine", c.line, "The message."));
  }
}

// Setting badbit on the log makes error unit 11 unwritable. The reporter prints a notice on print
// unit 6, switches the error unit to 6, and then prints the warning there.
TEST_F(timing_test, ErrorUnitThatCannotBeWrittenFallsBackToThePrintUnit) {
  option_stopwatch({.io_unit_error = 11});
  log.setstate(std::ios::badbit);
  int err = -1;
  start_watch(watch_handle{}, std::nullopt, &err);
  EXPECT_EQ(err, 1);
  // The notice on the print unit, then the block without a second probe.
  std::vector<std::string> block =
      warning("start_watch", "     Watch needs to be created.", "Watch not started.");
  block.erase(block.begin());
  EXPECT_EQ(screen_lines(),
            joined({{"  ",
                     "      ***** WARNING from TUK Timer error handler *****",
                     "      Unable to write to error I/O unit           11",
                     "      Switching error output to printed output unit            6",
                     "      ************************************************",
                     ""},
                    block}));
  int errunit = 0;
  inquiry_stopwatch({.io_unit_error = &errunit});
  // The switch to unit 6 lasts beyond the call that triggered it.
  EXPECT_EQ(errunit, 6);
}

// With both units on the broken log, the reporter has nowhere to write: it records code 1 and
// nothing reaches the screen.
TEST_F(timing_test, NeitherUnitWritableRecordsTheCodeOnly) {
  option_stopwatch({.io_unit_print = 11, .io_unit_error = 11});
  log.setstate(std::ios::badbit);
  int err = -1;
  stop_watch(watch_handle{}, std::nullopt, &err);
  EXPECT_EQ(err, 1);
  EXPECT_EQ(screen.str(), "");
}

TEST_F(timing_test, PrintErrorsOffWritesNothing) {
  option_stopwatch({.print_errors = false});
  int err = -1;
  start_watch(watch_handle{}, "hour", &err);
  // 9 = 1 for the uncreated watch | 8 for the clock "hour". Both checks still run when printing is
  // off.
  EXPECT_EQ(err, 9);
  EXPECT_EQ(screen.str(), "");
}

// The option call's own unit error, 256, does not abort even though it turns aborting on. The next
// error then throws run_stop, after its warning and the abort line when printing is on, and
// silently when printing is off.
TEST_F(timing_test, AbortOnErrorsEndsTheRun) {
  struct abort_case {
    bool print_errors;
    std::vector<std::string> screen;
  };
  const abort_case cases[] = {
      {true, joined({warning("start_watch", "     Watch needs to be created.", "Watch not started."),
                     {" Program aborting: user request to abort on errors in TUK Timer."}})},
      {false, {}},
  };
  for (const abort_case& c : cases) {
    SCOPED_TRACE(c.print_errors);
    reset_stopwatch();
    screen.str("");
    // The call that switches aborting on does not stop at its own error.
    int err = -1;
    option_stopwatch({.io_unit_print = 42, .print_errors = c.print_errors, .abort_errors = true},
                     &err);
    EXPECT_EQ(err, 256);
    screen.str("");
    EXPECT_THROW(start_watch(watch_handle{}), run_stop);
    EXPECT_EQ(screen_lines(), c.screen);
  }
}

TEST_F(timing_test, InquiryAfterTheRunsOptionCalls) {
  run_defaults();
  option_stopwatch({.io_unit_print = 11, .io_unit_error = 11, .print_errors = true,
                    .abort_errors = false});
  // With the cpu reading advancing by 0.01 s per step, the reported cpu precision is that step.
  // The wall precision is 1 / 10000 ticks per second = 0.0001 s.
  clock.cpu_step = 0.01f;
  std::vector<std::string> clocks(3, "?");
  std::span<std::string> clock_span(clocks);
  int iounit = 0, errunit = 0;
  bool print_errors = false, abort_errors = true;
  std::string form, version(5, '?');
  bool cpu = false, user = true, sys = true, wall = false;
  float cpu_prec = -1.0f, wall_prec = -1.0f;
  int err = -1;
  inquiry_stopwatch({.default_clocks = clock_span, .io_unit_print = &iounit,
                     .io_unit_error = &errunit, .print_errors = &print_errors,
                     .abort_errors = &abort_errors, .print_form = &form, .cpu_avail = &cpu,
                     .user_avail = &user, .sys_avail = &sys, .wall_avail = &wall,
                     .cpu_prec = &cpu_prec, .wall_prec = &wall_prec, .version = &version},
                    &err);
  EXPECT_EQ(err, 0);
  // A three-entry list gets the two defaults padded to four characters, and a blank entry for the
  // third.
  EXPECT_EQ(clocks, (std::vector<std::string>{"cpu ", "wall", "    "}));
  EXPECT_EQ(iounit, 11);
  EXPECT_EQ(errunit, 11);
  EXPECT_TRUE(print_errors);
  EXPECT_FALSE(abort_errors);
  EXPECT_EQ(form, "hh:mm:ss    ");
  EXPECT_TRUE(cpu);
  EXPECT_FALSE(user);
  EXPECT_FALSE(sys);
  EXPECT_TRUE(wall);
  EXPECT_NEAR(cpu_prec, 0.01f, 1e-6);
  EXPECT_FLOAT_EQ(wall_prec, 0.0001f);
  EXPECT_EQ(version, "1.0  ");
  // The inquiry writes nothing, neither to the screen nor to unit 11, which is the log.
  EXPECT_EQ(screen.str() + log.str(), "");
}

// Three defaults are in force but the list holds one entry, so only the first default is written
// and nothing is written past the list's end.
TEST_F(timing_test, InquiryWritesNoMoreClocksThanTheListHolds) {
  option_stopwatch({.default_clock = std::vector<std::string>{"cpu", "wall", "cpu"}});
  std::vector<std::string> one(1);
  std::span<std::string> s(one);
  inquiry_stopwatch({.default_clocks = s});
  EXPECT_EQ(one, std::vector<std::string>{"cpu "});
}

// Without earlier options, the inquiry sets the defaults up exactly as the first create does: cpu
// and wall are kept, code 8 is set, and there are two six-line warning blocks.
TEST_F(timing_test, InquiryOfTheDefaultClocksSetsThemWhenUnset) {
  std::vector<std::string> list(2);
  std::span<std::string> s(list);
  int err = -1;
  inquiry_stopwatch({.default_clocks = s}, &err);
  EXPECT_EQ(err, 8);
  EXPECT_EQ(list, (std::vector<std::string>{"cpu ", "wall"}));
  EXPECT_EQ(screen_lines().size(), 12u);  // the user and sys warnings
}

// The cpu reading does not advance in this test, so the precision search must give up with 0
// within the time bound instead of waiting forever.
TEST_F(timing_test, CpuPrecisionGivesUpWhenTheReadingNeverMoves) {
  float prec = -1.0f;
  const auto t0 = std::chrono::steady_clock::now();
  inquiry_stopwatch({.cpu_prec = &prec});
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(prec, 0.0f);
  EXPECT_LT(waited, std::chrono::seconds(5));
}

// A plain TEST without the fixture. Passing nullptr selects the platform source: the cpu reading
// must be non-negative, user and sys read -1, and wall is available with a precision of 0.0001 s.
TEST(timing_platform, PlatformClocks) {
  use_clock_source(nullptr);
  float cpu = -2.0f, user = 0.0f, sys = 0.0f;
  cpu_second(cpu, user, sys);
  EXPECT_GE(cpu, 0.0f);
  EXPECT_EQ(user, -1.0f);
  EXPECT_EQ(sys, -1.0f);
  float wall_prec = 0.0f;
  bool wall = false;
  inquiry_stopwatch({.wall_avail = &wall, .wall_prec = &wall_prec});
  EXPECT_TRUE(wall);
  EXPECT_FLOAT_EQ(wall_prec, 0.0001f);
}

}  // namespace
}  // namespace tuk::timing::test
