#pragma once
// The output units of one test captured in string streams: the screen, the
// log and the summary file (unit 31, which the population-history phase
// leaves open for the later phases to append to). Every unit is reset when
// the capture goes, so no stream outlives it in the registry.
#include <sstream>
#include <string>
#include <vector>

#include "frame/units.hpp"
#include "tools/test_support.hpp"

namespace tuk::test {

struct captured_units {
  std::ostringstream screen, log, summary;

  captured_units() {
    reset_units();
    attach_unit(screen_unit, &screen);
    attach_unit(log_unit, &log);
    attach_unit(fsummary_unit, &summary);
  }
  ~captured_units() { reset_units(); }
  captured_units(const captured_units&) = delete;
  captured_units& operator=(const captured_units&) = delete;

  std::vector<std::string> screen_lines() const { return split_lines(screen.str()); }
  std::vector<std::string> log_lines() const { return split_lines(log.str()); }
  std::vector<std::string> summary_lines() const { return split_lines(summary.str()); }
};

}  // namespace tuk::test
