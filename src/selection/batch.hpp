#pragma once
// A batch: sets that are all built before any of them needs its record (a
// generation's offspring, the random members of the base population, the
// members of a restart), built in turn and evaluated while the next is built.
//
// What keeps the results and the log as those of sets built and evaluated one
// at a time:
// - Every draw comes from the building, in the order of the sets; an
//   evaluation draws nothing.
// - The evaluations compare with the best fitness as it stood when the batch
//   began; nothing changes it before the batch ends.
// - The building runs on the calling thread alone and owns the operators'
//   scratch; the evaluations of the crew's helpers work on copies of the sets
//   (see evaluator).
// - The operators' lines are held while the batch is built
//   (operator_scratch::holding) and written when it ends, set by set, each
//   set's lines before the line of its evaluation and before what after(i)
//   says of it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "selection/evaluation.hpp"
#include "selection/mateset_tools.hpp"
#include "selection/selection_state.hpp"

namespace tuk {

// Builds set i of sets (nmatings rows each) with build(i) for i = 0..n-1 and
// evaluates it into values[i]; then, set by set, writes its held lines, what
// its evaluation says, and calls after(i).
template <class Build, class After>
void build_then_evaluate(std::int32_t n, std::span<mating_pair> sets,
                         std::span<mateset_value> values, search_tools& tools, Build build,
                         After after) {
  operator_scratch& scratch = tools.scratch;
  evaluator& eval = tools.eval;
  const auto count = static_cast<std::size_t>(std::max(n, 0));
  const auto rows = static_cast<std::size_t>(eval.view().settings.nmatings);
  // Should the building end the run, the batch is abandoned before the
  // arrays it writes go, and the lines held so far are written.
  struct open_batch {
    evaluator& eval;
    operator_scratch& scratch;
    bool open = true;
    ~open_batch() {
      if (!open) return;
      eval.abandon_batch();
      scratch.holding = false;
      write_held_lines(scratch, 0, scratch.held_lines.size());
      scratch.held_lines.clear();
    }
  } batch{eval, scratch};
  eval.begin_batch(values.first(count), std::span(scratch.noted).first(count));
  scratch.holding = true;
  for (std::size_t i = 0; i < count; ++i) {
    build(static_cast<std::int32_t>(i));
    scratch.held_end[i] = scratch.held_lines.size();
    eval.add_to_batch(sets.subspan(i * rows, rows));
  }
  scratch.holding = false;
  batch.open = false;
  eval.end_batch();
  std::size_t line = 0;
  for (std::size_t i = 0; i < count; ++i) {
    line = write_held_lines(scratch, line, scratch.held_end[i]);
    eval.report(scratch.noted[i], values[i]);
    after(static_cast<std::int32_t>(i));
  }
  scratch.held_lines.clear();
}

template <class Build>
void build_then_evaluate(std::int32_t n, std::span<mating_pair> sets,
                         std::span<mateset_value> values, search_tools& tools, Build build) {
  build_then_evaluate(n, sets, values, tools, build, [](std::int32_t) {});
}

}  // namespace tuk
