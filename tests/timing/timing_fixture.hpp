#pragma once
// Shared set-up of the timing tests: a fake clock, the module back in its
// initial state, the screen and the log captured in string streams.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fake_clock.hpp"
#include "frame/units.hpp"
#include "timing/stopwatch.hpp"
#include "tools/test_support.hpp"
#include "tools/unit_capture.hpp"

namespace tuk::timing::test {

class timing_test : public ::testing::Test {
 protected:
  fake_clock clock;
  std::optional<tuk::test::captured_units> out{std::in_place};
  std::ostringstream& screen = out->screen;
  std::ostringstream& log = out->log;

  void SetUp() override {
    reset_stopwatch();
    use_clock_source(&clock);
    clock.now = cpu_times{10.0f, -1.0f, -1.0f};
    clock.ticks = 1000000;
  }
  void TearDown() override {
    reset_stopwatch();
    use_clock_source(nullptr);
    out.reset();
  }

  // The settings of a run after the first option call of the main program.
  void run_defaults() {
    option_stopwatch({.default_clock = std::vector<std::string>{"cpu ", "wall"},
                      .print_form = "hh:mm:ss"});
  }

  std::vector<std::string> screen_lines() const { return tuk::test::split_lines(screen.str()); }
  std::vector<std::string> log_lines() const { return tuk::test::split_lines(log.str()); }
};

// The lines of one warning block: the probe line, the routine, the line of
// the code, the message, the closing asterisks and an empty line.
inline std::vector<std::string> warning(const std::string& routine, const std::string& code_line,
                                        const std::string& message) {
  return {"  ",
          "      ***** WARNING from TUK Timer routine " + routine + " *****",
          " " + code_line,
          "      " + message,
          "      " + std::string(54, '*'),
          ""};
}

inline std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> blocks) {
  std::vector<std::string> all;
  for (const auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
  return all;
}

}  // namespace tuk::timing::test
