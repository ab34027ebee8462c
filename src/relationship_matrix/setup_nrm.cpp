#include "relationship_matrix/setup_nrm.hpp"

#include "frame/tuktypestools.hpp"

namespace tuk {
// Placeholder until this phase is written.
void setup_nrm(tuktypestools&) {}
}  // namespace tuk
