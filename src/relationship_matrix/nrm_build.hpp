#pragma once
// Work state shared by the set-up of the relationship-matrix phase and its
// two modes. Everything is built here first and moved into the run state only
// when the phase has succeeded.
#include <cstdint>
#include <string>
#include <vector>

#include "frame/text.hpp"

namespace tuk {

struct tuktypestools;

struct nrm_build {
  std::int32_t last_btime = 0;  // largest birth time over all animals
  std::int32_t maxage = 0;

  // Indexed by animal number 1..maxid (element 0 unused). An animal is marked
  // when its relationships are needed: the candidates, the animals of the
  // last maxage cohorts and their known parents.
  std::vector<std::uint8_t> marked;
  std::int32_t n_marked = 0;

  // Row of each candidate, indexed 0..maxid; 0 = not in the matrix.
  std::vector<std::int32_t> nrm_id;
  std::int32_t nnrm = 0;

  // Packed lower triangle, positions 1..elements (position 0 unused).
  std::int64_t elements = 0;
  std::vector<double> nrm;

  // File mode only: the inbreeding coefficients rebuilt from the diagonals
  // (0..maxid), the candidates whose diagonal the file lacks, and the average
  // relationship of the class numbered last (when that class has pairs).
  std::vector<double> f;
  std::vector<std::int32_t> dropped;
  bool cohortrel_set = false;
  double cohortrel = 0.0;
};

// 1e-8 rounded to single precision and widened: the same threshold that the
// relationship products use, so the file holds exactly the pairs they keep.
inline const double relationship_threshold = static_cast<double>(1.0e-8f);

// GFILE as a field of 80 characters, as the log shows it (a longer name is
// shown whole).
inline std::string gfile_field(const std::string& gfile) { return padded_text(gfile, 80); }

// Ends the run when the matrix or a working array of its computation cannot
// be allocated, with the size of the matrix in the log.
[[noreturn]] void nrm_allocation_failed(std::int64_t elements);

void nrm_from_pedigree(const tuktypestools& run, nrm_build& build);
void nrm_from_file(const tuktypestools& run, nrm_build& build);

}  // namespace tuk
