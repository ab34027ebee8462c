#include "pedigree_input/readrecode.hpp"

#include "frame/tuktypestools.hpp"

namespace tuk {
// Placeholder until this phase is written.
void readrecode(tuktypestools&) {}
}  // namespace tuk
