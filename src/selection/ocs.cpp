#include "selection/ocs.hpp"

#include "frame/tuktypestools.hpp"

namespace tuk {
// Placeholder until this phase is written.
void ocs(tuktypestools&) {}
}  // namespace tuk
