/*
 * Runs the selection phase as four calls in a fixed order, each stage working on the sel filled by
 * the ones before it.
 */
#include "selection/ocs.hpp"

#include "frame/tuktypestools.hpp"
#include "selection/candidate_setup.hpp"
#include "selection/candidate_summary.hpp"
#include "selection/evolutionary_algorithm.hpp"
#include "selection/selection_state.hpp"
#include "selection/start_selection.hpp"

namespace tuk {

void ocs(tuktypestools& run, selection_state& sel) {
  start_selection(run, sel.settings);
  setup_cnrm_ped(run, sel, run.w_nrm);
  candidate_summary(sel);
  // Eight watches are handed over in this order; w_nrm also goes to setup_cnrm_ped above.
  const selection_watches watches{run.w_nrm,    run.w_basepop, run.w_eval,   run.w_repair,
                                  run.w_mutate, run.w_dirmut,  run.w_recomb, run.w_matesel};
  evolutionary_algorithm(sel, watches, run);
}

}  // namespace tuk
