// Reading watches and the printed forms of their times.
#include "timing_fixture.hpp"

namespace tuk::timing::test {
namespace {

// time_text builds a prefix, then the time in the given form. In "sec" form the field is eight
// wide with two decimals and fills with asterisks once the value no longer fits. In "hh:mm:ss"
// form the hours take four places: 3725.5 s gives 1 h, 2 min and 5.5 s, so "1:02:05.50", and
// 36000000 s is 10000 h, which overflows to "****". "[[hh:]mm:]ss" leaves out leading zero parts.
// A form with trailing blanks still matches, while "HH:MM:SS" in capitals is not known and gives
// empty text.
TEST(timing_forms, PrintedForms) {
  struct form_case {
    std::string form;
    float seconds;
    std::string text;
  };
  const form_case cases[] = {
      {"sec", 5.5f, "  cpu=    5.50"},
      {"sec", 99999.99f, "  cpu=99999.99"},
      {"sec", 100000.0f, "  cpu=********"},
      {"hh:mm:ss", 1.234f, "  cpu=   0:00:01.23"},
      {"hh:mm:ss", 2.5f, "  cpu=   0:00:02.50"},
      {"hh:mm:ss", 0.0f, "  cpu=   0:00:00.00"},
      {"hh:mm:ss", 3725.5f, "  cpu=   1:02:05.50"},
      {"hh:mm:ss   ", 61.25f, "  cpu=   0:01:01.25"},
      {"hh:mm:ss", 36000000.0f, "  cpu=****:00:00.00"},
      // Hundredths that round up to a whole second carry on into the
      // seconds, minutes and hours.
      {"hh:mm:ss", 59.996f, "  cpu=   0:01:00.00"},
      {"hh:mm:ss", 3599.996f, "  cpu=   1:00:00.00"},
      {"hh:mm:ss", 7.994f, "  cpu=   0:00:07.99"},
      // A time below 0 gets no carry: its fraction does not fit.
      {"hh:mm:ss", -0.5f, "  cpu=   0:00:00***"},
      {"[[hh:]mm:]ss", -0.5f, "  cpu=        -0.50"},
      {"[[hh:]mm:]ss", 3725.5f, "  cpu=   1:02:05.50"},
      {"[[hh:]mm:]ss", 125.25f, "  cpu=      2:05.25"},
      {"[[hh:]mm:]ss", 5.5f, "  cpu=         5.50"},
      {"[[hh:]mm:]ss", 59.996f, "  cpu=        60.00"},
      {"[[hh:]mm:]ss", 119.996f, "  cpu=      2:00.00"},
      {"[[hh:]mm:]ss", 3599.996f, "  cpu=   1:00:00.00"},
      {"HH:MM:SS", 5.5f, ""},
  };
  for (const form_case& c : cases) {
    // Labels each failure with the form and the seconds, so the failing row can be told apart in
    // the table.
    SCOPED_TRACE(c.form + " " + std::to_string(c.seconds));
    EXPECT_EQ(time_text("  cpu=", c.seconds, c.form), c.text);
  }
}

// Adds a helper that leaves a stopped watch holding a known cpu and wall time, taken from the fake
// clock.
class print_test : public timing_test {
 protected:
  // A watch named Initialisation with cpu 1.234 s and wall 2.5 s.
  watch_handle timed(const std::string& name = "Initialisation") {
    watch_handle h;
    create_watch(h, name);
    start_watch(h);
    // Moves the fake clock on between start and stop, so the watch holds exactly these amounts and
    // not real elapsed time.
    clock.advance(1.234f, 2.5);
    stop_watch(h);
    return h;
  }
};

// With no form given, print_watch falls back on the "hh:mm:ss" form that run_defaults set; the
// other two rows pass a form explicitly.
TEST_F(print_test, OneWatchInEachForm) {
  struct print_case {
    optional_text form;
    std::string values;
  };
  const print_case cases[] = {
      {std::nullopt, "        cpu=   0:00:01.23 wall=   0:00:02.50"},
      {"sec", "        cpu=    1.23 wall=    2.50"},
      {"[[hh:]mm:]ss", "        cpu=         1.23 wall=         2.50"},
  };
  run_defaults();
  clock.now.cpu = 0.0f;
  const watch_handle h = timed();
  for (const print_case& c : cases) {
    // Clears the captured screen so that screen_lines holds only this case's print.
    screen.str("");
    // Starts err at -1 so the check below shows that print_watch set it to 0 rather than leaving
    // it alone.
    int err = -1;
    // The arguments are the watch, the clock list, the title and the form; a missing title gives
    // the default title line.
    print_watch(h, std::nullopt, std::nullopt, c.form, &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(screen_lines(), (std::vector<std::string>{"  Times printed by TUK Timer:",
                                                        "  Initialisation:", c.values}));
  }
}

// A watch with an empty name prints its values line with no name line above it. A wall-only watch
// that never ran shows a zero wall time. A watch whose clocks are all omitted prints a line of six
// blanks. A missing title gives the default line, an empty title gives no line, and any other
// title is printed as it stands, blanks included.
TEST_F(print_test, TitlesNamesAndOmittedClocks) {
  run_defaults();
  clock.now.cpu = 0.0f;
  const watch_handle named = timed();
  const watch_handle blank = timed("");
  watch_handle wall_only;
  // Created with only the wall clock, so its line has a wall field and no cpu field.
  create_watch(wall_only, std::vector<std::string>{"wall"}, "Wall only");
  watch_handle none = timed("No clocks");
  destroy_watch(none, "cpu");
  find_watch(none)->state[wall_clock] = clock_omitted;  // every clock omitted, still alive

  struct title_case {
    optional_text title;
    std::vector<std::string> head;
  };
  const title_case cases[] = {
      {std::nullopt, {"  Times printed by TUK Timer:"}},
      {"", {}},
      {"   ", {"   "}},
      {"Phase times ", {"Phase times "}},
  };
  const watch_handle list[] = {named, blank, wall_only, none};
  for (const title_case& c : cases) {
    screen.str("");
    print_watch(list, std::nullopt, c.title);
    std::vector<std::string> expected = c.head;
    // The four watches print the same lines under every title; only the lines in front of them
    // change.
    for (const char* line : {"  Initialisation:",
                             "        cpu=   0:00:01.23 wall=   0:00:02.50",
                             "        cpu=   0:00:01.23 wall=   0:00:02.50",
                             "  Wall only:", "       wall=   0:00:00.00",
                             "  No clocks:", "      "}) {
      expected.push_back(line);
    }
    EXPECT_EQ(screen_lines(), expected);
  }
}

// Each problem reports a distinct err value (2048 for the form, 8 for the clock, 1 for the missing
// watch), and printing goes on in each case.
TEST_F(print_test, PrintingErrors) {
  run_defaults();
  clock.now.cpu = 0.0f;
  const watch_handle h = timed();
  // Sends warnings to unit 11, whose text this fixture collects in the log, so they can be told
  // apart from the printed values on the screen.
  option_stopwatch({.io_unit_error = 11});

  int err = -1;
  // The unknown form falls back to "sec", and the empty title leaves out the title line.
  print_watch(h, std::nullopt, "", "HH:MM:SS", &err);
  EXPECT_EQ(err, 2048);
  EXPECT_EQ(screen_lines(), (std::vector<std::string>{"  Initialisation:",
                                                      "        cpu=    1.23 wall=    2.50"}));
  EXPECT_EQ(log_lines(), warning("print_watch", "     Illegal output form HH:MM:SS.",
                                 "Using form 'sec'"));

  // A bad name in the clock list is reported once at the start and once
  // after every value written; the good clocks print as usual.
  screen.str("");
  log.str("");
  print_watch(h, std::vector<std::string>{"cpu", "user", "wall"}, "", std::nullopt, &err);
  EXPECT_EQ(err, 8);
  EXPECT_EQ(screen_lines(), (std::vector<std::string>{"  Initialisation:",
                                                      "        cpu=   0:00:01.23 wall=   0:00:02.50"}));
  const auto user_block = warning("print_watch", "     Invalid clock type user.",
                                  "Requested action not performed on user clock.");
  EXPECT_EQ(log_lines(), joined({user_block, user_block, user_block}));

  // A handle to no watch is passed over.
  screen.str("");
  log.str("");
  // The empty handle is warned about, and only the valid watch's name line and values line are
  // printed.
  const watch_handle list[] = {watch_handle{}, h};
  print_watch(list, std::nullopt, "", std::nullopt, &err);
  EXPECT_EQ(err, 1);
  EXPECT_EQ(screen_lines().size(), 2u);
  EXPECT_EQ(log_lines(), warning("print_watch", "     Watch needs to be created.", "Watch not printed."));
}

// Printing goes to unit 11, whose stream is put in a failed state. Writing the title fails, err
// becomes 256, the warning goes to the screen, and no watch values are printed at all.
TEST_F(print_test, TitleThatCannotBeWrittenEndsThePrint) {
  run_defaults();
  const watch_handle h = timed();
  option_stopwatch({.io_unit_print = 11});
  log.setstate(std::ios::badbit);
  int err = -1;
  print_watch(h, std::nullopt, std::nullopt, std::nullopt, &err);
  EXPECT_EQ(err, 256);
  EXPECT_EQ(screen_lines(), warning("print_watch", "     I/O unit number   11 is not open for writing.",
                                    "Watch values not printed."));
}

// An empty span still prints the default title with err 0. An empty group prints nothing and
// leaves err at 0, even with the clock "hour" and the form "bad".
TEST_F(print_test, EmptyListsAndGroups) {
  run_defaults();
  int err = -1;
  print_watch(std::span<const watch_handle>(), std::nullopt, std::nullopt, std::nullopt, &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(screen_lines(), std::vector<std::string>{"  Times printed by TUK Timer:"});
  screen.str("");
  watchgroup empty;
  print_watch(empty, "hour", std::nullopt, "bad", &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(screen.str(), "");
}

// read_watch over a list gives one row per handle and one column per clock asked for. A handle to
// no watch gives a zero row, err 1 and a warning on the screen. A running watch reads its time so
// far and keeps running.
TEST_F(print_test, ReadingWatches) {
  run_defaults();
  clock.now.cpu = 0.0f;
  const watch_handle a = timed("a");
  watch_handle b;
  create_watch(b, "b");
  start_watch(b);
  clock.advance(0.5f, 1.0);  // b runs

  const std::vector<std::string> wall_cpu = {"wall", "cpu"};
  const watch_handle list[] = {a, watch_handle{}, b};
  int err = -1;
  const watch_values v = read_watch(list, wall_cpu, &err);
  EXPECT_EQ(err, 1);
  ASSERT_EQ(v.rows, 3u);
  ASSERT_EQ(v.cols, 2u);
  // Columns follow the fixed clock order, not the order of the names.
  EXPECT_FLOAT_EQ(v(0, 0), 1.234f);
  EXPECT_FLOAT_EQ(v(0, 1), 2.5f);
  EXPECT_EQ(v(1, 0), 0.0f);
  EXPECT_EQ(v(1, 1), 0.0f);
  EXPECT_NEAR(v(2, 0), 0.5f, 1e-6);
  EXPECT_FLOAT_EQ(v(2, 1), 1.0f);
  EXPECT_EQ(screen_lines(), warning("read_watch", "     Watch needs to be created.",
                                    "Returning 0.0 for all clocks on this watch."));

  // Naming cpu twice still yields two slots: cpu fills the first, and the second stays 0.0 because
  // cpu is the only clock asked for.
  const std::vector<float> twice = read_watch(a, std::vector<std::string>{"cpu", "cpu"}, &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(twice, (std::vector<float>{1.234f, 0.0f}));
  // With no clock names, the run's default clocks (cpu, then wall) are read.
  EXPECT_EQ(read_watch(a), (std::vector<float>{1.234f, 2.5f}));
  EXPECT_FLOAT_EQ(read_watch(b, "wall"), 1.0f);
  const std::vector<float> cpu = read_watch(list, "cpu", &err);
  ASSERT_EQ(cpu.size(), 3u);
  EXPECT_EQ(cpu[0], 1.234f);
  EXPECT_EQ(cpu[1], 0.0f);
  EXPECT_NEAR(cpu[2], 0.5f, 1e-6);
  EXPECT_EQ(find_watch(b)->state[cpu_clock], clock_running);

  screen.str("");
  // A state value outside the known ones makes the read return 0.0 with err 4 and a warning.
  find_watch(a)->state[wall_clock] = 6;
  EXPECT_EQ(read_watch(a, "wall", &err), 0.0f);
  EXPECT_EQ(err, 4);
  EXPECT_EQ(screen_lines(), warning("read_watch", "     Watch named a is in an unknown state.",
                                    "Returning 0.0 for value of wall clock."));
}

}  // namespace
}  // namespace tuk::timing::test
