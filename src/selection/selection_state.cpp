/*
 * Asks for large pages over a block, and sizes and releases the candidates' relationship matrix,
 * whose storage comes from the zeroed allocator.
 */
#include "selection/selection_state.hpp"

#include <sys/mman.h>

#include <cstdint>

#include "frame/format.hpp"
#include "frame/memory.hpp"

namespace tuk {

void ask_for_large_pages(void* p, std::size_t bytes) {
  constexpr std::uintptr_t large = std::uintptr_t{1} << 21;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  // first rounds start up and end rounds the block's end down to a 2 MB boundary. Example: start
  // 0x1FF000 with 0x400000 bytes gives first 0x200000 and end 0x400000, so one whole 2 MB stretch
  // is advised.
  const std::uintptr_t first = (start + large - 1) & ~(large - 1);
  const std::uintptr_t end = (start + bytes) & ~(large - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void candidate_relationships::resize(std::int32_t n) {
  const std::size_t side = static_cast<std::size_t>(n) + 1;
  const std::string message =
      free_format({"ERROR in allocating memory for the relationships of the candidates"});
  if (side * side > values_.max_size()) allocation_failed(message);
  make_or_stop(
      static_cast<std::uint64_t>(side * side) * sizeof(double),
      [&] {
        // Swapping with an empty vector frees the old storage before the new one is taken, so the
        // two are never held at once.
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
