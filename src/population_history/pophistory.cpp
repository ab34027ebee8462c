#include "population_history/pophistory.hpp"

#include "frame/tuktypestools.hpp"

namespace tuk {
// Placeholder until this phase is written.
void pophistory(tuktypestools&) {}
}  // namespace tuk
