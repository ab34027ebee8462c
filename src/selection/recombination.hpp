#pragma once
// Recombination: one child mating set from two parents, gene by gene (a gene
// is one entry, the male or the female of a row).
//
// Draws: one per gene of the crossover pass (2 x nmatings, the male before
// the female of each row), nmatings - 1 for the random order of the fill,
// then those of repair_mateset when the child had to be completed.
#include <span>

#include "random/ziggurat.hpp"
#include "selection/mateset_tools.hpp"
#include "selection/selection_state.hpp"

namespace tuk {

// Builds child (nmatings rows) from parent1 and parent2, which stay as they
// are. The child takes each gene from the current parent, switching parent
// with the crossover probability, and never gives a candidate more matings
// than allowed; places left empty are filled from the unused genes of both
// parents in one random order; then the male slots are imposed from their
// heads. A child still incomplete is logged, completed from parent 1 and
// repaired. Timed on watches.recomb.
void recombine(const selection_view& view, std::span<const mating_pair> parent1,
               std::span<const mating_pair> parent2, std::span<mating_pair> child,
               search_tools& tools);

}  // namespace tuk
