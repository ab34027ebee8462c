/*
 * Sizes the operators' scratch arrays once and routes their lines. While scratch.holding is set,
 * each line is stored in held_lines with a flag for the screen; otherwise it is written at once.
 * write_held_lines later writes a range of the stored lines to the log, and also to the screen
 * where flagged.
 */
#include "selection/mateset_tools.hpp"

#include <algorithm>
#include <string>

#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "frame/units.hpp"
#include "selection/parent_scan.hpp"

namespace tuk {

operator_scratch::operator_scratch(const candidates& cand, const selection_settings& settings) {
  // Candidate arrays are indexed 1..ncands, so one extra element keeps index 0 out of use.
  const auto side = static_cast<std::size_t>(cand.ncands) + 1;
  const auto rows = static_cast<std::size_t>(settings.nmatings > 0 ? settings.nmatings : 0);
  const std::string message =
      free_format({"ERROR in allocating memory for the operators of the evolutionary algorithm"});
  allocate_or_stop(avail, side, message);
  allocate_or_stop(cap, side, message);
  allocate_or_stop(genes, 2 * rows, message);
  allocate_or_stop(order, rows, message);
  allocate_or_stop(eligible, side, message);
  // held_end and noted need one entry per set of a batch. A batch is the population or the
  // offspring, so the larger of the two sizes is used, and a negative setting counts as 0.
  const auto batch = static_cast<std::size_t>(std::max({settings.popsize, settings.n_offspring, 0}));
  allocate_or_stop(held_end, batch, message);
  allocate_or_stop(noted, batch, message);
}

operator_scratch::~operator_scratch() = default;

void operator_log_line(operator_scratch& scratch, std::initializer_list<fmt_item> items) {
  if (scratch.holding) {
    scratch.held_lines.push_back({free_format(items), false});
  } else {
    log_line(items);
  }
}

void operator_screen_and_log_line(operator_scratch& scratch,
                                  std::initializer_list<fmt_item> items) {
  if (scratch.holding) {
    scratch.held_lines.push_back({free_format(items), true});
  } else {
    screen_and_log(items);
  }
}

// Returning end lets the caller resume from there when it writes the next set's lines.
std::size_t write_held_lines(const operator_scratch& scratch, std::size_t line, std::size_t end) {
  for (; line < end; ++line) {
    const operator_scratch::held_line& held = scratch.held_lines[line];
    if (held.on_screen) write_line(screen_unit, held.text);
    write_line(log_unit, held.text);
  }
  return end;
}

}  // namespace tuk
