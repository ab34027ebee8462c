// The clock state machine and the life of a watch: creation, start, stop,
// pause, resume, reset and destruction, with their totals and warnings.
#include <functional>
#include <map>

#include "timing_fixture.hpp"

namespace tuk::timing::test {
namespace {

using op_fn = std::function<void(const watch_handle&, int*)>;

// Builds the name-to-operation table once, as a function-local static, so both table-driven tests
// share it. Each entry passes std::nullopt as the clock list and forwards the error pointer. A
// misspelt name in a case makes at() throw std::out_of_range instead of quietly running nothing.
const std::map<std::string, op_fn>& operations() {
  static const std::map<std::string, op_fn> ops = {
      {"start_watch", [](const watch_handle& w, int* e) { start_watch(w, std::nullopt, e); }},
      {"stop_watch", [](const watch_handle& w, int* e) { stop_watch(w, std::nullopt, e); }},
      {"pause_watch", [](const watch_handle& w, int* e) { pause_watch(w, std::nullopt, e); }},
      {"end_pause_watch",
       [](const watch_handle& w, int* e) { end_pause_watch(w, std::nullopt, e); }},
      {"reset_watch", [](const watch_handle& w, int* e) { reset_watch(w, std::nullopt, e); }},
  };
  return ops;
}

// One row of the state table. The expected values are what the watch must hold after the
// operation. For example, stop_watch from running adds 13.5 - 10.0 = 3.5 s to the cpu total of
// 2.0, giving 5.5, and adds 1050000 - 1000000 ticks to the wall total of 20000, giving 70000.
struct step_case {
  std::string op;
  std::int32_t before;  // state of both the cpu and the wall clock
  std::int32_t after;
  float cpu_total;
  float cpu_start;
  std::int64_t wall_total;
  std::int64_t wall_start;
  // 0 when the operation is legal or a no-op, 2 for a known state the operation does not accept,
  // and 4 for a state value outside the known ones, such as 7, 0, -1, 5 or 9.
  int err;
  std::string tail;  // clock message after "Watch's cpu clock" (empty: no warning)
};

// Before the operation: start 10.0 s and 1000000 ticks, totals 2.0 s and
// 20000 ticks; the clocks read 13.5 s and 1050000 ticks (5 s later).
const step_case step_cases[] = {
    {"start_watch", clock_stopped, clock_running, 2.0f, 13.5f, 20000, 1050000, 0, ""},
    {"start_watch", clock_running, clock_running, 2.0f, 10.0f, 20000, 1000000, 2, " clock not started."},
    {"start_watch", clock_paused, clock_paused, 2.0f, 10.0f, 20000, 1000000, 2, " clock not started."},
    {"start_watch", clock_omitted, clock_omitted, 2.0f, 10.0f, 20000, 1000000, 0, ""},
    {"start_watch", 7, 7, 2.0f, 10.0f, 20000, 1000000, 4, " clock not started."},
    {"stop_watch", clock_stopped, clock_stopped, 2.0f, 10.0f, 20000, 1000000, 2, " clock not stopped."},
    {"stop_watch", clock_running, clock_stopped, 5.5f, 10.0f, 70000, 1000000, 0, ""},
    {"stop_watch", clock_paused, clock_paused, 2.0f, 10.0f, 20000, 1000000, 2, " clock not stopped."},
    {"stop_watch", clock_omitted, clock_omitted, 2.0f, 10.0f, 20000, 1000000, 0, ""},
    {"stop_watch", 0, 0, 2.0f, 10.0f, 20000, 1000000, 4, " clock not stopped."},
    {"pause_watch", clock_stopped, clock_stopped, 2.0f, 10.0f, 20000, 1000000, 0, ""},
    {"pause_watch", clock_running, clock_paused, 5.5f, 10.0f, 70000, 1000000, 0, ""},
    {"pause_watch", clock_paused, clock_paused, 2.0f, 10.0f, 20000, 1000000, 2, " clock not paused."},
    {"pause_watch", -1, -1, 2.0f, 10.0f, 20000, 1000000, 4, " clock not paused."},
    {"end_pause_watch", clock_stopped, clock_stopped, 2.0f, 10.0f, 20000, 1000000, 0, ""},
    {"end_pause_watch", clock_running, clock_running, 2.0f, 10.0f, 20000, 1000000, 2, " clock remains paused."},
    {"end_pause_watch", clock_paused, clock_running, 2.0f, 13.5f, 20000, 1050000, 0, ""},
    {"end_pause_watch", 5, 5, 2.0f, 10.0f, 20000, 1000000, 4, " clock remains paused."},
    {"reset_watch", clock_stopped, clock_stopped, 0.0f, 10.0f, 0, 1000000, 0, ""},
    {"reset_watch", clock_running, clock_running, 0.0f, 13.5f, 0, 1050000, 0, ""},
    {"reset_watch", clock_paused, clock_paused, 2.0f, 10.0f, 20000, 1000000, 2, " clock not reset."},
    {"reset_watch", 9, 9, 2.0f, 10.0f, 20000, 1000000, 4, " clock not reset."},
};

// Every case starts from a fresh stopwatch and an empty screen, so no state or warning carries
// over from the previous row.
TEST_F(timing_test, EachOperationInEachClockState) {
  for (const step_case& c : step_cases) {
    SCOPED_TRACE(c.op + " from state " + std::to_string(c.before));
    reset_stopwatch();
    screen.str("");
    run_defaults();
    watch_handle h;
    create_watch(h, "Phase");
    watch& w = *find_watch(h);
    // Only index 0 (cpu) and index 3 (wall) take the case's state. The two middle clocks stay
    // omitted, so each warning is expected exactly twice, once per present clock.
    w.state = {c.before, clock_omitted, clock_omitted, c.before};
    w.start[0] = 10.0f;
    w.start_wall = 1000000;
    w.total[0] = 2.0f;
    w.total_wall = 20000;
    // The readings lie after the start values, so any running interval the operation closes is 3.5
    // s of cpu time and 50000 wall ticks.
    clock.now.cpu = 13.5f;
    clock.ticks = 1050000;

    // -1 is not a code the call returns, so a call that never writes the error fails the check
    // instead of passing by accident.
    int err = -1;
    operations().at(c.op)(h, &err);

    EXPECT_EQ(err, c.err);
    EXPECT_EQ(w.state, (std::array<std::int32_t, 4>{c.after, clock_omitted, clock_omitted, c.after}));
    EXPECT_EQ(w.total[0], c.cpu_total);
    EXPECT_EQ(w.start[0], c.cpu_start);
    EXPECT_EQ(w.total_wall, c.wall_total);
    EXPECT_EQ(w.start_wall, c.wall_start);
    // With a tail there is one warning block per present clock, cpu before wall, and each block
    // has the same code line. Code 2 selects the wrong-state line and any other code selects the
    // unknown-state line.
    std::vector<std::string> expected;
    if (!c.tail.empty()) {
      const std::string code_line = c.err == 2
                                        ? "     Watch named Phase is in the wrong state for this operation."
                                        : "     Watch named Phase is in an unknown state.";
      expected = joined({warning(c.op, code_line, "Watch's cpu" + c.tail),
                         warning(c.op, code_line, "Watch's wall" + c.tail)});
    }
    EXPECT_EQ(screen_lines(), expected);
  }
}

// The first clock is tried in every state, including the invalid 7. Destroy must always succeed
// with code 0, free the slot and clear the caller's handle.
TEST_F(timing_test, DestroyReleasesWhateverTheStateWithoutAWord) {
  for (std::int32_t state : {clock_stopped, clock_running, clock_paused, clock_omitted, 7}) {
    SCOPED_TRACE(state);
    reset_stopwatch();
    run_defaults();
    watch_handle h;
    create_watch(h, "Phase");
    find_watch(h)->state = {state, clock_omitted, clock_omitted, clock_stopped};
    // The copy keeps the old slot because destroy_watch clears h itself; this shows the watch is
    // really gone and not just unreachable through h.
    const watch_handle copy = h;
    int err = -1;
    destroy_watch(h, std::nullopt, &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(find_watch(copy), nullptr);
    EXPECT_EQ(h.slot, -1);
  }
  // Checked once after the loop, so no state in the list may produce any output.
  EXPECT_EQ(screen.str(), "");
}

// Sequences of operations with the clocks moved on between them; the totals
// add up the running intervals only.
struct sequence_case {
  std::string name;
  // Each step is either an operation name, or an empty name with an advance of (cpu seconds, wall
  // seconds).
  std::vector<std::pair<std::string, std::pair<float, double>>> steps;  // op, or "" and advance
  float cpu_total;
  std::int64_t wall_total;
};

// Wall ticks run at 10000 per second here. Case 1: 1.5 + 0.25 = 1.75 cpu and (2.0 + 0.5) × 10000 =
// 25000 ticks, and the 100 s gap while stopped adds nothing. Case 2: 1 + 2 = 3 cpu and (1 + 3) s =
// 40000 ticks, with the 10 s pause left out. Case 4: 300000 s alone is 3e9 ticks, beyond a 32-bit
// count, and the total is 5e9.
TEST_F(timing_test, TotalsAddUpRunningIntervalsOnly) {
  const sequence_case cases[] = {
      {"start stop start stop",
       {{"start_watch", {}}, {"", {1.5f, 2.0}}, {"stop_watch", {}}, {"", {100.0f, 100.0}},
        {"start_watch", {}}, {"", {0.25f, 0.5}}, {"stop_watch", {}}},
       1.75f, 25000},
      {"a pause is not counted",
       {{"start_watch", {}}, {"", {1.0f, 1.0}}, {"pause_watch", {}}, {"", {10.0f, 10.0}},
        {"end_pause_watch", {}}, {"", {2.0f, 3.0}}, {"stop_watch", {}}},
       3.0f, 40000},
      {"reset of a running clock measures from the reset",
       {{"start_watch", {}}, {"", {50.0f, 50.0}}, {"reset_watch", {}}, {"stop_watch", {}}},
       0.0f, 0},
      {"wall intervals beyond 60 hours and totals beyond 2^31 ticks",
       {{"start_watch", {}}, {"", {0.0f, 300000.0}}, {"stop_watch", {}}, {"start_watch", {}},
        {"", {0.0f, 200000.0}}, {"stop_watch", {}}},
       0.0f, 5000000000},
  };
  for (const sequence_case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_stopwatch();
    run_defaults();
    watch_handle h;
    create_watch(h, "Phase");
    // The codes of all steps are OR-ed together, so a nonzero code from any step fails the single
    // check after the run.
    int err_or = 0;
    for (const auto& [op, advance] : c.steps) {
      if (op.empty()) {
        clock.advance(advance.first, advance.second);
      } else {
        int err = 0;
        operations().at(op)(h, &err);
        err_or |= err;
      }
    }
    EXPECT_EQ(err_or, 0);
    // The cpu sum is a float and is compared within a few ULPs; wall totals are exact integers.
    EXPECT_FLOAT_EQ(find_watch(h)->total[0], c.cpu_total);
    EXPECT_EQ(find_watch(h)->total_wall, c.wall_total);
  }
  EXPECT_EQ(screen.str(), "");
}

// Only the cpu clock is started. The stop then acts on both clocks: the cpu clock stops with its
// 1.0 s, and the still-stopped wall clock produces code 2 and the only warning.
TEST_F(timing_test, ClocksOfOneWatchMoveIndependently) {
  run_defaults();
  watch_handle h;
  create_watch(h, "Phase");
  start_watch(h, "cpu");
  clock.advance(1.0f, 1.0);
  int err = -1;
  stop_watch(h, std::nullopt, &err);
  EXPECT_EQ(err, 2);
  EXPECT_EQ(find_watch(h)->state[cpu_clock], clock_stopped);
  EXPECT_EQ(find_watch(h)->total[0], 1.0f);
  EXPECT_EQ(screen_lines(),
            warning("stop_watch", "     Watch named Phase is in the wrong state for this operation.",
                    "Watch's wall clock not stopped."));
}

// Without any earlier option call, the first create sets up the defaults by trying all four
// clocks. user and sys are unavailable here, which gives code 8 and one warning each. The name is
// padded with blanks to 132 characters: 13 + 119.
TEST_F(timing_test, CreateBeforeAnyDefaultsOffersAllFourClocks) {
  watch_handle h;
  int err = -1;
  create_watch(h, &err);
  EXPECT_EQ(err, 8);
  const watch& w = *find_watch(h);
  EXPECT_EQ(w.name, "unnamed watch" + std::string(119, ' '));
  EXPECT_EQ(w.state, (std::array<std::int32_t, 4>{clock_stopped, clock_omitted, clock_omitted,
                                                  clock_stopped}));
  EXPECT_EQ(screen_lines(),
            joined({warning("option_stopwatch", "     Invalid clock type user.",
                            "That clock not included in the default clocks."),
                    warning("option_stopwatch", "     Invalid clock type sys.",
                            "That clock not included in the default clocks.")}));
  // The defaults are now cpu and wall, so a second watch is made quietly.
  screen.str("");
  watch_handle second;
  create_watch(second, "Second", &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(screen.str(), "");
}

// Names are stored padded with blanks to 132 characters. A 140-character name is cut to its first
// 132 with code 64. Trailing blanks past 132 are dropped without a warning, and an empty name is
// stored as all blanks.
TEST_F(timing_test, WatchNames) {
  struct name_case {
    std::string given;
    std::string stored;  // trimmed
    int err;
  };
  const std::string long_name = std::string(100, 'a') + std::string(40, 'b');
  const name_case cases[] = {
      {"Initialisation", "Initialisation", 0},
      {long_name, long_name.substr(0, 132), 64},
      {std::string(132, 'c') + "     ", std::string(132, 'c'), 0},
      {"", "", 0},
  };
  run_defaults();
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.given);
    screen.str("");
    watch_handle h;
    int err = -1;
    create_watch(h, c.given, &err);
    EXPECT_EQ(err, c.err);
    const std::string& name = find_watch(h)->name;
    // Checks the full padded length, then the stored prefix, then that everything after the prefix
    // is blank.
    EXPECT_EQ(name.size(), 132u);
    EXPECT_EQ(name.substr(0, c.stored.size()), c.stored);
    EXPECT_EQ(name.find_first_not_of(' ', c.stored.size()), std::string::npos);
    const auto expected = c.err == 0 ? std::vector<std::string>{}
                                     : warning("create_watch",
                                               "     Character string '" + c.given + "' too long.",
                                               "Name shortened to 132 characters.");
    EXPECT_EQ(screen_lines(), expected);
  }
}

// The clock list comes before the name. The only requested clock, user, is unavailable, so code 8
// is set and every clock of the watch is omitted. Start, stop and destroy are then silent no-ops
// with code 0, and destroy still frees the slot.
TEST_F(timing_test, WatchCreatedWithAnUnusableClockHasNoClocks) {
  run_defaults();
  watch_handle h;
  int err = -1;
  create_watch(h, "user", "Nothing", &err);
  EXPECT_EQ(err, 8);
  EXPECT_EQ(screen_lines(), warning("create_watch", "     Invalid clock type user.",
                                    "Requested action not performed on user clock."));
  EXPECT_EQ(find_watch(h)->state, (std::array<std::int32_t, 4>{4, 4, 4, 4}));
  screen.str("");
  start_watch(h, std::nullopt, &err);
  EXPECT_EQ(err, 0);
  stop_watch(h, std::nullopt, &err);
  EXPECT_EQ(err, 0);
  destroy_watch(h, std::nullopt, &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(h.slot, -1);
  EXPECT_EQ(screen.str(), "");
}

// The name count must equal the handle count. On a mismatch, code 32 is set and no watch is
// created, so every handle keeps slot -1.
TEST_F(timing_test, ListCreation) {
  run_defaults();
  std::vector<watch_handle> hs(3);
  const std::vector<std::string> two = {"a", "b"};
  int err = -1;
  create_watch(std::span<watch_handle>(hs), std::nullopt, std::span<const std::string>(two), &err);
  EXPECT_EQ(err, 32);
  for (const watch_handle& h : hs) EXPECT_EQ(h.slot, -1);
  EXPECT_EQ(screen_lines(),
            warning("create_watch", "     Number of names is not equal to number of watches.",
                    "Watches not created."));

  const std::vector<std::string> three = {"a", "b", "c"};
  const std::vector<std::string> clocks = {"wall"};
  create_watch(std::span<watch_handle>(hs), clocks, std::span<const std::string>(three), &err);
  EXPECT_EQ(err, 0);
  for (std::size_t i = 0; i < 3; ++i) {
    // The two-character prefix checks both the name and the blank padding after it.
    EXPECT_EQ(find_watch(hs[i])->name.substr(0, 2), three[i] + " ");
    // Passing a clock list of "wall" gives each watch only the wall clock; the other three are
    // omitted.
    EXPECT_EQ(find_watch(hs[i])->state, (std::array<std::int32_t, 4>{4, 4, 4, 1}));
  }
}

// Destroying one clock leaves the watch and the handle in place. Once the wall clock, the last one
// present, is destroyed, the watch is freed and the handle cleared.
TEST_F(timing_test, PartialDestroyKeepsTheWatch) {
  run_defaults();
  watch_handle h;
  create_watch(h, "Phase");
  const watch_handle before = h;
  int err = -1;
  destroy_watch(h, "cpu", &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(h.slot, before.slot);
  ASSERT_NE(find_watch(h), nullptr);
  EXPECT_EQ(find_watch(h)->state, (std::array<std::int32_t, 4>{4, 4, 4, 1}));
  destroy_watch(h, "wall", &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(h.slot, -1);
  EXPECT_EQ(find_watch(before), nullptr);
}

// A handle that outlived its watch, or a watch named twice in one destroy
// call, refers to no watch: it is reported and never touches another watch.
TEST_F(timing_test, StaleHandlesReferToNoWatch) {
  // The stale handle keeps its old slot, which the new watch may reuse. Starting through it must
  // report code 1 and leave the new watch's cpu clock stopped.
  run_defaults();
  watch_handle h;
  create_watch(h, "Old");
  const watch_handle stale = h;
  destroy_watch(h);
  watch_handle fresh;
  create_watch(fresh, "New");  // may take the freed slot
  int err = -1;
  start_watch(stale, std::nullopt, &err);
  EXPECT_EQ(err, 1);
  EXPECT_EQ(find_watch(fresh)->state[cpu_clock], clock_stopped);
  EXPECT_EQ(screen_lines(),
            warning("start_watch", "     Watch needs to be created.", "Watch not started."));

  screen.str("");
  // The first entry destroys the watch and clears twice[0]. The second entry then holds a stale
  // handle, which produces code 1 and the only warning block.
  std::vector<watch_handle> twice = {fresh, fresh};
  destroy_watch(std::span<watch_handle>(twice), std::nullopt, &err);
  EXPECT_EQ(err, 1);
  EXPECT_EQ(twice[0].slot, -1);
  EXPECT_EQ(find_watch(twice[1]), nullptr);
  EXPECT_EQ(screen_lines(),
            warning("destroy_watch", "     Watch needs to be created.", "Watch not destroyed."));
}

// Both watches are started as a list. The group stop is restricted to the wall clock, so cpu keeps
// running, and each wall total is 4 s × 10000 = 40000 ticks.
TEST_F(timing_test, ListAndGroupFormsActOnEveryWatchInOrder) {
  run_defaults();
  std::vector<watch_handle> hs(2);
  create_watch(std::span<watch_handle>(hs));
  start_watch(std::span<const watch_handle>(hs));
  clock.advance(2.0f, 4.0);
  watchgroup g;
  create_watchgroup(std::span<const watch_handle>(hs), &g);
  const std::vector<std::string> only_wall = {"wall"};
  int err = -1;
  stop_watch(g, only_wall, &err);
  EXPECT_EQ(err, 0);
  for (const watch_handle& h : hs) {
    EXPECT_EQ(find_watch(h)->state[cpu_clock], clock_running);
    EXPECT_EQ(find_watch(h)->state[wall_clock], clock_stopped);
    EXPECT_EQ(find_watch(h)->total_wall, 40000);
  }
  // An empty group is passed over before its clock names are looked at.
  watchgroup empty;
  // "hour" is not a clock name, yet code 0 is returned and nothing is written, because the group
  // holds no watch.
  start_watch(empty, "hour", &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(screen.str(), "");
}

}  // namespace
}  // namespace tuk::timing::test
