#include "selection/recombination.hpp"

#include <cstddef>
#include <cstdint>

#include "frame/units.hpp"
#include "selection/mutation.hpp"
#include "selection/sort_shuffle.hpp"
#include "selection/step_watch.hpp"

namespace tuk {

namespace {

// Gene s (0 male, 1 female) of a row.
std::int32_t& gene(mating_pair& row, int s) { return s == 0 ? row.male : row.female; }

}  // namespace

void recombine(const selection_view& view, std::span<const mating_pair> parent1,
               std::span<const mating_pair> parent2, std::span<mating_pair> child,
               search_tools& tools) {
  step_watch timer(tools.watches.recomb);
  const candidates& cand = view.cand;
  const selection_settings& settings = view.settings;
  ziggurat::generator_state& gen = tools.gen;
  operator_scratch& scratch = tools.scratch;
  const std::int32_t nmatings = settings.nmatings;
  const auto rows = static_cast<std::size_t>(nmatings);
  const double crossover = settings.crossover_probability;

  // The gene pool: a gene set to 0 has gone to the child.
  const std::span<mating_pair> pool[2] = {std::span(scratch.genes).first(rows),
                                          std::span(scratch.genes).subspan(rows, rows)};
  for (std::size_t j = 0; j < rows; ++j) {
    pool[0][j] = parent1[j];
    pool[1][j] = parent2[j];
    child[j] = mating_pair{};
  }
  const std::span<std::int32_t> cap(scratch.cap);
  for (std::int32_t k = 1; k <= cand.ncands; ++k) cap[k] = cand.max_matings[k];

  // Crossover pass. The parent pointer carries over from gene to gene and
  // from the male to the female column.
  int p = 0;
  for (std::size_t j = 0; j < rows; ++j) {
    for (int s = 0; s < 2; ++s) {
      if (ziggurat::uni(gen) < crossover) p = 1 - p;
      std::int32_t& own = gene(pool[p][j], s);
      std::int32_t& other = gene(pool[1 - p][j], s);
      if (cap[own] >= 1) {
        gene(child[j], s) = own;
        --cap[own];
        own = 0;
      } else if (cap[other] >= 1) {
        p = 1 - p;  // the following genes come from this parent too
        gene(child[j], s) = other;
        --cap[other];
        other = 0;
      }
    }
  }

  // Fill the empty places from the genes not yet used, of the same column,
  // in one random order of the rows, parent 1 before parent 2 within a row:
  // each place takes the first usable gene in that order. A gene that is
  // not usable (taken, or its candidate full) never becomes usable again, as
  // capacities only shrink, so each column's search goes on from where the
  // last one stopped instead of from the start: one pass over the genes for
  // all the places of a column.
  const std::span<std::int32_t> order = std::span(scratch.order).first(rows);
  random_order(order, nmatings, gen);
  std::size_t next[2] = {0, 0};  // per column: 2 x position in order + parent
  for (std::size_t k = 0; k < rows; ++k) {
    for (int s = 0; s < 2; ++s) {
      if (gene(child[k], s) != 0) continue;
      for (std::size_t& at = next[s]; at < 2 * rows; ++at) {
        const auto row = static_cast<std::size_t>(order[at / 2] - 1);
        std::int32_t& c = gene(pool[at % 2][row], s);
        if (c > 0 && cap[c] >= 1) {
          gene(child[k], s) = c;
          --cap[c];
          c = 0;
          ++at;
          break;
        }
      }
    }
  }

  // Male slots from their heads; capacities are not adjusted, so a male may
  // end above his limit (repair and evaluation deal with that).
  if (settings.limitmalematings > 1) {
    const std::int32_t nm = settings.male_slots();
    for (std::int32_t j = 0; j < nm; ++j) set_slot_male(child, j, nm, child[j].male);
  }

  bool complete = true;
  for (const mating_pair& row : child) {
    if (row.male == 0 || row.female == 0) complete = false;
  }
  if (complete) return;

  operator_log_line(scratch, {"ERROR in subroutine Recombine"});
  operator_log_line(scratch, {"Parent 1   ", "     Parent 2", "   Offspring"});
  for (std::size_t j = 0; j < rows; ++j) {
    operator_log_line(scratch, {parent1[j].male, parent1[j].female, parent2[j].male,
                                parent2[j].female, child[j].male, child[j].female});
  }
  for (std::size_t j = 0; j < rows; ++j) {
    if (child[j].male == 0) child[j].male = parent1[j].male;
    if (child[j].female == 0) child[j].female = parent1[j].female;
  }
  repair_mateset(view, child, tools);
}

}  // namespace tuk
