#pragma once
// Stage 3 of selection: NMATINGS lowered to the matings the candidates can fill,
// the check that some male can fill a male slot, the statistics of the
// candidates in the block "Summary of data used for Optimal Contribution
// Selection" of the summary file, and the constants that scale every
// evaluation of a mating set.
#include <cstdint>
#include <string>

#include "selection/selection_state.hpp"

namespace tuk {

// The statistics of the block. Index 0 stands for the males, 1 for the
// females, 2 for all candidates.
struct candidate_statistics {
  std::int64_t offered[2] = {0, 0};      // matings offered, N1 and N2
  double mean_merit[2] = {0.0, 0.0};     // weighted by the matings offered
  double sd_merit[2] = {0.0, 0.0};       // weighted; 0 where rounding makes the variance negative
  double inbreeding[2] = {0.0, 0.0};     // FF
  double rel[3][3] = {};                 // average relationships, own included
  double rele[3][3] = {};                // own excluded
  double wrel[2][2] = {};                // weighted by the matings offered, own included
  double wrele[2][2] = {};               // weighted, own excluded
  double stdavgrel[3][3] = {};           // spread of each candidate's average relationship
  double rg[3][3] = {};                  // correlation of merit with it
  double random_merit = 0.0;             // expected under random mating
  double random_inbreeding = 0.0;
  double random_relationship = 0.0;      // R0, on the scale of one generation
};

// Matings offered by the male and by the female candidates.
void offered_matings(const candidates& cand, std::int64_t offered[2]);

// Matings the males can fill in whole male slots of limitmalematings.
std::int64_t fillable_male_matings(const candidates& cand, std::int32_t limitmalematings);

candidate_statistics candidate_statistics_of(const candidates& cand,
                                             const candidate_relationships& rel,
                                             const past_contributions& past);

// The 41 rows of the block, as the summary file receives them.
std::string candidate_summary_block(const candidate_statistics& stats, const candidates& cand,
                                    const past_contributions& past);

// The merit scale, expmerit and constraint for the statistics and the
// ceiling on the rate of inbreeding.
merit_scaling merit_scaling_of(const candidate_statistics& stats, const past_contributions& past,
                               double dfconstraint);

// Stage 3: lowers NMATINGS in sel.settings, writes the block and fills
// sel.scale.
void candidate_summary(selection_state& sel);

}  // namespace tuk
