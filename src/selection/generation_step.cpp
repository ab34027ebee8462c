#include "selection/generation_step.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "frame/run_services.hpp"
#include "frame/units.hpp"
#include "selection/batch.hpp"
#include "selection/directed_mutation.hpp"
#include "selection/mutation.hpp"
#include "selection/recombination.hpp"
#include "selection/sort_shuffle.hpp"
#include "selection/step_watch.hpp"

namespace tuk {

namespace {

// The layouts of the convergence lines, parsed once.
const layout& population_header_layout() {
  static const layout parsed("(A10,A11,4A14)");
  return parsed;
}
const layout& population_line_layout() {
  static const layout parsed("(I10,E16.8,4E14.6)");
  return parsed;
}
const layout& solution_header_layout() {
  static const layout parsed("(A10,4A14,A10)");
  return parsed;
}
const layout& solution_line_layout() {
  static const layout parsed("(I10,E16.8,3E14.6,F8.3)");
  return parsed;
}
const layout& screen_header_layout() {
  static const layout parsed("(TR1,A10,4A14,A10,/)");
  return parsed;
}
const layout& screen_line_layout() {
  static const layout parsed("('+',I10,E16.8,3E14.6,F8.3)");
  return parsed;
}

// Fills work.keys with the rank keys of the population's fitness and sorts
// them; work.rank then lists the members from the lowest fitness up.
void rank_population(const population& pop, generation_work& work) {
  const auto n = static_cast<std::size_t>(pop.popsize());
  for (std::size_t i = 0; i < n; ++i) work.keys[i] = rank_key(pop.value[i].fitness);
  quick_sort(std::span(work.keys).first(n), work.rank);
}

// The first member (0-based) whose cumulative weight exceeds u. The weights
// add up to 1 up to rounding and u < 1, so one is found; should rounding
// leave none, the highest-ranked member is taken.
std::int32_t draw_parent(const generation_work& work, std::int32_t popsize, double u) {
  for (std::int32_t i = 0; i < popsize; ++i) {
    if (work.cumulative[i] > u) return i;
  }
  return work.rank[popsize - 1] - 1;
}

void copy_set(std::span<const mating_pair> from, std::span<mating_pair> to) {
  std::copy(from.begin(), from.end(), to.begin());
}

}  // namespace

double rank_key(double fitness) {
  return std::isnan(fitness) ? -std::numeric_limits<double>::infinity() : fitness;
}

generation_work::generation_work(const selection_settings& settings) {
  const auto popsize = static_cast<std::size_t>(std::max(settings.popsize, 0));
  const auto n_offspring = static_cast<std::size_t>(std::max(settings.n_offspring, 0));
  const auto rows = static_cast<std::size_t>(std::max(settings.nmatings, 0));
  const std::string message =
      free_format({"ERROR in allocating memory for the generations of the evolutionary algorithm"});
  allocate_or_stop(keys, popsize, message);
  allocate_or_stop(rank, popsize, message);
  allocate_or_stop(cumulative, popsize, message);
  allocate_or_stop(offspring, n_offspring * rows, message);
  allocate_or_stop(offspring_value, n_offspring, message);
}

void open_convergence_files(const selection_files& files) {
  openresultsfile("", files.cnv1_file, best_conv_unit);
  openresultsfile("", files.cnv2_file, pop_conv_unit);
}

namespace {

// Rank weights 2(r-1)/(popsize-1) for ranks r = 1..popsize, formed in single
// precision: 0 for the lowest member, 2 for the highest. Normalised and
// cumulated in member order, into work.cumulative.
void weigh_members(const population& pop, generation_work& work) {
  const std::int32_t popsize = pop.popsize();
  rank_population(pop, work);
  const float denominator = static_cast<float>(popsize - 1);
  double weight_sum = 0.0;
  for (std::int32_t r = 0; r < popsize; ++r) {
    const double weight = static_cast<double>(static_cast<float>(2 * r) / denominator);
    work.cumulative[work.rank[r] - 1] = weight;
    weight_sum += weight;
  }
  double running = 0.0;
  for (std::int32_t i = 0; i < popsize; ++i) {
    running += work.cumulative[i] / weight_sum;
    work.cumulative[i] = running;
  }
}

// The generation's offspring, all made from the population as it stood at
// the start: two parents by roulette, a copy or their recombination, then
// mutation, directed mutation, repair and evaluation.
void breed_offspring(const selection_view& view, const population& pop, generation_work& work,
                     search_tools& tools) {
  const selection_settings& settings = view.settings;
  const auto rows = static_cast<std::size_t>(settings.nmatings);
  ziggurat::generator_state& gen = tools.gen;
  build_then_evaluate(
      settings.n_offspring, work.offspring, work.offspring_value, tools,
      [&](std::int32_t o) {
        const std::span<mating_pair> child = std::span(work.offspring).subspan(o * rows, rows);
        std::fill(child.begin(), child.end(), mating_pair{});
        const std::int32_t parent1 = draw_parent(work, pop.popsize(), ziggurat::uni(gen));
        const std::int32_t parent2 = draw_parent(work, pop.popsize(), ziggurat::uni(gen));
        if (parent1 == parent2) {
          copy_set(pop.member(parent1), child);
        } else {
          recombine(view, pop.member(parent1), pop.member(parent2), child, tools);
        }
        mutate(view, child, settings.mutate_probability, tools);
        directed_mutation(view, child, settings.directed_mutation_probability, tools);
        repair_mateset(view, child, tools);
      });
}

// Offspring o takes the place of the member at rank o of the ranking made
// before any offspring existed, whatever the fitness of either.
void replace_lowest(population& pop, const generation_work& work, std::int32_t n_offspring) {
  const auto rows = static_cast<std::size_t>(pop.nmatings());
  for (std::int32_t o = 0; o < std::min(n_offspring, pop.popsize()); ++o) {
    const std::int32_t member = work.rank[o] - 1;
    copy_set(std::span(work.offspring).subspan(o * rows, rows), pop.member(member));
    pop.value[member] = work.offspring_value[o];
  }
}

// Median, worst, mean and standard deviation of the renewed population's
// fitness into work.summary[1..4]; the ranking is renewed with them.
void population_statistics(const population& pop, generation_work& work) {
  const std::int32_t popsize = pop.popsize();
  rank_population(pop, work);
  work.summary[1] = work.keys[std::max(popsize / 2, 1) - 1];
  work.summary[2] = work.keys[0];
  double sum = 0.0;
  for (std::int32_t i = 0; i < popsize; ++i) sum += pop.value[i].fitness;
  const double mean = sum / static_cast<double>(static_cast<float>(popsize));
  double squares = 0.0;
  for (std::int32_t i = 0; i < popsize; ++i) {
    const double d = pop.value[i].fitness - mean;
    squares += d * d;
  }
  work.summary[3] = mean;
  work.summary[4] = std::sqrt(squares / static_cast<double>(static_cast<float>(popsize - 1)));
}

// The best set: seeded in generation 0 from the lowest member, then
// replaced by a strictly fitter legal member, or by any legal member while
// the best is not legal. True when it was replaced.
bool track_best(selection_state& sel, generation_work& work) {
  const population& pop = sel.pop;
  mateset_value& best = sel.best_value;
  if (sel.igeneration == 0) {
    const std::int32_t lowest = work.rank[0] - 1;
    best = pop.value[lowest];
    copy_set(pop.member(lowest), sel.best_mating);
  }
  bool replaced = false;
  for (std::int32_t i = 0; i < pop.popsize(); ++i) {
    const mateset_value& value = pop.value[i];
    if ((value.fitness > best.fitness && value.legal) || (!best.legal && value.legal)) {
      best = value;
      copy_set(pop.member(i), sel.best_mating);
      sel.last_gen_improved = sel.igeneration;
      work.last_change = sel.igeneration;
      replaced = true;
    }
  }
  work.summary[0] = best.fitness;
  return replaced;
}

// The lines of a reported generation: in generation 0 first the headers,
// then the population line to its file and the log, the solution line to
// its file and, after a "+", to the screen.
void report_generation(const selection_state& sel, const generation_work& work) {
  const std::int32_t igeneration = sel.igeneration;
  const mateset_value& best = sel.best_value;
  if (igeneration == 0) {
    const std::string population_header =
        population_header_layout()({"Generation", "Best", "Median", "Worst", "Mean", "Std"});
    write_text(log_unit, population_header);
    write_text_or_stop(pop_conv_unit, population_header);
    write_text_or_stop(best_conv_unit, solution_header_layout()({"Generation", "Evaluation", "Merit",
                                                                 "Avg.rel", "dF", "Genint"}));
    write_text(screen_unit, screen_header_layout()({"Generation", "Evaluation", "Merit", "Avg.rel",
                                                    "dF", "Genint"}));
  }
  const std::string population_line =
      population_line_layout()({igeneration, work.summary[0], work.summary[1], work.summary[2],
                                work.summary[3], work.summary[4]});
  write_text_or_stop(pop_conv_unit, population_line);
  write_text(log_unit, population_line);
  write_text_or_stop(best_conv_unit,
                     solution_line_layout()({igeneration, work.summary[0], best.avg_merit,
                                             best.avg_relationship, best.delta_f, best.genint}));
  write_text(screen_unit, screen_line_layout()({igeneration, work.summary[0], best.avg_merit,
                                                best.avg_relationship, best.delta_f,
                                                best.genint}));
}

// Restart: every member but the first (which becomes the best set) is
// mutated hard, or repaired when it is not legal, and evaluated again.
void restart(const selection_view& view, selection_state& sel, generation_work& work,
             search_tools& tools) {
  log_line({"Mutating solutions to increase variance in generation ", sel.igeneration});
  population& pop = sel.pop;
  copy_set(sel.best_mating, pop.member(0));
  pop.value[0] = sel.best_value;
  const auto rows = static_cast<std::size_t>(pop.nmatings());
  build_then_evaluate(pop.popsize() - 1, std::span(pop.rows).subspan(rows),
                      std::span(pop.value).subspan(1), tools,
                      [&](std::int32_t i) {
                        // Legality as the member's record had it before the restart.
                        const std::span<mating_pair> member = pop.member(i + 1);
                        if (pop.value[i + 1].legal) {
                          mutate(view, member, 0.5, tools);
                        } else {
                          repair_mateset(view, member, tools);
                        }
                      });
  work.last_change = sel.igeneration;
}

// Exchange: directed mutation at every place of the member ranked lowest in
// the statistics (not re-ranked after a restart).
void exchange(const selection_view& view, population& pop, const generation_work& work,
              search_tools& tools) {
  const std::int32_t lowest = work.rank[0] - 1;
  const std::span<mating_pair> member = pop.member(lowest);
  directed_mutation(view, member, 1.0, tools);
  tools.eval.evaluate(member, pop.value[lowest]);
}

}  // namespace

void mate_and_select(selection_state& sel, generation_work& work, search_tools& tools) {
  step_watch timer(tools.watches.matesel);
  const selection_view view = view_of(sel);
  const selection_settings& settings = sel.settings;
  const std::int32_t igeneration = sel.igeneration;

  weigh_members(sel.pop, work);
  breed_offspring(view, sel.pop, work, tools);
  replace_lowest(sel.pop, work, settings.n_offspring);
  population_statistics(sel.pop, work);
  const bool improved = track_best(sel, work);
  if (improved || igeneration % 100 == 0) report_generation(sel, work);
  if (static_cast<std::int64_t>(igeneration) - work.last_change > settings.restart_interval) {
    restart(view, sel, work, tools);
  }
  if (settings.exchange_algorithm > 0 && igeneration > 0 &&
      igeneration % settings.exchange_algorithm == 0) {
    exchange(view, sel.pop, work, tools);
  }
}

}  // namespace tuk
