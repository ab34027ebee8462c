#pragma once
// Stage 2 of selection: the candidates, numbered males first and each sex in
// animal order, with their arrays and the time frame of selection; the terms
// that carry the contributions of past cohorts; and the relationships of the
// candidates copied out of the packed matrix into candidate order. The
// per-animal arrays that no later step reads are freed here, and so is the
// packed matrix.
#include "frame/watch_handle.hpp"

namespace tuk {

struct tuktypestools;
struct selection_state;

// Fills sel.cand, sel.past and sel.rel from the pedigree and the relationship
// matrix of run, timed by the watch w_nrm. Afterwards run no longer holds
// sex, oldped, matings, txt, ebv, btime, nrm and nrm_id.
void setup_cnrm_ped(tuktypestools& run, selection_state& sel, const timing::watch_handle& w_nrm);

}  // namespace tuk
