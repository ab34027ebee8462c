#pragma once
// The last stage of selection: base population, the generation loop until a
// stop rule fires, the matings per candidate and the report of the best set.
namespace tuk {
struct selection_state;
struct selection_watches;
void evolutionary_algorithm(selection_state& sel, const selection_watches& watches);
}  // namespace tuk
