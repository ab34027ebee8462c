#include "selection/parent_scan.hpp"

#include <algorithm>
#include <string>

#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "selection/search_threads.hpp"

namespace tuk {

namespace {

// Candidates in a piece: a few pieces for each thread, so that the work
// evens out and a piece taken back costs little, but enough rows for a long
// stream and whole cache lines of the sums.
std::int32_t piece_size(const candidates& cand, int workers) {
  const std::int64_t largest_sex = std::max(cand.nmcands, cand.nfcands);
  const std::int64_t even = (largest_sex + 4 * workers - 1) / (4 * workers);
  return static_cast<std::int32_t>(std::max<std::int64_t>(64, (even + 7) / 8 * 8));
}

std::int64_t most_pieces(const candidates& cand, std::int32_t piece) {
  return std::max(cand.nmcands, cand.nfcands) / piece + 1;
}

}  // namespace

parent_scan::parent_scan(const selection_view& view)
    : view_(view),
      piece_(piece_size(view.cand, crew_threads())),
      step_(*this, most_pieces(view.cand, piece_), {.own_first = true, .paced = true}) {
  const candidates& cand = view.cand;
  const auto side = static_cast<std::size_t>(cand.ncands) + 1;
  const std::string message =
      free_format({"ERROR in allocating memory for the operators of the evolutionary algorithm"});
  allocate_or_stop(delta1, side, message);
  allocate_or_stop(delta2, side, message);
  allocate_or_stop(relk_, side, message);
  allocate_or_stop(diagonal_, side, message);
  for (std::int32_t k = 1; k <= cand.ncands; ++k) diagonal_[k] = view.rel(k, k);
  inputs_.resize(static_cast<std::size_t>(step_.input_slots()));
  for (scan_inputs& in : inputs_) {
    allocate_or_stop(in.used, side, message);
    allocate_or_stop(in.share, side, message);
  }
  sums_.resize(static_cast<std::size_t>(step_.workers()));
  for (std::vector<double>& sums : sums_) {
    allocate_or_stop(sums, static_cast<std::size_t>(piece_), message);
  }
}

parent_scan::parents parent_scan::begin(std::int32_t lo, std::int32_t hi) {
  const std::int64_t n = std::max(hi - lo + 1, 0);
  slot_ = step_.begin((n + piece_ - 1) / piece_);
  scan_inputs& in = inputs_[static_cast<std::size_t>(slot_)];
  in.lo = lo;
  in.hi = hi;
  return {in.used, in.share};
}

void parent_scan::run(std::size_t nused, std::int32_t cur, int s, double w) {
  scan_inputs& in = inputs_[static_cast<std::size_t>(slot_)];
  in.nused = nused;
  const std::int64_t n = std::max(in.hi - in.lo + 1, 0);
  if (static_cast<std::int64_t>(nused + 1) * n >= parallel_work_threshold) {
    step_.finish();
  } else {
    step_.finish_alone();
  }

  // The predictions of each candidate from its sum and cur's: a few
  // operations each, on the caller.
  const past_contributions& past = view_.past;
  const candidates& cand = view_.cand;
  const double genint2 = past.last_genint * past.last_genint;
  const double k_factor = view_.scale.k_factor[s];
  const double* rowcur = view_.rel.row(cur);
  const double acc = rowcur[cur];
  const double relcur = relk_[cur];
  for (std::int32_t k = in.lo; k <= in.hi; ++k) {
    delta2[k] = (((((diagonal_[k] + acc) - rowcur[k]) - rowcur[k]) * w + past.apv2[k] -
                  past.apv2[cur]) *
                     w +
                 (relk_[k] - relcur) * 2.0 * w) /
                genint2;
    delta1[k] = ((cand.merit[k] - cand.merit[cur]) * w) / k_factor;
  }
}

void parent_scan::compute(std::int64_t task, int slot, int worker) {
  const scan_inputs& in = inputs_[static_cast<std::size_t>(slot)];
  const candidate_relationships& rel = view_.rel;
  double* const relk = sums_[static_cast<std::size_t>(worker)].data();
  const auto first = static_cast<std::int32_t>(in.lo + task * piece_);
  const std::int32_t count = std::min(in.hi - first + 1, piece_);
  const std::int32_t* const used = in.used.data();
  const double* const share = in.share.data();

  // The matrix is symmetric, so candidate k's relationship with parent
  // used[a] stands in k's own row as well as in the parent's: the rows of a
  // piece lie one after another, and the piece reads its memory in one
  // stream. Several candidates are summed at once, each in a running sum of
  // its own over the parents in index order, so that the additions of one
  // need not wait for those of another.
  constexpr std::int32_t together = 8;
  for (std::int32_t k0 = 0; k0 < count; k0 += together) {
    const std::int32_t m = std::min(together, count - k0);
    const double* rows[together];
    for (std::int32_t j = 0; j < together; ++j) rows[j] = rel.row(first + k0 + std::min(j, m - 1));
    double sum[together] = {};
    for (std::size_t a = 0; a < in.nused; ++a) {
      const std::int32_t parent = used[a];
      const double c = share[a];
      for (std::int32_t j = 0; j < together; ++j) sum[j] += c * rows[j][parent];
    }
    for (std::int32_t j = 0; j < m; ++j) relk[k0 + j] = sum[j];
  }
}

void parent_scan::publish(std::int64_t task, int slot, int worker) {
  const scan_inputs& in = inputs_[static_cast<std::size_t>(slot)];
  const std::vector<double>& sums = sums_[static_cast<std::size_t>(worker)];
  const auto first = static_cast<std::int32_t>(in.lo + task * piece_);
  const std::int32_t count = std::min(in.hi - first + 1, piece_);
  std::copy(sums.begin(), sums.begin() + count, relk_.begin() + first);
}

}  // namespace tuk
