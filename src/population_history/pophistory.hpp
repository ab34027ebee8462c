#pragma once
// The population-history phase: inbreeding coefficients (kept in run.f for
// the later phases), generation coefficients, pedigree completeness and
// generation-interval terms of every animal in "f_coeff.txt"; the summary of
// each birth-time class that opens "F_summary.txt" (left open: later phases
// append to it on unit 31); and the genetic contributions of founders and of
// the ancestors asked for in Contribution groups, in "gencont.txt" and
// "max_gc.txt".
namespace tuk {

struct tuktypestools;

// Reads PopulationHistory where the parameter file's reading stopped, then
// Contribution groups to the end of the file.
void pophistory(tuktypestools& run);

// Reads PopulationHistory and every Contribution group as pophistory will,
// without their echo: a faulty group ends the run with its message.
void check_population_history_groups(tuktypestools& run);

}  // namespace tuk
