#include "selection/directed_mutation.hpp"

#include <cstddef>
#include <cstdint>

#include "frame/units.hpp"
#include "selection/step_watch.hpp"

namespace tuk {

namespace {

// sum[k] += c * row[k] for k = lo..hi. Each element's sum keeps its own
// order; the loop is written in pairs so that the compiler can do two
// elements per instruction.
void add_scaled_row(double* __restrict sum, const double* __restrict row, double c,
                    std::int32_t lo, std::int32_t hi) {
  std::int32_t k = lo;
  for (; k + 1 <= hi; k += 2) {
    sum[k] += c * row[k];
    sum[k + 1] += c * row[k + 1];
  }
  if (k <= hi) sum[k] += c * row[k];
}

}  // namespace

void directed_mutation(const selection_view& view, std::span<mating_pair> set,
                       double probability, evaluator& eval, ziggurat::generator_state& gen,
                       operator_scratch& scratch, const selection_watches& watches) {
  // The threshold of the skip test and of the shares is 1e-8 in single
  // precision, 9.99999993922529e-9.
  const double threshold = static_cast<double>(1.0e-8f);
  if (probability < threshold) return;
  step_watch timer(watches.dirmut);

  const candidates& cand = view.cand;
  const candidate_relationships& rel = view.rel;
  const past_contributions& past = view.past;
  const selection_settings& settings = view.settings;
  const std::int32_t nmatings = settings.nmatings;
  const std::int32_t nm = settings.male_slots();
  const std::int32_t unit_of[2] = {settings.limitmalematings, 1};
  const double w = 1.0 / static_cast<double>(2 * static_cast<std::int64_t>(nmatings));
  const double genint2 = past.last_genint * past.last_genint;

  const std::span<std::int32_t> avail(scratch.avail);
  std::int32_t* const used = scratch.used.data();
  double* const share = scratch.share.data();
  double* const relk = scratch.rel.data();
  double* const delta1 = scratch.delta1.data();
  double* const delta2 = scratch.delta2.data();
  unsigned char* const eligible = scratch.eligible.data();

  bool counted = false;  // avail is counted at the first visit that acts
  bool first = true;     // constraint mode: the set is evaluated at the first visit that acts
  mateset_value evalue1;

  auto act = [&](std::int32_t j, int s) {
    if (!counted) {
      count_free_capacity(cand, set, avail);
      counted = true;
    }
    const std::int32_t unit = unit_of[s];

    // Shares of the candidates as the set stands, the current parent still
    // counted; candidates without a share drop out of the sums below.
    std::size_t nused = 0;
    for (std::int32_t k = 1; k <= cand.ncands; ++k) {
      const double c = static_cast<double>(cand.max_matings[k] - avail[k]) * w;
      if (c >= threshold) {
        used[nused] = k;
        share[nused] = c;
        ++nused;
      }
    }

    const std::int32_t cur = s == 0 ? set[j].male : set[j].female;
    avail[cur] += unit;
    const std::int32_t lo = s == 0 ? 1 : cand.nmcands + 1;
    const std::int32_t hi = s == 0 ? cand.nmcands : cand.ncands;

    for (std::int32_t k = lo; k <= hi; ++k) eligible[k] = avail[k] >= unit;
    // Outside the exchange step (probability 1) the current parent must make
    // way when its sex has on average more free capacity than it has.
    if (probability < 1.0) {
      std::int64_t surplus = 0;
      for (std::int32_t k = lo; k <= hi; ++k) surplus += avail[k] - avail[cur];
      if (surplus > 0) eligible[cur] = 0;
    }

    // Relationship of each candidate of the sex with the current parents,
    // summed over the parents in index order. Reading row o of the symmetric
    // matrix gives every candidate's term of one parent from contiguous
    // memory, and each candidate's sum still runs over o in order.
    for (std::int32_t k = lo; k <= hi; ++k) relk[k] = 0.0;
    for (std::size_t a = 0; a < nused; ++a) add_scaled_row(relk, rel.row(used[a]), share[a], lo, hi);

    // Predicted change of the average relationship when w of contribution
    // moves from cur to k. Computed for every candidate with a free unit, so
    // that cur itself, if it has one, takes part with its exact value 0.
    const double* rowcur = rel.row(cur);
    const double acc = rowcur[cur];
    for (std::int32_t k = lo; k <= hi; ++k) {
      if (avail[k] < unit) continue;
      delta2[k] = (((((rel.row(k)[k] + acc) - rowcur[k]) - rowcur[k]) * w + past.apv2[k] -
                    past.apv2[cur]) *
                       w +
                   (relk[k] - relk[cur]) * 2.0 * w) /
                  genint2;
      delta1[k] = ((cand.merit[k] - cand.merit[cur]) * w) / view.scale.k_factor[s];
    }

    // The choice: the largest score among the eligible, the smallest index
    // among equals; 0 when none is eligible.
    auto best_score = [&](const double* score) {
      std::int32_t best = 0;
      for (std::int32_t k = lo; k <= hi; ++k) {
        if (eligible[k] && (best == 0 || score[k] > score[best])) best = k;
      }
      return best;
    };

    std::int32_t chosen = 0;
    switch (settings.mode) {
      case criterion::penalty:
        for (std::int32_t k = lo; k <= hi; ++k) {
          if (eligible[k]) {
            delta1[k] = settings.w_merit * delta1[k] + settings.w_relationship * delta2[k];
          }
        }
        chosen = best_score(delta1);
        break;
      case criterion::merit:
        chosen = best_score(delta1);
        break;
      case criterion::constraint: {
        if (first) {
          first = false;
          eval.evaluate(set, evalue1);
        }
        bool any_eligible = false;
        for (std::int32_t k = lo; k <= hi; ++k) {
          if (avail[k] < unit) continue;
          delta2[k] += evalue1.avg_relationship;
          if (delta2[k] > view.scale.constraint) eligible[k] = 0;
          if (eligible[k]) any_eligible = true;
        }
        if (evalue1.avg_relationship > view.scale.constraint || !any_eligible) {
          // Above the ceiling: the substitution that lowers the relationship most.
          for (std::int32_t k = lo; k <= hi; ++k) {
            if (avail[k] >= unit && (chosen == 0 || delta2[k] < delta2[chosen])) chosen = k;
          }
        } else {
          chosen = best_score(delta1);
        }
        if (chosen != 0) {
          evalue1.avg_relationship = delta2[chosen];
          evalue1.delta_f =
              ((delta2[chosen] - past.last_rel) * past.last_genint) / (2.0 - past.last_rel);
          evalue1.std_response = evalue1.std_response + delta1[chosen];
        }
        break;
      }
    }

    if (chosen == 0) {
      // No candidate of the sex has a free unit, the released parent
      // included (it was over-used). Keep it and go on with the search.
      avail[cur] -= unit;
      if (scratch.kept_without_capacity++ == 0) {
        log_line({"WARNING : Directed mutation found no candidate with free capacity, mating",
                  j + 1, " kept"});
      }
      return;
    }
    if (s == 0) {
      set_slot_male(set, j, nm, chosen);
    } else {
      set[j].female = chosen;
    }
    avail[chosen] -= unit;
  };

  for (std::int32_t j = 0; j < nmatings; ++j) {
    if (j < nm && ziggurat::uni(gen) < probability) act(j, 0);
    if (ziggurat::uni(gen) < probability) act(j, 1);
  }
}

}  // namespace tuk
