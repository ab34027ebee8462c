#pragma once
// One generation of the evolutionary algorithm (mate_and_select): rank
// weights, offspring from parents drawn by roulette, replacement of the
// lowest-ranked members, statistics, tracking of the best set, the
// convergence files, and the restart and exchange steps when they are due.
//
// Draws in one generation: for each offspring two roulette draws, then those
// of its recombination (only when the two parents differ), mutation, directed
// mutation and repair; then those of a restart, member by member; then those
// of an exchange.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "random/ziggurat.hpp"
#include "selection/evaluation.hpp"
#include "selection/mateset_tools.hpp"
#include "selection/selection_state.hpp"

namespace tuk {


// What one generation leaves for the next, and the work arrays of a
// generation, sized once.
struct generation_work {
  explicit generation_work(const selection_settings& settings);

  // The generation of the last replacement of the best set or of the last
  // restart; restarts are timed from it.
  std::int32_t last_change = 0;
  // Best fitness, then median, worst, mean and standard deviation of the
  // population's fitness in the latest generation.
  std::array<double, 5> summary{};

  std::vector<double> keys;             // fitness values to sort
  std::vector<std::int32_t> rank;       // rank r (0-based) -> member (1-based)
  std::vector<double> cumulative;       // cumulative selection weights, member order
  std::vector<mating_pair> offspring;   // n_offspring sets
  std::vector<mateset_value> offspring_value;
};

// Creates the convergence files (files.cnv1_file on best_conv_unit,
// cnv2_file on pop_conv_unit), replacing files of those names; they stay open
// until the run ends. Called once, before generation 0.
void open_convergence_files(const selection_files& files);

// Runs generation sel.igeneration; generation 0 writes the headers of the
// convergence files. settings.popsize must be at least 2.
void mate_and_select(selection_state& sel, generation_work& work, search_tools& tools);

// The key a fitness is ranked by: the fitness itself, or -infinity for a NaN
// fitness, which ranks lowest instead of upsetting the sort.
double rank_key(double fitness);

}  // namespace tuk
