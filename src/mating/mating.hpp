#pragma once
// The mating phase: the last phase of a run. It takes the best mating set that
// selection left, re-pairs its dams for the least offspring inbreeding when
// MATINGSTRATEGY asks for it ("mai"), writes the mating summary, the mating
// list, the male list and the candidate list, and frees the shared arrays.
#include "selection/selection_state.hpp"

namespace tuk {
struct tuktypestools;

// The mating phase. Reads MATINGSTRATEGY and REPEATEDMATINGS from run and
// everything else from sel; rewrites the female column of sel.best_mating and
// sel.best_value.avg_inbreeding for "mai". At its end the candidate arrays
// (except merit), the population, the best mating set, newped and the
// relationships no longer exist.
void mating(tuktypestools& run, selection_state& sel);

}  // namespace tuk
