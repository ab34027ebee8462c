/*
 * Seeds the generator, copies the OCSParameters and AlgorithmParameters groups into the selection
 * settings, normalises them, echoes them and stops the run on parameters no population could
 * satisfy. start_selection fixes the order. Normalisation comes before the echo so the log shows
 * the values in force, and the checks come last. normalise_selection_parameters folds OPTIMISE
 * into a criterion through criterion_of and forces the weights that criterion ignores.
 */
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

// Rule lines for the echo banners.
constexpr std::string_view dashes70 = dashes(70);
constexpr std::string_view dashes71 = dashes(71);

// Writes the criterion line to both log and screen: the relationship weight for penalty, the
// inbreeding-rate limit for constraint, no value for merit.
void write_criterion_line(const selection_settings& settings) {
  std::string line;
  switch (settings.mode) {
    case criterion::penalty:
      line = format("(A,F12.2)", {"  Optimization is with a penalty on average relationships :",
                                  settings.w_relationship});
      break;
    case criterion::constraint:
      line = format("(A,F8.4)",
                    {"  Optimization is with a constraint on expected rate of inbreeding :",
                     settings.dfconstraint});
      break;
    case criterion::merit:
      line = free_format({"  Optimization is maximisation of genetic merit"}) + "\n";
      break;
  }
  write_text(log_unit, line);
  write_text(screen_unit, line);
}

// Writes the banner to the screen, then to the log both group echoes with the criterion line
// between them and the result file names.
void write_echo(const tuktypestools& run, selection_settings& settings) {
  screen_line({" "});
  screen_line({"Evolutionary Algorithm initialising"});
  screen_line({" "});

  for (std::string_view text :
       {std::string_view(" "), dashes71,
        std::string_view("                   Evolutionary Algorithm initialising"), dashes71,
        std::string_view(" "), dashes71, std::string_view("Optimal Contribution Selection  "),
        dashes71, std::string_view("Parameters ")}) {
    log_line({text});
  }
  write_text(log_unit, echo_group("OCSParameters", ocs_parameters(settings)));

  write_criterion_line(settings);

  screen_line({" "});
  for (std::string_view text :
       {std::string_view(" "), dashes70, std::string_view(" "), dashes71,
        std::string_view("Optimal Contribution Selection Algorithm : Evolutionary Algorithm "),
        dashes71, std::string_view("Parameters ")}) {
    log_line({text});
  }
  write_text(log_unit, echo_group("AlgorithmParameters", algorithm_parameters(settings)));
  log_line({dashes70});
  log_line({" "});

  write_text(log_unit, format("(/,A)", {"---------- Results written to files ------------------"}));
  // Each label is paired with a pointer to the run's file name, written through fixed_text at
  // width 80.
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
void check_parameters(const selection_settings& settings) {
  // LIMITMALEMATINGS must lie in 1..NMATINGS and divide it, so the nmatings / limitmalematings
  // male slots each hold the same number of rows.
  if (settings.limitmalematings < 1 || settings.limitmalematings > settings.nmatings) {
    handle_error(free_format({"ERROR: LimitMaleMatings should be 1 <= LimitMaleMatings <= NMatings"}));
  }
  if (settings.nmatings % settings.limitmalematings != 0) {
    handle_error(free_format({"ERROR: NMatings cannot be divided by LimitMaleMatings. "
                              "MOD(NMatings,LimitMaleMatings)/=0 "}));
  }
  // A generation draws two different parents from the population and
  // replaces its worst members by its offspring.
  if (settings.popsize < 2) handle_error(free_format({"ERROR: PopSize should be at least 2"}));
  // There cannot be more offspring than members for them to replace.
  if (settings.n_offspring > settings.popsize) {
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

// Example: nmatings 100 gives 400 slots and a probability of 1/400 = 0.0025. The 64-bit product
// keeps 4 x nmatings from overflowing.
double default_operator_probability(std::int32_t nmatings) {
  const std::int64_t slots = 4 * static_cast<std::int64_t>(nmatings);
  return 1.0 / static_cast<double>(static_cast<float>(slots));
}

criterion normalise_selection_parameters(selection_settings& settings) {
  const std::optional<criterion> named = criterion_of(settings.optimise);
  // An unrecognised OPTIMISE is treated as penalty and rewritten to "penalty", so the echo names
  // the criterion actually used.
  const criterion mode = named.value_or(criterion::penalty);
  if (!named) settings.optimise = "penalty";
  switch (mode) {
    case criterion::penalty:
      // A relationship weight must not reward relationship: a positive one is
      // replaced, not negated.
      if (settings.w_relationship > 0.0) settings.w_relationship = -1.0;
      // Penalty mode sets no limit on the inbreeding rate, so the limit is set to 1, the top of
      // the range allowed in constraint mode.
      settings.dfconstraint = 1.0;
      break;
    case criterion::constraint:
      // Constraint mode maximises merit alone under the limit: merit weight 1, no relationship
      // term.
      settings.w_merit = 1.0;
      settings.w_relationship = 0.0;
      // Clamped to 1e-5..1: for example, 2.0 becomes 1.0, and 0 or a negative value becomes 1e-5.
      settings.dfconstraint = std::max(1.0e-5, std::min(settings.dfconstraint, 1.0));
      break;
    case criterion::merit:
      settings.w_merit = 1.0;
      settings.w_relationship = 0.0;
      settings.dfconstraint = 1.0;
      break;
  }
  // The defaults follow the requested NMATINGS, not a later lowered one.
  if (settings.mutate_probability < 0.0) {
    settings.mutate_probability = default_operator_probability(settings.nmatings);
  }
  if (settings.crossover_probability < 0.0) {
    // The default is 0.3f widened to double, about 0.3000000119, not the double 0.3.
    settings.crossover_probability = static_cast<double>(0.3f);
  }
  if (settings.directed_mutation_probability < 0.0) {
    settings.directed_mutation_probability = default_operator_probability(settings.nmatings);
  }
  settings.mode = mode;
  return mode;
}

void start_selection(const tuktypestools& run, selection_settings& settings) {
  // Before any other work, so that every draw of selection and mating
  // follows from the seed.
  ziggurat::zigset(run.seed_rng);
  // Only the two group bases are assigned, so settings gets copies to normalise while run keeps
  // the values as read.
  static_cast<ocs_group&>(settings) = run;
  static_cast<algorithm_group&>(settings) = run;
  normalise_selection_parameters(settings);
  write_echo(run, settings);
  // The checks run after the echo, so the log shows the parameters that stop the run.
  check_parameters(settings);
}

}  // namespace tuk
