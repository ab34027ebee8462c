#pragma once
// The evaluation of a mating set written out step by step: work arrays over all
// candidates for each call, the relationship sum over all candidates with the
// share threshold, legality from the sums over all candidates, the fitness
// rule written out again. The oracle of the fast evaluation in the tests and
// its reference in the benchmark.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "selection/selection_state.hpp"

namespace tuk::test {

inline mateset_value literal_evaluation(const selection_state& sel,
                                        std::span<const mating_pair> mates, double best_fitness) {
  const candidates& cand = sel.cand;
  const selection_settings& s = sel.settings;
  const std::int32_t n = cand.ncands;
  std::vector<std::int32_t> r(cand.max_matings);
  std::vector<double> c(static_cast<std::size_t>(n) + 1, 0.0);
  double sm = 0.0, sk = 0.0, sa = 0.0, si = 0.0;
  const double w = 1.0 / static_cast<double>(2 * s.nmatings);
  const double t = 1.0 / static_cast<double>(3 * s.nmatings);
  for (std::int32_t i = 0; i < s.nmatings; ++i) {
    const std::int32_t m = mates[i].male;
    const std::int32_t f = mates[i].female;
    sm = (sm + cand.merit[m]) + cand.merit[f];
    sk = (sk + cand.merit[m] / sel.scale.k_factor[0]) + cand.merit[f] / sel.scale.k_factor[1];
    sa = (sa + static_cast<double>(cand.age[m])) + static_cast<double>(cand.age[f]);
    c[m] = c[m] + 1;
    c[f] = c[f] + 1;
    r[m] = r[m] - 1;
    r[f] = r[f] - 1;
    si = si + sel.rel(m, f) * 0.5;
  }
  for (std::int32_t k = 1; k <= n; ++k) c[k] = c[k] * w;
  double p = sel.past.vpapv;
  for (std::int32_t i = 1; i <= n; ++i) {
    if (!(c[i] >= t)) continue;
    p = p + (sel.rel(i, i) * c[i] + sel.past.apv2[i]) * c[i];
    for (std::int32_t j = i + 1; j <= n; ++j) {
      if (c[j] >= t) p = p + (sel.rel(j, i) * (2 * c[i])) * c[j];
    }
  }
  mateset_value v;
  const double g = sel.past.last_genint;
  v.genint = sa * w;
  v.std_response = w * sk - sel.scale.expmerit;
  v.avg_relationship = p / (g * g);
  v.avg_inbreeding = si / static_cast<double>(static_cast<float>(s.nmatings));
  v.avg_merit = sm * w;
  v.delta_f = (g * (v.avg_relationship - sel.past.last_rel)) / (2 - sel.past.last_rel);
  std::int32_t neg = 0;
  for (std::int32_t k = 1; k <= n; ++k) neg += std::min(r[k], 0);
  std::int32_t off_slot = 0;
  for (std::int32_t k = 1; k <= cand.nmcands; ++k) {
    off_slot += (cand.max_matings[k] - r[k]) % s.limitmalematings;
  }
  v.legal = neg == 0 && off_slot == 0;
  switch (s.mode) {
    case criterion::penalty:
      v.fitness = s.w_merit * v.std_response + s.w_relationship * v.avg_relationship;
      break;
    case criterion::constraint:
      v.fitness = v.avg_relationship <= sel.scale.constraint
                      ? v.std_response
                      : v.std_response - (v.avg_relationship - sel.scale.constraint) * 1000;
      break;
    case criterion::merit:
      v.fitness = v.avg_merit;
      break;
  }
  // No illegal set above the best: 0.9 x a positive best, 1.1 x a negative one.
  if (!v.legal && v.fitness > best_fitness) {
    v.fitness = best_fitness > 0 ? best_fitness * 0.9 : best_fitness - 0.1 * std::fabs(best_fitness);
    if (v.fitness >= best_fitness) v.fitness = std::nextafter(best_fitness, -1.0e308);
  }
  return v;
}

}  // namespace tuk::test
