#include "selection/evaluation.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <cstddef>
#include <string>
#include <string_view>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "frame/units.hpp"
#include "selection/search_threads.hpp"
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

fitness_note apply_fitness_rule(mateset_value& value, const selection_settings& settings,
                                const merit_scaling& scale, double best_fitness) {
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
  if (!std::isfinite(value.fitness)) return fitness_note::not_finite;
  // The best set is always legal, so an illegal set must never rank above
  // it: were it to, illegal sets would fill the population and the search
  // for a better legal set would stall. Only the penalty criterion says so
  // in the log.
  if (!value.legal && value.fitness > best_fitness) {
    value.fitness = fitness_below(best_fitness);
    if (settings.mode == criterion::penalty) return fitness_note::not_legal;
  }
  return fitness_note::none;
}

void report_fitness_note(fitness_note note, const mateset_value& value,
                         const selection_settings& settings, std::int32_t igeneration) {
  switch (note) {
    case fitness_note::none:
      break;
    case fitness_note::not_legal:
      log_line({"evaluation not legal", igeneration});
      break;
    case fitness_note::not_finite:
      fitness_not_finite(value, settings);
  }
}

void compute_fitness(mateset_value& value, const selection_settings& settings,
                     const merit_scaling& scale, double best_fitness, std::int32_t igeneration) {
  report_fitness_note(apply_fitness_rule(value, settings, scale, best_fitness), value, settings,
                      igeneration);
}

namespace {

// The sets a batch holds at most: a generation's offspring, or the members of
// the population.
std::size_t batch_capacity(const selection_settings& settings) {
  return static_cast<std::size_t>(std::max({settings.popsize, settings.n_offspring, 0}));
}

}  // namespace

evaluator::evaluator(const selection_view& view, const mateset_value& best_value,
                     const std::int32_t& igeneration, timing::watch_handle watch)
    : view_(view),
      best_value_(best_value),
      igeneration_(igeneration),
      watch_(watch),
      rows_(static_cast<std::size_t>(std::max(view.settings.nmatings, 0))),
      batch_(*this, batch_capacity(view.settings)),
      aside_(*this, 1) {
  const candidates& cand = view_.cand;
  const auto side = static_cast<std::size_t>(cand.ncands) + 1;
  const std::string message =
      free_format({"ERROR in allocating memory for the evaluation of mating sets"});
  allocate_all_or_stop(side, message, scaled_merit_, age_);
  // One scratch per worker, so that the threads share nothing they write.
  const auto workers = static_cast<std::size_t>(std::max(batch_.workers(), aside_.workers()));
  scratch_.resize(workers);
  for (evaluation_scratch& scratch : scratch_) {
    allocate_all_or_stop(side, message, scratch.count, scratch.used, scratch.share);
    allocate_or_stop(scratch.in_set, side / 64 + 1, message);
  }
  allocate_or_stop(result_, workers, message);
  for (std::int32_t k = 1; k <= cand.ncands; ++k) {
    const double scale = view_.scale.k_factor[cand.is_male(k) ? 0 : 1];
    scaled_merit_[k] = cand.merit[k] / scale;
    age_[k] = static_cast<double>(cand.age[k]);
  }
}

void evaluator::evaluate(std::span<const mating_pair> set, mateset_value& value) {
  step_watch timer(watch_);
  report(evaluate_with(set, value, scratch_[0], best_value_.fitness), value);
}

void evaluator::begin_batch(std::span<mateset_value> values, std::span<fitness_note> noted) {
  batch_.begin(values, noted);
}
void evaluator::add_to_batch(std::span<const mating_pair> set) { batch_.add(set); }
void evaluator::end_batch() { batch_.end(); }
void evaluator::abandon_batch() { batch_.abandon(); }

void evaluator::begin_aside(std::span<const mating_pair> set) {
  aside_.begin(std::span(&aside_value_, 1), std::span(&aside_note_, 1));
  aside_.add(set);
}

void evaluator::end_aside(mateset_value& value) {
  aside_.end();
  value = aside_value_;
  report(aside_note_, value);
}

evaluator::batch_runner::batch_runner(evaluator& owner, std::size_t capacity)
    : owner_(owner), capacity_(capacity), step_(*this, static_cast<std::int64_t>(capacity), {.paced = true}) {
  inputs_.resize(static_cast<std::size_t>(step_.input_slots()));
}

void evaluator::batch_runner::begin(std::span<mateset_value> values,
                                    std::span<fitness_note> noted) {
  values_ = values;
  noted_ = noted;
  added_ = 0;
  const auto count = static_cast<std::int64_t>(values.size());
  // The work of one set is about half the square of the candidates it uses;
  // a set is worth handing over when it outweighs waking a helper.
  const std::int64_t used = std::min<std::int64_t>(2 * static_cast<std::int64_t>(owner_.rows_),
                                                   owner_.view_.cand.ncands);
  const std::int64_t work = used * used / 2 + 1;
  shared_ = step_.workers() > 1 && count >= 1 && count <= static_cast<std::int64_t>(capacity_) &&
            work >= task_work_threshold && count * work >= parallel_work_threshold;
  if (!shared_) return;
  // The copies of the sets are made for the first batch that shares its
  // work: a search of small sets never needs them. Where their memory
  // cannot be had, the caller evaluates every set itself.
  if (inputs_.front().rows.empty() && !no_copies_) {
    const std::size_t rows = capacity_ * owner_.rows_;
    no_copies_ = !make_helper_memory(rows * sizeof(mating_pair) * inputs_.size(), [&] {
      for (batch_inputs& in : inputs_) in.rows.resize(rows);
    });
    if (no_copies_) {
      for (batch_inputs& in : inputs_) release(in.rows);
      note_threads(1, " for the evaluations; no memory for more");
    }
  }
  shared_ = !no_copies_;
  if (!shared_) return;
  slot_ = step_.begin(count);
  inputs_[static_cast<std::size_t>(slot_)].best_fitness = owner_.best_value_.fitness;
}

void evaluator::batch_runner::add(std::span<const mating_pair> set) {
  const auto at = static_cast<std::size_t>(added_++);
  if (!shared_) {
    // Evaluated at once: nothing changes the best fitness before the batch
    // ends.
    step_watch timer(owner_.watch_);
    noted_[at] = owner_.evaluate_with(set, values_[at], owner_.scratch_[0],
                                      owner_.best_value_.fitness);
    return;
  }
  const std::size_t rows = owner_.rows_;
  std::copy(set.begin(), set.end(),
            inputs_[static_cast<std::size_t>(slot_)].rows.begin() +
                static_cast<std::ptrdiff_t>(at * rows));
  step_.release(added_);
}

void evaluator::batch_runner::end() {
  if (!shared_) return;
  step_watch timer(owner_.watch_);
  step_.finish();
  shared_ = false;
}

void evaluator::batch_runner::abandon() {
  if (shared_) step_.abandon();
  shared_ = false;
}

void evaluator::batch_runner::compute(std::int64_t task, int slot, int worker) {
  const batch_inputs& in = inputs_[static_cast<std::size_t>(slot)];
  const std::size_t rows = owner_.rows_;
  const auto at = static_cast<std::size_t>(task);
  evaluation_result& result = owner_.result_[static_cast<std::size_t>(worker)];
  result.note = owner_.evaluate_with(std::span(in.rows).subspan(at * rows, rows), result.value,
                                     owner_.scratch_[static_cast<std::size_t>(worker)],
                                     in.best_fitness);
}

void evaluator::batch_runner::publish(std::int64_t task, int /*slot*/, int worker) {
  const evaluation_result& result = owner_.result_[static_cast<std::size_t>(worker)];
  values_[static_cast<std::size_t>(task)] = result.value;
  noted_[static_cast<std::size_t>(task)] = result.note;
}

fitness_note evaluator::evaluate_with(std::span<const mating_pair> set, mateset_value& value,
                                      evaluation_scratch& scratch, double best_fitness) const {
  std::int32_t* const counts = scratch.count.data();
  std::int32_t* const used = scratch.used.data();
  double* const shares = scratch.share.data();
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
  std::uint64_t* const in_set = scratch.in_set.data();
  for (const mating_pair& row : set) {
    const std::int32_t s = row.male;
    const std::int32_t d = row.female;
    sm = (sm + cand.merit[s]) + cand.merit[d];
    sk = (sk + scaled_merit_[s]) + scaled_merit_[d];
    sa = (sa + age_[s]) + age_[d];
    ++counts[s];
    ++counts[d];
    in_set[s >> 6] |= std::uint64_t{1} << (s & 63);
    in_set[d >> 6] |= std::uint64_t{1} << (d & 63);
    si = si + rel.row(s)[d] * 0.5;
  }
  // The relationship sum runs over the candidates in increasing index order:
  // the bits give them in that order, without a sort.
  std::size_t nused = 0;
  for (std::size_t word = 0; word < scratch.in_set.size(); ++word) {
    for (std::uint64_t bits = in_set[word]; bits != 0; bits &= bits - 1) {
      const auto bit = static_cast<std::size_t>(std::countr_zero(bits));
      used[nused++] = static_cast<std::int32_t>(word * 64 + bit);
    }
    in_set[word] = 0;
  }
  for (std::size_t a = 0; a < nused; ++a) {
    shares[a] = static_cast<double>(counts[used[a]]) * w;
  }

  // Average relationship of the next generation, times the squared
  // generation interval: the past cohorts' own term, each used candidate's
  // self term with its relationship to the past, and every pair of used
  // candidates twice. A used candidate's share is at least w = 1/(2N), above
  // the 1/(3N) threshold that keeps unused candidates out, so the used list is
  // exactly the set of candidates the sum takes.
  double p = past.vpapv;
  for (std::size_t a = 0; a < nused; ++a) {
    const std::int32_t i = used[a];
    const double ci = shares[a];
    const double* row = rel.row(i);
    p = p + (row[i] * ci + past.apv2[i]) * ci;
    const double two_ci = 2.0 * ci;
    for (std::size_t b = a + 1; b < nused; ++b) {
      p = p + (row[used[b]] * two_ci) * shares[b];
    }
  }

  // Legal: no candidate above its limit, every male's count a multiple of
  // the slot size. Unused candidates count 0 and cannot break either rule.
  bool legal = true;
  const std::int32_t slot = settings.limitmalematings;
  for (std::size_t a = 0; a < nused; ++a) {
    const std::int32_t k = used[a];
    const std::int32_t count = counts[k];
    if (count > cand.max_matings[k]) legal = false;
    if (cand.is_male(k) && count % slot != 0) legal = false;
    counts[k] = 0;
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
  return apply_fitness_rule(value, settings, view_.scale, best_fitness);
}

}  // namespace tuk
