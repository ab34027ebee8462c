/*
 * Runs the trial cycle of ladder_choice: record counts down plain runs until a trial starts, files
 * each trial cost under its rung and round, and end_trial compares median costs to move the rung
 * and set the next period.
 */
#include "frame/ladder_choice.hpp"

#include <algorithm>

namespace tuk {

namespace {

// The median of three costs.
double median(const std::array<double, ladder_choice::rounds>& cost) {
  std::array<double, ladder_choice::rounds> sorted = cost;
  std::sort(sorted.begin(), sorted.end());
  // With three rounds, index 1 of the sorted copy is the middle cost, so one outlying run cannot
  // decide.
  return sorted[sorted.size() / 2];
}

}  // namespace

ladder_choice::ladder_choice(int rungs, int start)
    : rungs_(std::max(rungs, 1)), rung_(std::clamp(start, 0, std::max(rungs, 1) - 1)) {
  start_trial();
}

void ladder_choice::record(double cost) {
  if (!trial_) {
    if (--left_ <= 0) start_trial();
    return;
  }
  // Turns cycle through the tried rungs: with three tried, turn 4 goes to slot 1, round 1.
  costs_[static_cast<std::size_t>(at_ % tried_count_)][static_cast<std::size_t>(at_ / tried_count_)] =
      cost;
  if (++at_ == tried_count_ * rounds) end_trial();
}

void ladder_choice::start_trial() {
  // A ladder of one rung has nothing to try.
  if (rungs_ == 1) {
    left_ = most_period;
    return;
  }
  tried_count_ = 0;
  // At rung 0 only rungs 0 and 1 are tried, so tried_count_ becomes 2.
  for (int r = rung_ - 1; r <= rung_ + 1; ++r) {
    if (r >= 0 && r < rungs_) tried_[static_cast<std::size_t>(tried_count_++)] = r;
  }
  trial_ = true;
  at_ = 0;
}

void ladder_choice::end_trial() {
  trial_ = false;
  double current = 0.0;
  for (int t = 0; t < tried_count_; ++t) {
    if (tried_[static_cast<std::size_t>(t)] == rung_) current = median(costs_[static_cast<std::size_t>(t)]);
  }
  int best = rung_;
  double best_cost = current;
  for (int t = 0; t < tried_count_; ++t) {
    const int r = tried_[static_cast<std::size_t>(t)];
    if (r == rung_) continue;
    const double cost = median(costs_[static_cast<std::size_t>(t)]);
    // Example: with a current median of 100, a rung above must cost under 97, one below under 102.
    const double bar = (r > rung_ ? up_share : down_share) * current;
    if (cost < bar && (best == rung_ || cost < best_cost)) {
      best = r;
      best_cost = cost;
    }
  }
  if (best != rung_) {
    rung_ = best;
    period_ = least_period;
  } else {
    // While the rung stays the period doubles, 8, 16, and so on up to 512.
    period_ = std::min(2 * period_, most_period);
  }
  left_ = period_;
}

}  // namespace tuk
