#include "selection/sort_shuffle.hpp"

#include <cassert>
#include <cstddef>
#include <utility>

namespace tuk {

namespace {

// Sorts positions left..right (1-based) of keys and order. Parts of at most
// six keys go to an exchange sort; larger ones are partitioned around the key
// at the middle position, with both scans stopping on keys equal to it, and
// the left part is sorted before the right one. The exchanges, and so the
// final order of equal keys, follow from exactly these rules.
void quick_sort_1(std::span<double> keys, std::span<std::int32_t> order, std::ptrdiff_t left,
                  std::ptrdiff_t right) {
  auto key = [&keys](std::ptrdiff_t p) -> double& { return keys[static_cast<std::size_t>(p - 1)]; };
  auto exchange = [&](std::ptrdiff_t a, std::ptrdiff_t b) {
    std::swap(key(a), key(b));
    std::swap(order[static_cast<std::size_t>(a - 1)], order[static_cast<std::size_t>(b - 1)]);
  };
  while (true) {
    if (right < left + 6) {
      for (std::ptrdiff_t i = left; i < right; ++i) {
        for (std::ptrdiff_t j = i + 1; j <= right; ++j) {
          if (key(i) > key(j)) exchange(i, j);
        }
      }
      return;
    }

    const double ref = key((left + right) / 2);
    std::ptrdiff_t i = left - 1;
    std::ptrdiff_t j = right + 1;
    while (true) {
      do ++i; while (key(i) < ref);
      do --j; while (key(j) > ref);
      if (i < j) {
        exchange(i, j);
        continue;
      }
      if (i == j) ++i;
      break;
    }

    if (left < j) quick_sort_1(keys, order, left, j);
    if (!(i < right)) return;
    // The right part is the last thing this step does: loop instead of
    // recursing, which keeps the same order of exchanges.
    left = i;
  }
}

}  // namespace

void quick_sort(std::span<double> keys, std::span<std::int32_t> order) {
  assert(order.size() >= keys.size());
  const auto n = static_cast<std::ptrdiff_t>(keys.size());
  for (std::ptrdiff_t k = 1; k <= n; ++k) order[k - 1] = static_cast<std::int32_t>(k);
  if (n < 2) return;
  quick_sort_1(keys, order, 1, n);
}

void random_order(std::span<std::int32_t> order, std::int32_t n,
                  ziggurat::generator_state& gen) {
  assert(n <= 0 || order.size() >= static_cast<std::size_t>(n));
  for (std::int32_t k = 1; k <= n; ++k) order[k - 1] = k;
  for (std::int32_t p = n; p >= 2; --p) {
    const double u = ziggurat::uni(gen);
    // p passes through single precision on purpose: fixed-seed runs must draw
    // the same r as every other build. For very large p the float may exceed
    // p, so r can come out above p; then nothing is exchanged.
    const auto p_single = static_cast<float>(p);
    const std::int32_t r = static_cast<std::int32_t>(u * static_cast<double>(p_single)) + 1;
    if (r < p) std::swap(order[r - 1], order[p - 1]);
  }
}

void random_order(std::span<std::int32_t> order, std::int32_t n) {
  random_order(order, n, ziggurat::state());
}

}  // namespace tuk
