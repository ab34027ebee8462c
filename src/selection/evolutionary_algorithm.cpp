#include "selection/evolutionary_algorithm.hpp"

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "selection/selection_state.hpp"

namespace tuk {

void evolutionary_algorithm(selection_state&, const selection_watches&) {
  handle_error(free_format({"ERROR The evolutionary algorithm is not available in this build"}));
}

}  // namespace tuk
