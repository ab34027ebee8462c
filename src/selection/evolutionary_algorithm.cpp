#include "selection/evolutionary_algorithm.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "frame/text.hpp"
#include "frame/units.hpp"
#include "random/ziggurat.hpp"
#include "selection/base_population.hpp"
#include "selection/evaluation.hpp"
#include "selection/generation_step.hpp"
#include "selection/mateset_tools.hpp"
#include "selection/selection_state.hpp"

namespace tuk {

namespace {

constexpr std::string_view dashes75 = dashes(75);

// Matings of the candidates of one sex in the best set.
struct usage {
  std::int32_t used = 0;  // candidates with at least one mating
  double mean = 0.0;
  double sd = 0.0;
};

usage usage_of(const std::vector<std::int32_t>& matings, std::int32_t lo, std::int32_t hi,
               std::int32_t used) {
  // Sums of counts and of their squares can pass 2^31: 64 bits.
  std::int64_t s = 0;
  std::int64_t q = 0;
  for (std::int32_t k = lo; k <= hi; ++k) {
    const std::int64_t m = matings[k];
    s += m;
    q += m * m;
  }
  usage u;
  u.used = used;
  if (used <= 1) {
    u.mean = static_cast<double>(s);
    return u;
  }
  // The mean in single precision; the deviation in double precision from
  // counts taken through single precision. Rounding can leave the variance a
  // hair below 0, which is a deviation of 0.
  u.mean = static_cast<double>(static_cast<float>(s) / static_cast<float>(used));
  const double n = static_cast<double>(static_cast<float>(used));
  const double variance = (static_cast<double>(static_cast<float>(q)) - n * u.mean * u.mean) /
                          static_cast<double>(static_cast<float>(used - 1));
  u.sd = variance > 0.0 ? std::sqrt(variance) : 0.0;
  return u;
}

// Writes text to the screen, or to the summary file.
void write_to(bool to_file, std::string_view text) {
  if (to_file) {
    write_text_or_stop(fsummary_unit, text);
  } else {
    write_text(screen_unit, text);
  }
}

[[noreturn]] void no_legal_set() {
  for (bool to_file : {false, true}) {
    write_to(to_file, format("(/,A75)", {dashes75}));
    write_to(to_file, format("(A)", {"WARNING : A legal solution was NOT found, "}));
    write_to(to_file, format("(A)", {"WARNING :   Check parameters"}));
  }
  handle_error("WARNING : A legal solution was NOT found, check parameters");
}

void report_best(const selection_state& sel, const usage& males, const usage& females,
                 bool to_file) {
  const mateset_value& best = sel.best_value;
  const selection_settings& settings = sel.settings;
  write_to(to_file, format("(/,A75)", {"------------------------ Best mating set found "
                                       "----------------------------"}));
  std::string_view criterion_text;
  switch (settings.mode) {
    case criterion::penalty:
      criterion_text = "Optimisation criterion penalises average relationships";
      break;
    case criterion::constraint:
      criterion_text = "Optimisation criterion constrains expected rate of inbreeding";
      break;
    case criterion::merit:
      criterion_text = "Optimisation criterion maximimses response to selection";
      break;
  }
  write_to(to_file, format("(/,A,/)", {criterion_text}));
  if (settings.mode == criterion::constraint && best.delta_f > settings.dfconstraint) {
    write_to(to_file, format("(/,A,/)", {"  --- Optimisation could not fulfill contraint"}));
    write_to(to_file, format("(/,A,/)", {"  --- Rate of inbreeding was minimised"}));
  }
  write_to(to_file, format("(A,I12)", {" For time step           :", sel.cand.birth_time}));
  if (to_file) {
    write_to(to_file, format("(A,I12)", {" Found in TUK generation :", sel.last_gen_improved}));
  }
  write_to(to_file, format("(A,G12.6)", {" Evaluation value        :", best.fitness}));
  write_to(to_file, format("(A,G12.6)", {" Average breeding value  :", best.avg_merit}));
  const std::string_view relationship_layout = to_file ? "(A,F12.5)" : "(A,F12.6)";
  write_to(to_file, format(relationship_layout, {" Average relationship    :", best.avg_relationship}));
  write_to(to_file, format(relationship_layout, {" Average inbreeding      :", best.avg_inbreeding}));
  write_to(to_file, format("(A,F12.6,/)", {" Generation interval     :", best.genint}));
  write_to(to_file, format("(A,I8,A12,F8.2,A5,F8.2,A)",
                           {" Males used            :", males.used, " used, with ", males.mean,
                            " +/- ", males.sd, " matings"}));
  write_to(to_file, format("(A,I8,A12,F8.2,A5,F8.2,A)",
                           {" Females used          :", females.used, " used, with ",
                            females.mean, " +/- ", females.sd, " matings"}));
  write_to(to_file,
           format("(/,A)", {to_file ? "---------------- Predicted rates of change per generation "
                                      "---------------"
                                    : "---------------- Predicted rates of change per generation "
                                      "-----------------"}));
  write_to(to_file, format("(A,F12.5)", {" Rate of  inbreeding     :", best.delta_f}));
  write_to(to_file, format("(A)", {" NOTE: If generationsinterval changes drastically from "
                                   "previous            "}));
  write_to(to_file, format("(A)", {"       then this should be interpreted with caution        "
                                   "                "}));
  write_to(to_file, format("(A75,/)", {dashes75}));
}


// The base population and the generations; returns the places the directed
// mutation kept for want of capacity. The search's tools live only here:
// their ends wait for any helper still finishing a task the search took
// back, so once it returns no helper thread reads anything of the run any
// more, and the report may change and free what the search read.
std::int64_t search(selection_state& sel, const selection_watches& watches,
                    const selection_files& files) {
  const selection_view view = view_of(sel);
  const selection_settings& settings = sel.settings;
  ziggurat::generator_state& gen = ziggurat::state();
  if (sel.pop.rows.empty()) check_search_memory(sel.cand, settings);
  evaluator eval(view, sel.best_value, sel.igeneration, watches.eval);
  operator_scratch scratch(sel.cand, settings);
  search_tools tools{eval, scratch, gen, watches};

  if (sel.pop.rows.empty()) {
    base_population(view, sel.pop, sel.best_mating, sel.best_value, tools, files.oldsol_file);
  }

  // Generations 0, 1, ... until no improvement for the given number of
  // generations, or past the last generation.
  generation_work work(settings);
  sel.igeneration = 0;
  if (settings.generations >= 0) {
    open_convergence_files(files);
    while (true) {
      // The processor-time limit, checked once a generation: a search can
      // run for hours past it otherwise.
      stop_when_processor_time_is_up();
      mate_and_select(sel, work, tools);
      if (sel.igeneration - sel.last_gen_improved >= settings.ngenerationsnoimprovement) break;
      if (sel.igeneration == std::numeric_limits<std::int32_t>::max()) break;
      ++sel.igeneration;
      if (sel.igeneration > settings.generations) break;
    }
  }
  return scratch.kept_without_capacity;
}

}  // namespace

void evolutionary_algorithm(selection_state& sel, const selection_watches& watches,
                            const selection_files& files) {
  const selection_settings& settings = sel.settings;
  const std::int64_t kept_without_capacity = search(sel, watches, files);
  if (kept_without_capacity > 1) {
    log_line({"WARNING : Directed mutation found no candidate with free capacity",
              kept_without_capacity, " times in all"});
  }

  // Without a legal set (always so when no generation ran, since the best set
  // is only ever taken from the population) the run ends here, before the
  // best set is read.
  if (!sel.best_value.legal) no_legal_set();

  // The matings of each candidate in the best set (1-based, as the
  // candidates).
  const candidates& cand = sel.cand;
  std::vector<std::int32_t> matings;
  allocate_or_stop(matings, static_cast<std::size_t>(cand.ncands) + 1,
                   free_format({"ERROR in allocating memory for the matings of the best set"}));
  std::int32_t used_males = 0;
  std::int32_t used_females = 0;
  for (const mating_pair& row : sel.best_mating) {
    if (matings[row.male]++ == 0) ++used_males;
    if (matings[row.female]++ == 0) ++used_females;
  }
  const usage males = usage_of(matings, 1, cand.nmcands, used_males);
  const usage females = usage_of(matings, cand.nmcands + 1, cand.ncands, used_females);

  if (sel.best_value.delta_f > settings.dfconstraint) {
    for (bool to_file : {false, true}) {
      write_to(to_file, format("(/,A75)", {dashes75}));
      write_to(to_file, format("(A)", {"WARNING : A solution fulfilling the constraint on rate of "
                                       "inbreeding could not be found"}));
      write_to(to_file, format("(A)", {"WARNING : Solution minimises rate of inbreeding"}));
      write_to(to_file, format("(A)", {"ADVICE  : use a variety of penalties to find feasible "
                                       "rates of inbreeding"}));
    }
  }

  report_best(sel, males, females, false);
  report_best(sel, males, females, true);

  release(sel.past.apv2);
  screen_line({" "});
  screen_line({"Optimal contribution selection finished"});
}

}  // namespace tuk
