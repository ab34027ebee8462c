#include "selection/selection_state.hpp"

#include "frame/format.hpp"
#include "frame/memory.hpp"

namespace tuk {

void candidate_relationships::resize(std::int32_t n) {
  const std::size_t side = static_cast<std::size_t>(n) + 1;
  const std::string message =
      free_format({"ERROR in allocating memory for the relationships of the candidates"});
  if (side * side > values_.max_size()) allocation_failed(message);
  make_or_stop(
      static_cast<std::uint64_t>(side * side) * sizeof(double),
      [&] {
        decltype(values_)().swap(values_);
        values_.resize(side * side);
      },
      [&] { allocation_failed(message); });
  n_ = n;
}

void candidate_relationships::release() {
  decltype(values_)().swap(values_);
  n_ = 0;
}

}  // namespace tuk
