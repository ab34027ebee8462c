#include "selection/selection_groups.hpp"

#include "frame/tuktypestools.hpp"

namespace tuk {

std::vector<namelist_member> ocs_parameters(tuktypestools& run) {
  return {
      {"NMATINGS", &run.nmatings},
      {"OPTIMISE", &run.optimise},
      {"W_MERIT", &run.w_merit},
      {"W_RELATIONSHIP", &run.w_relationship},
      {"DFCONSTRAINT", &run.dfconstraint},
      {"LIMITMALEMATINGS", &run.limitmalematings},
  };
}

std::vector<namelist_member> algorithm_parameters(tuktypestools& run) {
  return {
      {"GENERATIONS", &run.generations},
      {"POPSIZE", &run.popsize},
      {"N_OFFSPRING", &run.n_offspring},
      {"RESTART_INTERVAL", &run.restart_interval},
      {"EXCHANGE_ALGORITHM", &run.exchange_algorithm},
      {"MUTATE_PROBABILITY", &run.mutate_probability},
      {"CROSSOVER_PROBABILITY", &run.crossover_probability},
      {"DIRECTED_MUTATION_PROBABILITY", &run.directed_mutation_probability},
      {"SEED_RNG", &run.seed_rng},
      {"NGENERATIONSNOIMPROVEMENT", &run.ngenerationsnoimprovement},
  };
}

}  // namespace tuk
