#include "selection/parent_scan.hpp"

#include <algorithm>
#include <string>

#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "selection/search_threads.hpp"

namespace tuk {

namespace {

// The candidates of one sex at the most: the largest scan.
std::int32_t largest_sex(const candidates& cand) { return std::max(cand.nmcands, cand.nfcands); }

// Pieces of at least 64 candidates, for whole cache lines of each row.
constexpr std::int32_t least_piece = 64;

// Candidates in a piece: four pieces for each worker, so that the work
// evens out among helpers that are also busy with evaluations and a piece
// taken back costs little, but at least least_piece candidates, for whole
// cache lines of each row. One thread takes a sex in one piece, each row
// read in one stream.
//
// Not fewer: a scan alone on the caller, or in a few pieces, may take no
// longer by itself, but the helpers it leaves idle fall asleep, and the
// evaluations after it wait for them to wake, so that a generation takes
// longer. A scan's own time is therefore no guide to its pieces.
std::int32_t piece_size(std::int64_t largest, int workers) {
  if (workers == 1) return static_cast<std::int32_t>(std::max<std::int64_t>(least_piece, largest));
  const std::int64_t even = (largest + 4 * workers - 1) / (4 * workers);
  return static_cast<std::int32_t>(std::max<std::int64_t>(least_piece, (even + 7) / 8 * 8));
}

// sum[k] += c * row[k] for k = 0..count-1. Each element's sum keeps its own
// order; the loop is written in pairs so that the compiler does two elements
// an instruction.
void add_scaled_row(double* __restrict sum, const double* __restrict row, double c,
                    std::int32_t count) {
  std::int32_t k = 0;
  for (; k + 1 < count; k += 2) {
    sum[k] += c * row[k];
    sum[k + 1] += c * row[k + 1];
  }
  if (k < count) sum[k] += c * row[k];
}

// The same for four rows in turn, row[0] first: each element's sum takes the
// four terms in that order, the bits of four calls of add_scaled_row, but is
// loaded and stored once, not four times. Loads and stores of the sums, not
// the arithmetic, are what a scan of rows held in cache waits for.
void add_scaled_rows(double* __restrict sum, const double* const* row, const double* c,
                     std::int32_t count) {
  const double* __restrict r0 = row[0];
  const double* __restrict r1 = row[1];
  const double* __restrict r2 = row[2];
  const double* __restrict r3 = row[3];
  const double c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];
  std::int32_t k = 0;
  for (; k + 1 < count; k += 2) {
    double s0 = sum[k];
    double s1 = sum[k + 1];
    s0 += c0 * r0[k];
    s1 += c0 * r0[k + 1];
    s0 += c1 * r1[k];
    s1 += c1 * r1[k + 1];
    s0 += c2 * r2[k];
    s1 += c2 * r2[k + 1];
    s0 += c3 * r3[k];
    s1 += c3 * r3[k + 1];
    sum[k] = s0;
    sum[k + 1] = s1;
  }
  if (k < count) {
    double s0 = sum[k];
    s0 += c0 * r0[k];
    s0 += c1 * r1[k];
    s0 += c2 * r2[k];
    s0 += c3 * r3[k];
    sum[k] = s0;
  }
}

}  // namespace

parent_scan::parent_scan(const selection_view& view)
    : view_(view),
      step_(*this, largest_sex(view.cand) / least_piece + 1, {.paced = true}),
      piece_(piece_size(largest_sex(view.cand), step_.workers())) {
  const candidates& cand = view.cand;
  const auto side = static_cast<std::size_t>(cand.ncands) + 1;
  const std::string message =
      free_format({"ERROR in allocating memory for the operators of the evolutionary algorithm"});
  allocate_all_or_stop(side, message, delta1, delta2, relk_, diagonal_);
  for (std::int32_t k = 1; k <= cand.ncands; ++k) diagonal_[k] = view.rel(k, k);
  inputs_.resize(static_cast<std::size_t>(step_.input_slots()));
  for (scan_inputs& in : inputs_) {
    allocate_all_or_stop(side, message, in.used, in.share);
  }
  sums_.resize(static_cast<std::size_t>(step_.workers()));
  for (std::vector<double>& sums : sums_) {
    allocate_or_stop(sums, static_cast<std::size_t>(largest_sex(cand)) + 1, message);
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
  // used[a] stands in the parent's row as well as in k's: each parent's row
  // gives the terms of every candidate of the piece from one run of
  // contiguous memory, and only the parents' rows are read at all. Each
  // candidate's sum still runs over the parents in index order, four rows a
  // pass. The piece's sums stay in the core's cache while the rows stream
  // past. The hardware sees a stream coming only after some lines of it, so
  // the first lines of the next four rows are fetched while these are
  // summed: all of a short piece, the start of a long one.
  constexpr std::size_t group = 4;
  constexpr std::int32_t head = least_piece;
  const std::int32_t fetched = std::min(count, head);
  std::fill(relk, relk + count, 0.0);
  const double* rows[group];
  std::size_t a = 0;
  for (; a + group <= in.nused; a += group) {
    for (std::size_t b = a + group; b < std::min(a + 2 * group, in.nused); ++b) {
      const double* next = rel.row(used[b]) + first;
      for (std::int32_t k = 0; k < fetched; k += 8) __builtin_prefetch(next + k, 0, 3);
      __builtin_prefetch(next + fetched - 1, 0, 3);
    }
    for (std::size_t b = 0; b < group; ++b) rows[b] = rel.row(used[a + b]) + first;
    add_scaled_rows(relk, rows, share + a, count);
  }
  for (; a < in.nused; ++a) add_scaled_row(relk, rel.row(used[a]) + first, share[a], count);
}

void parent_scan::publish(std::int64_t task, int slot, int worker) {
  const scan_inputs& in = inputs_[static_cast<std::size_t>(slot)];
  const std::vector<double>& sums = sums_[static_cast<std::size_t>(worker)];
  const auto first = static_cast<std::int32_t>(in.lo + task * piece_);
  const std::int32_t count = std::min(in.hi - first + 1, piece_);
  std::copy(sums.begin(), sums.begin() + count, relk_.begin() + first);
}

}  // namespace tuk
