#pragma once
// The relationship-matrix phase: the packed numerator relationship matrix of
// the selection candidates, computed from the pedigree or read from a
// relationship file.
#include <vector>

#include "frame/parameter_file.hpp"

namespace tuk {

struct tuktypestools;

// The members of the group RelationshipMatrix: SOURCE, GFILE, TIMESTEPS.
std::vector<namelist_member> relationship_matrix_members(tuktypestools& run);

// Reads RelationshipMatrix from the start of the parameter file, with its
// echo in the log when echo is set; a faulty group ends the run.
void read_relationship_matrix(tuktypestools& run, bool echo);

// Reads RelationshipMatrix (after a rewind of the parameter file) and builds
// nrm_id, nrm, nnrm, maxage and pedsource; in file mode also rewrites f,
// matings and cohortrel. A negative TIMESTEPS builds nothing and clears
// progstatus. The run state is changed only once the matrix is complete, so a
// failure never leaves a partly filled matrix behind.
void setup_nrm(tuktypestools& run);

}  // namespace tuk
