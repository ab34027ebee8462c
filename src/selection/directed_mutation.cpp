#include "selection/directed_mutation.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

#include "frame/units.hpp"
#include "selection/parent_scan.hpp"
#include "selection/step_watch.hpp"

namespace tuk {

namespace {

// The state of one call: the set it changes, the free capacity of every
// candidate under it (counted at the first visit that acts) and, in
// constraint mode, the running evaluation of the set.
struct directed_call {
  const selection_view& view;
  std::span<mating_pair> set;
  double probability;
  evaluator& eval;
  operator_scratch& scratch;
  double w;        // one mating's share of a parent's genes
  bool counted = false;
  bool first = true;  // constraint mode: the set is evaluated at the first visit that acts
  mateset_value evalue1;
};

// The threshold of the skip test and of the shares is 1e-8 in single
// precision, 9.99999993922529e-9.
const double share_threshold = static_cast<double>(1.0e-8f);

// The candidate with the largest score among the eligible of lo..hi, the
// smallest index among equals; 0 when none is eligible.
std::int32_t best_score(const unsigned char* eligible, const double* score, std::int32_t lo,
                        std::int32_t hi) {
  std::int32_t best = 0;
  for (std::int32_t k = lo; k <= hi; ++k) {
    if (eligible[k] && (best == 0 || score[k] > score[best])) best = k;
  }
  return best;
}

// Shares of the candidates as the set stands (the current parent still
// counted), into the scan's parents; candidates without a share drop out of
// the sums. Returns how many have one.
std::size_t shares_of_parents(const directed_call& call, const parent_scan::parents& into) {
  const candidates& cand = call.view.cand;
  const std::span<const std::int32_t> avail(call.scratch.avail);
  std::size_t nused = 0;
  for (std::int32_t k = 1; k <= cand.ncands; ++k) {
    const double c = static_cast<double>(cand.max_matings[k] - avail[k]) * call.w;
    if (c >= share_threshold) {
      into.used[nused] = k;
      into.share[nused] = c;
      ++nused;
    }
  }
  return nused;
}

// Constraint mode's choice: above the ceiling (or with no candidate within
// it) the substitution that lowers the relationship most, else the largest
// merit gain within the ceiling; the running evaluation follows the choice.
std::int32_t choose_within_ceiling(directed_call& call, std::int32_t lo, std::int32_t hi,
                                   std::int32_t unit) {
  const past_contributions& past = call.view.past;
  const double ceiling = call.view.scale.constraint;
  operator_scratch& scratch = call.scratch;
  const std::span<const std::int32_t> avail(scratch.avail);
  double* const delta1 = scratch.scan->delta1.data();
  double* const delta2 = scratch.scan->delta2.data();
  unsigned char* const eligible = scratch.eligible.data();
  if (call.first) {
    call.first = false;
    call.eval.end_aside(call.evalue1);
  }
  mateset_value& evalue1 = call.evalue1;
  bool any_eligible = false;
  for (std::int32_t k = lo; k <= hi; ++k) {
    if (avail[k] < unit) continue;
    delta2[k] += evalue1.avg_relationship;
    if (delta2[k] > ceiling) eligible[k] = 0;
    if (eligible[k]) any_eligible = true;
  }
  std::int32_t chosen = 0;
  if (evalue1.avg_relationship > ceiling || !any_eligible) {
    for (std::int32_t k = lo; k <= hi; ++k) {
      if (avail[k] >= unit && (chosen == 0 || delta2[k] < delta2[chosen])) chosen = k;
    }
  } else {
    chosen = best_score(eligible, delta1, lo, hi);
  }
  if (chosen != 0) {
    evalue1.avg_relationship = delta2[chosen];
    evalue1.delta_f = ((delta2[chosen] - past.last_rel) * past.last_genint) / (2.0 - past.last_rel);
    evalue1.std_response = evalue1.std_response + delta1[chosen];
  }
  return chosen;
}

// An acting visit at row j for sex s (0 male, 1 female): the parent there
// gives way to the candidate of its sex with the best predicted change.
void act_at(directed_call& call, std::int32_t j, int s) {
  const candidates& cand = call.view.cand;
  const selection_settings& settings = call.view.settings;
  operator_scratch& scratch = call.scratch;
  const std::span<std::int32_t> avail(scratch.avail);
  unsigned char* const eligible = scratch.eligible.data();
  if (!call.counted) {
    count_free_capacity(cand, call.set, avail);
    call.counted = true;
  }
  const std::int32_t unit = s == 0 ? settings.limitmalematings : 1;
  const std::int32_t lo = s == 0 ? 1 : cand.nmcands + 1;
  const std::int32_t hi = s == 0 ? cand.nmcands : cand.ncands;
  // Constraint mode weighs the choice against the set as it stands at the
  // first visit that acts: it is evaluated aside while the scan runs.
  if (settings.mode == criterion::constraint && call.first) call.eval.begin_aside(call.set);
  if (!scratch.scan) scratch.scan = std::make_unique<parent_scan>(call.view);
  parent_scan& scan = *scratch.scan;
  const std::size_t nused = shares_of_parents(call, scan.begin(lo, hi));

  const std::int32_t cur = s == 0 ? call.set[j].male : call.set[j].female;
  avail[cur] += unit;

  for (std::int32_t k = lo; k <= hi; ++k) eligible[k] = avail[k] >= unit;
  // Outside the exchange step (probability 1) the current parent must make
  // way when its sex has on average more free capacity than it has.
  if (call.probability < 1.0) {
    std::int64_t surplus = 0;
    for (std::int32_t k = lo; k <= hi; ++k) surplus += avail[k] - avail[cur];
    if (surplus > 0) eligible[cur] = 0;
  }

  scan.run(nused, cur, s, call.w);
  double* const delta1 = scan.delta1.data();
  const double* const delta2 = scan.delta2.data();

  std::int32_t chosen = 0;
  switch (settings.mode) {
    case criterion::penalty:
      for (std::int32_t k = lo; k <= hi; ++k) {
        if (eligible[k]) {
          delta1[k] = settings.w_merit * delta1[k] + settings.w_relationship * delta2[k];
        }
      }
      chosen = best_score(eligible, delta1, lo, hi);
      break;
    case criterion::merit:
      chosen = best_score(eligible, delta1, lo, hi);
      break;
    case criterion::constraint:
      chosen = choose_within_ceiling(call, lo, hi, unit);
      break;
  }

  if (chosen == 0) {
    // No candidate of the sex has a free unit, the released parent
    // included (it was over-used). Keep it and go on with the search.
    avail[cur] -= unit;
    if (scratch.kept_without_capacity++ == 0) {
      operator_log_line(scratch, {"WARNING : Directed mutation found no candidate with free "
                                  "capacity, mating",
                                  j + 1, " kept"});
    }
    return;
  }
  if (s == 0) {
    set_slot_male(call.set, j, settings.male_slots(), chosen);
  } else {
    call.set[j].female = chosen;
  }
  avail[chosen] -= unit;
}

}  // namespace

void directed_mutation(const selection_view& view, std::span<mating_pair> set,
                       double probability, search_tools& tools) {
  if (probability < share_threshold) return;
  step_watch timer(tools.watches.dirmut);
  const std::int32_t nmatings = view.settings.nmatings;
  directed_call call{.view = view,
                     .set = set,
                     .probability = probability,
                     .eval = tools.eval,
                     .scratch = tools.scratch,
                     .w = 1.0 / static_cast<double>(2 * static_cast<std::int64_t>(nmatings)),
                     .counted = false,
                     .first = true,
                     .evalue1 = {}};
  const std::int32_t nm = view.settings.male_slots();
  for (std::int32_t j = 0; j < nmatings; ++j) {
    if (j < nm && ziggurat::uni(tools.gen) < probability) act_at(call, j, 0);
    if (ziggurat::uni(tools.gen) < probability) act_at(call, j, 1);
  }
}

}  // namespace tuk
