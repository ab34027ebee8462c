#pragma once
// The selection phase, in four stages: the start (start_selection), the
// candidates and the contributions of past cohorts (setup_cnrm_ped), the
// candidate summary and merit scaling (candidate_summary), and the
// evolutionary algorithm with its report (evolutionary_algorithm).
namespace tuk {
struct tuktypestools;
struct selection_state;
// The selection phase: fills sel with the candidates and the best mating set.
void ocs(tuktypestools& run, selection_state& sel);
}  // namespace tuk
