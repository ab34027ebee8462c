#pragma once
// Placeholder interface of the timing module; replaced by the full module.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "timing/watch_handle.hpp"

namespace tuk::timing {

struct stopwatch_options {
  std::optional<std::vector<std::string>> default_clock;
  std::optional<int> io_unit_print;
  std::optional<int> io_unit_error;
  std::optional<bool> print_errors;
  std::optional<bool> abort_errors;
  std::optional<std::string> print_form;
};

void option_stopwatch(const stopwatch_options& options);
void create_watch(watch_handle& watch, const std::string& name);
void start_watch(const watch_handle& watch);
void stop_watch(const watch_handle& watch);
void print_watch(const watch_handle& watch);
void print_watch(std::span<const watch_handle> watches);
void destroy_watch(watch_handle& watch);

}  // namespace tuk::timing
