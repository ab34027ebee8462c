#include "selection/selection_state.hpp"

#include "frame/format.hpp"
#include "frame/memory.hpp"

namespace tuk {

void candidate_relationships::resize(std::int32_t n) {
  const std::size_t side = static_cast<std::size_t>(n) + 1;
  allocate_or_stop(values_, side * side,
                   free_format({"ERROR in allocating memory for the relationships of the "
                                "candidates"}));
  n_ = n;
}

void candidate_relationships::release() {
  tuk::release(values_);
  n_ = 0;
}

}  // namespace tuk
