#include "selection/start_selection.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/parameter_file.hpp"
#include "frame/run_services.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/text.hpp"
#include "frame/units.hpp"
#include "random/ziggurat.hpp"
#include "selection/selection_groups.hpp"

namespace tuk {
namespace {

const std::string dashes70(70, '-');
const std::string dashes71(71, '-');

void write_criterion_line(const tuktypestools& run, criterion mode) {
  std::string line;
  switch (mode) {
    case criterion::penalty:
      line = format("(A,F12.2)", {"  Optimization is with a penalty on average relationships :",
                                  run.w_relationship});
      break;
    case criterion::constraint:
      line = format("(A,F8.4)",
                    {"  Optimization is with a constraint on expected rate of inbreeding :",
                     run.dfconstraint});
      break;
    case criterion::merit:
      line = free_format({"  Optimization is maximisation of genetic merit"}) + "\n";
      break;
  }
  write_text(log_unit, line);
  write_text(screen_unit, line);
}

void write_echo(tuktypestools& run, criterion mode) {
  screen_line({" "});
  screen_line({"Evolutionary Algorithm initialising"});
  screen_line({" "});

  for (const std::string& text :
       {std::string(" "), dashes71, std::string("                   Evolutionary Algorithm initialising"),
        dashes71, std::string(" "), dashes71, std::string("Optimal Contribution Selection  "), dashes71,
        std::string("Parameters ")}) {
    log_line({text});
  }
  write_text(log_unit, echo_group("OCSParameters", ocs_parameters(run)));

  write_criterion_line(run, mode);

  screen_line({" "});
  for (const std::string& text :
       {std::string(" "), dashes70, std::string(" "), dashes71,
        std::string("Optimal Contribution Selection Algorithm : Evolutionary Algorithm "), dashes71,
        std::string("Parameters ")}) {
    log_line({text});
  }
  write_text(log_unit, echo_group("AlgorithmParameters", algorithm_parameters(run)));
  log_line({dashes70});
  log_line({" "});

  write_text(log_unit, format("(/,A)", {"---------- Results written to files ------------------"}));
  const std::pair<const char*, const std::string*> files[] = {
      {" File with optimal matelist            : ", &run.lst_file},
      {" File with convergence of solution     : ", &run.cnv1_file},
      {" File with convergence of population   : ", &run.cnv2_file},
      {" File with solutions from previous run : ", &run.oldsol_file},
      {" File with candidate contributions     : ", &run.candfile},
      {" File with summary                     : ", &run.fsummaryfile},
  };
  for (const auto& [label, name] : files) {
    write_text(log_unit, format("(A,A)", {label, fixed_text(*name, 80)}));
  }
  write_text(log_unit, format("(A,/)", {std::string(55, '-')}));
}

// Parameters with which no mating set, or no population to evolve, exists.
void check_parameters(const tuktypestools& run) {
  if (run.limitmalematings < 1 || run.limitmalematings > run.nmatings) {
    handle_error(free_format({"ERROR: LimitMaleMatings should be 1 <= LimitMaleMatings <= NMatings"}));
  }
  if (run.nmatings % run.limitmalematings != 0) {
    handle_error(free_format({"ERROR: NMatings cannot be divided by LimitMaleMatings. "
                              "MOD(NMatings,LimitMaleMatings)/=0 "}));
  }
  // A generation draws two different parents from the population and
  // replaces its worst members by its offspring.
  if (run.popsize < 2) handle_error(free_format({"ERROR: PopSize should be at least 2"}));
  if (run.n_offspring > run.popsize) {
    handle_error(free_format({"ERROR: N_Offspring should not be larger than PopSize"}));
  }
}

}  // namespace

std::optional<criterion> criterion_of(std::string_view optimise) {
  const std::string folded = folded_keyword(optimise);
  if (folded == "penalty") return criterion::penalty;
  if (folded == "constraint") return criterion::constraint;
  if (folded == "merit") return criterion::merit;
  return std::nullopt;
}

double default_operator_probability(std::int32_t nmatings) {
  const std::int64_t slots = 4 * static_cast<std::int64_t>(nmatings);
  return 1.0 / static_cast<double>(static_cast<float>(slots));
}

criterion normalise_selection_parameters(tuktypestools& run) {
  const std::optional<criterion> named = criterion_of(run.optimise);
  const criterion mode = named.value_or(criterion::penalty);
  if (!named) run.optimise = "penalty";
  switch (mode) {
    case criterion::penalty:
      // A relationship weight must not reward relationship: a positive one is
      // replaced, not negated.
      if (run.w_relationship > 0.0) run.w_relationship = -1.0;
      run.dfconstraint = 1.0;
      break;
    case criterion::constraint:
      run.w_merit = 1.0;
      run.w_relationship = 0.0;
      run.dfconstraint = std::max(1.0e-5, std::min(run.dfconstraint, 1.0));
      break;
    case criterion::merit:
      run.w_merit = 1.0;
      run.w_relationship = 0.0;
      run.dfconstraint = 1.0;
      break;
  }
  // The defaults follow the requested NMATINGS, not a later lowered one.
  if (run.mutate_probability < 0.0) {
    run.mutate_probability = default_operator_probability(run.nmatings);
  }
  if (run.crossover_probability < 0.0) run.crossover_probability = static_cast<double>(0.3f);
  if (run.directed_mutation_probability < 0.0) {
    run.directed_mutation_probability = default_operator_probability(run.nmatings);
  }
  return mode;
}

void start_selection(tuktypestools& run, selection_settings& settings) {
  // Before any other work, so that every draw of selection and mating
  // follows from the seed.
  ziggurat::zigset(run.seed_rng);
  const criterion mode = normalise_selection_parameters(run);
  write_echo(run, mode);
  check_parameters(run);

  settings.mode = mode;
  settings.w_merit = run.w_merit;
  settings.w_relationship = run.w_relationship;
  settings.dfconstraint = run.dfconstraint;
  settings.nmatings = run.nmatings;
  settings.limitmalematings = run.limitmalematings;
  settings.generations = run.generations;
  settings.popsize = run.popsize;
  settings.n_offspring = run.n_offspring;
  settings.restart_interval = run.restart_interval;
  settings.exchange_algorithm = run.exchange_algorithm;
  settings.mutate_probability = run.mutate_probability;
  settings.crossover_probability = run.crossover_probability;
  settings.directed_mutation_probability = run.directed_mutation_probability;
  settings.ngenerationsnoimprovement = run.ngenerationsnoimprovement;
  settings.cnv1_file = run.cnv1_file;
  settings.cnv2_file = run.cnv2_file;
  settings.oldsol_file = run.oldsol_file;
}

}  // namespace tuk
