#pragma once
// Sorting and shuffling for selection and mating. Fixed-seed runs repeat
// themselves only if ties are broken exactly as quick_sort breaks them and the
// shuffle consumes exactly its stated number of draws, so neither may be
// replaced by a library sort or shuffle.
//
// Positions and the values in an order array are 1-based: order[k - 1] holds
// the order value of position k (so callers with 1-based arrays pass
// span.subspan(1)).
#include <cstdint>
#include <span>

#include "random/ziggurat.hpp"

namespace tuk {

// Sorts keys ascending in place. order[0 .. n-1] (n = keys.size(); order may be
// longer) is set to 1..n first and permuted with the keys, so afterwards
// order[k - 1] is the position key k held before the sort. Not stable: equal
// keys end in the order the partition leaves them. Keys must not be NaN.
void quick_sort(std::span<double> keys, std::span<std::int32_t> order);

// Sets order[0 .. n-1] to a random permutation of 1..n, drawing the uniform
// deviate exactly n - 1 times when n >= 2 and never otherwise. order must hold
// at least n elements. The draws come from gen; the form without it draws
// from the run's generator.
void random_order(std::span<std::int32_t> order, std::int32_t n, ziggurat::generator_state& gen);
void random_order(std::span<std::int32_t> order, std::int32_t n);

}  // namespace tuk
