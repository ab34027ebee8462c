#pragma once
// The scan of the directed mutation: for every candidate of one sex, its
// relationship with the parents of a mating set (each parent weighed by its
// share of the next generation's genes), and from it the predicted changes of
// the criterion when one mating's share moves from the current parent to that
// candidate. After the evaluation, the heaviest loop of the search.
//
// Each candidate's relationship sum runs over the parents in index order and
// stays whole on one thread: the candidates are cut into pieces, the tasks of
// a crew step (frame/work_crew), so the results are the same bits with any
// number of threads. A piece reads its own columns of the parents' rows. The
// predictions, a few operations per candidate once the sums are known, are
// made by the caller.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "frame/work_crew.hpp"
#include "selection/evaluation.hpp"

namespace tuk {

class parent_scan final : private crew_work {
 public:
  explicit parent_scan(const selection_view& view);

  // Starts a scan of the candidates lo..hi. The caller then writes the
  // parents (candidates in increasing index order, each with its share) into
  // the arrays returned, and calls run.
  struct parents {
    std::span<std::int32_t> used;
    std::span<double> share;
  };
  parents begin(std::int32_t lo, std::int32_t hi);

  // For every candidate k of lo..hi, with the first nused parents written
  // since begin: delta2[k], the predicted change of the average relationship,
  // and delta1[k], that of the standardised merit, when w of contribution
  // moves from cur to k; sex s (0 male, 1 female) gives the merit scale.
  // cur itself, when in lo..hi, takes the exact value 0.
  void run(std::size_t nused, std::int32_t cur, int s, double w);

  // The results, by candidate; entries outside the last lo..hi are stale.
  std::vector<double> delta1;
  std::vector<double> delta2;

 private:
  // The inputs of one scan, one for each input slot, so that a helper
  // still busy with a piece of an earlier scan reads what it started with.
  struct scan_inputs {
    std::vector<std::int32_t> used;
    std::vector<double> share;
    std::size_t nused = 0;
    std::int32_t lo = 0;
    std::int32_t hi = -1;
  };

  // The sums of the candidates of piece task into the worker's own array.
  void compute(std::int64_t task, int slot, int worker) override;
  void publish(std::int64_t task, int slot, int worker) override;

  selection_view view_;
  std::vector<double> relk_;      // each candidate's relationship sum, by candidate
  std::vector<double> diagonal_;  // each candidate's relationship with itself
  std::vector<scan_inputs> inputs_;
  std::vector<std::vector<double>> sums_;  // each worker's sums of a piece
  int slot_ = 0;
  // Declared after the arrays: destroyed before them, once no helper works
  // in them.
  crew_step step_;
  std::int32_t piece_;  // candidates in a piece
};

}  // namespace tuk
