#pragma once
namespace tuk {
struct tuktypestools;
struct selection_state;
// The selection phase: fills sel with the candidates and the best mating set.
void ocs(tuktypestools& run, selection_state& sel);
}  // namespace tuk
