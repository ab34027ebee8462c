#include "selection/base_population.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "frame/record_reader.hpp"
#include "frame/text.hpp"
#include "frame/units.hpp"
#include "frame/work_crew.hpp"
#include "selection/batch.hpp"
#include "selection/mutation.hpp"
#include "selection/sort_shuffle.hpp"
#include "selection/step_watch.hpp"

namespace tuk {

namespace {

// The population cannot be created: the sizes to the log, and the run stops
// with its own final message.
[[noreturn]] void population_allocation_failed(const selection_settings& settings) {
  const std::int32_t status = allocation_failed_status;
  const std::int64_t nmatings = settings.nmatings;
  const std::int64_t integers = 2 * (settings.popsize * nmatings + nmatings);
  log_line({"ERROR in allocating memory. Error code: ", status});
  write_text(log_unit, format("(1X,A,I12)", {"Size of integer   arrays to be allocated :", integers}));
  log_line({"Size of real      arrays to be allocated :", settings.popsize});
  screen_line({"ERROR in allocating memory. Error code: ", status});
  stop_run("Allocation POP failed");
}

// One member drawn by roulette over the free capacity of each sex. A male
// drawn for a slot head holds the whole slot; he can be drawn with less free
// capacity than a slot needs and is then over-used.
void draw_member(const candidates& cand, const selection_settings& settings,
                 std::span<mating_pair> member, ziggurat::generator_state& gen,
                 std::span<std::int32_t> cap) {
  const std::int32_t slot = settings.limitmalematings;
  const std::int32_t nm = settings.male_slots();
  for (std::int32_t k = 1; k <= cand.ncands; ++k) cap[k] = cand.max_matings[k];
  std::int64_t male_capacity = sum_of_limits(cand, 1, cand.nmcands);
  std::int64_t female_capacity = sum_of_limits(cand, cand.nmcands + 1, cand.ncands);
  for (std::int32_t k = 0; k < settings.nmatings; ++k) {
    if (k < nm) {
      const std::int64_t ticket = roulette_ticket(ziggurat::uni(gen), male_capacity);
      const std::int32_t male = roulette_choice(cap, 1, cand.nmcands, ticket);
      cap[male] -= slot;
      male_capacity -= slot;
      member[k].male = male;
    } else {
      member[k].male = member[k - nm].male;
    }
    const std::int64_t ticket = roulette_ticket(ziggurat::uni(gen), female_capacity);
    const std::int32_t female = roulette_choice(cap, cand.nmcands + 1, cand.ncands, ticket);
    cap[female] -= 1;
    female_capacity -= 1;
    member[k].female = female;
  }
}

// The candidates lo..hi by descending merit (equal merits in the order the
// sort leaves them), each filling as many rows as its limit allows.
template <class Place>
void fill_by_merit(const candidates& cand, std::int32_t lo, std::int32_t hi,
                   std::int32_t nmatings, Place place) {
  const auto n = static_cast<std::size_t>(hi - lo + 1);
  const std::string message =
      free_format({"ERROR in allocating memory for the merit-ranked mating set"});
  std::vector<double> keys;
  std::vector<std::int32_t> order;
  allocate_or_stop(keys, n, message);
  allocate_or_stop(order, n, message);
  for (std::size_t i = 0; i < n; ++i) keys[i] = cand.merit[lo + static_cast<std::int32_t>(i)];
  quick_sort(keys, order);
  std::int32_t row = 0;
  for (std::size_t pos = n; pos-- > 0 && row < nmatings;) {
    const std::int32_t k = lo - 1 + order[pos];
    for (std::int32_t m = 0; m < cand.max_matings[k] && row < nmatings; ++m) place(row++, k);
  }
}

}  // namespace

void check_search_memory(const candidates& cand, const selection_settings& settings) {
  const auto count = [](std::int32_t n) { return static_cast<std::uint64_t>(std::max(n, 0)); };
  const std::uint64_t popsize = count(settings.popsize);
  const std::uint64_t offspring = count(settings.n_offspring);
  const std::uint64_t rows = count(settings.nmatings);
  const std::uint64_t side = count(cand.ncands) + 1;
  memory_total total;
  // The population and the best set.
  total.add<mating_pair>(popsize, rows).add<mateset_value>(popsize).add<mating_pair>(rows);
  // A generation's offspring, and the ranking of the population.
  total.add<mating_pair>(offspring, rows).add<mateset_value>(offspring).add<double>(popsize, 2);
  total.add<std::int32_t>(popsize);
  // The operators' rows (two parents' and an order) and the per-candidate
  // scratch of the operators, of the directed mutation's scan (its inputs
  // in every input slot, one more than the threads) and of the evaluation on
  // every thread.
  const auto threads = static_cast<std::uint64_t>(crew_threads());
  const std::uint64_t slots = threads + 1;
  total.add<mating_pair>(rows, 2).add<std::int32_t>(rows);
  total.add<double>(side, 4).add<std::int32_t>(side, 4);
  total.add<double>(side, slots).add<std::int32_t>(side, slots);
  total.add<double>(side, threads).add<std::int32_t>(side, 2 * threads);
  total.add<std::uint64_t>(side / 64 + 1, threads);
  // The evaluations' copies of the sets of a batch, and of a set evaluated
  // aside, in every input slot.
  total.add<mating_pair>(std::max(popsize, offspring) + 1, slots * rows);
  if (!total.allowed()) population_allocation_failed(settings);
}

bool read_previous_solution(const std::string& name, const candidates& cand,
                            std::span<mating_pair> member) {
  // The name is shown as the 80-character field that holds it.
  const std::string shown = fixed_text(name, 80);
  record_file file;
  if (!open_optional_input_or_stop(
          file, name, {.not_found = "",
                       .open_failed = free_format({"ERROR opening file with old solution ", shown})})) {
    return false;
  }
  auto read_failed = [&shown](int status) {
    handle_error(free_format({"ERROR when reading file with old solution ", shown}), status);
  };

  std::string_view line;
  file.read_line(line);  // the header, whatever it holds
  record_values values;
  for (mating_pair& row : member) {
    std::int32_t entry[2] = {0, 0};
    int taken = 0;
    while (taken < 2) {
      const int status = file.read_line(line);
      if (status != record_read_ok) read_failed(status);
      split_values(line, values, 2 - static_cast<std::size_t>(taken));
      for (std::size_t v = 0; v < values.size() && taken < 2; ++v) {
        if (!parse_int32(values[v], entry[taken])) read_failed(record_bad_value_status);
        ++taken;
      }
    }
    // Every later step indexes the candidates by these values.
    if (!cand.is_male(entry[0]) || !cand.is_female(entry[1])) {
      read_failed(record_bad_value_status);
    }
    row = mating_pair{entry[0], entry[1]};
  }
  file.close();
  return true;
}

void base_population(const selection_view& view, population& pop, mateset& best_mating,
                     mateset_value& best_value, search_tools& tools,
                     const std::string& oldsol_file) {
  step_watch timer(tools.watches.basepop);
  evaluator& eval = tools.eval;
  ziggurat::generator_state& gen = tools.gen;
  operator_scratch& scratch = tools.scratch;
  const candidates& cand = view.cand;
  const selection_settings& settings = view.settings;
  const std::int32_t popsize = settings.popsize;
  const std::int32_t nmatings = settings.nmatings;

  auto failed = [&settings] { population_allocation_failed(settings); };
  allocate_or_stop(pop.rows,
                   static_cast<std::size_t>(popsize) * static_cast<std::size_t>(nmatings), failed);
  allocate_or_stop(pop.value, static_cast<std::size_t>(popsize), failed);
  allocate_or_stop(best_mating, static_cast<std::size_t>(nmatings), failed);

  std::int32_t first_random = 0;
  if (read_previous_solution(oldsol_file, cand, pop.member(0))) {
    first_random = 1;
  } else {
    log_line({"!!!! No file with previous solution was found !!!!!!"});
  }

  best_value.fitness = -1.0e6;
  best_value.delta_f = 1.0;

  if (first_random == 1) {
    eval.evaluate(pop.member(0), pop.value[0]);
    if (!pop.value[0].legal) log_line({"Base pop solution not legal :", 1});
  }

  // The first random member is repaired until it is legal, so its draws
  // depend on its evaluations; it is made and evaluated on its own.
  if (first_random < popsize - 1) {
    const std::span<mating_pair> member = pop.member(first_random);
    draw_member(cand, settings, member, gen, scratch.cap);
    eval.evaluate(member, pop.value[first_random]);
    for (int repairs = 0; !pop.value[first_random].legal && repairs < 1000; ++repairs) {
      repair_mateset(view, member, tools);
      eval.evaluate(member, pop.value[first_random]);
    }
    if (!pop.value[first_random].legal) {
      log_line({"Base pop solution not legal :", first_random + 1});
    }
  }
  // The other random members draw nothing after their evaluation: they make
  // one batch.
  const std::int32_t batch_first = first_random + 1;
  if (batch_first < popsize - 1) {
    const auto rows = static_cast<std::size_t>(nmatings);
    const auto first = static_cast<std::size_t>(batch_first);
    build_then_evaluate(
        popsize - 1 - batch_first, std::span(pop.rows).subspan(first * rows),
        std::span(pop.value).subspan(first), tools,
        [&](std::int32_t i) { draw_member(cand, settings, pop.member(batch_first + i), gen, scratch.cap); },
        [&](std::int32_t i) {
          if (!pop.value[batch_first + i].legal) {
            log_line({"Base pop solution not legal :", batch_first + i + 1});
          }
        });
  }

  // The last member: males and females by descending merit, each as often as
  // allowed. Male slots are not applied, so with slots of more than one
  // mating it is legal only when every male's limit is a multiple of the slot.
  const std::int32_t last = popsize - 1;
  const std::span<mating_pair> member = pop.member(last);
  fill_by_merit(cand, 1, cand.nmcands, nmatings,
                [&](std::int32_t row, std::int32_t k) { member[row].male = k; });
  fill_by_merit(cand, cand.nmcands + 1, cand.ncands, nmatings,
                [&](std::int32_t row, std::int32_t k) { member[row].female = k; });
  eval.evaluate(member, pop.value[last]);
  if (!pop.value[last].legal) log_line({"Base pop solution not legal :", popsize});
}

}  // namespace tuk
