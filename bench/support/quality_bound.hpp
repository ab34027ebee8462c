#pragma once
// How good is a mating set? An upper bound on the fitness of every legal set
// in penalty mode, for benchmarks that judge the search.
//
// Penalty fitness as a function of the contributions x (x_k = count_k / 2N):
//   f(x) = W_MERIT (sum_k x_k merit_k / k_factor(sex k) - expmerit)
//        + W_RELATIONSHIP (vpapv + sum_k apv2_k x_k + x'Ax) / last_genint^2,
// concave since W_RELATIONSHIP <= 0 and A is a relationship matrix. Every
// legal set lies in the region 0 <= x_k <= max_matings_k / 2N with each sex
// summing to 1/2, so for any x in that region the best fitness is at most
// f(x) + max over the region of grad f(x)'(y - x). The inner maximum is a
// greedy fill of each sex by gradient. Frank-Wolfe steps from the set's own x
// (with exact line search) tighten the bound; the smallest one seen is
// returned.
#include <span>

#include "selection/evaluation.hpp"
#include "selection/selection_state.hpp"

namespace tuk {

// The bound, starting from the contributions of start (a complete mating set)
// and taking the given number of Frank-Wolfe steps (0: the bound at start).
double penalty_upper_bound(const selection_view& view, std::span<const mating_pair> start,
                           int frank_wolfe_steps);

}  // namespace tuk
