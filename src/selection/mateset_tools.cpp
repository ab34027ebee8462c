#include "selection/mateset_tools.hpp"

#include <string>

#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "frame/units.hpp"

namespace tuk {

operator_scratch::operator_scratch(const candidates& cand, const selection_settings& settings) {
  const auto side = static_cast<std::size_t>(cand.ncands) + 1;
  const auto rows = static_cast<std::size_t>(settings.nmatings > 0 ? settings.nmatings : 0);
  const std::string message =
      free_format({"ERROR in allocating memory for the operators of the evolutionary algorithm"});
  allocate_or_stop(avail, side, message);
  allocate_or_stop(cap, side, message);
  allocate_or_stop(genes, 2 * rows, message);
  allocate_or_stop(order, rows, message);
  allocate_or_stop(used, side, message);
  allocate_or_stop(share, side, message);
  allocate_or_stop(rel, side, message);
  allocate_or_stop(delta1, side, message);
  allocate_or_stop(delta2, side, message);
  allocate_or_stop(eligible, side, message);
}

void operator_log_line(operator_scratch& scratch, std::initializer_list<fmt_item> items) {
  if (scratch.holding) {
    scratch.held_lines.push_back(free_format(items));
  } else {
    log_line(items);
  }
}

}  // namespace tuk
