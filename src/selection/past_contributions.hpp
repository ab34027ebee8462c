#pragma once
// The genes that earlier cohorts still pass on to the next generation.
//
// C(p, a) is the share of animal p in the genes of the cohort born a periods
// before the planned offspring: the number of offspring of p in that cohort
// (twice for an animal that is sire and dam of one offspring) over the number
// of present parents of the cohort. Weighted by the age profile of the parents
// of the last generation (S: survival, W: survival one period on), the
// vectors X1 = C·S and X2 = C·W are reduced with the relationship matrix A of
// all animals to the few terms a mating set is judged with:
//   last_rel = X1'·A·X1 / last_genint², vpapv = X2'·A·X2,
//   apv2(k)  = 2·(A·X2) at candidate k.
// A is never formed: the products come from the pedigree through the indirect
// product, or from a second reading of the relationship file.
#include <cstdint>
#include <vector>

#include "selection/selection_state.hpp"

namespace tuk {

struct tuktypestools;

// The birth time of an inserted parent: at or below it an age is unknown.
inline constexpr std::int32_t unknown_age_btime = -9999;

// 1e-8 rounded to single precision and widened, the threshold of the
// relationship products.
inline const double past_threshold = static_cast<double>(1.0e-8f);

// The time frame of selection. Ages are counted in 64 bits: the birth time of
// the planned offspring may lie one past the 32-bit range.
struct selection_time_frame {
  std::int32_t last_btime = 0;  // the largest birth time of all animals
  std::int64_t birth_time = 0;  // last_btime + 1
  std::int32_t nper = 0;        // past periods accounted for
  std::int64_t age_of(std::int32_t btime) const { return birth_time - btime; }
};

// The realised contributions, held per parent and only for the cohorts in
// which the parent has offspring (ages ascending), so that the table grows
// with the parent links of the last nper cohorts and not with animals x nper.
// A product with a weight vector adds the same terms in the same order as
// the full table would: the terms left out are zeros.
struct realised_contributions {
  std::vector<std::int64_t> start;  // animal p: entries start[p] .. start[p+1]-1; size maxid+2
  std::vector<std::int32_t> age;
  std::vector<double> share;        // C(p, age), each cohort's column summing to 1

  // Sum over the ages of C(p, a)·weight[a], ages ascending.
  double weighted(std::int32_t p, const std::vector<double>& weight) const {
    double sum = 0.0;
    for (std::int64_t e = start[p]; e < start[p + 1]; ++e) {
      sum += share[static_cast<std::size_t>(e)] * weight[static_cast<std::size_t>(age[e])];
    }
    return sum;
  }
};

// C from the parents of every animal of the last nper cohorts.
realised_contributions realised_contributions_of(const tuktypestools& run,
                                                 const selection_time_frame& frame);

// The last generation's age tables (log and summary file), last_genint,
// nlast, last_f, last_merit, and the terms last_rel, vpapv and apv2 from the
// pedigree or, in file mode, from the relationship file, with the report on
// required individuals the file lacks.
void past_generation_terms(const tuktypestools& run, const selection_time_frame& frame,
                           const realised_contributions& contributions, const candidates& cand,
                           past_contributions& past);

}  // namespace tuk
