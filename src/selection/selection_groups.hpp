#pragma once
// The members of the groups OCSParameters and AlgorithmParameters, which the
// main program reads for the selection phase.
#include <vector>

#include "frame/parameter_file.hpp"

namespace tuk {

struct ocs_group;
struct algorithm_group;

std::vector<namelist_member> ocs_parameters(ocs_group& group);
std::vector<namelist_member> algorithm_parameters(algorithm_group& group);

}  // namespace tuk
