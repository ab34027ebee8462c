#pragma once
// The mating phase: the last phase of a run. It takes the best mating set that
// selection left, re-pairs its dams for the least offspring inbreeding when
// MATINGSTRATEGY asks for it ("mai"), writes the mating summary, the mating
// list, the male list and the candidate list, and frees the shared arrays.
#include <cstdint>
#include <span>
#include <vector>

#include "selection/selection_state.hpp"

namespace tuk {
struct tuktypestools;

// The mating phase. Reads MATINGSTRATEGY and REPEATEDMATINGS from run and
// everything else from sel; rewrites the female column of sel.best_mating and
// sel.best_value.avg_inbreeding for "mai". At its end the candidate arrays
// (except merit), the population, the best mating set, newped and the
// relationships no longer exist.
void mating(tuktypestools& run, selection_state& sel);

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
