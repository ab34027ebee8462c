#pragma once
// A clock whose readings the test sets by hand, so that elapsed times and
// printed forms can be checked exactly.
#include <cstdint>

#include "timing/stopwatch.hpp"

namespace tuk::timing::test {

class fake_clock final : public clock_source {
 public:
  cpu_times now;              // returned by every cpu reading
  float cpu_step = 0.0f;      // added to the cpu value after every reading
  std::int64_t ticks = 0;     // the wall tick count
  std::int64_t rate = 10000;  // ticks per second; 0: no wall clock
  int cpu_reads = 0;

  cpu_times cpu_second() override {
    ++cpu_reads;
    cpu_times t = now;
    now.cpu += cpu_step;
    return t;
  }
  std::int64_t tick_count() override { return ticks; }
  std::int64_t tick_rate() override { return rate; }

  // Moves both clocks on by the given seconds.
  void advance(float cpu_seconds, double wall_seconds) {
    now.cpu += cpu_seconds;
    ticks += static_cast<std::int64_t>(wall_seconds * 10000.0 + 0.5);
  }
};

}  // namespace tuk::timing::test
