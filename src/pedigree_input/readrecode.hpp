#pragma once
// The pedigree input: reads the pedigree data file twice, numbers every
// animal so that parents precede their offspring, inserts records for parents
// without their own, checks the pedigree and the birth times, creates the
// per-animal arrays and writes the recoded-id file when asked.
#include <vector>

#include "frame/parameter_file.hpp"

namespace tuk {

struct tuktypestools;

// The members of the group DataParameters: DATAFILE, RESULTSDIRECTORY,
// IGNOREPARENTALPEDIGREEERRORS, RECODEFILE.
std::vector<namelist_member> data_parameters(tuktypestools& run);

void readrecode(tuktypestools& run);

}  // namespace tuk
