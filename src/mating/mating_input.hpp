#pragma once
// What the mating phase reads of selection, checked and put in the form its
// loops want: the relationships as rows, and a mating set whose entries are
// candidates of their column's sex.
#include <cstdint>
#include <span>
#include <vector>

#include "selection/selection_state.hpp"

namespace tuk {

// The relationships the phase reads, as rows: row[k][l] is the relationship of
// candidates k and l (1 + F on the diagonal), k and l 1-based, row[0] unused.
// Each row is contiguous over all candidates, so a candidate's averages over
// the others are one pass along its row.
struct relationship_rows {
  std::vector<const double*> row;
  double operator()(std::int32_t k, std::int32_t l) const { return row[k][l]; }
};

// The rows of a candidate relationship matrix; valid while it is not resized
// or released.
relationship_rows rows_of(const candidate_relationships& rel);

// Ends the run when a row of the mating set names a male outside 1..nmcands
// or a female outside nmcands+1..nmcands+nfcands: such an entry would index
// the candidate arrays out of their bounds. The lines "ERROR in mateset :
// males out of range" and "... females out of range" go to the screen and the
// log first, then the error exit names the first bad mating.
void check_mateset(std::span<const mating_pair> mates, std::int32_t nmcands,
                   std::int32_t nfcands);

}  // namespace tuk
