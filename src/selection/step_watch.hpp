#pragma once
// Times one call of a selection step on its watch. A handle that names no
// watch (the default one, as tests and benchmarks pass) times nothing, so the
// operators can be run without the run's watch table.
#include "timing/stopwatch.hpp"
#include "frame/watch_handle.hpp"

namespace tuk {

class step_watch {
 public:
  explicit step_watch(const timing::watch_handle& watch) : watch_(watch) {
    if (watch_.slot >= 0) timing::start_watch(watch_);
  }
  ~step_watch() {
    if (watch_.slot >= 0) timing::stop_watch(watch_);
  }
  step_watch(const step_watch&) = delete;
  step_watch& operator=(const step_watch&) = delete;

 private:
  timing::watch_handle watch_;
};

}  // namespace tuk
