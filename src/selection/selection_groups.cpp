/*
 * Lists, for each of the two parameter groups, every parameter name paired with a pointer to the
 * member of the given group that holds its value. The parameter-file code can then read or echo a
 * group by name.
 */
#include "selection/selection_groups.hpp"

#include "frame/tuktypestools.hpp"

namespace tuk {

// The entries point into group, so the returned list must not be used after group is gone.
std::vector<namelist_member> ocs_parameters(ocs_group& group) {
  return {
      {"NMATINGS", &group.nmatings},
      {"OPTIMISE", &group.optimise},
      {"W_MERIT", &group.w_merit},
      {"W_RELATIONSHIP", &group.w_relationship},
      {"DFCONSTRAINT", &group.dfconstraint},
      {"LIMITMALEMATINGS", &group.limitmalematings},
  };
}

std::vector<namelist_member> algorithm_parameters(algorithm_group& group) {
  return {
      {"GENERATIONS", &group.generations},
      {"POPSIZE", &group.popsize},
      {"N_OFFSPRING", &group.n_offspring},
      {"RESTART_INTERVAL", &group.restart_interval},
      {"EXCHANGE_ALGORITHM", &group.exchange_algorithm},
      {"MUTATE_PROBABILITY", &group.mutate_probability},
      {"CROSSOVER_PROBABILITY", &group.crossover_probability},
      {"DIRECTED_MUTATION_PROBABILITY", &group.directed_mutation_probability},
      {"SEED_RNG", &group.seed_rng},
      {"NGENERATIONSNOIMPROVEMENT", &group.ngenerationsnoimprovement},
  };
}

}  // namespace tuk
