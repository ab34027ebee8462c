#include "mating/mating.hpp"

#include "frame/tuktypestools.hpp"
#include "selection/selection_state.hpp"

namespace tuk {
// Placeholder until this phase is written.
void mating(tuktypestools&, selection_state&) {}
}  // namespace tuk
