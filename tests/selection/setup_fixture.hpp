#pragma once
// Run states for the set-up of selection: a pedigree with sexes and merits as
// the pedigree reader leaves it, its inbreeding, and the relationship matrix
// of its candidates built by the relationship-matrix phase; a watch for the
// set-up; and a dense relationship matrix of all animals as the oracle of the
// indirect products.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "relationship_matrix/nrm_fixture.hpp"
#include "selection/selection_state.hpp"
#include "timing/stopwatch.hpp"

namespace tuk::test {

// One pedigree record: old ids (0 = missing parent; a parent without a record
// becomes an inserted parent), sex, birth time, maximum matings and merit.
struct animal {
  std::int32_t id = 0;
  std::int32_t sire = 0;
  std::int32_t dam = 0;
  std::int32_t sex = 1;
  std::int32_t btime = 0;
  std::int32_t matings = 0;
  double ebv = 0.0;
};

inline std::int32_t animal_number(const tuktypestools& run, std::int32_t id) {
  std::int32_t k = 0;
  run.tree.find(id, k);
  return k;
}

// The pedigree arrays and their inbreeding, without the matrix.
inline void load_animals(tuktypestools& run, const std::vector<animal>& animals) {
  std::vector<record> records;
  for (const animal& a : animals) records.push_back({a.id, a.sire, a.dam, a.btime, a.matings});
  load_pedigree(run, records);
  for (const animal& a : animals) {
    const std::int32_t k = animal_number(run, a.id);
    run.sex[k] = a.sex;
    run.ebv[k] = a.ebv;
    run.txt[k] = "id" + std::to_string(a.id);
  }
}

// The pedigree, and the relationship matrix built with the given body of
// RelationshipMatrix (pedigree mode by default).
inline void prepare_run(tuktypestools& run, const temp_dir& dir, const std::vector<animal>& animals,
                        const std::string& matrix_group = "", const std::string& par = "tuk.par") {
  load_animals(run, animals);
  open_parameters(run, dir, matrix_group, par);
  if (const auto stop = run_setup(run)) throw std::runtime_error("matrix phase stopped: " + *stop);
}

// The watch that times the set-up.
struct setup_watch {
  timing::watch_handle handle;
  setup_watch() { timing::create_watch(handle, "OCS NRM"); }
  ~setup_watch() { timing::destroy_watch(handle); }
  setup_watch(const setup_watch&) = delete;
  setup_watch& operator=(const setup_watch&) = delete;
};

// Runs a step; the final message when it stopped the run.
template <class Step>
std::optional<std::string> stop_of(Step&& step) {
  try {
    step();
  } catch (const run_stop& stop) {
    return stop.final_message();
  }
  return std::nullopt;
}

// A message as the error exit writes it with a status.
inline std::string with_status(const std::string& message, int status) {
  return message + " Value of error: " + fmt_i(status, 5);
}

// The relationship matrix of all animals 1..maxid by the tabular method
// (parents precede their offspring): a(i,j) = (a(j,s) + a(j,d)) / 2 for
// j < i, a(i,i) = 1 + a(s,d) / 2. Row and column 0 are zero.
inline std::vector<std::vector<double>> dense_relationships(const tuktypestools& run) {
  const std::size_t n = static_cast<std::size_t>(run.maxid) + 1;
  std::vector<std::vector<double>> a(n, std::vector<double>(n, 0.0));
  for (std::int32_t i = 1; i <= run.maxid; ++i) {
    const std::int32_t s = run.newped[i].sire;
    const std::int32_t d = run.newped[i].dam;
    for (std::int32_t j = 1; j < i; ++j) {
      a[i][j] = a[j][i] = 0.5 * ((s > 0 ? a[j][s] : 0.0) + (d > 0 ? a[j][d] : 0.0));
    }
    a[i][i] = 1.0 + (s > 0 && d > 0 ? 0.5 * a[s][d] : 0.0);
  }
  return a;
}

}  // namespace tuk::test
