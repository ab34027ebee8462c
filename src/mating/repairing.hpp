#pragma once
// Re-pairing of the dams of a mating set for maximum avoidance of inbreeding.
//
// Every sire keeps his rows and the multiset of dams stays the same: dams only
// move between rows, four rows at a time, so the genetic contributions that
// selection chose are untouched. Each pass draws a fresh random order of all
// rows, cuts it into groups of four and gives each group the best of the 24
// ways of handing its four dams to its four sires. The search ends after 20
// passes in a row without any change, or after 100 passes per mating.
#include <array>
#include <cstdint>
#include <span>

#include "mating/mating_input.hpp"
#include "selection/selection_state.hpp"

namespace tuk {

// The 24 permutations of four dams, in the order the search tries them:
// lexicographic, the identity first. perm[l] is the dam (0..3) given to sire l.
using dam_permutation = std::array<std::int8_t, 4>;
extern const std::array<dam_permutation, 24> group_permutations;

// What the search over one group of four found.
struct group_choice {
  std::int32_t winner = 0;     // index into group_permutations; 0 = the identity
  double best_true = 0.0;      // the winner's true cost
  double identity_true = 0.0;  // the identity's true cost
};

// Tries the 24 permutations in order; one wins when sign times its steering
// cost exceeds sign times the best so far (with sign -1: a strictly smaller
// cost). Ties keep the permutation found first, so the identity is never
// replaced by an equal cost. cost[l][m] is the cost of sire l with dam m.
group_choice best_group_permutation(const double (&steering)[4][4],
                                    const double (&true_cost)[4][4], int sign);

// Re-pairs the dams of mates in place and turns value, the mean offspring
// inbreeding of the set on entry, into the mean after re-pairing. With
// repeatedmatings false a pair that the set already holds in another row
// costs 2.0 when steering the choice (the true costs still count). Draws
// nmatings - 1 uniform deviates per pass, none when there are fewer than four
// matings. Entries out of range end the run (check_mateset).
void optimise_f(std::span<mating_pair> mates, double& value, int sign,
                const relationship_rows& rel, std::int32_t nmcands, std::int32_t nfcands,
                bool repeatedmatings);

}  // namespace tuk
