#include "mating/mating.hpp"

#include "frame/tuktypestools.hpp"

namespace tuk {
// Placeholder until this phase is written.
void mating(tuktypestools&) {}
}  // namespace tuk
