#pragma once
// The members of the groups OCSParameters and AlgorithmParameters, which the
// main program reads for the selection phase.
#include <vector>

#include "frame/parameter_file.hpp"

namespace tuk {

struct tuktypestools;

std::vector<namelist_member> ocs_parameters(tuktypestools& run);
std::vector<namelist_member> algorithm_parameters(tuktypestools& run);

}  // namespace tuk
