#pragma once
// What the operators of the evolutionary algorithm share: the free capacity
// of the candidates under a mating set, the roulette over free capacity, the
// male slots, and the scratch arrays they reuse from call to call.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "frame/format.hpp"

#include "random/ziggurat.hpp"
#include "selection/evaluation.hpp"
#include "selection/selection_state.hpp"

namespace tuk {

// Sets avail[k] = max_matings[k] minus the rows of set that hold k, for every
// candidate (element 0 untouched). Entries must be candidates.
inline void count_free_capacity(const candidates& cand, std::span<const mating_pair> set,
                                std::span<std::int32_t> avail) {
  for (std::int32_t k = 1; k <= cand.ncands; ++k) avail[k] = cand.max_matings[k];
  for (const mating_pair& row : set) {
    --avail[row.male];
    --avail[row.female];
  }
}

// Sum of max_matings over candidates lo..hi, in 64 bits: a sum of 32-bit
// limits can pass 2^31.
inline std::int64_t sum_of_limits(const candidates& cand, std::int32_t lo, std::int32_t hi) {
  std::int64_t sum = 0;
  for (std::int32_t k = lo; k <= hi; ++k) sum += cand.max_matings[k];
  return sum;
}

// The ticket a draw u takes on a wheel of the given capacity:
// ceiling(u * capacity), the capacity passing through single precision first
// (fixed-seed runs depend on that rounding).
inline std::int64_t roulette_ticket(double u, std::int64_t capacity) {
  const double wheel = static_cast<double>(static_cast<float>(capacity));
  return static_cast<std::int64_t>(std::ceil(u * wheel));
}

// The roulette over free capacity: walking candidates lo..hi in index order
// and summing their free capacity, the first at which the sum reaches ticket.
// When the walk ends without reaching it (free capacities that do not add up
// to the wheel, as after a repair that could not remove an over-use), the
// candidate with the most free capacity (the first of equals) is taken, so
// that a roulette never leaves a place empty.
inline std::int32_t roulette_choice(std::span<const std::int32_t> avail, std::int32_t lo,
                                    std::int32_t hi, std::int64_t ticket) {
  std::int64_t sum = 0;
  for (std::int32_t k = lo; k <= hi; ++k) {
    sum += avail[k];
    if (sum >= ticket) return k;
  }
  std::int32_t most = lo;
  for (std::int32_t k = lo + 1; k <= hi; ++k) {
    if (avail[k] > avail[most]) most = k;
  }
  return most;
}

// Writes male to every row of male slot j (0-based): rows j, j+nm, j+2nm, ...
inline void set_slot_male(std::span<mating_pair> set, std::int32_t j, std::int32_t nm,
                          std::int32_t male) {
  for (std::size_t row = static_cast<std::size_t>(j); row < set.size();
       row += static_cast<std::size_t>(nm)) {
    set[row].male = male;
  }
}

class parent_scan;

// Scratch arrays of the operators, sized once for the run's candidates and
// nmatings so that no operator allocates per call. Operators that call one
// another use different members.
struct operator_scratch {
  operator_scratch(const candidates& cand, const selection_settings& settings);
  ~operator_scratch();

  std::vector<std::int32_t> avail;   // mutate, repair_mateset, directed_mutation
  std::vector<std::int32_t> cap;     // recombination, base population
  std::vector<mating_pair> genes;    // recombination: parent 1's rows, then parent 2's
  std::vector<std::int32_t> order;   // recombination's random order
  std::vector<unsigned char> eligible;  // directed mutation
  // The directed mutation's scan, made at its first acting visit.
  std::unique_ptr<parent_scan> scan;

  // Places the directed mutation kept because no candidate of the sex had a
  // free unit, over the whole search: only the first is logged, the count
  // at the end, so that a search starved of capacity cannot flood the log.
  std::int64_t kept_without_capacity = 0;

  // The operators' lines, held back while a batch of sets is built and
  // evaluated (build_then_evaluate); the batch then writes each set's lines
  // before the line of its evaluation, as a set built and evaluated in turn
  // would have. Not holding: written at once.
  struct held_line {
    std::string text;
    bool on_screen = false;  // to the screen as well as to the log
  };
  bool holding = false;
  std::vector<held_line> held_lines;
  // For each set of the batch, the end of its lines in held_lines, and what
  // its evaluation has to say.
  std::vector<std::size_t> held_end;
  std::vector<fitness_note> noted;
};

// A line of an operator to the log, or to the screen and the log, held or
// written (see operator_scratch::holding).
void operator_log_line(operator_scratch& scratch, std::initializer_list<fmt_item> items);
void operator_screen_and_log_line(operator_scratch& scratch,
                                  std::initializer_list<fmt_item> items);

// Writes the held lines up to end, from line on; returns end.
std::size_t write_held_lines(const operator_scratch& scratch, std::size_t line, std::size_t end);

// What the operators work with besides the candidates and the set: the
// evaluation (directed mutation in constraint mode), the scratch arrays, the
// generator every draw comes from and the watches they time themselves on.
struct search_tools {
  evaluator& eval;
  operator_scratch& scratch;
  ziggurat::generator_state& gen;
  selection_watches watches;
};

}  // namespace tuk
