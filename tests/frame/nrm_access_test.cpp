// Access to the packed relationship matrix: the position rule, reading
// candidates through their rows, positions beyond 32 bits, and the stop on
// an index 0.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <climits>
#include <functional>
#include <sstream>

#include "frame/nrm_access.hpp"
#include "tools/unit_capture.hpp"

namespace tuk::test {
namespace {

TEST(NrmAccess, PositionsFollowTheRowsOfTheLowerTriangle) {
  struct position_case {
    std::int32_t i, j;
    std::int64_t position;
  };
  const position_case cases[] = {
      {1, 1, 1},
      {2, 1, 2},
      {1, 2, 2},
      {2, 2, 3},
      {3, 1, 4},
      {3, 3, 6},
      // 50000 * 49999 does not fit in 32 bits on the way.
      {50000, 49999, 1250024999},
      {49999, 50000, 1250024999},
      {50000, 50000, 1250025000},
      {INT_MAX, INT_MAX, static_cast<std::int64_t>(INT_MAX) * (INT_MAX - 1LL) / 2 + INT_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ute(c.i, c.j), c.position) << c.i << "," << c.j;
    EXPECT_EQ(packed_position(c.i, c.j), c.position) << c.i << "," << c.j;
  }
}

// A run state with four rows, and three candidates listed in another order
// than their rows (candidate 1 is animal 6 at row 4, 2 animal 2 at row 1, 3
// animal 5 at row 3); element (a, b) holds 10a + b for a >= b.
const std::vector<std::int32_t> candidate_animals = {0, 6, 2, 5};

tuktypestools small_matrix() {
  tuktypestools run;
  run.nrm_id = {0, 0, 1, 0, 2, 3, 4};  // animals 2, 4, 5, 6 have rows 1..4
  run.nrm.assign(11, 0.0);
  for (std::int32_t a = 1; a <= 4; ++a) {
    for (std::int32_t b = 1; b <= a; ++b) run.nrm[ute(a, b)] = 10.0 * a + b;
  }
  return run;
}

TEST(NrmAccess, CandidatesAreReadThroughTheirRows) {
  const tuktypestools run = small_matrix();
  const nrm_view view = make_nrm_view(run, candidate_animals);
  const std::int32_t row_of[] = {0, 4, 1, 3};
  for (std::int32_t k = 1; k <= 3; ++k) {
    for (std::int32_t l = 1; l <= 3; ++l) {
      const std::int32_t a = std::max(row_of[k], row_of[l]);
      const std::int32_t b = std::min(row_of[k], row_of[l]);
      EXPECT_EQ(cnrm(view, k, l), 10.0 * a + b) << k << "," << l;
      EXPECT_EQ(cnrm(view, k, l), cnrm(view, l, k));
      EXPECT_EQ(cnrm(run, candidate_animals, k, l), cnrm(view, k, l));
      EXPECT_EQ(nrmelement(run, row_of[k], row_of[l]), cnrm(view, k, l));
    }
  }
}

TEST(NrmAccess, MatrixOfOrderFiftyThousandIsReadBeyondThirtyTwoBits) {
  // The matrix is mapped without reserving memory; only the two pages that
  // are written get backed.
  const std::size_t elements = 1250025000;
  const std::size_t bytes = (elements + 1) * sizeof(double);
  void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) GTEST_SKIP() << "cannot map 10 GB of address space";
  double* nrm = static_cast<double*>(mapped);
  nrm[1250024999] = 0.25;
  nrm[1250025000] = 1.125;
  const std::int32_t cands[] = {0, 7, 3};                // candidates 1 and 2: animals 7 and 3
  const std::int32_t nrm_id[] = {0, 0, 0, 49999, 0, 0, 0, 50000};
  const nrm_view view{cands, nrm_id, nrm};
  EXPECT_EQ(cnrm(view, 1, 2), 0.25);
  EXPECT_EQ(cnrm(view, 2, 1), 0.25);
  EXPECT_EQ(cnrm(view, 1, 1), 1.125);
  EXPECT_EQ(nrm[ute(50000, 49999)], 0.25);
  munmap(mapped, bytes);
}

TEST(NrmAccess, IndexZeroStopsTheRunFromTheScreen) {
  const tuktypestools run = small_matrix();
  const nrm_view view = make_nrm_view(run, candidate_animals);
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"ute(0,1)", [] { (void)ute(0, 1); }},
      {"ute(2,0)", [] { (void)ute(2, 0); }},
      {"cnrm(0,1)", [&] { (void)cnrm(view, 0, 1); }},
      {"cnrm(1,0)", [&] { (void)cnrm(run, candidate_animals, 1, 0); }},
      {"nrmelement(0,3)", [&] { (void)nrmelement(run, 0, 3); }},
      {"nrmelement(3,0)", [&] { (void)nrmelement(run.nrm, 3, 0); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    captured_units out;
    try {
      call();
      ADD_FAILURE() << "no stop";
    } catch (const run_stop& stop) {
      EXPECT_EQ(stop.final_message(), "ERROR: NRM accessed with index 0");
    }
    EXPECT_EQ(out.screen.str(), " ERROR: NRM accessed with index 0\n");
    EXPECT_EQ(out.log.str(), "");
  }
}

}  // namespace
}  // namespace tuk::test
