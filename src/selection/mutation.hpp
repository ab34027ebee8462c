#pragma once
// Random mutation and repair of one mating set, both in place.
//
// Draw order (fixed-seed runs depend on it):
// - mutate: one draw per male slot head (slots 1..nm), then one per female
//   row, each followed by a second draw when that place mutates;
// - repair_mateset: none unless a female is over-used; then one per unit of
//   female over-use removed, one per emptied male slot refilled and one per
//   emptied female row refilled, in this order.
#include <span>

#include "random/ziggurat.hpp"
#include "selection/mateset_tools.hpp"
#include "selection/selection_state.hpp"

namespace tuk {

// Replaces, each with the given probability, whole male slots and single
// female entries by candidates drawn by roulette over their sex's free
// capacity. The place's own candidate may be drawn again. Legality is neither
// checked nor restored.
void mutate(const selection_view& view, std::span<mating_pair> set, double probability,
            search_tools& tools);

// Reports entries outside their sex's range, re-imposes the male slots when a
// male's free capacity is not a multiple of the slot size, and, when some
// female is over-used, removes over-used entries (whole slots for males, rows
// chosen at random for females) and refills the emptied places by roulette.
// An over-used male alone is left in place; so is one that heads no slot.
void repair_mateset(const selection_view& view, std::span<mating_pair> set, search_tools& tools);

}  // namespace tuk
