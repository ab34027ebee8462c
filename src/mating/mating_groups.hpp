#pragma once
// The members of the group MatingOptions, which the main program reads for
// the mating phase.
#include <vector>

#include "frame/parameter_file.hpp"

namespace tuk {

struct mating_group;

std::vector<namelist_member> mating_options(mating_group& group);

}  // namespace tuk
