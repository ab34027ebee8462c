#pragma once
// The first population of the evolutionary algorithm: member 1 from a
// previous-solution file when one exists, then members drawn by roulette over
// the candidates' free capacity, and last a member filled greedily with the
// candidates of highest merit. Every member is evaluated.
//
// Draws: member by member, for each random member one draw per male slot
// head and one per row (male then female for the rows of the slot heads,
// female only for the others), plus the draws of the repairs of the first
// random member.
#include <span>
#include <string>

#include "random/ziggurat.hpp"
#include "selection/evaluation.hpp"
#include "selection/mateset_tools.hpp"
#include "selection/selection_state.hpp"

namespace tuk {

// Ends the run as a population that cannot be created ("Allocation POP
// failed", with the sizes in the log) when the population, the best set and
// the work arrays the search makes with them (the generations', the
// operators', the evaluation's) cannot be held together. Called before any of
// them is made, so that a size beyond the memory costs no work.
void check_search_memory(const candidates& cand, const selection_settings& settings);

// Creates pop (popsize members), best_mating and fills them, member 1 from
// the previous-solution file oldsol_file when it exists; sets the fitness of
// best_value to -1,000,000 and its delta_f to 1 (its other fields stay as
// they are). settings.popsize must be at least 1. Timed on watches.basepop.
void base_population(const selection_view& view, population& pop, mateset& best_mating,
                     mateset_value& best_value, search_tools& tools,
                     const std::string& oldsol_file);

// Reads the previous-solution file name into member, when a file of that name
// exists (false when none does): a header line, then one
// entry per row, the male's and the female's candidate index (an entry may run
// over several lines; values after the second are ignored). A file that cannot
// be opened, an entry that is missing or not an integer, and a male or female
// outside the candidates of that sex end the run with the file's message.
bool read_previous_solution(const std::string& name, const candidates& cand,
                            std::span<mating_pair> member);

}  // namespace tuk
