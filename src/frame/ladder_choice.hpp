#pragma once
// A setting of a repeated step that changes its time but never its results
// (how many pieces a shared step is cut into, say), chosen while the program
// runs by what each setting costs on this machine under its load now. No
// constant fits every machine: how fast a helper wakes, how much memory a
// few threads already keep busy and what else runs there all differ.
//
// The settings stand on a ladder, rung 0 to rungs-1, ordered so that the
// cost is expected to fall and then rise along it. The step runs at one rung
// and now and then tries the rungs beside it: a trial runs the rung and its
// neighbours in turn, several rounds, so that a drift of the load weighs on
// each alike, and moves to the rung whose median cost is lowest. A move up,
// to a setting that costs more processor time for the same work, must gain
// a clear share; a move down is taken even where it costs a little. Trials
// come often while the rung moves and ever less often while it stays, so
// that they cost a small share of the runs.
//
// The caller asks pick() for the rung of its next run and gives its cost
// (time per unit of work) to record(); a run that is not measured is not
// recorded, and the next pick gives the same rung again.
#include <array>
#include <cstdint>

namespace tuk {

class ladder_choice {
 public:
  // Runs between trials: the fewest, after a move, and the most.
  static constexpr std::int32_t least_period = 8;
  static constexpr std::int32_t most_period = 512;
  // Rounds of a trial; each rung of it runs once a round.
  static constexpr int rounds = 3;
  // A rung above the current one must cost less than this share of it.
  static constexpr double up_share = 0.97;
  // A rung below may cost up to this share of the current one.
  static constexpr double down_share = 1.02;

  // A ladder of rungs settings (at least 1), starting at rung start.
  ladder_choice(int rungs, int start);

  // The rung for the next run.
  int pick() const { return trial_ ? trial_rung(at_) : rung_; }
  // The cost of the run made at the rung pick() gave.
  void record(double cost);

  int rung() const { return rung_; }
  int rungs() const { return rungs_; }

 private:
  // The rungs of a trial: the current one and those beside it.
  static constexpr int most_tried = 3;
  int trial_rung(int turn) const { return tried_[static_cast<std::size_t>(turn % tried_count_)]; }
  void start_trial();
  void end_trial();

  int rungs_;
  int rung_;
  std::int32_t period_ = least_period;
  std::int32_t left_ = 0;  // runs at the current rung before the next trial
  bool trial_ = false;
  int at_ = 0;  // turns of the trial done
  std::array<int, most_tried> tried_{};
  int tried_count_ = 0;
  std::array<std::array<double, rounds>, most_tried> costs_{};
};

}  // namespace tuk
