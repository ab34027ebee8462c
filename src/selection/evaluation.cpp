#include "selection/evaluation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstddef>
#include <string>
#include <string_view>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "frame/units.hpp"
#include "selection/step_watch.hpp"

namespace tuk {
namespace {

// A fitness that is no finite number cannot be ranked: the search would
// compare infinities and never improve. The run ends, naming the input that
// made it so.
[[noreturn]] void fitness_not_finite(const mateset_value& value,
                                     const selection_settings& settings) {
  std::string_view input = "Breeding values";
  if (!std::isfinite(value.avg_relationship)) {
    input = "Relationships";
  } else if (settings.mode == criterion::penalty && std::isfinite(value.std_response)) {
    input = std::isfinite(settings.w_relationship * value.avg_relationship) ? "W_MERIT"
                                                                             : "W_RELATIONSHIP";
  }
  handle_error(free_format(
      {"ERROR ", input, " too large: the fitness of a mating set is not a finite number"}));
}

}  // namespace

double fitness_below(double best_fitness) {
  // 0.9 x best where the best is positive; 1.1 x best where it is negative
  // (0.9 would lie above it). A best of 0, or one so small that the factor
  // rounds back onto it, takes the next value down.
  const double below = best_fitness - 0.1 * std::fabs(best_fitness);
  const double capped = best_fitness > 0.0 ? best_fitness * 0.9 : below;
  return capped < best_fitness ? capped
                               : std::nextafter(best_fitness, -std::numeric_limits<double>::infinity());
}

void compute_fitness(mateset_value& value, const selection_settings& settings,
                     const merit_scaling& scale, double best_fitness, std::int32_t igeneration) {
  switch (settings.mode) {
    case criterion::penalty:
      value.fitness = settings.w_merit * value.std_response +
                      settings.w_relationship * value.avg_relationship;
      break;
    case criterion::constraint:
      if (value.avg_relationship <= scale.constraint) {
        value.fitness = value.std_response;
      } else {
        value.fitness = value.std_response - (value.avg_relationship - scale.constraint) * 1000.0;
      }
      break;
    case criterion::merit:
      value.fitness = value.avg_merit;
      break;
  }
  if (!std::isfinite(value.fitness)) fitness_not_finite(value, settings);
  // The best set is always legal, so an illegal set must never rank above
  // it: were it to, illegal sets would fill the population and the search
  // for a better legal set would stall. Only the penalty criterion says so
  // in the log.
  if (!value.legal && value.fitness > best_fitness) {
    if (settings.mode == criterion::penalty) log_line({"evaluation not legal", igeneration});
    value.fitness = fitness_below(best_fitness);
  }
}

evaluator::evaluator(const selection_view& view, const mateset_value& best_value,
                     const std::int32_t& igeneration, timing::watch_handle watch)
    : view_(view), best_value_(best_value), igeneration_(igeneration), watch_(watch) {
  const candidates& cand = view_.cand;
  const auto side = static_cast<std::size_t>(cand.ncands) + 1;
  const std::string message =
      free_format({"ERROR in allocating memory for the evaluation of mating sets"});
  allocate_or_stop(scaled_merit_, side, message);
  allocate_or_stop(age_, side, message);
  allocate_or_stop(count_, side, message);
  allocate_or_stop(used_, side, message);
  allocate_or_stop(share_, side, message);
  for (std::int32_t k = 1; k <= cand.ncands; ++k) {
    const double scale = view_.scale.k_factor[cand.is_male(k) ? 0 : 1];
    scaled_merit_[k] = cand.merit[k] / scale;
    age_[k] = static_cast<double>(cand.age[k]);
  }
}

void evaluator::evaluate(std::span<const mating_pair> set, mateset_value& value) {
  step_watch timer(watch_);
  const candidates& cand = view_.cand;
  const candidate_relationships& rel = view_.rel;
  const past_contributions& past = view_.past;
  const selection_settings& settings = view_.settings;
  const std::int32_t nmatings = settings.nmatings;

  // w is one mating's share of a parent's genes in the next generation.
  const double w = 1.0 / static_cast<double>(2 * static_cast<std::int64_t>(nmatings));

  // One pass over the rows: the sums in row order, male before female, and
  // the counts. A candidate enters the used list at its first row.
  double sm = 0.0;
  double sk = 0.0;
  double sa = 0.0;
  double si = 0.0;
  std::size_t nused = 0;
  for (const mating_pair& row : set) {
    const std::int32_t s = row.male;
    const std::int32_t d = row.female;
    sm = (sm + cand.merit[s]) + cand.merit[d];
    sk = (sk + scaled_merit_[s]) + scaled_merit_[d];
    sa = (sa + age_[s]) + age_[d];
    if (count_[s]++ == 0) used_[nused++] = s;
    if (count_[d]++ == 0) used_[nused++] = d;
    si = si + rel.row(s)[d] * 0.5;
  }
  // The relationship sum runs over the candidates in increasing index order.
  std::sort(used_.begin(), used_.begin() + static_cast<std::ptrdiff_t>(nused));
  for (std::size_t a = 0; a < nused; ++a) {
    share_[a] = static_cast<double>(count_[used_[a]]) * w;
  }

  // Average relationship of the next generation, times the squared
  // generation interval: the past cohorts' own term, each used candidate's
  // self term with its relationship to the past, and every pair of used
  // candidates twice. A used candidate's share is at least w = 1/(2N), above
  // the 1/(3N) threshold that keeps unused candidates out, so the used list is
  // exactly the set of candidates the sum takes.
  double p = past.vpapv;
  for (std::size_t a = 0; a < nused; ++a) {
    const std::int32_t i = used_[a];
    const double ci = share_[a];
    const double* row = rel.row(i);
    p = p + (row[i] * ci + past.apv2[i]) * ci;
    const double two_ci = 2.0 * ci;
    for (std::size_t b = a + 1; b < nused; ++b) {
      p = p + (row[used_[b]] * two_ci) * share_[b];
    }
  }

  // Legal: no candidate above its limit, every male's count a multiple of
  // the slot size. Unused candidates count 0 and cannot break either rule.
  bool legal = true;
  const std::int32_t slot = settings.limitmalematings;
  for (std::size_t a = 0; a < nused; ++a) {
    const std::int32_t k = used_[a];
    const std::int32_t count = count_[k];
    if (count > cand.max_matings[k]) legal = false;
    if (cand.is_male(k) && count % slot != 0) legal = false;
    count_[k] = 0;
  }

  const double g = past.last_genint;
  value.genint = sa * w;
  value.std_response = w * sk - view_.scale.expmerit;
  value.avg_relationship = p / (g * g);
  // The count passes through single precision, as everywhere counts divide.
  value.avg_inbreeding = si / static_cast<double>(static_cast<float>(nmatings));
  value.avg_merit = sm * w;
  value.delta_f = (g * (value.avg_relationship - past.last_rel)) / (2.0 - past.last_rel);
  value.legal = legal;
  compute_fitness(value, settings, view_.scale, best_value_.fitness, igeneration_);
}

}  // namespace tuk
