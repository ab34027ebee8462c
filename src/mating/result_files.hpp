#pragma once
// The three result files of the mating phase: the mating list (one line per
// mating, by sire and then dam), the male list (one line per sire) and the
// candidate list (one line per candidate, used or not).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "mating/mating_input.hpp"
#include "selection/selection_state.hpp"

namespace tuk {
struct tuktypestools;

// Sort key of a mating that lists the matings by sire and, within a sire, by
// dam: sire * (nfcands + 1) + dam. The product is exact: it is below the
// element count of the candidates' relationship matrix, which is far below
// 2^53 for any matrix that fits in memory. A key in single precision would
// tie for different matings from a few thousand candidates per sex on and
// split a sire's matings over several male-list lines.
double mating_sort_key(const mating_pair& p, std::int32_t nfcands);

// A text as its 15-character field holds it: cut to 15 characters, padded
// with blanks at the end.
std::string stored_text(std::string_view text);

// The 15-character field with its trailing blanks moved to the front.
std::string right_adjusted(std::string_view text);

// Writes the mating list, the male list and the candidate list under the
// results prefix, for the mating set sel.best_mating (which must hold
// sel.settings.nmatings rows). Offspring counts come from run.newped;
// relationships from rel. Entries out of range end the run before any file is
// opened (check_mateset).
void write_mating_lists(const tuktypestools& run, const selection_state& sel,
                        const relationship_rows& rel);

}  // namespace tuk
