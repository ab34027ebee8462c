#pragma once
// The start of selection: the generator is seeded, the two groups are taken
// into the settings, where the criterion, its weights and the operator
// probabilities are normalised (so that the echo of OCSParameters and
// AlgorithmParameters in the log shows the values in force), and the
// parameters that no mating set could satisfy end the run before any
// candidate is looked at.
#include <cstdint>
#include <optional>
#include <string_view>

#include "selection/selection_state.hpp"

namespace tuk {

struct tuktypestools;

// The criterion OPTIMISE names, compared lower-cased and trimmed; none for a
// text that names no criterion.
std::optional<criterion> criterion_of(std::string_view optimise);

// The default of a negative mutation or directed-mutation probability:
// 1 / (4 NMATINGS), the count passed through single precision as the other
// counts of selection are.
double default_operator_probability(std::int32_t nmatings);

// Rewrites OPTIMISE (only when it names no criterion), W_MERIT,
// W_RELATIONSHIP, DFCONSTRAINT and the negative probabilities of settings to
// the values selection works with; sets and returns the criterion.
criterion normalise_selection_parameters(selection_settings& settings);

// Stage 1 of selection: seeds the generator with SEED_RNG, normalises the
// parameters, writes the echo of both groups, the criterion and the result
// file names, checks LIMITMALEMATINGS, POPSIZE and N_OFFSPRING. The run
// state keeps the groups as they were read.
void start_selection(const tuktypestools& run, selection_settings& settings);

}  // namespace tuk
