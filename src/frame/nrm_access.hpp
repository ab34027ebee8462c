#pragma once
// Access to the packed relationship matrix of the selection candidates.
//
// Only the lower triangle of the symmetric matrix is stored, row by row, in
// `nrm`: element (a, b) with m = max(a, b) and l = min(a, b) stands at
// position m(m-1)/2 + l, counting from 1 (position 0 is unused). Rows are
// numbered 1..nnrm. Positions are 64-bit: a matrix of order 50000 already
// needs positions beyond the 32-bit range.
//
// Selection reads the matrix millions of times, so everything here is inline
// and allocation-free; the only check is the one for index 0, which ends the
// run with its own message.
#include <cstdint>
#include <vector>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"

namespace tuk {

inline constexpr const char* nrm_index_zero_message = "ERROR: NRM accessed with index 0";

// An index 0 means a caller lost track of a row or a candidate; the stop goes
// straight to the screen and the final message, not through the log.
[[noreturn, gnu::cold, gnu::noinline]] inline void nrm_index_zero_stop() {
  write_line(screen_unit, free_format({nrm_index_zero_message}));
  stop_run(nrm_index_zero_message);
}

// Position of element (i, j) without any check; both in 64 bits.
inline std::int64_t packed_position(std::int64_t i, std::int64_t j) {
  const std::int64_t m = i > j ? i : j;
  const std::int64_t l = i > j ? j : i;
  return m * (m - 1) / 2 + l;
}

// Position of element (i, j) of the packed matrix, rows counted from 1.
inline std::int64_t ute(std::int32_t i, std::int32_t j) {
  if (i == 0 || j == 0) [[unlikely]] nrm_index_zero_stop();
  return packed_position(i, j);
}

// Element (i, j) by row numbers. nrm is the packed array with its unused
// position 0.
inline double nrmelement(const std::vector<double>& nrm, std::int64_t i, std::int64_t j) {
  if (i == 0 || j == 0) [[unlikely]] nrm_index_zero_stop();
  return nrm[static_cast<std::size_t>(packed_position(i, j))];
}

inline double nrmelement(const tuktypestools& run, std::int64_t i, std::int64_t j) {
  return nrmelement(run.nrm, i, j);
}

// What cnrm reads, taken out of the run state once so that inner loops need
// neither the run state nor any size bookkeeping. cands (the animal number of
// each candidate) is indexed by candidate 1..ncands, nrm_id by animal
// 0..maxid, nrm by position (0 unused); the view is valid while those vectors
// are not resized.
struct nrm_view {
  const std::int32_t* cands = nullptr;
  const std::int32_t* nrm_id = nullptr;
  const double* nrm = nullptr;
};

inline nrm_view make_nrm_view(const tuktypestools& run, const std::vector<std::int32_t>& cands) {
  return nrm_view{cands.data(), run.nrm_id.data(), run.nrm.data()};
}

// Relationship of candidates k and l (1 + F on the diagonal). Only the
// candidate indices are tested for 0; the rows they lead to are trusted.
inline double cnrm(const nrm_view& v, std::int32_t k, std::int32_t l) {
  if (k == 0 || l == 0) [[unlikely]] nrm_index_zero_stop();
  const std::int32_t a = v.nrm_id[v.cands[k]];
  const std::int32_t b = v.nrm_id[v.cands[l]];
  return v.nrm[packed_position(a, b)];
}

inline double cnrm(const tuktypestools& run, const std::vector<std::int32_t>& cands,
                   std::int32_t k, std::int32_t l) {
  return cnrm(make_nrm_view(run, cands), k, l);
}

}  // namespace tuk
