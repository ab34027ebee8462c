#include "selection/mutation.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "frame/units.hpp"
#include "selection/step_watch.hpp"

namespace tuk {

void mutate(const selection_view& view, std::span<mating_pair> set, double probability,
            search_tools& tools) {
  step_watch timer(tools.watches.mutate);
  const candidates& cand = view.cand;
  const selection_settings& settings = view.settings;
  ziggurat::generator_state& gen = tools.gen;
  operator_scratch& scratch = tools.scratch;
  const std::int32_t slot = settings.limitmalematings;
  const std::int32_t nmatings = settings.nmatings;
  const std::int32_t nm = settings.male_slots();
  const std::span<std::int32_t> avail(scratch.avail);

  // Most calls mutate nothing: the capacities are counted at the first
  // mutation, when the set is still the one the call was given.
  bool counted = false;
  std::int64_t free_males = 0;
  std::int64_t free_females = 0;
  auto count_once = [&] {
    if (counted) return;
    count_free_capacity(cand, set, avail);
    free_males = sum_of_limits(cand, 1, cand.nmcands) - nmatings;
    free_females = sum_of_limits(cand, cand.nmcands + 1, cand.ncands) - nmatings;
    counted = true;
  };

  for (std::int32_t j = 0; j < nm; ++j) {
    if (!(ziggurat::uni(gen) < probability)) continue;
    const double u = ziggurat::uni(gen);
    count_once();
    // The wheel is the free male capacity plus one, although a slot gives
    // back `slot` units: the last slot - 1 units are never drawn.
    const std::int64_t ticket = roulette_ticket(u, free_males + 1);
    avail[set[j].male] += slot;
    const std::int32_t male = roulette_choice(avail, 1, cand.nmcands, ticket);
    avail[male] -= slot;
    set_slot_male(set, j, nm, male);
  }

  for (std::int32_t j = 0; j < nmatings; ++j) {
    if (!(ziggurat::uni(gen) < probability)) continue;
    const double u = ziggurat::uni(gen);
    count_once();
    const std::int64_t ticket = roulette_ticket(u, free_females + 1);
    avail[set[j].female] += 1;
    const std::int32_t female = roulette_choice(avail, cand.nmcands + 1, cand.ncands, ticket);
    avail[female] -= 1;
    set[j].female = female;
  }
}

void repair_mateset(const selection_view& view, std::span<mating_pair> set, search_tools& tools) {
  step_watch timer(tools.watches.repair);
  const candidates& cand = view.cand;
  const selection_settings& settings = view.settings;
  ziggurat::generator_state& gen = tools.gen;
  operator_scratch& scratch = tools.scratch;
  const std::int32_t slot = settings.limitmalematings;
  const std::int32_t nmatings = settings.nmatings;
  const std::int32_t nm = settings.male_slots();
  const std::span<std::int32_t> avail(scratch.avail);

  // Free capacity. An entry outside its sex's range belongs to no candidate:
  // it is reported and not counted.
  for (std::int32_t k = 1; k <= cand.ncands; ++k) avail[k] = cand.max_matings[k];
  for (const mating_pair& row : set) {
    if (cand.is_male(row.male)) {
      --avail[row.male];
    } else {
      operator_screen_and_log_line(scratch, {"ERROR in mateset, male=", row.male});
    }
    if (cand.is_female(row.female)) {
      --avail[row.female];
    } else {
      operator_screen_and_log_line(scratch, {"ERROR in mateset, female=", row.female});
    }
  }

  // Slot structure: rewrite the male column from the slot heads. The counts
  // are those of the rows before the rewrite.
  bool off_slot = false;
  for (std::int32_t k = 1; k <= cand.nmcands; ++k) {
    if (avail[k] % slot != 0) off_slot = true;
  }
  if (off_slot && nm >= 1) {
    for (std::int32_t j = 0; j < nm; ++j) set_slot_male(set, j, nm, set[j].male);
  }

  bool female_over_used = false;
  for (std::int32_t k = cand.nmcands + 1; k <= cand.ncands; ++k) {
    if (avail[k] < 0) female_over_used = true;
  }
  if (!female_over_used) return;

  // Over-used males give up whole slots they head. A male over-used without
  // heading enough slots (possible only when the counts came from rows that
  // the slot rewrite above changed) keeps his place: the passes stop after
  // one that empties nothing.
  for (std::int32_t k = 1; k <= cand.nmcands; ++k) {
    while (avail[k] < 0) {
      bool emptied = false;
      for (std::int32_t i = 0; i < nm && avail[k] < 0; ++i) {
        if (set[i].male != k) continue;
        avail[k] += slot;
        set_slot_male(set, i, nm, 0);
        emptied = true;
      }
      if (!emptied) break;
    }
  }

  // Over-used females lose rows chosen at random among the rows they hold.
  for (std::int32_t k = cand.nmcands + 1; k <= cand.ncands; ++k) {
    while (avail[k] < 0) {
      const double u = ziggurat::uni(gen);
      const double rows_held = static_cast<double>(cand.max_matings[k] - avail[k]);
      const auto target = static_cast<std::int64_t>(std::ceil(u * rows_held));
      std::int64_t seen = 0;
      for (mating_pair& row : set) {
        if (row.female == k && ++seen == target) {
          row.female = 0;
          break;
        }
      }
      avail[k] += 1;
    }
  }

  // Refill the emptied places by roulette over what is free now.
  std::int64_t free_males = 0;
  for (std::int32_t k = 1; k <= cand.nmcands; ++k) free_males += avail[k];
  std::int64_t free_females = 0;
  for (std::int32_t k = cand.nmcands + 1; k <= cand.ncands; ++k) free_females += avail[k];

  for (std::int32_t j = 0; j < nm; ++j) {
    if (set[j].male != 0) continue;
    const std::int64_t ticket = roulette_ticket(ziggurat::uni(gen), free_males);
    const std::int32_t male = roulette_choice(avail, 1, cand.nmcands, ticket);
    avail[male] -= slot;
    set_slot_male(set, j, nm, male);
    free_males -= slot;
  }
  for (std::int32_t j = 0; j < nmatings; ++j) {
    if (set[j].female != 0) continue;
    const std::int64_t ticket = roulette_ticket(ziggurat::uni(gen), free_females);
    const std::int32_t female = roulette_choice(avail, cand.nmcands + 1, cand.ncands, ticket);
    avail[female] -= 1;
    set[j].female = female;
    free_females -= 1;
  }
}

}  // namespace tuk
