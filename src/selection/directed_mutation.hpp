#pragma once
// Directed mutation: the greedy operator of the search. Each visited place of
// a mating set (the male slot heads and every female row) is, with the given
// probability, given the candidate of the same sex whose substitution
// promises the best change of the criterion, predicted by a first-order model
// of the change instead of evaluating the changed set.
//
// Draws: exactly one per visit, nmatings / LIMITMALEMATINGS male slot heads
// and nmatings female rows, row by row with the male first; none at all when
// the probability is below 1e-8 (single precision).
#include <span>

#include "random/ziggurat.hpp"
#include "selection/evaluation.hpp"
#include "selection/mateset_tools.hpp"
#include "selection/selection_state.hpp"

namespace tuk {

// Changes set in place. In constraint mode the set is evaluated with eval once,
// at the first visit that acts. A visit that finds no candidate of the sex
// with a free unit of capacity (the released one included) leaves its place
// as it was and logs a warning. Timed on watches.dirmut.
void directed_mutation(const selection_view& view, std::span<mating_pair> set,
                       double probability, search_tools& tools);

}  // namespace tuk
