#pragma once
namespace tuk {
struct tuktypestools;
struct selection_state;
// The mating phase: re-pairs the best mating set by the strategy asked for
// and writes the mating list, the male list and the candidate list.
void mating(tuktypestools& run, selection_state& sel);
}  // namespace tuk
